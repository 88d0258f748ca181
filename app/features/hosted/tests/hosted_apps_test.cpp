// The apps model as one table of apps, the texts in both languages, and the
// apps provider against the loopback host on a fake clock.
#include <gtest/gtest.h>

#include "app/features/apps/apps_model.h"
#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_texts.h"
#include "app/features/hosted/tests/hosted_world.h"

using namespace velmarin;
using namespace velmarin::apps;
using namespace velmarin::hosted::testing;
using namespace std::chrono_literals;
using models::AppView;

namespace {

const l10n::AppLocalizations en(l10n::Language::en);
const l10n::AppLocalizations de(l10n::Language::de);

// Tests start from the JSON an app would arrive as, not from a filled-in struct, so the defaults
// AppView::fromJson picks for absent fields are part of what is checked.
AppView app(const std::string& json) {
    return AppView::fromJson(hosted::testing::jsonOf(json));
}

// ---- model ----------------------------------------------------------------

struct ModelCase {
    // Passed to SCOPED_TRACE, so a failing expectation names its row. Without it each failure
    // would point at the same few lines of the loop.
    const char* what;
    const char* json;
    CardState card;
    Remedy remedy;
    StorageState storage;
    // The expected answers with no request in flight. The in-flight answer doesn't depend on the
    // row, so the loop checks it without a column here.
    ActionState start;
    ActionState stop;
};

// Each row is one app as JSON with the five answers derived from it. The answers are independent
// of one another: an Invalid unit with a Stopped session still has an idle card and can be
// stopped, but it can't be started. When a rule changes, check the whole row and not just the
// column you had in mind.
TEST(AppsModel, OneAppThroughEveryRule) {
    using A = ActionState;
    using R = DisabledReason;
    // Some rows pin how conditions are read. A MachineReachable or VolumesPresent condition
    // without a status changes nothing, while an Admitted condition without one still counts
    // through its reason: InsufficientMemory alone gives noCapacity. Reasons and phases are
    // matched with their exact case, so "capacitydeclined" leaves the card at starting and "ready"
    // leaves it idle. A condition may be named by "kind" or, as in the ceremonies row, by "type".
    // Starting and Admitted make the start action pending, but Pending leaves it available.
    const std::vector<ModelCase> cases = {
        {"a phase in another case is unknown", R"({"name":"a","session":{"phase":"ready"}})",
         CardState::idle, Remedy::none, StorageState::unknown, A::available(), A::available()},
        {"no session at all", R"({"name":"a","unitPhase":"Verified"})", CardState::idle,
         Remedy::none, StorageState::unknown, A::available(), A::available()},
        {"session machine unreachable without a condition",
         R"({"name":"a","session":{"phase":"MachineUnreachable"}})", CardState::noMachine,
         Remedy::none, StorageState::unknown, A::unavailable(R::machineOffline),
         A::unavailable(R::machineOffline)},
        {"the machine condition says offline",
         R"({"name":"a","session":{"phase":"Ready","conditions":[{"kind":"MachineReachable","status":false}]}})",
         CardState::noMachine, Remedy::wakeTheMachine, StorageState::unknown,
         A::unavailable(R::machineOffline), A::unavailable(R::machineOffline)},
        {"a condition without status means nothing",
         R"({"name":"a","session":{"phase":"Stopped","conditions":[{"kind":"MachineReachable"}]}})",
         CardState::idle, Remedy::none, StorageState::unknown, A::available(), A::available()},
        {"the unit's machine is unreachable",
         R"({"name":"a","unitPhase":"MachineUnreachable","session":{"phase":"Stopped"}})",
         CardState::idle, Remedy::none, StorageState::unknown, A::unavailable(R::machineOffline),
         A::available()},
        {"rejected without conditions", R"({"name":"a","session":{"phase":"Rejected"}})",
         CardState::noCapacity, Remedy::noneAvailable, StorageState::unknown, A::available(),
         A::available()},
        {"ready but a ceremony is listed",
         R"({"name":"a","session":{"phase":"Ready"},"ceremonies":[{"id":"c1"}]})",
         CardState::ceremonyOutstanding, Remedy::doTheCeremony, StorageState::unknown,
         A::unavailable(R::ceremonyOutstanding), A::available()},
        {"ceremonies not satisfied",
         R"({"name":"a","session":{"phase":"Stopped","conditions":[{"type":"CeremoniesSatisfied","status":false}]}})",
         CardState::ceremonyOutstanding, Remedy::doTheCeremony, StorageState::unknown,
         A::unavailable(R::ceremonyOutstanding), A::available()},
        {"volumes condition without status",
         R"({"name":"a","session":{"phase":"Ready","conditions":[{"kind":"VolumesPresent"}]}})",
         CardState::ready, Remedy::none, StorageState::unknown, A::unavailable(R::alreadyRunning),
         A::available()},
        {"volumes present",
         R"({"name":"a","session":{"phase":"Ready","conditions":[{"kind":"VolumesPresent","status":true}]}})",
         CardState::ready, Remedy::none, StorageState::present, A::unavailable(R::alreadyRunning),
         A::available()},
        {"volumes missing",
         R"({"name":"a","session":{"phase":"Ready","conditions":[{"kind":"VolumesPresent","status":false}]}})",
         CardState::storageMissing, Remedy::fixTheStorage, StorageState::missing,
         A::unavailable(R::alreadyRunning), A::available()},
        {"start timed out",
         R"({"name":"a","session":{"phase":"Stopped","conditions":[{"kind":"Ready","status":false,"reason":"StartTimeout"}]}})",
         CardState::failedToStart, Remedy::itIsTheUnitsConfig, StorageState::unknown,
         A::available(), A::available()},
        {"capacity declined",
         R"({"name":"a","session":{"phase":"Pending","conditions":[{"kind":"Admitted","status":false,"reason":"CapacityDeclined"}]}})",
         CardState::noCapacity, Remedy::raiseTheCap, StorageState::unknown, A::available(),
         A::available()},
        {"insufficient memory",
         R"({"name":"a","session":{"phase":"Pending","conditions":[{"kind":"Admitted","reason":"InsufficientMemory"}]}})",
         CardState::noCapacity, Remedy::freeMemory, StorageState::unknown, A::available(),
         A::available()},
        {"an unknown reason",
         R"({"name":"a","session":{"phase":"Pending","conditions":[{"kind":"Admitted","reason":"capacitydeclined"}]}})",
         CardState::starting, Remedy::none, StorageState::unknown, A::available(), A::available()},
        {"starting", R"({"name":"a","session":{"phase":"Starting"}})", CardState::starting,
         Remedy::none, StorageState::unknown, A::pending(), A::available()},
        {"admitted", R"({"name":"a","session":{"phase":"Admitted"}})", CardState::starting,
         Remedy::none, StorageState::unknown, A::pending(), A::available()},
        {"pending", R"({"name":"a","session":{"phase":"Pending"}})", CardState::starting,
         Remedy::none, StorageState::unknown, A::available(), A::available()},
        {"draining", R"({"name":"a","session":{"phase":"Draining"}})", CardState::draining,
         Remedy::none, StorageState::unknown, A::available(), A::unavailable(R::alreadyStopping)},
        {"invalid unit", R"({"name":"a","unitPhase":"Invalid","session":{"phase":"Stopped"}})",
         CardState::idle, Remedy::none, StorageState::unknown, A::unavailable(R::unitInvalid),
         A::available()},
        {"unverifiable unit", R"({"name":"a","unitPhase":"Unverifiable"})", CardState::idle,
         Remedy::none, StorageState::unknown, A::unavailable(R::unitUnverifiable), A::available()},
    };
    for (const ModelCase& k : cases) {
        SCOPED_TRACE(k.what);
        const AppView a = app(k.json);
        // The card state is defined for a list, so the single app is wrapped in braces. The order
        // between several apps has its own test below.
        EXPECT_EQ(cardStateFor({a}), k.card);
        EXPECT_EQ(remedyFor(a), k.remedy);
        EXPECT_EQ(storageStateFor(a), k.storage);
        EXPECT_EQ(startAvailability(a, false), k.start);
        EXPECT_EQ(stopAvailability(a, false), k.stop);
        // A request in flight overrides the row's own reason. The unreachable machine, for
        // example, answers machineOffline above but requestInFlight here, for start and stop
        // alike.
        EXPECT_EQ(startAvailability(a, true), ActionState::unavailable(R::requestInFlight));
        EXPECT_EQ(stopAvailability(a, true), ActionState::unavailable(R::requestInFlight));
        // The milder confirmation needs storage that is known to be present. Unknown storage is
        // treated like missing storage, so an app with no session at all already gets the dataLoss
        // variant.
        EXPECT_EQ(stopConfirmationFor(a), k.storage == StorageState::present
                                              ? StopConfirmationVariant::ordinary
                                              : StopConfirmationVariant::dataLoss);
    }
}

// The card shows one state for the whole list, chosen by rank and not by position: noMachine beats
// ready though the ready app comes first. Between two apps in the same state the earlier one is
// the subject, hence "off" and not "off2".
TEST(AppsModel, TheListTakesTheFirstStateByPriority) {
    // An empty list has a state of its own and no subject, so callers of cardSubjectOf must be
    // ready for a null pointer.
    EXPECT_EQ(cardStateFor({}), CardState::noUnits);
    EXPECT_EQ(cardSubjectOf({}), nullptr);
    const std::vector<AppView> apps = {
        app(R"({"name":"up","session":{"phase":"Ready"}})"),
        app(R"({"name":"off","session":{"phase":"MachineUnreachable"}})"),
        app(R"({"name":"off2","session":{"phase":"MachineUnreachable"}})")};
    EXPECT_EQ(cardStateFor(apps), CardState::noMachine);
    // ASSERT and not EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(cardSubjectOf(apps), nullptr);
    EXPECT_EQ(cardSubjectOf(apps)->name, "off");
    const std::vector<AppView> calm = {app(R"({"name":"x","session":{"phase":"Stopped"}})"),
                                       app(R"({"name":"y","session":{"phase":"Draining"}})"),
                                       app(R"({"name":"z","session":{"phase":"Ready"}})")};
    // Draining outranks both idle and ready, so the middle app becomes the subject although a
    // stopped app stands before it and a running one after it.
    EXPECT_EQ(cardStateFor(calm), CardState::draining);
    EXPECT_EQ(cardSubjectOf(calm)->name, "y");
}

// The recipe id must be "RCP-" in capitals followed by three or four digits with nothing after
// them: RCP-12, rcp-1234 and RCP-1234x give no link. A given recipe_url takes precedence over the
// id. An empty one counts as not given and falls back to the id, but one that isn't a URI yields
// no link at all, even beside a valid id.
TEST(AppsModel, RecipeLinks) {
    // Taken from the code under test, so the expected links follow the origin if it moves. The
    // last expectation of this test checks the origin itself.
    const std::string docs = std::string(documentationOrigin());
    struct Case {
        const char* json;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases = {
        {R"({"recipe":"RCP-12"})", std::nullopt},
        {R"({"recipe":"RCP-1234"})", docs + "/recipes/RCP-1234/"},
        {R"({"recipe":"RCP-123"})", docs + "/recipes/RCP-123/"},
        {R"({"recipe":"rcp-1234"})", std::nullopt},
        {R"({"recipe":"RCP-1234x"})", std::nullopt},
        {R"({"recipe":"RCP-1234","recipe_url":""})", docs + "/recipes/RCP-1234/"},
        {R"({"recipe":"RCP-1234","recipe_url":"https://example.org/r/1"})",
         "https://example.org/r/1"},
        {R"({"recipe":"RCP-1234","recipe_url":"::not a uri"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.json);
        EXPECT_EQ(recipeUrlFor(models::Ceremony::fromJson(jsonOf(k.json))), k.link);
    }
    // rfind with position 0 can match only at the start, so this is a prefix test: the
    // documentation links must use https.
    EXPECT_EQ(docs.rfind("https://", 0), 0u);
}

// Glyphs are coarser than states: idle and noMachine share the hollow circle, draining and
// ceremonyOutstanding the half one. Colours group differently, with ceremonyOutstanding and
// storageMissing both taking the warning colour. They are compared with the theme's tokens and not
// with fixed values, so a new palette doesn't break the test.
TEST(AppsModel, GlyphsAndColours) {
    const auto& tokens = theme::VelmarinTokens::light();
    EXPECT_EQ(cardGlyph(CardState::absent), "");
    EXPECT_EQ(cardGlyph(CardState::idle), "○");
    EXPECT_EQ(cardGlyph(CardState::noMachine), "○");
    EXPECT_EQ(cardGlyph(CardState::draining), "◑");
    EXPECT_EQ(cardGlyph(CardState::ceremonyOutstanding), "◑");
    EXPECT_EQ(cardGlyph(CardState::ready), "●");
    EXPECT_EQ(cardGlyph(CardState::failedToStart), "⚠");
    EXPECT_EQ(appCardColor(tokens, CardState::ready), tokens.success);
    EXPECT_EQ(appCardColor(tokens, CardState::ceremonyOutstanding), tokens.warning);
    EXPECT_EQ(appCardColor(tokens, CardState::storageMissing), tokens.warning);
    EXPECT_EQ(appCardColor(tokens, CardState::starting), tokens.textMuted);
    EXPECT_EQ(appCardColor(tokens, CardState::noMachine), tokens.textMuted);
}

// ---- texts ----------------------------------------------------------------

TEST(AppsTexts, CardSentencesInBothLanguages) {
    // The last argument here is the number of apps. It selects the singular for 1 and the plural
    // for 3 in the next expectation.
    EXPECT_EQ(cardSentence(en, CardState::idle, {}, {}, {}, 1),
              "1 app on your machine. Nothing running.");
    EXPECT_EQ(cardSentence(de, CardState::idle, {}, {}, {}, 3),
              "3 Apps auf deinem Rechner. Nichts läuft.");
    // The limit is cut to whole seconds, not rounded: 90,900,000 µs is 90.9 s and is shown as 90.
    EXPECT_EQ(
        cardSentence(en, CardState::starting, std::chrono::microseconds(90'900'000), {}, "web", 1),
        "Starting web — up to 90 seconds.");
    // Without a limit the "up to" part is dropped. Without a name its place stays empty, which is
    // why the expected sentence begins with a space.
    EXPECT_EQ(cardSentence(de, CardState::starting, {}, {}, std::nullopt, 1), " wird gestartet.");
    // The detail and the number of connections are optional parts, each joined with its own " · ".
    // In the next expectation an empty detail and an absent count vanish together with their
    // separators.
    EXPECT_EQ(cardSentence(en, CardState::ready, {}, {}, "web", 2, "port 8080", 3),
              "web is up · port 8080 · 3 connected");
    EXPECT_EQ(cardSentence(de, CardState::ready, {}, {}, "web", 2, "", std::nullopt), "web läuft");
    EXPECT_EQ(cardSentence(en, CardState::noMachine, {}, {}, "web", 1), "Your machine is offline.");
    EXPECT_EQ(cardSentence(de, CardState::noMachine, {}, {}, "web", 1),
              "Dein Rechner ist offline.");
    // An empty reason is treated like none, so no stray space follows the full stop. A real reason
    // is appended after one space, as the German case shows.
    EXPECT_EQ(cardSentence(en, CardState::failedToStart, {}, "", "web", 1), "web did not start.");
    EXPECT_EQ(cardSentence(de, CardState::failedToStart, {}, "Exit 1.", "web", 1),
              "web ist nicht gestartet. Exit 1.");
    EXPECT_EQ(cardSentence(en, CardState::absent, {}, {}, "web", 1), "");
}

TEST(AppsTexts, SubtitlesRemediesAndConfirmations) {
    // A phase the app doesn't know is shown in its received spelling, so the user can still report
    // it. When that spelling is empty the brackets are left out too.
    EXPECT_EQ(unitSubtitle(en, UnitPhase::unknown, "Weird"), "Unknown state (Weird)");
    EXPECT_EQ(unitSubtitle(de, UnitPhase::unknown, ""), "Unbekannter Zustand");
    EXPECT_EQ(unitSubtitle(de, UnitPhase::degraded, "Degraded"), "Startbereit — Speicher fehlt");
    // An idle app, or one without a known session phase, shows its unit.
    EXPECT_EQ(appUnitSubtitle(
                  en, app(R"({"name":"a","unitPhase":"Verified","session":{"phase":"Stopped"}})")),
              "Ready to start");
    // Here the session is known and not idle, so its sentence replaces the subtitle of the
    // Verified unit.
    EXPECT_EQ(appUnitSubtitle(
                  en, app(R"({"name":"a","unitPhase":"Verified","session":{"phase":"Draining"}})")),
              "Stopping a.");
    EXPECT_EQ(remedyLine(en, Remedy::fixTheStorage, "a", "data"),
              "Create the volume `data`, or correct the name in its definition.");
    EXPECT_EQ(remedyLine(de, Remedy::raiseTheCap, "a", std::nullopt),
              "Erhöhe das Limit auf Dein Rechner.");
    // No remedy means no line at all, which callers can tell apart from an empty one.
    EXPECT_EQ(remedyLine(en, Remedy::none, "a", std::nullopt), std::nullopt);
    EXPECT_EQ(disabledSentence(de, DisabledReason::requestInFlight, "a"), "Läuft…");
    // The body explains the loss without naming a volume, since none is passed. This variant is
    // also flagged destructive, while the ordinary one below is not.
    const auto loss = stopConfirmation(en, StopConfirmationVariant::dataLoss, "web", std::nullopt);
    EXPECT_EQ(loss.title, "Stop web?");
    EXPECT_EQ(loss.body,
              "Its storage is missing, so anything it wrote is gone when it stops. This cannot be "
              "undone.");
    EXPECT_TRUE(loss.destructive);
    const auto calm = stopConfirmation(de, StopConfirmationVariant::ordinary, "web", "v");
    EXPECT_EQ(calm.title, "web stoppen?");
    EXPECT_FALSE(calm.destructive);
    // An offline machine offers no action on the card, so there is no label. Handle nullopt before
    // using the result.
    EXPECT_EQ(cardActionLabel(en, CardState::noMachine), std::nullopt);
    EXPECT_EQ(cardActionLabel(de, CardState::noUnits), "So geht's");
    EXPECT_EQ(cardActionLabel(de, CardState::failedToStart), "Details");
    // The message is used when Admitted has an explicit false status. The next case drops the
    // status and gets nothing. That is stricter than the card state, for which a known reason is
    // enough even without a status.
    EXPECT_EQ(
        memorySentence(app(
            R"({"session":{"conditions":[{"kind":"Admitted","status":false,"message":"Needs 2 GiB."}]}})")),
        "Needs 2 GiB.");
    EXPECT_EQ(memorySentence(app(
                  R"({"session":{"conditions":[{"kind":"Admitted","message":"Needs 2 GiB."}]}})")),
              std::nullopt);
}

// The text is meant for reading and isn't JSON: keys and strings lose their quotes, while null and
// empty lists are kept. "zeta" stays before "alpha", so the JSON value must keep insertion order
// and the formatter must not sort.
TEST(AppsTexts, DefinitionKeepsTheReceivedOrder) {
    EXPECT_EQ(definitionText(jsonOf(R"({"zeta":1,"alpha":{"b":[1,"two",true],"a":null},"e":[]})")),
              "{zeta: 1, alpha: {b: [1, two, true], a: null}, e: []}");
}

// ---- provider -------------------------------------------------------------

struct AppsRun : HostedWorld {
    // Returns a copy, because the pointer from valueOrNull refers to the local v, which is gone
    // once the function returns. The result is nullopt when the provider holds no value.
    std::optional<AppsState> value() {
        const auto v = c->read(appsProvider);
        return v.valueOrNull() ? std::optional<AppsState>(*v.valueOrNull()) : std::nullopt;
    }
    std::shared_ptr<AppsNotifier> notifier() { return c->read(appsProvider.notifier()); }
    // Loaded means no longer loading, whether the outcome is data or an error. Tests of failures
    // rely on that and then check which of the two it is.
    bool loaded() {
        return spin([&] {
            const auto& v = c->read(appsProvider);
            return !v.isLoading();
        });
    }
    // Gives an empty list both for no apps and for no value, so a test that cares about the
    // difference must look at value() as well.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        if (const auto s = value())
            for (const AppView& a : s->apps)
                out.push_back(a.name);
        return out;
    }
    // Counts the list requests that reached the host, which is how the tests observe polling from
    // outside the provider.
    std::size_t lists() const { return count("GET", "/v1/apps"); }
    // Polls that the clock starts, answered.
    void advanceAndSettle(async::Duration d, std::size_t expectLists) {
        // The clock moves first, which makes due timers fire; their requests are then answered
        // through real sockets and need real waiting. expectLists is only a lower bound for that
        // wait, so callers compare lists() exactly afterwards.
        advance(d);
        EXPECT_TRUE(spin([&] { return lists() >= expectLists; }, 3000));
        async::runUntilIdle();
        // The condition is never true, so this waits out its whole limit. It gives a surplus
        // request time to arrive; without it an exact count could pass simply because it was read
        // too early.
        spin([] { return false; }, 50);
    }
};

// The unit phase is fixed at Verified; the phase argument goes to the session, which is what the
// polling tests vary.
jsonkit::Value unit(const std::string& name, const std::string& phase) {
    auto u = test::HostedFake::app(name, "Verified");
    jsonkit::Value s = jsonkit::Value::object();
    s["phase"] = phase;
    u["session"] = s;
    return u;
}

// Signed out is a finished state with an empty list, not an error and not absent. The fake host
// does have an app, so a list request sent by mistake would be noticed.
TEST(AppsProvider, SignedOutAsksNothing) {
    AppsRun w;
    w.fake.apps = {unit("web", "Ready")};
    ASSERT_TRUE(w.loaded());
    ASSERT_TRUE(w.value().has_value());
    EXPECT_TRUE(w.value()->apps.empty());
    EXPECT_FALSE(w.value()->absent);
    EXPECT_FALSE(w.notifier()->pollArmed());
    w.advance(60s);
    // Counts requests of any kind, not just lists, after a minute that would have held several
    // polls of a signed-in session.
    EXPECT_EQ(w.host.requests().size(), 0u);
}

// A 404 means this host has no apps surface, which is data with absent set and not an error. No
// timer is armed, so the count stays at the one request of the first load until refresh() asks
// again.
TEST(AppsProvider, AnAbsentSurfaceStopsPollingUntilARefresh) {
    AppsRun w;
    w.host.on("GET", "/v1/apps", test::Reply::status(404));
    w.signIn();
    ASSERT_TRUE(w.loaded());
    ASSERT_TRUE(w.value().has_value());
    EXPECT_TRUE(w.value()->absent);
    EXPECT_FALSE(w.notifier()->pollArmed());
    w.advance(60s);
    EXPECT_EQ(w.lists(), 1u);
    // Waiting for the refresh to complete makes the count on the next line exact.
    async::waitFor(w.notifier()->refresh());
    EXPECT_EQ(w.lists(), 2u);
}

// One app in a changing phase is enough for the fast period of 2 s, even beside a Ready one. On
// the fake clock the lists are fetched at 0 s, 2 s and 4 s. The third shows "web" as Stopped, so
// the next one comes 15 s later, at 19 s.
TEST(AppsProvider, PollsFastWhileASessionChanges) {
    AppsRun w;
    w.fake.apps = {unit("web", "Draining"), unit("db", "Ready")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    EXPECT_EQ(w.names(), (std::vector<std::string>{"web", "db"}));
    EXPECT_EQ(w.lists(), 1u);
    // One request has been counted already, so the wait ends at once and the settling time alone
    // shows that nothing was sent before 2 s.
    w.advanceAndSettle(1900ms, 1);
    EXPECT_EQ(w.lists(), 1u);
    w.advanceAndSettle(100ms, 2);
    EXPECT_EQ(w.lists(), 2u);
    // Still draining: again 2 s later. Then it stops, and the period is 15 s.
    w.fake.apps = {unit("web", "Stopped"), unit("db", "Ready")};
    w.advanceAndSettle(2s, 3);
    EXPECT_EQ(w.lists(), 3u);
    // 14 s into the slow period nothing may be sent. The last second below completes the 15.
    w.advanceAndSettle(14s, 3);
    EXPECT_EQ(w.lists(), 3u);
    w.advanceAndSettle(1s, 4);
    EXPECT_EQ(w.lists(), 4u);
    EXPECT_TRUE(w.notifier()->pollArmed());
}

TEST(AppsProvider, AFailingPollKeepsTheList) {
    AppsRun w;
    w.fake.apps = {unit("web", "Ready")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    // Replaces the fake's answer after the first load, so it is the poll that fails and not the
    // load.
    w.host.on("GET", "/v1/apps", test::Reply::status(500));
    w.advanceAndSettle(15s, 2);
    const auto& v = w.c->read(appsProvider);
    // A poll failure is swallowed: the provider stays in its data state with the old list and arms
    // the next poll. An explicit refresh that fails behaves differently, as a later test shows.
    EXPECT_TRUE(v.isData());
    EXPECT_EQ(w.names(), std::vector<std::string>{"web"});
    EXPECT_TRUE(w.notifier()->pollArmed());
}

TEST(AppsProvider, AnUnchangedPollTellsNobody) {
    AppsRun w;
    w.fake.apps = {unit("web", "Ready")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    int changes = 0;
    // Registered after the first load, so the load itself isn't counted.
    auto sub = w.c->listen(appsProvider, [&](const auto*, const auto&) { ++changes; });
    w.advanceAndSettle(15s, 2);
    // The poll did happen, as the awaited second request shows, but its list equals the one held,
    // so listeners are not called.
    EXPECT_EQ(changes, 0);
    w.fake.apps = {unit("web", "Draining")};
    w.advanceAndSettle(15s, 3);
    // The second poll brings a different phase and notifies once. It still came after 15 s,
    // because the period follows from the previous list, in which the app was Ready.
    EXPECT_EQ(changes, 1);
}

TEST(AppsProvider, AFailedRefreshShowsTheErrorAndPollingGoesOn) {
    AppsRun w;
    w.fake.apps = {unit("web", "Draining")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    w.host.on("GET", "/v1/apps", [](const test::HandlerRequest&) {
        return test::Reply::json(503, jsonOf(R"({"error":"down"})"));
    });
    // The wait itself doesn't throw: a failed refresh reports through the provider's state, not
    // through the returned future.
    async::waitFor(w.notifier()->refresh());
    const auto& v = w.c->read(appsProvider);
    ASSERT_TRUE(v.isError());
    try {
        // Reading the value of an error state throws the stored exception. FAIL() is reached only
        // if it doesn't.
        v.value();
        FAIL();
    } catch (const std::exception& e) {
        // The message carries the status and the "error" field of the body.
        EXPECT_STREQ(e.what(), "AppsApiException(503): down");
    }
    // From the empty state: 15 s, not 2.
    const auto before = w.lists();
    // The app was Draining, so the old list would have meant a poll after 2 s. The error dropped
    // that list, and the poll comes after 2 + 13 = 15 s.
    w.advanceAndSettle(2s, before);
    EXPECT_EQ(w.lists(), before);
    w.advanceAndSettle(13s, before + 1);
    EXPECT_EQ(w.lists(), before + 1);
}

TEST(AppsProvider, AFailedFirstLoadIsAnErrorWithoutPolling) {
    AppsRun w;
    w.host.on("GET", "/v1/apps", test::Reply::json(500, jsonOf(R"({"error":"boom"})")));
    w.signIn();
    ASSERT_TRUE(w.loaded());
    EXPECT_TRUE(w.c->read(appsProvider).isError());
    // Unlike a failed refresh, a failed first load leaves no timer behind.
    EXPECT_FALSE(w.notifier()->pollArmed());
}

// The name holds a slash, a space, a question mark and a percent sign, each of which would change
// the meaning of the path if sent as it is.
TEST(AppsProvider, StartReplacesTheAppAndRefreshesTwoSecondsLater) {
    AppsRun w;
    w.fake.apps = {unit("a/b c?%", "Stopped"), unit("db", "Ready")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    const AppView started = async::waitFor(w.notifier()->start("a/b c?%"));
    EXPECT_EQ(started.phase, "Starting");
    // The fake received the decoded name, while the path below is the encoded form on the wire.
    // Together they show that the name survives the round trip as one path segment.
    ASSERT_EQ(w.fake.sessionStarts, std::vector<std::string>{"a/b c?%"});
    EXPECT_EQ(w.host.last().path, "/v1/apps/a%2Fb%20c%3F%25/session");
    ASSERT_EQ(w.value()->apps.size(), 2u);
    // The answer takes the place of the old entry, so the order and the other app are untouched,
    // and the new phase shows before any list is fetched.
    EXPECT_EQ(w.value()->apps[0].phase, "Starting");
    EXPECT_EQ(w.value()->apps[1].name, "db");
    const auto before = w.lists();
    // The clock has stood still since the start, so 1.9 s and 0.1 s add up to exactly the 2 s
    // delay of the follow-up refresh.
    w.advanceAndSettle(1900ms, before);
    EXPECT_EQ(w.lists(), before);
    w.advanceAndSettle(100ms, before + 1);
    EXPECT_EQ(w.lists(), before + 1);
}

TEST(AppsProvider, AnUnmatchedAnswerOrAFailureLeavesTheList) {
    AppsRun w;
    w.fake.apps = {unit("web", "Stopped")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    w.host.on("POST", "/v1/apps/:name/session", [](const test::HandlerRequest&) {
        return test::Reply::json(200, unit("other", "Starting"));
    });
    // The caller gets whatever app the host answered with. The list is updated by name, and with
    // no "other" in it, "web" keeps its Stopped phase.
    EXPECT_EQ(async::waitFor(w.notifier()->start("web")).name, "other");
    EXPECT_EQ(w.value()->apps[0].phase, "Stopped");
    w.host.on("DELETE", "/v1/apps/:name/session",
              test::Reply::json(409, jsonOf(R"({"error":"busy"})")));
    try {
        // A failed stop throws to the caller, unlike a failed refresh, and leaves the provider's
        // data as it was.
        async::waitFor(w.notifier()->stop("web"));
        FAIL();
    } catch (const data::AppsApiException& e) {
        EXPECT_STREQ(e.what(), "AppsApiException(409): busy");
    }
    EXPECT_EQ(w.names(), std::vector<std::string>{"web"});
    // The refresh the start armed still comes.
    const auto before = w.lists();
    // The failed stop neither cancels nor doubles the refresh armed by the start: exactly one more
    // list arrives at 2 s.
    w.advanceAndSettle(2s, before + 1);
    EXPECT_EQ(w.lists(), before + 1);
}

TEST(AppsProvider, ASwitchOfSessionShowsOnlyTheNewHostsApps) {
    AppsRun w;
    // The second host shares the fake clock, so moving time on affects both sessions alike.
    test::LoopbackHost other{test::LoopbackHost::Options{false, w.clock}};
    auto& second = test::installHosted(other);
    second.token = "tok2";
    second.apps = {unit("theirs", "Ready")};
    w.fake.apps = {unit("mine", "Ready")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    EXPECT_EQ(w.names(), std::vector<std::string>{"mine"});
    w.signIn(other.baseUrl(), "tok2");
    // Waits for the new names and not just for loading to end, because the first host's list is
    // also finished data and would satisfy loaded() straight away.
    ASSERT_TRUE(w.spin([&] {
        return w.c->read(appsProvider).isData() && w.names() == std::vector<std::string>{"theirs"};
    }));
    w.signOut();
    ASSERT_TRUE(w.loaded());
    EXPECT_TRUE(w.names().empty());
    const auto mine = w.lists();
    const auto theirs = other.requests("GET", "/v1/apps").size();
    // With 0 as the bound this only lets time pass. A minute would have held several polls, so
    // unchanged counts on both hosts mean that neither session left a timer running.
    w.advanceAndSettle(60s, 0);
    EXPECT_EQ(w.lists(), mine);
    EXPECT_EQ(other.requests("GET", "/v1/apps").size(), theirs);
}

}  // namespace
