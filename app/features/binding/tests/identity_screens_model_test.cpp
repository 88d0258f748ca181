// The screens' decisions without GTK: code reading, operator addresses, the
// probe answer, reactions to binding states, the confirm dialog's content,
// what a scanned frame yields, and the first-run flags over a keyring.
#include <gtest/gtest.h>

#include "app/features/binding/binding_model.h"
#include "app/providers/onboarding.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_activity.h"
#include "app/services/binding/eyeball_codec.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::binding {
namespace {

using l10n::AppLocalizations;
using l10n::Language;

// Checks the decisions behind the identity screens as functions from input to result, mostly
// through tables in which each row is traced by its input. Typed codes, operator addresses, probe
// answers, binding states and scanned texts go in; a value, a refusal or a description of what to
// show comes out. The first-run flags are the part with stored state: their fixture keeps one
// in-memory keyring and builds new provider containers over it, which stands for restarting the
// app. The last tests cover profile names, roles and the count of threads with new activity.
TEST(EyeballCodec, NormalizesGroupedCodes) {
    // Each symbol carries five bits and whole bytes are kept. Four symbols make 20 bits, so two
    // bytes, which take three base64url characters. A lone "7" has five bits and no full byte: it
    // is a valid code with an empty result, unlike input with no symbol at all, which is refused.
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"ab-cd", "Utg"},
        {"0000-0000-0000", "AAAAAAAAAA"},
        {"7", ""},
        {"", std::nullopt},
        {" - ", std::nullopt},
        {"ABCD-EFGI-JKMN", std::nullopt},  // I
        {"ABCD-EFGL-JKMN", std::nullopt},  // L
        {"ABCD-EFGO-JKMN", std::nullopt},  // O
        {"ABCD-EFGU-JKMN", std::nullopt},  // U
        {"ABCD\tEFGH", std::nullopt},      // only spaces are dropped
        {"ABCDÉFGH", std::nullopt},
        {"ABC_", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EyeballCodec::normalize(c.in), c.out);
    }
    const auto same = EyeballCodec::normalize("abcd-efgh-jkmn");
    ASSERT_TRUE(same);
    // Twelve symbols are 60 bits, so seven whole bytes with four bits left over, and seven bytes
    // take ten base64url characters without padding.
    EXPECT_EQ(same->size(), 10u);
    // Case, hyphens and spaces do not matter: all three spellings have to give the same value.
    EXPECT_EQ(EyeballCodec::normalize("ABCDEFGHJKMN"), same);
    EXPECT_EQ(EyeballCodec::normalize("ABCD EFGH JKMN"), same);
}

TEST(EyeballCodec, ResolvesTheCodeField) {
    const std::string b32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes
    const std::string b31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg";   // 31 bytes
    const std::string b33 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";
    // A code that decodes to exactly 32 bytes is taken as it is, apart from the blanks around it.
    // It must not be read as a grouped code, because there letter case is lost.
    EXPECT_EQ(resolvePairingCode("  " + b32 + "\n"), b32);
    // Padding is accepted and left in place, so the result is the text that was typed.
    EXPECT_EQ(resolvePairingCode("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    // Not 32 bytes: read as a grouped code, which these are not.
    EXPECT_EQ(resolvePairingCode(b31), std::nullopt);
    EXPECT_EQ(resolvePairingCode(b33 + "_"), std::nullopt);
    EXPECT_EQ(resolvePairingCode("   "), std::nullopt);
    // Too short for 32 bytes, so it falls through to the grouped reading and comes back
    // normalized.
    EXPECT_EQ(resolvePairingCode(" ab-cd "), "Utg");
}

TEST(OperatorAddress, AcceptsHttpsAndLoopbackHttpOnly) {
    using P = OperatorAddressProblem;
    // Two refusals are kept apart because the user is told different things. Insecure means the
    // address can be read but uses a scheme other than https, or http to a host that is not the
    // loopback. Unreadable means a missing scheme or host, or a blank inside. Blanks around the
    // address are dropped.
    const struct {
        std::string in;
        P problem;
    } cases[] = {
        {"https://op.example.org", P::none},
        {"  https://op.example.org:8443/base  ", P::none},
        {"http://127.0.0.1:8080", P::none},
        {"http://localhost:9", P::none},
        {"http://[::1]:9", P::none},
        {"http://op.example.org", P::insecure},
        {"ftp://op.example.org", P::insecure},
        {"operator", P::unreadable},
        {"https://", P::unreadable},
        {"https//op", P::unreadable},
        {"", P::unreadable},
        {"https://op .example", P::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const OperatorAddress a = readOperatorAddress(c.in);
        EXPECT_EQ(a.problem, c.problem);
        // A caller may use the url exactly when there is no problem; a refused address never
        // carries one.
        EXPECT_EQ(a.url.has_value(), c.problem == P::none);
    }
}

TEST(ConnectProbe, ReadsTheConfigurationAnswer) {
    // Answered means that an operator is there, even if it offers no enrollment through the
    // account. A missing or null features entry counts as false, while a wrong type, a body that
    // is not JSON or a 5xx status counts as silent. The 401 row has the flag set to true in its
    // body and still yields false: the body counts with status 200.
    const struct {
        int status;
        std::string body;
        ProbeResult result;
    } cases[] = {
        {200, R"({"features":{"hub_enrollment":true}})", {Probe::answered, true}},
        {200, R"({"features":{"hub_enrollment":false}})", {Probe::answered, false}},
        {200, R"({"features":{}})", {Probe::answered, false}},
        {200, R"({"features":null})", {Probe::answered, false}},
        {200, R"({})", {Probe::answered, false}},
        {200, R"({"features":{"hub_enrollment":"yes"}})", {Probe::silent, false}},
        {200, R"({"features":[true]})", {Probe::silent, false}},
        {200, R"([1])", {Probe::silent, false}},
        {200, "not json", {Probe::silent, false}},
        {404, "", {Probe::answered, false}},
        {401, R"({"features":{"hub_enrollment":true}})", {Probe::answered, false}},
        {500, "", {Probe::silent, false}},
        {503, "", {Probe::silent, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        EXPECT_EQ(readProbeAnswer(c.status, c.body), c.result);
    }
}

TEST(BindingReactions, FollowTheTable) {
    using namespace providers;
    using K = BindingReaction::Kind;
    using A = BindingReaction::Action;
    const AppLocalizations en(Language::en);
    const BindingState idle = BindingIdle{};

    // The third argument decides the key mismatch below: false leads to an offer to ask the other
    // device, true straight to joining.
    auto pin = reactionTo(idle, BindingRootPinMismatch{"ann.test"}, false, en);
    EXPECT_EQ(pin.kind, K::snackBar);
    EXPECT_EQ(pin.text,
              "This pairing link doesn't match the operator it points at. Ask for a fresh link "
              "and don't use this one.");
    // This notice has no action, so it goes by itself after eight seconds. The ones with an action
    // have no duration and stay until used.
    EXPECT_EQ(pin.duration, std::optional<async::Duration>(std::chrono::seconds(8)));
    EXPECT_TRUE(pin.resetAfter);

    auto keyOut = reactionTo(idle, BindingRootKeyMismatch{"ann.test", "https://op"}, false, en);
    EXPECT_EQ(keyOut.kind, K::snackBar);
    EXPECT_EQ(keyOut.action, A::askIt);
    EXPECT_FALSE(keyOut.duration);
    // Here the binding is reset before the reaction and not after it, so the state is already idle
    // when the user takes up the offer.
    EXPECT_TRUE(keyOut.resetFirst);
    EXPECT_EQ(keyOut.operatorUrl, "https://op");

    auto keyIn = reactionTo(idle, BindingRootKeyMismatch{"ann.test", "https://op"}, true, en);
    EXPECT_EQ(keyIn.kind, K::joinDevice);
    EXPECT_TRUE(keyIn.resetFirst);

    auto error = reactionTo(BindingEnrolling{}, BindingError{"Nope."}, false, en);
    EXPECT_EQ(error.kind, K::snackBar);
    EXPECT_EQ(error.text, "Nope.");
    EXPECT_EQ(error.action, A::check);
    EXPECT_FALSE(error.duration);
    EXPECT_TRUE(error.resetAfter);

    EXPECT_EQ(reactionTo(BindingEnrolling{}, BindingSuccess{}, false, en).kind, K::hideSnackBar);
    EXPECT_EQ(reactionTo(idle, BindingEnrolling{}, false, en).kind, K::none);
    // An equal state is no change, so an error that is delivered again does not raise its snack
    // bar twice.
    EXPECT_EQ(reactionTo(BindingError{"a"}, BindingError{"a"}, false, en).kind, K::none);
    EXPECT_EQ(AppLocalizations(Language::de).connectCheck(), "Check");
}

TEST(ConfirmDialog, NamesTheOperatorAndWarnsForUncheckableLinks) {
    const AppLocalizations en(Language::en), de(Language::de);
    models::PairingCredential c;
    c.velmarin = "ann.test";
    c.operatorUrl = "https://op.example.org:8443";
    c.secret = "s";
    auto plain = confirmContent(c, en);
    EXPECT_EQ(plain.velmarin, "ann.test");
    // The port is left out of the name shown to the user: op.example.org:8443 becomes
    // op.example.org.
    EXPECT_EQ(plain.host, "op.example.org");
    EXPECT_EQ(plain.operatorLine, "Operator: op.example.org");
    EXPECT_FALSE(plain.warning);

    // The warning depends on the token: the same credential without one gave none above, and with
    // one it warns until a root pin is present.
    c.token = "minted";
    auto unpinned = confirmContent(c, en);
    ASSERT_TRUE(unpinned.warning);
    EXPECT_EQ(*unpinned.warning,
              "This link carries no key to check the operator with. Connect only if you trust "
              "op.example.org.");
    EXPECT_NE(confirmContent(c, de).warning->find("op.example.org"), std::string::npos);

    // Even a default-made pin ends the warning, so it is the presence of a pin that counts here.
    c.rootPin = models::RootPin{};
    EXPECT_FALSE(confirmContent(c, en).warning);
}

TEST(ScannerDetections, TakeTheFirstPairingLink) {
    const std::string pair = "velmarin-pair://alice.example/p?s=sec";
    const std::string app = "velmarin-chat://pair?u=https%3A%2F%2Fop.example&a=bob.example&k=CODE";
    using D = std::vector<std::optional<std::string>>;
    EXPECT_FALSE(credentialFromDetections(D{}));
    // One frame can yield several texts. Absent, empty, foreign and non-pairing entries are
    // skipped without an error.
    EXPECT_FALSE(credentialFromDetections(D{std::nullopt, std::string(), std::string("hello"),
                                            std::string("https://example.org/p?s=1"),
                                            std::string("velmarin-chat://join?a=x")}));
    auto first = credentialFromDetections(D{std::string("not a uri"), pair, app});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->velmarin, "alice.example");
    // The same two links in the other order: position decides, not which of the two schemes a link
    // uses.
    auto second = credentialFromDetections(D{std::string("https://example.org"), app, pair});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->velmarin, "bob.example");
    // A link of the right scheme that yields nothing is skipped.
    auto skipped = credentialFromDetections(D{std::string("velmarin-pair://alice.example/p"), app});
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->velmarin, "bob.example");
}

// The keyring belongs to the fixture and outlives the containers built over it. Whatever a test
// still sees after restart() must therefore have been stored and not just held by a provider.
struct FirstRunFlags : ::testing::Test {
    std::shared_ptr<keyring::MemoryKeyValueStore> mem =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::unique_ptr<state::ProviderContainer> c;
    FirstRunFlags() { restart(); }
    void restart() {
        c = std::make_unique<state::ProviderContainer>(
            std::vector<state::Override>{providers::secureStorageProvider.overrideWithValue(mem)});
    }
    // Runs the loop until idle after the future is done, so that work started by its completion,
    // such as a provider rereading its value, has finished before the test looks. The void case is
    // separate because there is no value to hold meanwhile.
    template <class T>
    T wait(async::Future<T> f) {
        if constexpr (std::is_void_v<T>) {
            async::waitFor(f);
            async::runUntilIdle();
        } else {
            T v = async::waitFor(f);
            async::runUntilIdle();
            return v;
        }
    }
};

TEST_F(FirstRunFlags, OnboardingSeenIsExactlyTrue) {
    // Anything but the exact word true counts as not seen, including a trailing blank and another
    // case, so a damaged entry shows the slides again.
    for (const auto& [stored, seen] :
         std::vector<std::pair<std::optional<std::string>, bool>>{{std::nullopt, false},
                                                                  {"True", false},
                                                                  {"1", false},
                                                                  {"true ", false},
                                                                  {"true", true}}) {
        SCOPED_TRACE(stored.value_or("<absent>"));
        if (stored) {
            wait(mem->write(providers::kOnboardingSeenKey, *stored));
        } else {
            wait(mem->remove(providers::kOnboardingSeenKey));
        }
        // A new container has nothing cached, so the read below must go to the keyring.
        restart();
        EXPECT_EQ(wait(c->read(providers::onboardingSeenProvider.future())), seen);
    }
}

TEST_F(FirstRunFlags, MarkingOnboardingSeenRereadsTheFlag) {
    // This first read leaves false in the provider. The container is not rebuilt afterwards, so
    // the last line can pass only if marking makes the provider read again.
    EXPECT_FALSE(wait(c->read(providers::onboardingSeenProvider.future())));
    wait(providers::markOnboardingSeen(*c));
    EXPECT_EQ(wait(mem->read(providers::kOnboardingSeenKey)), "true");
    EXPECT_TRUE(wait(c->read(providers::onboardingSeenProvider.future())));
}

TEST_F(FirstRunFlags, ChatOnlyModeSurvivesARestartUntilCleared) {
    EXPECT_FALSE(wait(c->read(providers::chatOnlyModeProvider.future())));
    wait(c->read(providers::chatOnlyModeProvider.notifier())->setChatOnly());
    EXPECT_EQ(*c->read(providers::chatOnlyModeProvider).valueOrNull(), true);
    EXPECT_EQ(wait(mem->read(providers::kChatOnlyOptInKey)), "true");
    restart();
    EXPECT_TRUE(wait(c->read(providers::chatOnlyModeProvider.future())));
    wait(c->read(providers::chatOnlyModeProvider.notifier())->clear());
    EXPECT_EQ(*c->read(providers::chatOnlyModeProvider).valueOrNull(), false);
    // Clearing removes the key; it does not store the word false.
    EXPECT_EQ(wait(mem->read(providers::kChatOnlyOptInKey)), std::nullopt);
    restart();
    EXPECT_FALSE(wait(c->read(providers::chatOnlyModeProvider.future())));
}

TEST(ProfileNames, LabelsFallBackToTheShortName) {
    // A first part of the address that opens with an eight-digit hex group and a four-digit one is
    // cut to the first group. With three digits in the second group, as in 12345678-abc, it stays
    // whole. Case is kept, and an address without a dot is its own short name.
    const struct {
        std::string address;
        std::string shortName;
    } names[] = {
        {"12345678-abcd-ef01-2345-6789abcdef01.example", "12345678"},
        {"1234ABCD-ABCD-ef01.example", "1234ABCD"},
        {"12345678-abc-ef01.example", "12345678-abc-ef01"},
        {"kitchen.example.org", "kitchen"},
        {"nodot", "nodot"},
        {"", ""},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.address);
        EXPECT_EQ(providers::velmarinShortName(n.address), n.shortName);
    }
    profiles::ProfileEntry e;
    e.velmarin = "kitchen.example.org";
    EXPECT_EQ(providers::profileLabel(e), "kitchen");
    // A label of blanks counts as no label, and a real one is trimmed.
    e.label = "   ";
    EXPECT_EQ(providers::profileLabel(e), "kitchen");
    e.label = "  Work \t";
    EXPECT_EQ(providers::profileLabel(e), "Work");
    EXPECT_EQ(providers::roleKind(std::string("owner")), providers::ProfileRoleKind::owner);
    // A role other than owner is shown as member, while an absent role stays absent and is not
    // turned into member.
    EXPECT_EQ(providers::roleKind(std::string("admin")), providers::ProfileRoleKind::member);
    EXPECT_EQ(providers::roleKind(std::nullopt), std::nullopt);
}

TEST(ProfileActivity, CountsConversationsThatMovedAfterSince) {
    const auto since = *jsonkit::DateTime::parse("2026-01-01T10:00:00Z");
    auto list = *jsonkit::parse(R"([
        {"updated_at": "2026-01-01T10:00:00.000001Z"},
        {"updated_at": "2026-01-01T10:00:00Z"},
        {"updated_at": "2026-01-02T00:00:00Z", "hidden_at": "2026-01-02T00:00:00Z"},
        {"updated_at": "2026-01-02T00:00:00Z", "hidden_at": null},
        {"updated_at": "not a time"},
        {"id": "no time"},
        "a string", 7, null
    ])");
    // The two are the entry one microsecond later and the one whose hidden_at is null. The equal
    // time is not after, the hidden one does not count, and entries with an unreadable or missing
    // time or of another type are skipped.
    EXPECT_EQ(providers::countMovedSince(list, since), 2);
    // A time that is a number is an error and not a skipped entry, so callers have to expect the
    // exception.
    auto odd = *jsonkit::parse(R"([{"updated_at": 5}])");
    EXPECT_THROW(providers::countMovedSince(odd, since), std::invalid_argument);
}

}  // namespace
}  // namespace velmarin::binding
