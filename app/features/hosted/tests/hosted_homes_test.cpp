// The homes provider against the loopback host on a fake clock, the hub of
// a conversation, the disconnection's outcomes, and the hub texts.
#include <gtest/gtest.h>

#include "app/features/conversations/conversation_timestamp.h"
#include "app/features/homes/home_detail_screen.h"
#include "app/features/homes/homes_provider.h"
#include "app/features/homes/homes_texts.h"
#include "app/features/hosted/tests/hosted_world.h"

using namespace velmarin;
using namespace velmarin::homes;
using namespace velmarin::hosted::testing;
using namespace std::chrono_literals;
using models::HomeView;

namespace {

const l10n::AppLocalizations en(l10n::Language::en);
const l10n::AppLocalizations de(l10n::Language::de);

// Builds a Home item as the host lists it. The same function feeds the fake host and, through
// view(), the model, so both sides see one format.
jsonkit::Value hub(const std::string& name, const std::string& machine = "m1",
                   const std::string& status = "{}") {
    auto h = jsonOf(R"({"metadata":{},"spec":{"hub":{"homeAssistant":{}}}})");
    h["metadata"]["name"] = name;
    // An empty machine leaves the key out altogether, which gives the tests a hub without a
    // machine.
    if (!machine.empty()) h["spec"]["hub"]["homeAssistant"]["machine"] = machine;
    h["status"] = jsonOf(status);
    return h;
}
HomeView view(const jsonkit::Value& item) {
    return HomeView::fromJson(item);
}

struct HomesRun : HostedWorld {
    // Copies the state, since the pointer refers to the local v. It is nullopt when the provider
    // holds no value.
    std::optional<HomesState> value() {
        const auto v = c->read(homesProvider);
        return v.valueOrNull() ? std::optional<HomesState>(*v.valueOrNull()) : std::nullopt;
    }
    std::shared_ptr<HomesNotifier> notifier() { return c->read(homesProvider.notifier()); }
    bool loaded() {
        return spin([&] { return !c->read(homesProvider).isLoading(); });
    }
    std::size_t lists() const { return count("GET", "/v1/kinds/Home"); }
    // Like the apps helper, it moves the clock and then gives the answers time to arrive, but it
    // doesn't assert that the expected number was reached. Callers must check lists() or the
    // resulting names themselves.
    void tick(async::Duration d, std::size_t expect) {
        advance(d);
        spin([&] { return lists() >= expect; }, 3000);
        async::runUntilIdle();
        spin([] { return false; }, 50);
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        if (auto s = value())
            for (const HomeView& h : s->homes)
                out.push_back(h.name);
        return out;
    }
};

// Here signed out counts as absent, unlike in the apps provider, where it is an empty list with
// absent unset.
TEST(HomesProvider, SignedOutIsTheEmptyAbsentStateWithoutRequests) {
    HomesRun w;
    w.fake.homes = {hub("hall")};
    ASSERT_TRUE(w.loaded());
    ASSERT_TRUE(w.value().has_value());
    EXPECT_TRUE(w.value()->homes.empty());
    EXPECT_TRUE(w.value()->absent);
    EXPECT_FALSE(w.notifier()->timerArmed());
    w.advance(120s);
    EXPECT_EQ(w.host.requests().size(), 0u);
    models::Conversation c;
    c.id = "c1";
    c.title = "hall";
    // homeOfConversation takes a pointer to the state, so the copy needs a name to stay alive
    // during the checks.
    const auto v = w.value();
    const HomeOfConversation found = homeOfConversation(c, &*v);
    EXPECT_FALSE(found.home);
    // The title matches the host's hub, but an absent list says nothing about which hubs exist, so
    // the conversation isn't reported as missing one.
    EXPECT_FALSE(found.missing);
}

TEST(HomesProvider, RefreshesEveryThirtySecondsAndKeepsTheListOnFailure) {
    HomesRun w;
    w.fake.homes = {hub("hall")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    EXPECT_EQ(w.names(), std::vector<std::string>{"hall"});
    EXPECT_EQ(w.lists(), 1u);
    w.fake.homes.push_back(hub("attic"));
    // The new hub is already on the host, but the provider can't know it before the refresh at 30
    // s: 29 s bring no request, one more second brings the second.
    w.tick(29s, 1);
    EXPECT_EQ(w.lists(), 1u);
    w.tick(1s, 2);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"hall", "attic"}));
    w.host.on("GET", "/v1/kinds/Home", test::Reply::status(500));
    w.tick(30s, 3);
    EXPECT_EQ(w.lists(), 3u);
    // The failed refresh at 60 s leaves the provider in its data state with both names.
    EXPECT_TRUE(w.c->read(homesProvider).isData());
    EXPECT_EQ(w.names(), (std::vector<std::string>{"hall", "attic"}));
    // An explicit refresh that fails keeps the list too. The apps provider turns to an error in
    // that case, so don't carry the rule from one to the other.
    async::waitFor(w.notifier()->refresh());
    EXPECT_EQ(w.names(), (std::vector<std::string>{"hall", "attic"}));
}

TEST(HomesProvider, AbsentAnswersAndAFirstFailure) {
    struct Case {
        test::Reply reply;
        bool absent;
    };
    // A 403 and a 404 both mean that the host doesn't offer this kind. A 400 means it in the
    // "unknown kind" answer that lists the available kinds, while the plain "bad" one remains an
    // error.
    const std::vector<Case> cases = {
        {test::Reply::status(403), true},
        {test::Reply::status(404), true},
        {test::Reply::json(400, jsonOf(R"({"error":"unknown kind","available_kinds":["App"]})")),
         true},
        {test::Reply::json(400, jsonOf(R"({"error":"bad"})")), false},
    };
    for (const Case& k : cases) {
        // A new world for each row, so that no session, timer or replaced answer carries over.
        HomesRun w;
        w.host.on("GET", "/v1/kinds/Home", k.reply);
        w.signIn();
        ASSERT_TRUE(w.loaded());
        const auto v = w.c->read(homesProvider);
        if (k.absent) {
            ASSERT_TRUE(v.isData());
            EXPECT_TRUE(v.valueOrNull()->absent);
        } else {
            EXPECT_TRUE(v.isError());
        }
        // The kind may come later: the timer goes on either way.
        EXPECT_TRUE(w.notifier()->timerArmed());
    }
}

TEST(HomesProvider, SignOutAndSwitchRebuildTheList) {
    HomesRun w;
    test::LoopbackHost other{test::LoopbackHost::Options{false, w.clock}};
    auto& second = test::installHosted(other);
    second.homes = {hub("theirs")};
    w.fake.homes = {hub("mine")};
    w.signIn();
    ASSERT_TRUE(w.loaded());
    EXPECT_EQ(w.names(), std::vector<std::string>{"mine"});
    w.signIn(other.baseUrl(), "tok2");
    // The first host's list is finished data as well, so the wait has to be for the new names.
    ASSERT_TRUE(w.spin([&] {
        return w.c->read(homesProvider).isData() && w.names() == std::vector<std::string>{"theirs"};
    }));
    w.signOut();
    ASSERT_TRUE(w.loaded());
    EXPECT_TRUE(w.names().empty());
    EXPECT_TRUE(w.value()->absent);
    const auto mine = w.lists();
    const auto theirs = other.requests("GET", "/v1/kinds/Home").size();
    // Three refresh periods pass after signing out. The short wait that follows lets a stray
    // request arrive before the counts are compared.
    w.advance(90s);
    w.spin([] { return false; }, 100);
    EXPECT_EQ(w.lists(), mine);
    EXPECT_EQ(other.requests("GET", "/v1/kinds/Home").size(), theirs);
}

// A hub whose status names the conversation wins, whatever the title says. The title is tried
// next, and only against hubs not linked to a conversation: "Kitchen" belongs to c-k, so c-x
// doesn't get it and is reported as missing its hub.
TEST(HomeOfConversation, ByIdThenByTitle) {
    const HomesState homes{
        {view(hub("hall", "m1", R"({"conversation":"c-hall"})")), view(hub("attic")),
         view(hub("Kitchen", "m3", R"({"conversation":"c-k"})"))},
        false};
    struct Case {
        const char* what;
        std::string id;
        std::optional<std::string> title;
        std::optional<std::string> hub;
        bool missing;
    };
    const std::vector<Case> cases = {
        {"linked by id", "c-hall", std::nullopt, "hall", false},
        {"id wins over the title", "c-hall", "attic", "hall", false},
        {"an unlinked hub by title", "c-x", "attic", "attic", false},
        {"a hub linked elsewhere", "c-x", "Kitchen", std::nullopt, true},
        {"no match", "c-x", "garage", std::nullopt, true},
        {"no title", "c-x", std::nullopt, std::nullopt, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        models::Conversation c;
        c.id = k.id;
        c.title = k.title;
        const HomeOfConversation r = homeOfConversation(c, &homes);
        EXPECT_EQ(r.home ? std::optional<std::string>(r.home->name) : std::nullopt, k.hub);
        EXPECT_EQ(r.missing, k.missing);
    }
    models::Conversation c;
    c.id = "c-hall";
    // No state yet means nothing can be said, so nothing is missing. An empty list that did load
    // makes the hub missing, and an absent one again doesn't.
    EXPECT_FALSE(homeOfConversation(c, nullptr).missing);
    EXPECT_FALSE(homeOfConversation(c, nullptr).home);
    const HomesState empty{};
    EXPECT_TRUE(homeOfConversation(c, &empty).missing);
    const HomesState absent = HomesState::emptyAbsent();
    EXPECT_FALSE(homeOfConversation(c, &absent).missing);
}

// ---- disconnection ---------------------------------------------------------

struct DisconnectRun : HostedWorld {
    std::shared_ptr<data::HomesApiClient> client;
    // Signs in before reading the client, so the client is the one that belongs to the signed-in
    // session.
    DisconnectRun() {
        signIn();
        client = c->read(homesApiClientProvider);
    }
    DisconnectOutcome run(const HomeView& home) {
        return async::waitFor(disconnectHome(client, home));
    }
};

// Disconnecting revokes the machine and deletes the hub, and the outcome tells how far it got.
// With the revocation through, a deletion answered by 401 or 403 is refused, while a 500 or a
// dropped connection is failed. The second row leaves the fake's machine list empty and is still
// done.
TEST(DisconnectHome, OutcomesOfTheRemoval) {
    struct Case {
        const char* what;
        std::function<void(DisconnectRun&)> setUp;
        DisconnectOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"revoked and deleted", [](DisconnectRun& r) { r.fake.machines = {"m1"}; },
         DisconnectOutcome::done},
        {"already revoked, already gone", [](DisconnectRun&) {}, DisconnectOutcome::done},
        {"the deletion refused",
         [](DisconnectRun& r) {
             r.host.on("DELETE", "/v1/kinds/Home/:name",
                       test::Reply::json(403, jsonOf(R"({"error":"forbidden"})")));
         },
         DisconnectOutcome::revokedDeleteRefused},
        {"the deletion unauthorised",
         [](DisconnectRun& r) {
             r.host.on("DELETE", "/v1/kinds/Home/:name", test::Reply::status(401));
         },
         DisconnectOutcome::revokedDeleteRefused},
        {"the deletion failed",
         [](DisconnectRun& r) {
             r.host.on("DELETE", "/v1/kinds/Home/:name", test::Reply::status(500));
         },
         DisconnectOutcome::revokedDeleteFailed},
        {"the deletion's connection dropped",
         [](DisconnectRun& r) {
             r.host.on("DELETE", "/v1/kinds/Home/:name", test::Reply::reset());
         },
         DisconnectOutcome::revokedDeleteFailed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DisconnectRun r;
        // Set before setUp runs, so a row can change the world after it.
        r.fake.homes = {hub("a/b c?%")};
        k.setUp(r);
        EXPECT_EQ(r.run(view(hub("a/b c?%"))), k.outcome);
        // Checked for each row: the machine is revoked exactly once even when the deletion fails.
        ASSERT_EQ(r.fake.machineRevocations.size(), 1u);
        EXPECT_EQ(r.fake.machineRevocations[0].machine, "m1");
        // A dropped connection may be tried again by the HTTP layer.
        ASSERT_GE(r.host.requests("DELETE", "/v1/kinds/Home/:name").size(), 1u);
        // The name is encoded as one path segment, so its slash doesn't split the path and its
        // question mark doesn't begin a query.
        EXPECT_EQ(r.host.requests("DELETE", "/v1/kinds/Home/:name")[0].path,
                  "/v1/kinds/Home/a%2Fb%20c%3F%25");
    }
}

// A revocation that fails throws DisconnectFailure and stops there, so the hub stays listed and
// the user can try again.
TEST(DisconnectHome, AFailedRevocationChangesNothing) {
    DisconnectRun r;
    r.host.on(
        "POST", "/v1/admin/machines/:machine/revoke",
        test::Reply::json(403, jsonOf(R"({"error":{"code":"forbidden","message":"Not yours."}})")));
    try {
        r.run(view(hub("hall")));
        FAIL();
    } catch (const DisconnectFailure& e) {
        // The message comes from inside the nested "error" object of the answer.
        EXPECT_EQ(e.causeMessage(), "Not yours.");
    }
    EXPECT_TRUE(r.host.requests("DELETE", "/v1/kinds/Home/:name").empty());
    try {
        r.run(view(hub("hall", "")));
        FAIL();
    } catch (const DisconnectFailure& e) {
        // A hub without a machine has nothing to revoke. It fails before any request, so there is
        // no cause and no message, and the count below still shows the single revocation of the
        // first attempt.
        EXPECT_EQ(e.cause(), nullptr);
        EXPECT_EQ(e.causeMessage(), "");
    }
    EXPECT_EQ(r.host.requests("POST", "/v1/admin/machines/:machine/revoke").size(), 1u);
}

// ---- texts -------------------------------------------------------------------

TEST(HomeTexts, SubtitlesGlyphsAndTheDetailRows) {
    const auto& tokens = theme::VelmarinTokens::light();
    // The four views cover the connection states: connectedSince means connected, lastSeenAt gives
    // the time last seen, a hub version alone means it was connected once but isn't now, and an
    // empty status means not yet connected.
    const HomeView connected =
        view(hub("hall", "m1", R"({"connectedSince":"2026-01-01T10:00:00Z"})"));
    const HomeView seen = view(hub("hall", "m1", R"({"lastSeenAt":"2025-12-31T20:00:00Z"})"));
    const HomeView versioned = view(hub("hall", "m1", R"({"hub":{"version":"2025.1"}})"));
    const HomeView fresh = view(hub("hall"));
    // This is 2026-01-01 10:00 UTC, the moment of connectedSince above and 14 hours after
    // lastSeenAt.
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767261600));
    EXPECT_EQ(homeHubName("homeAssistant"), "Home Assistant");
    // An unknown hub kind is shown under its received name.
    EXPECT_EQ(homeHubName("openHAB"), "openHAB");
    EXPECT_EQ(homeGlyph(connected), "●");
    EXPECT_EQ(homeGlyph(seen), "○");
    EXPECT_EQ(homeGlyphColor(tokens, connected), tokens.success);
    EXPECT_EQ(homeGlyphColor(tokens, seen), tokens.textMuted);
    EXPECT_EQ(homeRowSubtitle(en, connected, now), "Home Assistant · connected");
    EXPECT_EQ(homeRowSubtitle(de, fresh, now), "Home Assistant · noch nicht verbunden");
    EXPECT_EQ(homeRowSubtitle(en, versioned, now), "Home Assistant · not connected");
    // The expected time is made with the same formatter, because the text depends on the time zone
    // of the machine running the test.
    EXPECT_EQ(homeRowSubtitle(de, seen, now),
              "Home Assistant · zuletzt gesehen " +
                  conversations::formatLocalSkeleton(*seen.lastSeenAt, "Hm", "de"));
    EXPECT_EQ(homeConnectionValue(en, fresh), "Not connected yet");
    EXPECT_EQ(homeConnectionValue(de, versioned), "Nicht verbunden");
    EXPECT_EQ(homeConnectionValue(en, seen).rfind("Last seen ", 0), 0u);

    // Status rows in their order; lower-case "true" is no success.
    const HomeView statused = view(hub("hall", "m1", R"({"conditions":[
        {"type":"Ready","status":"true","message":"Starting up"},
        {"type":"Linked","status":"True","message":"ignored"},
        {"type":"Other","status":"False"},
        {"type":"Ready","status":"False","message":"second"}]})"));
    const HomesState homes{{statused}, false};
    const HomeDetailModel m = homeDetailOf(en, &homes, "hall", false, false);
    std::vector<std::string> rows;
    for (const HomeLine& l : m.lines)
        if (l.name.rfind("condition-", 0) == 0)
            rows.push_back(l.name + "=" + l.value + "/" + l.detail);
    EXPECT_EQ(rows,
              (std::vector<std::string>{"condition-Linked=✓/", "condition-Ready=✗/Starting up"}));
    EXPECT_TRUE(m.disconnectEnabled);
    // The fourth argument switches the disconnect action off. The fifth, on the next line, removes
    // the whole action bar.
    EXPECT_FALSE(homeDetailOf(en, &homes, "hall", true, false).disconnectEnabled);
    EXPECT_FALSE(homeDetailOf(en, &homes, "hall", false, true).actionBar);
    // A hub missing from a loaded list is gone, while no list at all is still loading. Mixing them
    // up would announce a removal before the first answer.
    EXPECT_EQ(homeDetailOf(en, &homes, "gone", false, false).face, HomeDetailModel::Face::gone);
    EXPECT_EQ(homeDetailOf(en, nullptr, "hall", false, false).face, HomeDetailModel::Face::loading);
    const HomesState machineless{{view(hub("hall", ""))}, false};
    EXPECT_FALSE(homeDetailOf(en, &machineless, "hall", false, false).disconnectEnabled);
}

// The form follows from the time elapsed in whole days of 24 hours, not from calendar dates. 23 h
// is 0 days and shows the time, though it may fall on the previous date; 25 h is 1 day, 72 h is 3
// and shows the weekday, and 8 days show a date.
TEST(ConversationTimestamp, ByWholeDaysBack) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767261600));
    auto at = [&](std::chrono::seconds back) {
        return jsonkit::DateTime::fromSystemTime(now - back);
    };
    EXPECT_EQ(conversations::formatConversationTimestamp(en, at(23h), now),
              conversations::formatLocalSkeleton(at(23h), "Hm", "en"));
    // A time 20 h ahead is cut towards zero to 0 days and shows the time. One 49 h ahead counts as
    // -2 and shows the weekday below.
    EXPECT_EQ(conversations::formatConversationTimestamp(en, at(-20h), now),
              conversations::formatLocalSkeleton(at(-20h), "Hm", "en"));
    EXPECT_EQ(conversations::formatConversationTimestamp(en, at(25h), now), "Yesterday");
    EXPECT_EQ(conversations::formatConversationTimestamp(de, at(25h), now), "Gestern");
    EXPECT_EQ(conversations::formatConversationTimestamp(de, at(72h), now),
              conversations::formatLocalSkeleton(at(72h), "E", "de"));
    EXPECT_EQ(conversations::formatConversationTimestamp(en, at(-49h), now),
              conversations::formatLocalSkeleton(at(-49h), "E", "en"));
    const std::string old = conversations::formatConversationTimestamp(en, at(24h * 8), now);
    // Only the shape of the date is checked, eight characters with a slash after the first two,
    // since the local time zone can shift the day.
    EXPECT_EQ(old.size(), 8u);
    EXPECT_EQ(old[2], '/');
    EXPECT_EQ(conversations::formatLocalSkeleton(at(0s), "Hm", "de").size(), 5u);
}

}  // namespace
