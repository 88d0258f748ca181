// The thread store over a real encrypted message database and an in-memory
// keyring, and the recorder over a real lane's thread events.
#include <gtest/gtest.h>

#include "app/data/local/encrypted_database.h"
#include "app/services/groups/group_thread_store.h"
#include "app/services/groups/tests/null_engine.h"
#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"

namespace velmarin::groups {
namespace {

// Runs a GroupThreadStore for me.example against a MessageDb in a temporary directory and a
// keyring held in memory. Names, invitations and links between conversations and groups go to the
// keyring, while messages and change lines become numbered rows in the database, which entries
// turns back into thread entries. The recorder test feeds Welcomes through a GroupLane, whose
// thread events the recorder writes through the same store. Database and store share one keyring
// object, so tests can look into it or make a write fail.
struct Fixture {
    test::TempDir dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<data::MessageDb> db;
    std::shared_ptr<GroupThreadStore> store;

    Fixture() {
        data::initSqlite();
        data::StoreEnvironment env;
        env.resolveProfile = [] {
            return async::Future<data::ProfileId>::ready(std::string("p1"));
        };
        // The path is copied so that the callback holds no reference to the fixture.
        std::filesystem::path d = dir.path();
        env.documentsDirectory = [d] { return d; };
        env.names = [](const data::ProfileId&) {
            return data::ProfileStoreNames{"velmarin_messages.p1.db", "velmarin_account.p1.db",
                                           "db_cache_key.p1"};
        };
        env.keyring = keyring;
        db = std::make_shared<data::MessageDb>(env);
        store = std::make_shared<GroupThreadStore>(db, keyring, "me.example");
    }
    // Closing is asynchronous and has to finish before the members go. They are destroyed in
    // reverse order, so the directory declared first outlives the database in it.
    ~Fixture() { async::waitFor(db->close()); }

    // Spells out the stored key by hand, so a change to the store's key format shows up here. For
    // kind row and id R it gives group_thread.v1.me.example|row|R.
    std::string key(std::string kind, std::string id) {
        return "group_thread.v1.me.example|" + kind + "|" + id;
    }
    // Sorts by sequence number because the tests pick rows by position and should not depend on
    // the order getMessages returns.
    std::vector<models::ChatMessage> rows(const std::string& c) {
        auto all = async::waitFor(db->getMessages(c));
        std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.seq < b.seq; });
        return all;
    }
};

std::vector<models::Block> text(std::string t) {
    return {models::TextBlock{std::move(t), {}, {}, {}, {}}};
}

TEST(GroupThreadStore, KeepsNamesInvitationsAndLinksInTheKeyring) {
    Fixture f;
    EXPECT_TRUE(async::waitFor(f.store->names("R")).empty());
    async::waitFor(f.store->named("R", "a.example", "Ann"));
    async::waitFor(f.store->named("R", "b.example", "Bo"));
    EXPECT_EQ(async::waitFor(f.store->names("R")),
              (std::map<std::string, std::string>{{"a.example", "Ann"}, {"b.example", "Bo"}}));
    async::waitFor(f.store->invited("R", "a.example"));
    EXPECT_EQ(f.keyring->entries().at(f.key("invite", "R")), R"({"by":"a.example"})");
    EXPECT_EQ(async::waitFor(f.store->invitedBy("R")), "a.example");
    // Accepting clears the inviter, so an invitation is pending just as long as invitedBy has a
    // value.
    async::waitFor(f.store->accepted("R"));
    EXPECT_EQ(async::waitFor(f.store->invitedBy("R")), std::nullopt);
    async::waitFor(f.store->link("C", "R"));
    EXPECT_EQ(async::waitFor(f.store->groupRefFor("C")), "R");
    // The entry is filed under the group and holds the conversation, the opposite direction to the
    // lookup by groupRefFor above.
    EXPECT_EQ(f.keyring->entries().at(f.key("row", "R")), "C");
    // Valid JSON of the wrong shape, an array instead of an object, has to raise an error and not
    // pass for an empty set of names.
    f.keyring->put(f.key("names", "X"), "[1]");
    EXPECT_THROW(async::waitFor(f.store->names("X")), jsonkit::TypeError);
}

TEST(GroupThreadStore, LinesFollowTheHighestSequenceAndReadBack) {
    Fixture f;
    models::ChatMessage old;
    old.id = "m41";
    old.conversationId = "C";
    old.seq = 41;
    old.blocks = text("before");
    async::waitFor(f.db->upsert(old, "me.example"));
    async::waitFor(f.store->message("C", text("hi"), "me.example"));
    async::waitFor(f.store->message("C", text("yo"), "a.example"));
    Value data = Value::object();
    data["change"] = "profileChanged";
    data["picture"] = true;
    async::waitFor(f.store->change("C", data));
    const auto rows = f.rows("C");
    ASSERT_EQ(rows.size(), 4u);
    // Numbering continues from the highest row of the conversation, whoever wrote it: after 41 the
    // three new lines get 42, 43 and 44. The role then follows from the sender: the store's own
    // address gives user, another address assistant, and a change line system.
    EXPECT_EQ(rows[1].seq, 42);
    EXPECT_EQ(rows[1].role, models::ChatRole::user);
    EXPECT_EQ(rows[2].role, models::ChatRole::assistant);
    EXPECT_EQ(rows[3].role, models::ChatRole::system);
    // The stored block is the change data with a type put in front, and the comparison is on text,
    // so the order of the fields counts.
    EXPECT_EQ(jsonkit::write(rows[3].blocks[0].toJson()),
              R"({"type":"group_change","change":"profileChanged","picture":true})");
    const auto entries = async::waitFor(f.store->entries("C"));
    ASSERT_EQ(entries.size(), 3u);  // the row without a marker is skipped
    const auto& mine = std::get<GroupThreadMessage>(entries[0]);
    EXPECT_TRUE(mine.mine);
    // Just the text comes back; who sent it is reported through from and mine, not as a block.
    ASSERT_EQ(mine.blocks.size(), 1u);
    EXPECT_EQ(mine.blocks[0].as<models::TextBlock>()->text, "hi");
    EXPECT_FALSE(std::get<GroupThreadMessage>(entries[1]).mine);
    EXPECT_EQ(jsonkit::tolerantString(std::get<GroupThreadLine>(entries[2]).map, "change"),
              "profileChanged");
}

TEST(GroupThreadStore, ALineWhoseSenderDoesNotReadIsSkippedAndTheRestRead) {
    Fixture f;
    async::waitFor(f.store->message("C", text("first"), "a.example"));
    // The three markers cover a sender that is absent, a number and null.
    for (const char* marker : {R"({"type":"group_sender"})", R"({"type":"group_sender","from":7})",
                               R"({"type":"group_sender","from":null})"}) {
        models::ChatMessage bad;
        // The row count makes each id and number unique: with one row stored the first bad row is
        // bad-1 with sequence 2, then bad-2 with 3 and bad-3 with 4.
        bad.id = std::string("bad-") + std::to_string(f.rows("C").size());
        bad.conversationId = "C";
        bad.seq = static_cast<int64_t>(f.rows("C").size()) + 1;
        // The marker goes in as an UnknownBlock, which carries the raw map, so malformed senders
        // can be stored just as they are written here.
        bad.blocks.emplace_back(models::UnknownBlock{*jsonkit::parse(marker)});
        bad.blocks.push_back(text("lost")[0]);
        async::waitFor(f.db->upsert(bad, "me.example"));
    }
    async::waitFor(f.store->message("C", text("last"), "b.example"));
    const auto entries = async::waitFor(f.store->entries("C"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<GroupThreadMessage>(entries[0]).from, "a.example");
    EXPECT_EQ(std::get<GroupThreadMessage>(entries[1]).from, "b.example");
}

TEST(GroupThreadStore, SimultaneousAppendsGetDistinctNumbers) {
    Fixture f;
    std::vector<async::Future<void>> writes;
    // None of the ten writes is awaited before the next starts. If two of them read the same
    // highest number before either had stored its row, both would take the same next one.
    for (int i = 0; i < 5; ++i) {
        writes.push_back(f.store->message("C", text("m" + std::to_string(i)), "a.example"));
        writes.push_back(f.store->change("C", GroupThreadStore::removedMeData()));
    }
    for (auto& w : writes)
        async::waitFor(w);
    std::set<int64_t> seqs;
    for (const auto& m : f.rows("C"))
        seqs.insert(m.seq);
    // Ten distinct numbers running from 1 to 10 rule out both duplicates and gaps.
    EXPECT_EQ(seqs.size(), 10u);
    EXPECT_EQ(*seqs.begin(), 1);
    EXPECT_EQ(*seqs.rbegin(), 10);
}

TEST(GroupThreadStore, ChangeDataForEachChange) {
    // Fields that did not change are left out, as with title and picture in ProfileChanged,
    // whereas RolesChanged writes both lists even when one is empty.
    const std::pair<MembershipChange, const char*> cases[] = {
        {PersonAdded{"a"}, R"({"change":"personAdded","who":"a"})"},
        {PersonLeft{"a"}, R"({"change":"personLeft","who":"a"})"},
        {PersonRemoved{"a"}, R"({"change":"personRemoved","who":"a"})"},
        {DeviceAdded{"a"}, R"({"change":"deviceAdded","who":"a"})"},
        {DeviceRemoved{"a"}, R"({"change":"deviceRemoved","who":"a"})"},
        {RolesChanged{{"b"}, {}}, R"({"change":"rolesChanged","made":["b"],"dismissed":[]})"},
        {ProfileChanged{"T", false}, R"({"change":"profileChanged","title":"T"})"},
        {ProfileChanged{std::nullopt, true}, R"({"change":"profileChanged","picture":true})"},
        {PolicyChanged{}, R"({"change":"policyChanged"})"},
    };
    for (const auto& [change, expected] : cases)
        EXPECT_EQ(jsonkit::write(GroupThreadStore::changeData(change)), expected);
}

// A lane whose engine only joins by Welcome and reads a fixed roster: the
// recorder's behaviour, not the engine's, is under test here.
struct WelcomeOnly : testing::NullEngine {
    // Gives the same single person for whatever group is asked about, with the address the
    // Welcomes below name as their sender.
    std::vector<RosterEntry> roster(const Bytes&) override {
        RosterEntry inviter;
        inviter.address = "a.example";
        inviter.pinSubject = "a.example";
        return {inviter};
    }
};

TEST(GroupThreadRecorder, RecordsWelcomesAndSurvivesAFailingStep) {
    Fixture f;
    GroupLane lane;
    auto recorder = GroupThreadRecorder::start(f.store, lane.threadEvents());
    std::vector<std::string> updated;
    auto sub = recorder->updated().listen([&](const std::string& c) { updated.push_back(c); });
    WelcomeOnly engine;
    const std::string ref1 = groupRefOf(Bytes{1});
    const std::string ref2 = groupRefOf(Bytes{2});
    // The failure is tied to one key, the invitation of the first group, so the link for C1 and
    // everything for the second group can still be written.
    f.keyring->failOn(keyring::MemoryKeyValueStore::Op::write, f.key("invite", ref1));
    auto welcome = [](std::string id, std::string conversation, uint8_t group) {
        data::InboundEnvelope e;
        e.envelopeId = std::move(id);
        e.conversationId = std::move(conversation);
        e.envelopeKind = "mls_welcome";
        e.senderAddress = "a.example";
        // The single byte decides which group is joined: ciphertext 1 leads to ref1 and ciphertext
        // 2 to ref2.
        e.ciphertext = Bytes{group};
        return e;
    };
    const auto first = welcome("e1", "C1", 1);
    const auto second = welcome("e2", "C2", 2);
    // The lane reports the envelope as handled although the recorder's invitation write for it
    // fails.
    EXPECT_EQ(lane.handleWith(engine, first), (std::vector<std::string>{"e1"}));
    EXPECT_EQ(lane.handleWith(engine, second), (std::vector<std::string>{"e2"}));
    // The first run delivers the lane's events so that the recorder has work for idle to wait on;
    // the second delivers the updates it published meanwhile.
    async::runUntilIdle();
    async::waitFor(recorder->idle());
    async::runUntilIdle();
    // C1 is not announced because one of its steps failed, yet its link was kept, and the recorder
    // went on to record C2 in full.
    EXPECT_EQ(updated, (std::vector<std::string>{"C2"}));
    EXPECT_EQ(async::waitFor(f.store->groupRefFor("C1")), ref1);
    EXPECT_EQ(async::waitFor(f.store->invitedBy(ref2)), "a.example");
    // The recorder listens to the lane's events, so it is closed before the lane.
    recorder->close();
    async::waitFor(lane.close());
}

}  // namespace
}  // namespace velmarin::groups
