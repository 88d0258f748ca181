// The screens' headless halves: the launch checks and their order, the
// session screen's state against the loopback shell host, the background
// grace on the fake clock, and the texts in both languages.
#include <gtest/gtest.h>

#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/screens/shell_launch.h"
#include "app/features/shells/screens/shell_session_screen.h"
#include "app/features/shells/screens/shells_screen.h"
#include "app/features/shells/tests/shells_world.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "crypto_core/encoding.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;

namespace {

// Both languages are built once and only read, so a test can switch language from one line to the
// next.
const l10n::AppLocalizations en(l10n::Language::en);
const l10n::AppLocalizations de(l10n::Language::de);

// The parse result is dereferenced as it comes, so the JSON passed in must be well formed.
ShellHostView hostOf(const std::string& json) {
    return ShellHostView::fromJson(*jsonkit::parse(json));
}

// ---- prepareShell ----------------------------------------------------------

struct PrepareRun {
    // Each PrepareRun starts with an empty store. Pins therefore survive from one run() to the
    // next on the same object, but never reach another test.
    std::shared_ptr<keyring::MemoryKeyValueStore> store =
        std::make_shared<keyring::MemoryKeyValueStore>();
    // Must stay below store: members are initialised in the order they are declared, and this one
    // is built from it.
    std::shared_ptr<HostPins> pins = std::make_shared<HostPins>(store);
    // Every question put to the user, oldest first, as "first <reported>" or "changed <trusted>
    // <reported>". An empty list proves that the launch asked nothing.
    std::vector<std::string> asked;
    // The user's reply to both kinds of question.
    bool answer = true;
    // Stands in for the key registration. It succeeds by default, and a test makes it throw to
    // play a failure.
    std::function<void()> registration = [] {};
    // Counts attempts, not successes, because it is raised before registration() gets the chance
    // to throw.
    int registrations = 0;

    // Blocks until prepareShell has settled, so a test can look at asked, registrations and the
    // pins on the very next line. The callbacks are told apart by position: the changed-key
    // question comes before the fingerprint function, the first-use question after it.
    LaunchOutcome run(const ShellHostView& host, const std::string& server = "srv.example") {
        // Not a digest, just the prefix and the key in base64. Tests can spell out the expected
        // question from the key alone, and different keys give different texts.
        auto fp = [](const Bytes& key) { return "SHA256:" + crypto::base64Encode(key); };
        return async::waitFor(prepareShell(
            server,
            [this](std::string trusted, std::string reported) {
                // The trusted fingerprint goes before the reported one;
                // AChangedKeyNeedsTheUsersWord checks that order.
                asked.push_back("changed " + trusted + " " + reported);
                return async::Future<bool>::ready(answer);
            },
            fp,
            [this](std::string reported) {
                asked.push_back("first " + reported);
                return async::Future<bool>::ready(answer);
            },
            host, pins,
            [this] {
                ++registrations;
                // A throw is turned into a failed future, so prepareShell meets it as the result
                // of the registration and not as an exception out of the call itself.
                try {
                    registration();
                } catch (...) {
                    return async::Future<void>::failed(std::current_exception());
                }
                return async::Future<void>::ready();
            }));
    }
    // Looks only under the name "studio", the one that studio() gives its host. The server is the
    // other half of the pin's key.
    std::optional<Bytes> pinned(const std::string& server = "srv.example") {
        return async::waitFor(pins->pinned(server, "studio"));
    }
};

// Thirty-two equal bytes, so key(1) and key(2) differ in every position and a mix-up can't go
// unnoticed.
Bytes key(uint8_t fill) {
    return Bytes(32, fill);
}
// Complete by default apart from the key, so a test spells out just the part it wants missing. For
// the machine, nullopt and "" are separate inputs and both are tried.
ShellHostView studio(std::optional<Bytes> k, std::optional<std::string> machine = "m-1") {
    ShellHostView h;
    h.name = "studio";
    h.hostKey = std::move(k);
    h.machine = std::move(machine);
    return h;
}

// The order of the checks shows when several things are wrong at once: host key first, then
// machine id, and the questions and the registration after both.
TEST(PrepareShell, RefusesInOrderBeforeAnyQuestion) {
    PrepareRun r;
    // Key and machine are both missing here, so the answer tells which of the two checks comes
    // first.
    EXPECT_EQ(r.run(studio(std::nullopt, std::nullopt)),
              LaunchOutcome(LaunchRefusal::hostKeyMissing));
    // A pinned key does not excuse an empty machine id.
    async::waitFor(r.pins->pin("srv.example", "studio", key(1)));
    // An empty id counts as no id, the same as the nullopt on the next line.
    EXPECT_EQ(r.run(studio(key(1), "")), LaunchOutcome(LaunchRefusal::machineUnknown));
    EXPECT_EQ(r.run(studio(key(1), std::nullopt)), LaunchOutcome(LaunchRefusal::machineUnknown));
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(r.registrations, 0);
    // The reported key equals the pin set above, so the launch goes straight to the registration
    // without a question.
    EXPECT_EQ(r.run(studio(key(1))), LaunchOutcome(LaunchReady{}));
    EXPECT_TRUE(r.asked.empty());
    EXPECT_EQ(r.registrations, 1);
}

// A "no" must leave nothing behind: no pin and no registration. The second run on the same store
// then has to ask again before it can pin.
TEST(PrepareShell, FirstUseAsksAndPinsOnlyWhenTrusted) {
    PrepareRun r;
    r.answer = false;
    EXPECT_EQ(r.run(studio(key(2))), LaunchOutcome(LaunchRefusal::keyNotTrusted));
    EXPECT_EQ(r.asked, std::vector<std::string>{"first SHA256:" + crypto::base64Encode(key(2))});
    EXPECT_EQ(r.pinned(), std::nullopt);
    EXPECT_EQ(r.registrations, 0);
    r.answer = true;
    EXPECT_EQ(r.run(studio(key(2))), LaunchOutcome(LaunchReady{}));
    EXPECT_EQ(r.pinned(), key(2));
    // The same name under another server host is a separate pin.
    EXPECT_EQ(r.pinned("other.example"), std::nullopt);
    r.asked.clear();
    // The same key and the same name, yet a new question, because the pin is looked up per server.
    // asked was cleared just before, so the count of 1 belongs to this run alone.
    EXPECT_EQ(r.run(studio(key(2)), "other.example"), LaunchOutcome(LaunchReady{}));
    EXPECT_EQ(r.asked.size(), 1u);
}

TEST(PrepareShell, AChangedKeyNeedsTheUsersWord) {
    PrepareRun r;
    // The pin is written directly, without a launch, so the first run already finds key(1) trusted
    // while key(3) is reported.
    async::waitFor(r.pins->pin("srv.example", "studio", key(1)));
    r.answer = false;
    EXPECT_EQ(r.run(studio(key(3))), LaunchOutcome(LaunchRefusal::keyNotTrusted));
    // Has to be an ASSERT, as the next check reads asked[0].
    ASSERT_EQ(r.asked.size(), 1u);
    EXPECT_EQ(r.asked[0], "changed SHA256:" + crypto::base64Encode(key(1)) +
                              " SHA256:" + crypto::base64Encode(key(3)));
    // Refusing the new key leaves the old pin in force, so the next launch asks the same question
    // again.
    EXPECT_EQ(r.pinned(), key(1));
    r.answer = true;
    EXPECT_EQ(r.run(studio(key(3))), LaunchOutcome(LaunchReady{}));
    EXPECT_EQ(r.pinned(), key(3));
}

// The key is pinned before the registration is tried. A refused registration therefore doesn't
// cost the user a second question about a key already accepted.
TEST(PrepareShell, RegistrationRefusalsKeepTheNewPin) {
    struct Case {
        std::function<void()> fail;
        LaunchRefusal refusal;
    };
    // Three exceptions are translated into refusals. The 403 stands for a server that answered and
    // said no.
    const std::vector<Case> cases = {
        {[] { throw ShellIdentityUnavailable(); }, LaunchRefusal::identityMissing},
        {[] { throw PresenceUnavailable("unavailable"); }, LaunchRefusal::noLockScreen},
        {[] { throw ShellsApiException(403, "forbidden"); }, LaunchRefusal::registrationRefused},
    };
    for (const Case& c : cases) {
        PrepareRun r;
        r.registration = c.fail;
        EXPECT_EQ(r.run(studio(key(4))), LaunchOutcome(c.refusal));
        EXPECT_EQ(r.pinned(), key(4));
        r.asked.clear();
        // The registration still throws, so this run is refused as well and its outcome is
        // ignored. Only the absence of a question matters.
        r.run(studio(key(4)));
        EXPECT_TRUE(r.asked.empty()) << "the next launch asks again";
    }
    PrepareRun other;
    other.registration = [] { throw std::runtime_error("disk full"); };
    // An exception outside the translated ones is not dressed up as a refusal; it comes out of
    // waitFor unchanged.
    EXPECT_THROW(other.run(studio(key(4))), std::runtime_error);
}

TEST(PrepareShell, RefusalTexts) {
    EXPECT_EQ(refusalText(en, LaunchRefusal::hostKeyMissing, "studio"),
              "studio has not reported its key yet. Is `velmarin shell host` running?");
    EXPECT_EQ(refusalText(de, LaunchRefusal::machineUnknown, "studio"),
              "Deine Velmarin sagt noch nicht, welcher Rechner studio ist, deshalb kann keine "
              "Sitzung geöffnet werden. Dafür braucht es ein Operator-Update.");
    // No text here: this outcome is the user's own "no", as the tests above produce it, so there
    // is nothing to report back.
    EXPECT_EQ(refusalText(en, LaunchRefusal::keyNotTrusted, "studio"), std::nullopt);
    EXPECT_EQ(refusalText(en, LaunchRefusal::identityMissing, "studio"),
              "This device was paired before shells existed. Pair it again to open a shell.");
    EXPECT_EQ(refusalText(en, LaunchRefusal::noLockScreen, "studio"),
              "Shells need a screen lock on this phone.");
    EXPECT_EQ(refusalText(de, LaunchRefusal::registrationRefused, "studio"),
              "Deine Velmarin hat die Schlüssel dieses Geräts nicht angenommen.");
    // Scheme, port, path and query all fall away, which leaves the bare host that pins are filed
    // under. Text without a host gives "" instead of an exception.
    EXPECT_EQ(serverHostOf("https://op.example:8443/base?x=1"), "op.example");
    EXPECT_EQ(serverHostOf("not a url"), "");
}

// ---- shells screen words ---------------------------------------------------

const char* const kAttentionHost = R"({"name":"studio","profiles":[
  {"id":"a","label":"Agent"},{"id":"b","label":"Agent"},{"id":"c","label":"Build"}],
  "sessions":[%s]})";

// Swaps the one "%s" in the template for the session objects. An empty string leaves
// "sessions":[], a host with no sessions. Profiles a and b share the label "Agent", so a label
// alone need not name one profile.
ShellHostView withSessions(const std::string& sessions) {
    std::string json = kAttentionHost;
    json.replace(json.find("%s"), 2, sessions);
    return hostOf(json);
}

TEST(ShellsScreenWords, AttentionPicksTheOneSessionThatWantsTheUser) {
    struct Case {
        std::string sessions;
        std::optional<std::string> label;
        std::optional<std::string> opens;
    };
    // In the first row "Agent" covers both sessions, and s2 wins as the only one in needs_you. In
    // the second row both need the user, so neither is opened. In the third, "Build" leads to s2
    // through profile c, although it is merely idle.
    const std::vector<Case> cases = {
        {R"({"id":"s1","profile":"a","state":"working"},{"id":"s2","profile":"b","state":"needs_you"})",
         "Agent", "s2"},
        {R"({"id":"s1","profile":"a","state":"needs_you"},{"id":"s2","profile":"b","state":"needs_you"})",
         "Agent", std::nullopt},
        {R"({"id":"s1","profile":"a","state":"working"},{"id":"s2","profile":"c","state":"idle"})",
         "Build", "s2"},
        {R"({"id":"s1","profile":"a","state":"done"})", "Nobody", std::nullopt},
        {R"({"id":"s1","profile":"zz","state":"idle"})", std::nullopt, "s1"},
        {R"({"id":"s1","profile":"a"},{"id":"s2","profile":"c"})", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto found = attentionSession(withSessions(c.sessions), c.label);
        // Comparing optional ids lets one check cover both mistakes: opening the wrong session,
        // and opening one where none should open.
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, c.opens)
            << c.sessions << " / " << c.label.value_or("(none)");
    }
}

TEST(ShellsScreenWords, ProfileLinesNotesAndChipsInBothLanguages) {
    auto profile = [](const std::string& json) {
        return ShellProfileView::fromJson(*jsonkit::parse(json));
    };
    const auto shell = profile(R"({"id":"sh","state":"ready"})");
    const auto claude = profile(
        R"({"id":"c","kind":"harness:claude","harness":{"name":"Claude Code","signedIn":"no"},"state":"ready","structured":"acp"})");
    const auto gemini = profile(R"({"id":"g","kind":"harness:gemini","state":"ready"})");
    const auto opencode = profile(R"({"id":"o","kind":"harness:opencode","state":"installing"})");
    EXPECT_EQ(profileLine(en, shell), "Shell");
    EXPECT_EQ(profileLine(en, claude), "Harness: Claude Code");
    // Without a harness name the line falls back to what follows "harness:" in the kind, here
    // "gemini".
    EXPECT_EQ(profileLine(de, gemini), "Harness: gemini");
    // A state other than ready replaces the harness name, and the state word itself is shown
    // untranslated.
    EXPECT_EQ(profileLine(de, opencode), "Nicht bereit: installing");
    EXPECT_EQ(profileLine(en, opencode), "Not ready: installing");
    EXPECT_TRUE(profileNotes(en, shell).empty());
    // The whole list is compared, so the order counts too: first the note for "structured", then
    // the one for "signedIn":"no".
    EXPECT_EQ(profileNotes(en, claude),
              (std::vector<std::string>{"Conversation view",
                                        "Open the terminal and sign in; it runs on your machine"}));
    EXPECT_EQ(profileNotes(de, gemini),
              std::vector<std::string>{"Mit Google angemeldet: nur Terminal"});
    // rfind with position 0 matches only at the start, so this checks how the note begins and
    // leaves the rest of its wording open. The note is there even while the harness is still
    // installing.
    EXPECT_EQ(profileNotes(en, opencode)[0].rfind("A Claude subscription may not be used", 0), 0u);

    EXPECT_EQ(hostConditionWord(en, ShellHostCondition::disabled), "Switched off");
    EXPECT_EQ(hostConditionWord(de, ShellHostCondition::unknown), "Zustand unbekannt");
    // An unknown session state reads as running, whereas an unknown host condition above is called
    // unknown.
    EXPECT_EQ(sessionStateWord(en, ShellSessionState::unknown), "running");
    EXPECT_EQ(sessionStateWord(de, ShellSessionState::needsYou), "braucht dich");
    EXPECT_EQ(en.attachedCount(0), "nobody attached");
    EXPECT_EQ(en.attachedCount(1), "1 attached");
    EXPECT_EQ(de.attachedCount(3), "3 verbunden");

    // One view is taken through the typist values in turn: nobody, this device, the desk, then
    // some other device. Nobody gives no chip at all.
    ShellSessionView s;
    EXPECT_EQ(typistChip(en, s, kEnrollment), std::nullopt);
    s.typist = kEnrollment;
    EXPECT_EQ(typistChip(en, s, kEnrollment), "You have input");
    s.typist = "desk";
    EXPECT_EQ(typistChip(de, s, kEnrollment), "Am Rechner wird getippt");
    s.typist = "other";
    EXPECT_EQ(typistChip(en, s, kEnrollment), "Typing on another device");
    s.profile = "zz";
    // The host has no profile "zz", so the title falls back to the raw id.
    EXPECT_EQ(sessionTitle(withSessions(""), s), "zz");
}

// ---- session screen words --------------------------------------------------

TEST(SessionScreenWords, EndWordsLinkWordsAndRoles) {
    using R = ShellEndReason;
    EXPECT_EQ(endWord(en, R::exited, "studio", std::nullopt, std::nullopt), "The program exited");
    // An exit code of 0 is a real code and is shown; only a missing one drops the brackets.
    EXPECT_EQ(endWord(en, R::exited, "studio", 0, std::nullopt), "The program exited (0)");
    EXPECT_EQ(endWord(de, R::exited, "studio", 2, std::nullopt), "Das Programm wurde beendet (2)");
    EXPECT_EQ(endWord(en, R::refused, "studio", std::nullopt, std::nullopt),
              "studio refused this device ()");
    // The host's reason appears as sent, in either language.
    EXPECT_EQ(endWord(de, R::refused, "studio", std::nullopt, "nope"),
              "studio hat dieses Gerät abgelehnt (nope)");
    EXPECT_EQ(endWord(en, R::hostStopped, "studio", {}, {}),
              "The host on studio stopped; its sessions ended");
    EXPECT_EQ(endWord(de, R::unreachable, "studio", {}, {}), "studio war nicht erreichbar");
    EXPECT_EQ(endWord(en, R::deviceRevoked, "studio", {}, {}), "Signed out on this device");
    // A reason that has no words of its own is left out, so "weird" gives the plain sentence,
    // unlike "idle" below.
    EXPECT_EQ(endWord(en, R::sessionEnded, "studio", {}, "weird"), "This session has ended");
    EXPECT_EQ(sessionEndedWord(en, "idle"), "This session has ended: it was idle too long");
    EXPECT_EQ(sessionEndedWord(de, "program_missing"),
              "Diese Sitzung ist beendet: Das Programm ist auf dem Rechner nicht installiert");
    EXPECT_EQ(sessionEndedWord(de, std::nullopt), "Diese Sitzung ist beendet");

    using L = ShellLinkState;
    EXPECT_EQ(linkWord(en, L::connecting, false, false), "Connecting…");
    EXPECT_EQ(linkWord(de, L::unlocking, false, false), "Entsperren zum Verbinden");
    // A live link needs no words, whatever the two flags say.
    EXPECT_EQ(linkWord(en, L::live, true, true), std::nullopt);
    // Both flags are set, and the offline machine wins. With the first flag alone, the next line
    // names the network change.
    EXPECT_EQ(linkWord(en, L::reconnecting, true, true), "Your machine is offline");
    EXPECT_EQ(linkWord(en, L::reconnecting, true, false), "Reconnecting (network changed)");
    EXPECT_EQ(linkWord(de, L::reconnecting, false, false), "Verbinde erneut…");
    EXPECT_EQ(linkWord(en, L::detached, false, false),
              "You left this session. It is still running.");
    EXPECT_EQ(linkWord(en, L::ended, false, false), std::nullopt);

    // The desk holds the input, and the one attached device has a name that the later checks can
    // look up.
    ShellRoles roles{"desk", {{"d2", "Laptop"}}};
    EXPECT_EQ(rolesText(en, L::live, roles, false),
              "Someone is typing at the machine. Take input?");
    // The last flag marks this device as the typist, so there is nothing to take over. The banner
    // also stays away while the link isn't live or the roles aren't known yet.
    EXPECT_EQ(rolesText(en, L::live, roles, true), std::nullopt);
    EXPECT_EQ(rolesText(en, L::reconnecting, roles, false), std::nullopt);
    EXPECT_EQ(rolesText(en, L::live, std::nullopt, false), std::nullopt);
    roles.typist = "d2";
    EXPECT_EQ(rolesText(de, L::live, roles, false),
              "Die Eingabe liegt bei Laptop. Eingabe übernehmen?");
    // "d9" is not among the attached devices, so the text does without a name.
    roles.typist = "d9";
    EXPECT_EQ(rolesText(en, L::live, roles, false), "Input is on another device. Take input?");
    roles.typist.reset();
    EXPECT_EQ(rolesText(de, L::live, roles, false), "Niemand tippt. Eingabe übernehmen?");

    // The verb picks the title, "open" or "attach", while the subtitle is put together from the
    // profile and the host.
    const ShellSessionArgs args{"studio", "sh", std::nullopt};
    EXPECT_EQ(unlockPrompt(en, "open", args).title, "Unlock to open a shell");
    EXPECT_EQ(unlockPrompt(de, "attach", args).title, "Entsperren zum Wiederverbinden");
    EXPECT_EQ(unlockPrompt(de, "open", args).subtitle, "sh auf studio");
}

TEST(BackgroundGraceTest, DetachesThirtySecondsAfterAPauseButNotWhileUnlocking) {
    // Time moves only through advance(), so the limits are checked to the second without waiting.
    auto clock = std::make_shared<async::FakeClock>();
    int expired = 0;
    BackgroundGrace grace(clock, [&] { ++expired; });
    grace.paused();
    clock->advance(29s);
    EXPECT_EQ(expired, 0);
    // Coming back cancels the timer instead of pausing it: 29 s and another 10 s make 39 s, and
    // still nothing expires.
    grace.resumed();
    clock->advance(10s);
    EXPECT_EQ(expired, 0);

    grace.paused();
    // The new pause gets its full 30 s; nothing of the earlier 29 s carries over. The timer fires
    // once and then no longer runs.
    clock->advance(30s);
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(grace.running());

    // Unlocking holds the timer off; its end starts a fresh 30 s.
    grace.resumed();
    grace.paused();
    clock->advance(20s);
    grace.unlocking(true);
    EXPECT_FALSE(grace.running());
    clock->advance(60s);
    EXPECT_EQ(expired, 1);
    // A repeated unlocking(true) changes nothing. Ending the unlock while still in the background
    // starts the full time again: had the earlier 20 s counted, the timer would have fired after
    // 10 s, not after 29 + 1.
    grace.unlocking(true);
    grace.unlocking(false);
    clock->advance(29s);
    EXPECT_EQ(expired, 1);
    clock->advance(1s);
    EXPECT_EQ(expired, 2);
    // Unlocking ending in the foreground arms nothing.
    grace.resumed();
    grace.unlocking(true);
    grace.unlocking(false);
    EXPECT_FALSE(grace.running());
}

}  // namespace
