/*
 * Tests the two lists kept as JSON text in the keyring: the sessions of MultiSessionStorage and
 * the owed revocations of PendingRevocations. Both follow the same rules: a damaged entry costs
 * only itself, the damaged text is set aside before the next write replaces it, and overlapping
 * changes from separate objects on one store all land. SessionsTest needs only an in-memory
 * keyring; OwedTest adds a fake clock and, for the replay, a loopback HTTP host. Operations return
 * futures, which are waited for at once except where the overlap itself is tested.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::data;
using keyring::MemoryKeyValueStore;
using models::Session;
using Op = MemoryKeyValueStore::Op;

namespace {

// The default token is a fixed text, so that the log checks can search for it.
Session session(std::string enrollmentId, std::string velmarin, models::SessionAccount account,
                std::string token = "secret-token") {
    Session s;
    s.enrollmentId = std::move(enrollmentId);
    s.velmarin = std::move(velmarin);
    s.token = std::move(token);
    s.operatorBaseUrl = "https://ops.example";
    s.deviceLabel = "Laptop";
    s.createdAt = jsonkit::DateTime::fromUnixMicros(1700000000000000);
    s.account = std::move(account);
    return s;
}

// The exact text of one session. Tests join such pieces with brackets and commas to store a list
// or to compare with a stored one.
std::string textOf(const Session& s) {
    return jsonkit::write(s.toJson());
}

std::vector<std::string> ids(const std::vector<Session>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions)
        out.push_back(s.enrollmentId);
    return out;
}

struct Logs {
    // Declared before id, whose initialiser subscribes a callback that appends here. Message and
    // error text are both kept, so a token leaked through either is found.
    std::vector<std::string> lines;
    std::uint64_t id = log::subscribe(
        [this](const log::LogRecord& r) { lines.push_back(r.message + " " + r.error); });
    ~Logs() { log::unsubscribe(id); }
    bool mention(const std::string& text) const {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

struct SessionsTest : ::testing::Test {
    // Must precede sessions, which is built from it.
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    MultiSessionStorage sessions{store};
    const Session ann = session("e1", "ann.humans.example", models::KnownAccount{"sub-a"});
    const Session bob = session("e2", "bob.humans.example", models::NoAccount{});

    std::string stored(const std::string& key) const { return store->entries().at(key); }
};

}  // namespace

// The first load wraps the legacy session in a list of one, stores that and removes the old key.
TEST_F(SessionsTest, TheLegacySessionMovesIntoTheListOnce) {
    store->put("velmarin_session", textOf(ann));
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(stored("velmarin_sessions"), "[" + textOf(ann) + "]");
    EXPECT_FALSE(store->contains("velmarin_session"));

    // With both keys the legacy one is left alone.
    store->put("velmarin_session", textOf(bob));
    // A new object is needed here: one that has already tried the move does not try again, so it
    // would prove nothing.
    EXPECT_EQ(ids(async::waitFor(MultiSessionStorage(store).loadAll())),
              (std::vector<std::string>{"e1"}));
    EXPECT_TRUE(store->contains("velmarin_session"));
}

TEST_F(SessionsTest, ALegacySessionThatCannotBeReadStaysWhereItIs) {
    // One text is not JSON, the other is JSON without the fields a session needs. Neither may be
    // deleted, nor may an empty list be written, because a list beside it would keep the legacy
    // entry from being moved later.
    for (std::string bad : {std::string("not json"), std::string(R"({"velmarin":"x"})")}) {
        SCOPED_TRACE(bad);
        auto fresh = std::make_shared<MemoryKeyValueStore>();
        fresh->put("velmarin_session", bad);
        EXPECT_TRUE(async::waitFor(MultiSessionStorage(fresh).loadAll()).empty());
        EXPECT_EQ(fresh->entries().at("velmarin_session"), bad);
        EXPECT_FALSE(fresh->contains("velmarin_sessions"));
    }
    // A keyring that refuses the legacy read ends the move quietly.
    store->failOn(Op::read, "velmarin_session");
    EXPECT_TRUE(async::waitFor(sessions.loadAll()).empty());
    // The move runs once per object.
    async::waitFor(sessions.loadAll());
    EXPECT_EQ(store->calls(Op::read, "velmarin_session"), 1);
}

// e3 has another enrollment id but the same velmarin and account as e1, so it takes over e1's
// position instead of going to the end.
TEST_F(SessionsTest, AddReplacesTheSessionAtTheSamePlaceInItsPosition) {
    async::waitFor(sessions.add(ann));
    async::waitFor(sessions.add(bob));
    auto again = session("e3", "ann.humans.example", models::KnownAccount{"sub-a"});
    async::waitFor(sessions.add(again));
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())), (std::vector<std::string>{"e3", "e2"}));

    struct Case {
        const char* what;
        Session added;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"another account subject is another place",
         session("e4", "ann.humans.example", models::KnownAccount{"sub-b"}),
         {"e3", "e2", "e4"}},
        {"an unknown account is not the same place as none",
         session("e5", "bob.humans.example", models::UnknownAccount{}),
         {"e3", "e2", "e4", "e5"}},
        {"two unknown accounts are",
         session("e6", "bob.humans.example", models::UnknownAccount{}),
         {"e3", "e2", "e4", "e6"}},
    };
    // The cases build on one another: each expected list contains what the earlier ones added, so
    // their order matters. In the last one e6 replaces e5, as two unknown accounts compare equal.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        async::waitFor(sessions.add(c.added));
        EXPECT_EQ(ids(async::waitFor(sessions.loadAll())), c.expected);
    }
}

TEST_F(SessionsTest, ReplaceRemoveClearAndDisplacement) {
    async::waitFor(sessions.add(ann));
    async::waitFor(sessions.add(bob));
    auto renamed = ann;
    renamed.deviceLabel = "Desk";
    async::waitFor(sessions.replace(renamed));
    auto all = async::waitFor(sessions.loadAll());
    EXPECT_EQ(all[0].deviceLabel, "Desk");
    // An id that is not in the list is appended, not ignored.
    async::waitFor(sessions.replace(session("e7", "x.example", models::NoAccount{})));
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())),
              (std::vector<std::string>{"e1", "e2", "e7"}));

    // A session does not displace itself: the stored one at this place has the same enrollment id.
    // With e9 at the same place, e1 is the one displaced.
    EXPECT_EQ(async::waitFor(sessions.displacedBy(ann)), std::nullopt);
    auto newcomer = session("e9", "ann.humans.example", models::KnownAccount{"sub-a"});
    EXPECT_EQ(async::waitFor(sessions.displacedBy(newcomer))->enrollmentId, "e1");

    const std::string before = stored("velmarin_sessions");
    // Removing an unknown id still writes once, with unchanged text.
    const int writes = store->calls(Op::write, "velmarin_sessions");
    async::waitFor(sessions.remove("nobody"));
    EXPECT_EQ(store->calls(Op::write, "velmarin_sessions"), writes + 1);
    EXPECT_EQ(stored("velmarin_sessions"), before);
    for (const char* id : {"e1", "e2", "e7"})
        async::waitFor(sessions.remove(id));
    // Removing the last session leaves an empty list; only clear() deletes the key.
    EXPECT_EQ(stored("velmarin_sessions"), "[]");
    async::waitFor(sessions.clear());
    EXPECT_FALSE(store->contains("velmarin_sessions"));
}

TEST_F(SessionsTest, ADamagedEntryCostsOnlyItselfAndItsTextIsKept) {
    // Four entries: 0 and 2 are whole, 1 lacks required fields and 3 is a number. The log counts
    // from 0 and names the position only, because the skipped text may hold a token, as entry 1
    // does.
    const std::string damaged =
        "[" + textOf(ann) + R"(,{"enrollment_id":"e8","velmarin":"x","token":"leaked-token"},)" +
        textOf(bob) + ",7]";
    store->put("velmarin_sessions", damaged);
    Logs logs;
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(stored("velmarin_sessions"), damaged);  // a read changes nothing
    EXPECT_EQ(store->calls(Op::remove, "velmarin_sessions"), 0);
    EXPECT_TRUE(logs.mention("entry 1 of the keyring entry velmarin_sessions skipped"));
    EXPECT_TRUE(logs.mention("entry 3 of the keyring entry velmarin_sessions skipped"));
    EXPECT_FALSE(logs.mention("leaked-token"));
    EXPECT_FALSE(logs.mention("secret-token"));

    // The next change keeps the damaged text aside before replacing it.
    auto carl = session("e3", "carl.humans.example", models::NoAccount{});
    async::waitFor(sessions.add(carl));
    EXPECT_EQ(stored("velmarin_sessions.damaged"), damaged);
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())),
              (std::vector<std::string>{"e1", "e2", "e3"}));
    async::waitFor(sessions.remove("e3"));
    // The add has already stored a whole list, so the remove finds nothing damaged and the copy
    // set aside is not written a second time.
    EXPECT_EQ(store->calls(Op::write, "velmarin_sessions.damaged"), 1);

    // Not a list at all: read as empty, never deleted, kept aside on the
    // next write; a keyring that refuses the copy refuses the change.
    store->put("velmarin_sessions", "{not json");
    EXPECT_TRUE(async::waitFor(sessions.loadAll()).empty());
    EXPECT_EQ(stored("velmarin_sessions"), "{not json");
    store->failOn(Op::write, "velmarin_sessions.damaged");
    EXPECT_THROW(async::waitFor(sessions.add(carl)), keyring::KeyringError);
    EXPECT_EQ(stored("velmarin_sessions"), "{not json");
    store->clearFailures();
    async::waitFor(sessions.add(carl));
    // There is one place for set-aside text, so the newer damaged text replaces the older.
    EXPECT_EQ(stored("velmarin_sessions.damaged"), "{not json");
}

TEST_F(SessionsTest, OverlappingChangesFromTwoObjectsAreAllStored) {
    MultiSessionStorage other(store);
    // Nothing is awaited between these calls. Each change reads the list, alters it and writes it
    // back, so without a queue common to both objects a later write could drop an earlier entry.
    // The load was asked for last and therefore sees all three.
    auto a = sessions.add(ann);
    auto b = other.add(bob);
    auto c = sessions.replace(session("e3", "carl.humans.example", models::NoAccount{}));
    auto listed = other.loadAll();
    async::waitFor(a);
    async::waitFor(b);
    async::waitFor(c);
    EXPECT_EQ(ids(async::waitFor(listed)), (std::vector<std::string>{"e1", "e2", "e3"}));
    auto d = sessions.remove("e1");
    auto e = other.remove("e2");
    async::waitFor(d);
    async::waitFor(e);
    EXPECT_EQ(ids(async::waitFor(sessions.loadAll())), (std::vector<std::string>{"e3"}));
}

TEST_F(SessionsTest, KeyringFailuresReachTheCaller) {
    store->failOn(Op::read, "velmarin_sessions");
    EXPECT_THROW(async::waitFor(sessions.loadAll()), keyring::KeyringError);
    // A refused read has to fail the add as well; taken for an empty list, it would let the new
    // session overwrite the stored ones.
    EXPECT_THROW(async::waitFor(sessions.add(ann)), keyring::KeyringError);
    store->clearFailures();
    store->failOn(Op::write, "velmarin_sessions");
    EXPECT_THROW(async::waitFor(sessions.add(ann)), keyring::KeyringError);
    store->failOn(Op::remove, "velmarin_sessions");
    EXPECT_THROW(async::waitFor(sessions.clear()), keyring::KeyringError);
}

TEST(SessionText, NeverShowsTheToken) {
    std::ostringstream text;
    text << session("e1", "ann.humans.example", models::NoAccount{}, "tok-123");
    EXPECT_EQ(text.str().find("tok-123"), std::string::npos);
}

// ---- Owed revocations ---------------------------------------------------------

namespace {

struct OwedTest : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::shared_ptr<MemoryKeyValueStore> store = std::make_shared<MemoryKeyValueStore>();
    PendingRevocations owed{store, clock};

    // Reads the stored text directly, without going through owed, so a check does not wait for or
    // alter its queue. A missing key means nothing is owed.
    std::vector<OwedRevocation> entries() const {
        if (!store->contains(PendingRevocations::kKey)) return {};
        return readOwedList(store->entries().at(PendingRevocations::kKey)).entries;
    }
    std::vector<std::string> owedIds() const {
        std::vector<std::string> out;
        for (const auto& o : entries())
            out.push_back(o.enrollmentId);
        return out;
    }
};

}  // namespace

TEST_F(OwedTest, ARevocationIsOwedOncePerEnrollment) {
    auto s = session("e1", "ann.humans.example", models::NoAccount{}, "tok-1");
    async::waitFor(owed.record(s));
    // The same enrollment again adds no second entry.
    async::waitFor(owed.record(s));
    const auto list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].token, "tok-1");
    EXPECT_EQ(list[0].operatorBaseUrl, "https://ops.example");
    EXPECT_EQ(list[0].owedSince.zone(), jsonkit::DateTime::Zone::Local);
    const auto raw = *jsonkit::parse(store->entries().at(PendingRevocations::kKey));
    EXPECT_EQ(raw[0].size(), 4u);
    // The time is written as local time with neither Z nor an offset, which is why it reads back
    // in the Local zone above.
    EXPECT_EQ(raw[0]["owed_since"].get<std::string>().find_first_of("Z+"), std::string::npos);

    // Two objects recording at once both land.
    PendingRevocations other(store);
    auto a = owed.record(session("e2", "x", models::NoAccount{}));
    auto b = other.record(session("e3", "y", models::NoAccount{}));
    async::waitFor(a);
    async::waitFor(b);
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e1", "e2", "e3"}));
}

TEST_F(OwedTest, ADamagedEntryIsSkippedAndKeptAsideNeverDeleted) {
    // "yesterday" is no date, so e1 is skipped, while e2 is whole and stays owed beside the new
    // e3.
    const std::string damaged =
        R"([{"enrollment_id":"e1","operator_base_url":"u","token":"t","owed_since":"yesterday"},)"
        R"({"enrollment_id":"e2","operator_base_url":"u","token":"t","owed_since":"2026-01-01T10:00:00.000"}])";
    store->put(PendingRevocations::kKey, damaged);
    async::waitFor(owed.record(session("e3", "x", models::NoAccount{})));
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(store->entries().at("pending_enrollment_revocations.damaged"), damaged);
    // The damaged list is overwritten in place and at no point deleted first.
    EXPECT_EQ(store->calls(Op::remove, PendingRevocations::kKey), 0);

    // A read the keyring refuses fails the record instead of writing a list
    // of one over what is owed.
    store->failOn(Op::read, PendingRevocations::kKey);
    EXPECT_THROW(async::waitFor(owed.record(session("e4", "x", models::NoAccount{}))),
                 keyring::KeyringError);
    store->clearFailures();
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e2", "e3"}));
}

// Six entries, one per outcome: 204, 404 and 401 settle a revocation, while a 500, a refused
// connection and an unusable URL leave it owed.
TEST_F(OwedTest, ReplaySettlesWhatTheHostAnsweredAndKeepsTheRest) {
    test::LoopbackHost host({false, clock});
    auto& fake = test::installHostApi(host);
    // Only e-known exists at the fake host, so e-unknown is answered as already gone.
    fake.enrollments = *jsonkit::parse(R"([{"id":"e-known"}])");
    std::optional<std::string> goneHost;
    {
        // This host ends with the block, and nothing listens at its address afterwards.
        test::LoopbackHost gone;
        goneHost = gone.baseUrl();
    }
    // Each entry names its own host and token.
    host.on("DELETE", "/v1/endpoints/enrollments/e-401",
            test::Reply::json(401, *jsonkit::parse(R"({"error":{"code":"unauthorized"}})")));
    host.on("DELETE", "/v1/endpoints/enrollments/e-500", test::Reply::status(500));
    auto at = [&](std::string id, std::string url, std::string token) {
        Session s =
            session(std::move(id), "ann.humans.example", models::NoAccount{}, std::move(token));
        s.operatorBaseUrl = std::move(url);
        return owed.record(s);
    };
    async::waitFor(at("e-known", host.baseUrl() + "/base", "tok-known"));
    async::waitFor(at("e-unknown", host.baseUrl(), "tok-unknown"));
    async::waitFor(at("e-401", host.baseUrl(), "tok-401"));
    async::waitFor(at("e-500", host.baseUrl(), "tok-500"));
    async::waitFor(at("e-refused", *goneHost, "tok-refused"));
    async::waitFor(at("e-bad-url", "not a url", "tok-bad"));

    Logs logs;
    async::waitFor(owed.replay());
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e-500", "e-refused", "e-bad-url"}));
    ASSERT_EQ(fake.revocations.size(), 2u);  // the overrides answered the other two
    EXPECT_EQ(fake.revocations[0].enrollmentId, "e-known");
    EXPECT_EQ(fake.revocations[0].bearer, "Bearer tok-known");
    EXPECT_EQ(fake.revocations[1].bearer, "Bearer tok-unknown");
    EXPECT_EQ(
        *host.requests("DELETE", "/v1/endpoints/enrollments/e-401")[0].header("Authorization"),
        "Bearer tok-401");
    // The tokens of all six entries begin with this text, so one search covers them.
    EXPECT_FALSE(logs.mention("tok-"));

    // Once the rest is settled the key is gone, not an empty list.
    host.on("DELETE", "/v1/endpoints/enrollments/e-500", test::Reply::status(204));
    // The three kept entries are tried again; only the one whose answer changed from 500 to 204 is
    // dropped.
    async::waitFor(owed.replay());
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e-refused", "e-bad-url"}));

    // Once nothing is owed the key is gone, not an empty list.
    auto single = std::make_shared<MemoryKeyValueStore>();
    PendingRevocations lone(single, clock);
    Session last = session("e-last", "ann.humans.example", models::NoAccount{});
    last.operatorBaseUrl = host.baseUrl();
    async::waitFor(lone.record(last));
    async::waitFor(lone.replay());
    EXPECT_FALSE(single->contains(PendingRevocations::kKey));
    EXPECT_EQ(single->calls(Op::remove, PendingRevocations::kKey), 1);
}

TEST_F(OwedTest, ARecordDuringAReplayIsKept) {
    test::LoopbackHost host({false, clock});
    // The request stays open until release(), which holds the replay in the middle of its run.
    host.on("DELETE", "/v1/endpoints/enrollments/:id", test::Reply::hang());
    Session first = session("e1", "ann.humans.example", models::NoAccount{});
    first.operatorBaseUrl = host.baseUrl();
    async::waitFor(owed.record(first));
    auto replaying = owed.replay();
    // The temporary object is gone at the end of this line, but the run goes on, because it holds
    // the shared state itself.
    auto sharing = PendingRevocations(store, clock).replay();  // the same run
    ASSERT_TRUE(test::spinUntil([&] { return host.hungCount() == 1; }));
    // This wait could not end if the replay kept the queue while its request was open, since the
    // host answers only after it.
    async::waitFor(owed.record(session("e2", "bob.humans.example", models::NoAccount{})));
    host.release(test::Reply::status(204));
    async::waitFor(replaying);
    async::waitFor(sharing);
    // The settled e1 is taken out of a freshly read list, so e2, recorded after the replay had
    // read its own, is still there.
    EXPECT_EQ(owedIds(), (std::vector<std::string>{"e2"}));
    // Two calls to replay(), yet the host was asked once.
    EXPECT_EQ(host.requests("DELETE", "/v1/endpoints/enrollments/:id").size(), 1u);
}
