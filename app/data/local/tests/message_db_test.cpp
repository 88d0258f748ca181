#include "app/data/local/message_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/data/local/set_aside.h"
#include "app/data/local/tests/store_fixture.h"
#include "toolkit/async/microtask.h"
#include "toolkit/channels/channels.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;
using async::waitFor;
using models::Block;
using models::ChatMessage;
using models::Conversation;
using models::DateTime;
using testing::StoreFixture;

ChatMessage message(std::string id, std::string conv, int64_t seq, std::string text,
                    models::DeliveryStatus status = models::DeliveryStatus::sent) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = std::move(conv);
    m.seq = seq;
    m.role = models::ChatRole::user;
    models::TextBlock t;
    t.text = std::move(text);
    m.blocks.push_back(Block(std::move(t)));
    m.createdAt = DateTime::fromUnixMicros(1'700'000'000'000'000 + seq * 1000);
    m.status = status;
    return m;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms)
        out.push_back(m.id);
    return out;
}

Conversation conversation(std::string id, int64_t updatedSecond) {
    Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = "peer@host";
    c.title = "Title " + c.id;
    c.createdAt = DateTime::fromUnixMicros(0);
    c.updatedAt = DateTime::fromUnixMicros(updatedSecond * 1'000'000);
    return c;
}

std::vector<std::string> columnsOf(sqlite::Database& db, const std::string& table) {
    std::vector<std::string> out;
    auto s = db.prepare("SELECT name FROM pragma_table_info(?)");
    s.bind(1, table);
    while (s.step())
        out.push_back(s.columnText(0));
    return out;
}

// A message database as an older release left it, with one message and,
// from version 4 on, one cached conversation.
void buildOldMessageFile(const fs::path& path, const std::vector<uint8_t>& key, int version) {
    auto db = StoreFixture::openRaw(path, key);
    db.exec(
        "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, seq INTEGER "
        "NOT NULL, role TEXT NOT NULL, blocks_json TEXT NOT NULL, created_at TEXT NOT NULL, "
        "velmarin TEXT NOT NULL)");
    db.exec("CREATE INDEX idx_messages_conv ON messages (conversation_id, seq)");
    if (version >= 2)
        db.exec(
            "CREATE TABLE envelope_failures (envelope_id TEXT PRIMARY KEY, attempts INTEGER NOT "
            "NULL, updated_at TEXT NOT NULL)");
    if (version >= 3)
        db.exec("ALTER TABLE messages ADD COLUMN status TEXT NOT NULL DEFAULT 'sent'");
    if (version >= 4) {
        db.exec(
            "CREATE TABLE conversations (id TEXT PRIMARY KEY, target_velmarin TEXT NOT NULL, "
            "title TEXT, avatar_id TEXT, unread_count INTEGER NOT NULL DEFAULT 0, is_agent "
            "INTEGER NOT NULL DEFAULT 0, counterparty_kind TEXT, created_at TEXT NOT NULL, "
            "updated_at TEXT NOT NULL)");
        db.exec("CREATE INDEX idx_conversations_updated ON conversations (updated_at DESC)");
        db.exec(
            "INSERT INTO conversations (id, target_velmarin, title, created_at, updated_at) "
            "VALUES ('k1', 'peer@host', 'Old', '2024-01-01T00:00:00.000Z', "
            "'2024-01-02T00:00:00.000Z')");
    }
    if (version >= 5) db.exec("ALTER TABLE conversations ADD COLUMN absent_since TEXT");
    if (version >= 6) db.exec("ALTER TABLE conversations ADD COLUMN hidden_at TEXT");
    if (version >= 7)
        db.exec(
            "CREATE TABLE notification_state (conversation_id TEXT PRIMARY KEY, lines_json TEXT "
            "NOT NULL, unread INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL)");
    if (version >= 8) db.exec("ALTER TABLE conversations ADD COLUMN request_state TEXT");
    if (version >= 9)
        db.exec("CREATE TABLE envelope_cursor (scope TEXT PRIMARY KEY, cursor INTEGER NOT NULL)");
    if (version >= 10) {
        db.exec("ALTER TABLE messages ADD COLUMN ref TEXT");
        db.exec("ALTER TABLE messages ADD COLUMN reply_json TEXT");
        db.exec("ALTER TABLE messages ADD COLUMN from_velmarin TEXT");
        db.exec(
            "CREATE INDEX idx_messages_ref ON messages (conversation_id, from_velmarin, ref) WHERE "
            "ref IS NOT NULL");
    }
    db.exec(
        "INSERT INTO messages (id, conversation_id, seq, role, blocks_json, created_at, velmarin) "
        "VALUES ('old1', 'c1', 3, 'assistant', '[{\"type\":\"text\",\"text\":\"weathered "
        "lighthouse\"}]', '2024-01-01T10:00:00.000Z', 'me@host')");
    db.setUserVersion(version);
}

TEST(MessageDb, OldFilesUpgradeWithTheirData) {
    for (int version : {1, 3, 4, 9, 10}) {
        SCOPED_TRACE("version " + std::to_string(version));
        StoreFixture f;
        const auto key = f.putKey(9);
        buildOldMessageFile(f.messagesPath(), key, version);

        auto store = std::make_shared<MessageDb>(f.environment());
        ASSERT_TRUE(waitFor(store->ensureOpen()));
        EXPECT_FALSE(store->cacheWasReset());
        auto got = waitFor(store->getMessages("c1"));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].id, "old1");
        EXPECT_EQ(got[0].role, models::ChatRole::assistant);
        EXPECT_EQ(got[0].status, models::DeliveryStatus::sent);
        EXPECT_EQ(got[0].seq, 3);
        // The full-text table is new to the file: the old row is indexed.
        async::runUntilIdle();
        EXPECT_EQ(ids(waitFor(store->search("lighthouse", "me@host"))),
                  std::vector<std::string>{"old1"});
        if (version >= 4) {
            auto kept = waitFor(store->loadConversation("k1"));
            ASSERT_TRUE(kept.has_value());
            EXPECT_EQ(kept->title, "Old");
        }
        // Every table of the new schema works.
        waitFor(store->advanceEnvelopeCursor("s", 4));
        EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 1);
        waitFor(store->putNotificationState("c1", "[]", 2));
        waitFor(store->saveConversations({conversation("k2", 5)}));
        PendingEnvelope kept;
        kept.id = "e1";
        kept.conversationId = kept.announcedConversationId = "c1";
        kept.envelopeKind = "mls_application";
        kept.body = {1, 2, 3};
        waitFor(store->putPending(kept));
        EXPECT_TRUE(waitFor(store->pending("e1")));
        waitFor(store->close());

        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        EXPECT_EQ(raw.userVersion(), 11);
        EXPECT_EQ(columnsOf(raw, "messages"),
                  (std::vector<std::string>{"id", "conversation_id", "seq", "role", "blocks_json",
                                            "created_at", "velmarin", "status", "ref", "reply_json",
                                            "from_velmarin"}));
        auto conv = columnsOf(raw, "conversations");
        EXPECT_EQ(conv.size(), 12u);
        EXPECT_EQ(conv.back(), version >= 4 ? "request_state" : "request_state");
        EXPECT_EQ(raw.queryInt64("SELECT count(*) FROM sqlite_master WHERE name IN "
                                 "('idx_messages_ref', 'idx_conversations_updated', "
                                 "'envelope_cursor', 'notification_state', 'envelope_failures', "
                                 "'pending_envelopes')"),
                  6);
    }
}

TEST(MessageDb, AStoreFromTheOldPlaceIsBroughtHomeBeforeItOpens) {
    StoreFixture f;
    const auto key = f.putKey(9);
    test::TempDir old;  // where an older build kept it
    buildOldMessageFile(old / f.messagesPath().filename(), key, 10);
    test::writeFile(old / "velmarin_messages.db-journal", "");
    auto env = f.environment();
    std::vector<std::string> asked;
    env.bringHome = [from = old.path(), &asked](const fs::path& to, const std::string& name) {
        asked.push_back(name);
        moveDatabaseFiles(from, to, name);
    };
    auto store = std::make_shared<MessageDb>(env);
    ASSERT_TRUE(waitFor(store->ensureOpen()));
    EXPECT_EQ(ids(waitFor(store->getMessages("c1"))), std::vector<std::string>{"old1"});
    waitFor(store->close());
    // Both names are looked for; a companion without its database stays.
    EXPECT_EQ(asked, (std::vector<std::string>{"velmarin_messages.db", "velmarin_messages.p1.db"}));
    EXPECT_TRUE(fs::exists(f.messagesPath()));
    EXPECT_FALSE(fs::exists(old / f.messagesPath().filename()));
    EXPECT_TRUE(fs::exists(old / "velmarin_messages.db-journal"));
}

TEST(MessageDb, SignedOutTheApplicationsStoreMakesNoFileWithoutAProfile) {
    StoreFixture f;
    const fs::path dir = f.dir.path();
    auto envOf = [&](ProfileId id) {
        return profileStoreEnvironment([id] { return async::Future<ProfileId>::ready(id); },
                                       f.keyring, [dir] { return dir; });
    };
    auto signedOut = std::make_shared<MessageDb>(envOf(std::nullopt));
    EXPECT_TRUE(waitFor(signedOut->loadConversations()).empty());
    waitFor(signedOut->saveConversations({}));
    EXPECT_FALSE(waitFor(signedOut->ensureOpen()));
    waitFor(signedOut->close());
    EXPECT_FALSE(fs::exists(dir / "velmarin_messages.db"));
    EXPECT_FALSE(f.keyring->contains("db_cache_key"));

    // A profile's store is made as ever.
    auto own = std::make_shared<MessageDb>(envOf(std::string("p1")));
    EXPECT_TRUE(waitFor(own->ensureOpen()));
    waitFor(own->close());
    EXPECT_TRUE(fs::exists(dir / "velmarin_messages.p1.db"));
}

TEST(MessageDb, BothFullTextEnginesFindMessagesAndBackfillOldRows) {
    for (bool withoutFts5 : {false, true}) {
        SCOPED_TRACE(withoutFts5 ? "fts4" : "fts5");
        StoreFixture f;
        f.withoutFts5 = withoutFts5;
        const auto key = f.putKey(3);
        buildOldMessageFile(f.messagesPath(), key, 9);
        {
            // A message with only an image gets no full-text row.
            auto raw = StoreFixture::openRaw(f.messagesPath(), key);
            raw.exec(
                "INSERT INTO messages (id, conversation_id, seq, role, blocks_json, created_at, "
                "velmarin) VALUES ('img', 'c1', 4, 'user', "
                "'[{\"type\":\"image\",\"url\":\"https://example.org/a.png\"}]', "
                "'2024-01-01T10:00:00.000Z', 'me@host')");
        }
        auto store = std::make_shared<MessageDb>(f.environment());
        ASSERT_TRUE(waitFor(store->ensureOpen()));
        EXPECT_EQ(store->fullTextKind(), withoutFts5 ? "fts4" : "fts5");
        async::runUntilIdle();
        EXPECT_TRUE(store->searchAvailable());

        waitFor(store->upsert(message("n1", "c1", 5, "a harbour at dusk"), "me@host"));
        waitFor(store->upsert(message("n2", "c2", 1, "harbour lights"), "other@host"));
        EXPECT_EQ(ids(waitFor(store->search("harbour", "me@host"))),
                  std::vector<std::string>{"n1"});
        EXPECT_EQ(ids(waitFor(store->search("lighthouse", "me@host"))),
                  std::vector<std::string>{"old1"});
        EXPECT_TRUE(waitFor(store->search("weathered dusk", "me@host")).empty());

        // Writing a message again keeps one full-text row for it.
        waitFor(store->upsert(message("n3", "c1", 6, "quiet tide", models::DeliveryStatus::sending),
                              "me@host"));
        waitFor(store->upsert(message("n3", "c1", 6, "quiet tide"), "me@host"));
        EXPECT_EQ(ids(waitFor(store->search("tide", "me@host"))), std::vector<std::string>{"n3"});
        waitFor(store->close());

        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        EXPECT_EQ(raw.queryInt64("SELECT count(*) FROM messages_fts"), 4);
        EXPECT_EQ(raw.queryInt64("SELECT count(*) FROM messages_fts WHERE id = 'img'"), 0);
    }
}

TEST(MessageDb, RewritingAMessageReplacesAFullTextRowKeptUnderAnotherRowid) {
    // A file written elsewhere may keep a message's full-text row under a
    // rowid of its own; a message without text never has one.
    ChatMessage image;
    image.id = "t";
    image.conversationId = "c1";
    image.seq = 1;
    image.role = models::ChatRole::user;
    image.blocks.push_back(Block(models::ImageBlock{"https://example.org/a.png", std::nullopt}));
    image.createdAt = DateTime::fromUnixMicros(1'700'000'000'000'000);
    const struct {
        const char* what;
        ChatMessage again;
        int rowsLeft;
        bool oldWordFound;
    } cases[] = {
        {"new text", message("t", "c1", 1, "quiet tide"), 1, false},
        {"the same text", message("t", "c1", 1, "weathered harbour"), 1, true},
        {"no text any more", image, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFixture f;
        const auto key = f.putKey(5);
        {
            auto store = std::make_shared<MessageDb>(f.environment());
            waitFor(store->upsert(message("t", "c1", 1, "weathered harbour"), "me@host"));
            waitFor(store->upsert(message("u", "c1", 2, "open sea"), "me@host"));
            waitFor(store->close());
        }
        {
            auto raw = StoreFixture::openRaw(f.messagesPath(), key);
            raw.exec("DELETE FROM messages_fts WHERE id = 't'");
            raw.exec(
                "INSERT INTO messages_fts (rowid, id, text_content, velmarin) "
                "VALUES (99999, 't', 'weathered harbour', 'me@host')");
        }
        auto store = std::make_shared<MessageDb>(f.environment());
        waitFor(store->upsert(c.again, "me@host"));
        EXPECT_EQ(!waitFor(store->search("weathered", "me@host")).empty(), c.oldWordFound);
        EXPECT_EQ(ids(waitFor(store->search("sea", "me@host"))), std::vector<std::string>{"u"});
        waitFor(store->close());
        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        EXPECT_EQ(raw.queryInt64("SELECT count(*) FROM messages_fts WHERE id = 't'"), c.rowsLeft);
    }
}

TEST(MessageDb, BrokenFullTextTableIsRebuiltFromTheMessages) {
    StoreFixture f;
    const auto key = f.putKey(4);
    buildOldMessageFile(f.messagesPath(), key, 9);
    {
        // A table that claims to be messages_fts but cannot be queried as one.
        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        raw.exec("CREATE TABLE messages_fts (other TEXT)");
        raw.setUserVersion(10);
        raw.exec("ALTER TABLE messages ADD COLUMN ref TEXT");
        raw.exec("ALTER TABLE messages ADD COLUMN reply_json TEXT");
        raw.exec("ALTER TABLE messages ADD COLUMN from_velmarin TEXT");
    }
    auto store = std::make_shared<MessageDb>(f.environment());
    ASSERT_TRUE(waitFor(store->ensureOpen()));
    async::runUntilIdle();
    EXPECT_EQ(store->fullTextKind(), "fts5");
    EXPECT_EQ(ids(waitFor(store->search("weathered", "me@host"))),
              std::vector<std::string>{"old1"});
}

std::vector<std::string> sortedIds(const std::vector<ChatMessage>& ms) {
    auto out = ids(ms);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MessageDb, SearchRunsTheQueryAsTypedAndFallsBackToWordsWhenItDoesNotParse) {
    using Found = std::vector<std::string>;
    struct Case {
        const char* query;
        Found fts5;
        Found fts4;
    };
    // The two engines parse differently (NEAR is a function in FTS5 and an
    // infix operator in FTS4); both fall back to the same words.
    const Case cases[] = {
        {"deploy*", {"dep"}, {"dep"}},
        {"\"exact phrase\"", {"phrase"}, {"phrase"}},
        {"alpha OR beta", {"alpha", "beta"}, {"alpha", "beta"}},
        {"NEAR(quick jumps, 2)", {"fox"}, {}},
        {"quick NEAR/2 jumps", {}, {"fox"}},
        // Unbalanced: every word must match, in any order.
        {"\"exact phrase", {"phrase", "scrambled"}, {"phrase", "scrambled"}},
        {"*", {}, {}},
        {"AND", {"and"}, {"and"}},
        {"(((", {}, {}},
        {"", {}, {}},
        {"velmarin:x", {}, {}},
        {"text_content:x", {"xray"}, {"xray"}},
        {"x-ray", {"xray"}, {"xray"}},
        {"10:30", {"xray"}, {"xray"}},
        {"NEAR(a b, x)", {}, {}},
        {"Größe*", {"umlaut"}, {"umlaut"}},
        {"über Äpfel", {"umlaut"}, {"umlaut"}},
    };
    for (bool withoutFts5 : {false, true}) {
        SCOPED_TRACE(withoutFts5 ? "fts4" : "fts5");
        StoreFixture f;
        f.withoutFts5 = withoutFts5;
        auto store = std::make_shared<MessageDb>(f.environment());
        waitFor(store->upsertAll(
            {
                message("dep", "c1", 1, "deployment at dusk"),
                message("alpha", "c1", 2, "alpha release notes"),
                message("beta", "c1", 3, "beta ship date"),
                message("phrase", "c1", 4, "the exact phrase here"),
                message("scrambled", "c1", 5, "phrase it less exact"),
                message("fox", "c1", 6, "quick brown fox jumps"),
                message("slow", "c1", 7, "quick as ever the long grey old dog jumps"),
                message("and", "c1", 8, "rock and roll"),
                message("xray", "c1", 9, "x-ray at 10:30 today"),
                message("umlaut", "c1", 10, "Größenordnung über Äpfel"),
            },
            "me@host"));
        // Another owner's rows, which carry the column's value as a word too.
        waitFor(store->upsertAll({message("theirs", "c2", 1, "x marks deployment alpha"),
                                  message("x", "c2", 2, "x velmarin x")},
                                 "x"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            std::vector<ChatMessage> got;
            EXPECT_NO_THROW(got = waitFor(store->search(c.query, "me@host")));
            EXPECT_EQ(sortedIds(got), withoutFts5 ? c.fts4 : c.fts5);
            EXPECT_TRUE(store->searchAvailable());
            EXPECT_EQ(ids(waitFor(store->search("deploy*", "me@host"))), Found{"dep"});
        }
        // The other owner finds its own rows by the same column filter.
        EXPECT_EQ(sortedIds(waitFor(store->search("text_content:x", "x"))), (Found{"theirs", "x"}));
    }
}

TEST(MessageDb, ADamagedFullTextIndexTurnsSearchOffUntilTheStoreOpensAgain) {
    StoreFixture f;
    const auto key = f.putKey(6);
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("m1", "c1", 1, "coral reef"), "me@host"));
    ASSERT_EQ(ids(waitFor(store->search("reef", "me@host"))), std::vector<std::string>{"m1"});
    {
        // The index's blocks overwritten behind the store's back.
        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        raw.exec("UPDATE messages_fts_data SET block = x'ffffffffffffffff' WHERE id > 10");
    }
    EXPECT_TRUE(waitFor(store->search("reef", "me@host")).empty());
    EXPECT_FALSE(store->searchAvailable());
    {
        auto raw = StoreFixture::openRaw(f.messagesPath(), key);
        raw.exec("INSERT INTO messages_fts (messages_fts) VALUES ('rebuild')");
    }
    // Still off for this opening, though the index reads again.
    EXPECT_TRUE(waitFor(store->search("reef", "me@host")).empty());
    waitFor(store->close());
    ASSERT_TRUE(waitFor(store->ensureOpen()));
    EXPECT_TRUE(store->searchAvailable());
    EXPECT_EQ(ids(waitFor(store->search("reef", "me@host"))), std::vector<std::string>{"m1"});
}

TEST(MessageDb, FullTextQueryQuotesEveryWord) {
    EXPECT_EQ(MessageDb::fullTextQuery("a \"b\" c:d (e ^f* x\"\"y"),
              "\"a\" \"b\" \"c d\" \"e\" \"f\" \"x y\"");
    EXPECT_EQ(MessageDb::fullTextQuery(" - \" ( "), "");
    EXPECT_EQ(MessageDb::fullTextQuery("wört"), "\"wört\"");
}

TEST(MessageDb, InsertNewAnswersOnlyMessagesNeverStored) {
    StoreFixture f;
    {
        // B is stored by an earlier run.
        auto earlier = std::make_shared<MessageDb>(f.environment());
        waitFor(earlier->upsert(message("B", "c1", 2, "first B"), "me@host"));
        waitFor(earlier->close());
    }
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("A", "c1", 1, "first A"), "me@host"));
    auto fresh = waitFor(
        store->insertNew({message("A", "c1", 1, "A again"), message("A", "c1", 1, "A twice"),
                          message("B", "c1", 2, "B again")},
                         "me@host"));
    EXPECT_TRUE(fresh.empty());
    auto rows = waitFor(store->getMessages("c1"));
    ASSERT_EQ(rows.size(), 2u);
    // Known messages replace their rows; the last occurrence wins.
    EXPECT_EQ(MessageDb::extractText(rows[0].blocks), "A twice");
    EXPECT_EQ(MessageDb::extractText(rows[1].blocks), "B again");

    fresh = waitFor(store->insertNew(
        {message("C", "c1", 3, "c"), message("C", "c1", 3, "c"), message("A", "c1", 1, "a")},
        "me@host"));
    EXPECT_EQ(ids(fresh), std::vector<std::string>{"C"});
    EXPECT_TRUE(waitFor(store->insertNew({}, "me@host")).empty());
}

TEST(MessageDb, RecentIdsAreCappedAndTheOldestIsAskedForAgain) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    ASSERT_TRUE(waitFor(store->ensureOpen()));
    std::vector<ChatMessage> batch;
    for (size_t i = 0; i <= MessageDb::kRecentIdCap; ++i)
        batch.push_back(message("id" + std::to_string(i), "c1", static_cast<int64_t>(i), "t"));
    waitFor(store->upsertAll(batch, "me@host"));
    {
        // Behind the store's back: the first id leaves the database.
        auto raw = StoreFixture::openRaw(f.messagesPath(), f.storedKey());
        raw.exec("DELETE FROM messages WHERE id IN ('id0', 'id1')");
    }
    // id0 dropped out of memory and is asked for; id1 is still remembered.
    auto fresh = waitFor(
        store->insertNew({message("id0", "c1", 0, "t"), message("id1", "c1", 1, "t")}, "me@host"));
    EXPECT_EQ(ids(fresh), std::vector<std::string>{"id0"});
}

// Whether a message is stored is the file's answer: an id the store took in
// memory (its write may have failed since) does not count.
TEST(MessageDb, HasMessageAsksTheFile) {
    StoreFixture f;
    {
        auto earlier = std::make_shared<MessageDb>(f.environment());
        waitFor(earlier->upsert(message("B", "c1", 2, "b"), "me@host"));
        waitFor(earlier->close());
    }
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("A", "c1", 1, "a"), "me@host"));
    EXPECT_TRUE(waitFor(store->hasMessage("A")));
    EXPECT_TRUE(waitFor(store->hasMessage("B")));
    EXPECT_FALSE(waitFor(store->hasMessage("C")));
    {
        auto raw = StoreFixture::openRaw(f.messagesPath(), f.storedKey());
        raw.exec("DELETE FROM messages WHERE id = 'A'");
    }
    EXPECT_FALSE(waitFor(store->hasMessage("A")));
}

TEST(MessageDb, PagesRangesAndHighWaterMarks) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), std::nullopt);
    std::vector<ChatMessage> batch;
    for (int seq = 120; seq >= 1; --seq)
        batch.push_back(message("m" + std::to_string(seq), "c1", seq, "t"));
    batch.push_back(message("other", "c2", 500, "t"));
    for (int seq : {7, 3, 5})
        batch.push_back(message("short" + std::to_string(seq), "c3", seq, "u"));
    waitFor(store->upsertAll(batch, "me@host"));

    auto page = waitFor(store->getLatestPage("c1"));
    ASSERT_EQ(page.size(), 50u);
    for (size_t i = 0; i < page.size(); ++i) {
        EXPECT_EQ(page[i].seq, static_cast<int64_t>(71 + i));
        EXPECT_EQ(page[i].id, "m" + std::to_string(71 + i));
    }
    // Shorter than a page: still oldest first, nothing left over.
    EXPECT_EQ(ids(waitFor(store->getLatestPage("c3"))),
              (std::vector<std::string>{"short3", "short5", "short7"}));
    EXPECT_EQ(ids(waitFor(store->getLatestPage("c2"))), std::vector<std::string>{"other"});
    auto range = waitFor(store->getRangeFrom("c1", 100));
    ASSERT_EQ(range.size(), 21u);
    EXPECT_EQ(range.front().seq, 100);
    EXPECT_EQ(range.back().seq, 120);
    EXPECT_EQ(waitFor(store->getMessages("c1")).size(), 120u);
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), 120);

    waitFor(store->deleteConversation("c1"));
    EXPECT_TRUE(waitFor(store->getMessages("c1")).empty());
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), std::nullopt);
    EXPECT_TRUE(waitFor(store->search("t", "me@host")).size() == 1u);
    // Deleted ids are no longer remembered: they count as new again.
    EXPECT_EQ(ids(waitFor(store->insertNew({message("m5", "c1", 5, "t")}, "me@host"))),
              std::vector<std::string>{"m5"});
}

TEST(MessageDb, RowsReadBackWithTheirFields) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    ChatMessage m = message("r1", "c1", 1, "hello", models::DeliveryStatus::delivered);
    m.ref = "abcdefghijklmnopqrstuv";
    m.fromVelmarin = "peer@host";
    m.idempotencyKey = "not stored";
    waitFor(store->upsert(m, "me@host"));
    waitFor(store->upsert(message("r2", "c1", 2, "again"), "me@host"));
    {
        auto raw = StoreFixture::openRaw(f.messagesPath(), f.storedKey());
        raw.exec("UPDATE messages SET status = 'bogus' WHERE id = 'r2'");
    }
    auto rows = waitFor(store->getMessages("c1"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].status, models::DeliveryStatus::delivered);
    EXPECT_EQ(rows[0].ref, m.ref);
    EXPECT_EQ(rows[0].fromVelmarin, m.fromVelmarin);
    EXPECT_EQ(rows[0].createdAt, m.createdAt);
    EXPECT_EQ(rows[0].idempotencyKey, std::nullopt);
    EXPECT_EQ(rows[1].status, models::DeliveryStatus::sent);

    auto replies = waitFor(store->resolveReplies("c1", {{"peer@host", "abcdefghijklmnopqrstuv"},
                                                        {"", "abcdefghijklmnopqrstuv"},
                                                        {"peer@host", "abcdefghijklmnopqrstuv"}}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.begin()->second.id, "r1");
    EXPECT_TRUE(waitFor(store->resolveReplies("c1", {})).empty());
}

TEST(MessageDb, ConversationCacheMarksAbsenceAndRevives) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->saveConversations(
        {conversation("a", 1), conversation("b", 3), conversation("c", 2)}));
    auto listed = waitFor(store->loadConversations());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].id, "b");
    EXPECT_EQ(listed[2].id, "a");

    waitFor(store->saveConversations({conversation("b", 3)}));
    EXPECT_EQ(waitFor(store->loadConversations()).size(), 1u);
    EXPECT_TRUE(waitFor(store->loadConversation("a")).has_value());

    // A list the host cut short marks nothing absent.
    waitFor(store->saveConversations({conversation("d", 4)}, /*complete=*/false));
    EXPECT_EQ(waitFor(store->loadConversations()).size(), 2u);

    waitFor(store->saveConversations({}));
    EXPECT_TRUE(waitFor(store->loadConversations()).empty());
    waitFor(store->saveConversations({conversation("a", 1)}));
    EXPECT_EQ(waitFor(store->loadConversations()).size(), 1u);

    waitFor(store->setConversationHiddenAt("a", DateTime::fromUnixMicros(5'000'000)));
    EXPECT_TRUE(waitFor(store->loadConversations()).empty());
    auto hidden = waitFor(store->loadConversation("a"));
    ASSERT_TRUE(hidden && hidden->hiddenAt);
    EXPECT_EQ(hidden->hiddenAt->unixMicros(), 5'000'000);
    waitFor(store->setConversationHiddenAt("a", std::nullopt));
    waitFor(store->setConversationRequestState("a", std::string("pending")));
    auto shown = waitFor(store->loadConversations());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].requestState, "pending");

    waitFor(store->upsert(message("m1", "a", 1, "t"), "me@host"));
    waitFor(store->removeConversation("a"));
    EXPECT_FALSE(waitFor(store->loadConversation("a")).has_value());
    EXPECT_TRUE(waitFor(store->getMessages("a")).empty());
}

TEST(MessageDb, CursorsNeverGoBackAndFailuresCount) {
    StoreFixture f;
    {
        auto store = std::make_shared<MessageDb>(f.environment());
        EXPECT_EQ(waitFor(store->envelopeCursor("s")), std::nullopt);
        waitFor(store->advanceEnvelopeCursor("s", 10));
        waitFor(store->advanceEnvelopeCursor("s", 5));
        EXPECT_EQ(waitFor(store->envelopeCursor("s")), 10);
        EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 1);
        EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 2);
        EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 3);
        waitFor(store->clearEnvelopeFailure("e"));
        EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 1);
        waitFor(store->close());
    }
    // A new object reads the stored values.
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->advanceEnvelopeCursor("s", 7));
    EXPECT_EQ(waitFor(store->envelopeCursor("s")), 10);
    EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 2);

    waitFor(store->putNotificationState("c1", "[\"line\"]", 3));
    auto row = waitFor(store->notificationStateRow("c1"));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->at("lines_json"), "[\"line\"]");
    EXPECT_EQ(row->at("unread"), 3);
    EXPECT_EQ(waitFor(store->notificationStateRows()).size(), 1u);
    waitFor(store->deleteNotificationState("c1"));
    EXPECT_FALSE(waitFor(store->notificationStateRow("c1")).has_value());
    waitFor(store->close());

    // A failure stored by an earlier object is cleared by the next one; one
    // never counted has nothing to clear.
    {
        auto next = std::make_shared<MessageDb>(f.environment());
        waitFor(next->clearEnvelopeFailure("never"));
        waitFor(next->clearEnvelopeFailure("e"));
        waitFor(next->close());
    }
    auto last = std::make_shared<MessageDb>(f.environment());
    EXPECT_EQ(waitFor(last->recordEnvelopeFailure("e")), 1);
}

// Decrypted envelopes and unaccepted Welcomes outlive the object; a row
// that does not read is skipped and kept.
TEST(MessageDb, PendingRecordsSurviveAndDamagedRowsAreSkipped) {
    StoreFixture f;
    PendingEnvelope plaintext;
    plaintext.id = "env-1";
    plaintext.conversationId = "c1";
    plaintext.announcedConversationId = "c0";
    plaintext.envelopeKind = "mls_application";
    plaintext.groupId = {9, 9};
    plaintext.sender = "bob.test";
    plaintext.senderVelmarin = "bob.test";
    plaintext.senderDeviceId = "d-1";
    plaintext.receivedAt = DateTime::fromUnixMicros(1767225600123000);
    plaintext.body = {'{', '}'};
    PendingEnvelope welcome = plaintext;
    welcome.kind = PendingKind::welcome;
    welcome.id = "key-1";
    welcome.sender.reset();
    welcome.epoch = 4;
    PendingEnvelope group = plaintext;
    group.kind = PendingKind::groupMessage;
    group.id = "env-2";
    {
        auto store = std::make_shared<MessageDb>(f.environment());
        waitFor(store->putPending(welcome));
        waitFor(store->putPending(plaintext));
        ASSERT_TRUE(waitFor(store->ensureOpen()));
        store->putPendingNow(group);
        waitFor(store->close());
    }
    auto store = std::make_shared<MessageDb>(f.environment());
    auto plaintexts = waitFor(store->pendingOfKind(PendingKind::plaintext));
    ASSERT_EQ(plaintexts.size(), 1u);
    EXPECT_EQ(columnsOf(plaintexts[0]), columnsOf(plaintext));
    auto welcomes = waitFor(store->pendingOfKind(PendingKind::welcome));
    ASSERT_EQ(welcomes.size(), 1u);
    EXPECT_EQ(welcomes[0].epoch, 4);
    EXPECT_FALSE(welcomes[0].sender);
    auto groups = waitFor(store->pendingOfKind(PendingKind::groupMessage));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(columnsOf(groups[0]), columnsOf(group));

    auto db = waitFor(store->database());
    db->exec(
        "INSERT INTO pending_envelopes (id, kind, conversation_id, announced_conversation_id, "
        "envelope_kind, group_id, received_at, body) VALUES ('env-0', 'plaintext', 'c1', 'c1', "
        "'mls_application', '%%%', 'yesterday', '')");
    EXPECT_EQ(waitFor(store->pendingOfKind(PendingKind::plaintext)).size(), 1u);
    EXPECT_FALSE(waitFor(store->pending("env-0")));
    EXPECT_EQ(db->queryInt64("SELECT count(*) FROM pending_envelopes"), 4);
    waitFor(store->deletePending("env-1"));
    EXPECT_FALSE(waitFor(store->pending("env-1")));
    EXPECT_TRUE(waitFor(store->pending("key-1")));
}

TEST(MessageDb, UnavailableStoreAnswersFromMemoryAndOpensOnceTheKeyringAnswers) {
    StoreFixture f;
    f.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, f.keyName());
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("m1", "c1", 7, "t"), "me@host"));
    EXPECT_EQ(store->openFailure(), StoreOpenFailure::keyUnavailable);
    EXPECT_FALSE(store->isOpen());
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), 7);
    EXPECT_TRUE(waitFor(store->insertNew({message("m1", "c1", 7, "t")}, "me@host")).empty());
    EXPECT_EQ(ids(waitFor(store->insertNew({message("m2", "c1", 8, "t")}, "me@host"))),
              std::vector<std::string>{"m2"});
    EXPECT_TRUE(waitFor(store->getMessages("c1")).empty());
    EXPECT_TRUE(waitFor(store->getLatestPage("c1")).empty());
    EXPECT_TRUE(waitFor(store->getRangeFrom("c1", 0)).empty());
    EXPECT_TRUE(waitFor(store->resolveReplies("c1", {{"", "r"}})).empty());
    EXPECT_TRUE(waitFor(store->search("t", "me@host")).empty());
    EXPECT_TRUE(waitFor(store->recentLiveShareMessages()).empty());
    waitFor(store->saveConversations({conversation("a", 1)}));
    EXPECT_TRUE(waitFor(store->loadConversations()).empty());
    EXPECT_FALSE(waitFor(store->loadConversation("a")).has_value());
    waitFor(store->setConversationHiddenAt("a", std::nullopt));
    waitFor(store->setConversationRequestState("a", std::nullopt));
    waitFor(store->removeConversation("c1"));
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), std::nullopt);
    EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 1);
    EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 2);
    waitFor(store->clearEnvelopeFailure("e"));
    waitFor(store->advanceEnvelopeCursor("s", 4));
    waitFor(store->advanceEnvelopeCursor("s", 2));
    EXPECT_EQ(waitFor(store->envelopeCursor("s")), 4);
    // A decrypted message is kept only where it survives the process: the
    // receive fails and the envelope is offered again.
    PendingEnvelope decrypted;
    decrypted.id = "p0";
    EXPECT_THROW(waitFor(store->putPending(decrypted)), MessageDbUnavailable);
    EXPECT_THROW(store->putPendingNow(decrypted), MessageDbUnavailable);
    EXPECT_FALSE(waitFor(store->pending("p0")));
    PendingEnvelope first, second;
    first.kind = second.kind = PendingKind::welcome;
    first.id = "p2";
    second.id = "p1";
    waitFor(store->putPending(first));
    waitFor(store->putPending(second));
    auto held = waitFor(store->pendingOfKind(PendingKind::welcome));
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].id, "p2");
    waitFor(store->deletePending("p2"));
    EXPECT_FALSE(waitFor(store->pending("p2")));
    EXPECT_TRUE(waitFor(store->pending("p1")));
    EXPECT_TRUE(waitFor(store->notificationStateRows()).empty());
    EXPECT_FALSE(waitFor(store->notificationStateRow("c1")).has_value());
    waitFor(store->putNotificationState("c1", "[]", 0));
    waitFor(store->deleteNotificationState("c1"));
    EXPECT_FALSE(fs::exists(f.messagesPath()));

    f.keyring->clearFailures();
    EXPECT_TRUE(waitFor(store->ensureOpen()));
    EXPECT_EQ(store->openFailure(), std::nullopt);
    EXPECT_EQ(store->cipherName(), "chacha20");
    EXPECT_EQ(waitFor(store->recordEnvelopeFailure("e")), 1);
}

// A keyring whose platform side has no implementation.
class PluginlessKeyring : public keyring::KeyValueStore {
public:
    int reads = 0;
    async::Future<std::optional<std::string>> read(std::string) override {
        ++reads;
        return async::Future<std::optional<std::string>>::failedWith(
            channels::MissingPluginException("keyring", "read"));
    }
    async::Future<void> write(std::string, std::string) override {
        return async::Future<void>::ready();
    }
    async::Future<void> remove(std::string) override { return async::Future<void>::ready(); }
};

TEST(MessageDb, MissingPluginIsFinal) {
    StoreFixture f;
    auto env = f.environment();
    auto keyring = std::make_shared<PluginlessKeyring>();
    env.keyring = keyring;
    auto store = std::make_shared<MessageDb>(env);
    EXPECT_FALSE(waitFor(store->ensureOpen()));
    EXPECT_EQ(store->openFailure(), StoreOpenFailure::missingPlugin);
    EXPECT_EQ(nameOf(*store->openFailure()), "missingPlugin");
    const int reads = keyring->reads;
    EXPECT_FALSE(waitFor(store->ensureOpen()));
    EXPECT_TRUE(waitFor(store->getMessages("c1")).empty());
    EXPECT_EQ(keyring->reads, reads);
}

TEST(MessageDb, AMissingDocumentsDirectoryIsRetried) {
    StoreFixture f;
    auto env = f.environment();
    bool known = false;
    auto real = env.documentsDirectory;
    env.documentsDirectory = [&known, real] { return known ? real() : fs::path(); };
    auto store = std::make_shared<MessageDb>(env);
    EXPECT_FALSE(waitFor(store->ensureOpen()));
    EXPECT_EQ(store->openFailure(), StoreOpenFailure::keyUnavailable);
    known = true;
    EXPECT_TRUE(waitFor(store->ensureOpen()));
    EXPECT_TRUE(fs::exists(f.messagesPath()));
}

TEST(MessageDb, AnUnreadableRowFailsTheWholeRead) {
    const char* damaged[] = {
        "UPDATE messages SET blocks_json = '{\"type\":\"text\"}'",
        "UPDATE messages SET blocks_json = 'not json'",
        "UPDATE messages SET role = 'narrator'",
        "UPDATE messages SET created_at = 'yesterday'",
    };
    for (const char* sql : damaged) {
        SCOPED_TRACE(sql);
        StoreFixture f;
        auto store = std::make_shared<MessageDb>(f.environment());
        waitFor(store->upsert(message("m1", "c1", 1, "t"), "me@host"));
        waitFor(store->upsert(message("m2", "c1", 2, "t"), "me@host"));
        {
            auto raw = StoreFixture::openRaw(f.messagesPath(), f.storedKey());
            raw.exec(std::string(sql) + " WHERE id = 'm2'");
        }
        EXPECT_ANY_THROW(waitFor(store->getMessages("c1")));
        // The store itself stays usable.
        waitFor(store->upsert(message("m3", "c2", 1, "t"), "me@host"));
        EXPECT_EQ(waitFor(store->getMessages("c2")).size(), 1u);
    }
}

TEST(MessageDb, ConcurrentFirstUsesShareOneOpen) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    auto a = store->database();
    auto b = store->database();
    auto c = store->ensureOpen();
    auto first = waitFor(a);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(waitFor(b), first);
    EXPECT_TRUE(waitFor(c));
    EXPECT_EQ(f.keyring->calls(keyring::MemoryKeyValueStore::Op::write, f.keyName()), 1);
}

// A profile switch closes the store while reads are still waiting for
// their turn on the loop.
TEST(MessageDb, CloseWhileOperationsWaitLetsThemFinish) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("m1", "c1", 1, "kept"), "me@host"));
    auto read = store->getMessages("c1");
    auto mark = store->highWaterMark("c1");
    auto closing = store->close();
    EXPECT_EQ(waitFor(read).size(), 1u);
    EXPECT_TRUE(waitFor(mark));
    waitFor(closing);
    EXPECT_FALSE(store->isOpen());
    // Reopened, the store still holds what was written.
    EXPECT_EQ(waitFor(store->getMessages("c1")).size(), 1u);
}

// Hot pages stay decrypted in SQLite's cache instead of being read and
// opened again on every page of a chat.
TEST(MessageDb, ConnectionKeepsALargePageCache) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    auto db = waitFor(store->database());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->queryInt64("PRAGMA cache_size"), -32768);
    waitFor(store->close());
    db = waitFor(store->database());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->queryInt64("PRAGMA cache_size"), -32768);
}

TEST(MessageDb, WrongKeyKeepsTheOldFileAsideAndStartsEmpty) {
    StoreFixture f;
    const auto oldKey = f.putKey(1);
    {
        auto store = std::make_shared<MessageDb>(f.environment());
        waitFor(store->upsert(message("m1", "c1", 1, "precious"), "me@host"));
        waitFor(store->close());
    }
    // The keyring lost the key: a new one is drawn.
    f.keyring->remove(f.keyName());
    async::runUntilIdle();
    auto store = std::make_shared<MessageDb>(f.environment());
    ASSERT_TRUE(waitFor(store->ensureOpen()));
    EXPECT_TRUE(store->cacheWasReset());
    EXPECT_EQ(store->openFailure(), std::nullopt);
    EXPECT_TRUE(waitFor(store->getMessages("c1")).empty());
    waitFor(store->upsert(message("m2", "c1", 1, "new"), "me@host"));
    waitFor(store->close());

    const auto aside = setAsideCopies(f.messagesPath());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], store->setAsideFile());
    auto old = StoreFixture::openRaw(aside[0], oldKey);
    EXPECT_EQ(old.queryText("SELECT id FROM messages"), "m1");
}

TEST(MessageDb, CorruptFileIsSetAsideAndOnlyThreeCopiesStay) {
    StoreFixture f;
    f.putKey(2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        test::writeFile(f.messagesPath(), std::string(8192, static_cast<char>('a' + round)));
        test::writeFile(fs::path(f.messagesPath().string() + "-wal"), "stale");
        auto store = std::make_shared<MessageDb>(f.environment());
        ASSERT_TRUE(waitFor(store->ensureOpen()));
        EXPECT_TRUE(store->cacheWasReset());
        // The stale log went aside with its file; a log here now is the new
        // file's own (the store writes ahead).
        const fs::path live = f.messagesPath().string() + "-wal";
        EXPECT_TRUE(!fs::exists(live) || test::readFile(live) != "stale");
        waitFor(store->close());
        EXPECT_FALSE(fs::exists(live));
        EXPECT_TRUE(fs::exists(store->setAsideFile()));
        EXPECT_TRUE(fs::exists(store->setAsideFile().string() + "-wal"));
        EXPECT_EQ(setAsideCopies(f.messagesPath()).size(), std::min(round + 1, 3));
    }
    // The newest three remain: rounds 2, 3 and 4.
    const auto copies = setAsideCopies(f.messagesPath());
    EXPECT_EQ(test::readFile(copies[0]), std::string(8192, 'e'));
    EXPECT_EQ(test::readFile(copies[2]), std::string(8192, 'c'));
    size_t sideFiles = 0;
    for (const auto& e : fs::directory_iterator(f.dir.path()))
        if (e.path().string().ends_with("-wal")) ++sideFiles;
    EXPECT_EQ(sideFiles, 3u);
}

TEST(MessageDb, DestroyKeepsTheKeyWhileTheAccountDatabaseExists) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("m1", "c1", 1, "t"), "me@host"));
    test::writeFile(f.accountPath(), "account database stand-in");
    waitFor(store->destroy());
    EXPECT_FALSE(fs::exists(f.messagesPath()));
    EXPECT_TRUE(f.keyring->contains(f.keyName()));
    EXPECT_EQ(waitFor(store->highWaterMark("c1")), std::nullopt);

    waitFor(store->upsert(message("m1", "c1", 1, "t"), "me@host"));
    fs::remove(f.accountPath());
    waitFor(store->destroy());
    EXPECT_FALSE(f.keyring->contains(f.keyName()));
    // A later use starts over with a new key and an empty file.
    EXPECT_TRUE(waitFor(store->getMessages("c1")).empty());
    EXPECT_TRUE(f.keyring->contains(f.keyName()));
    EXPECT_FALSE(store->cacheWasReset());
}

TEST(MessageDb, LiveShareMessagesNewestRowFirst) {
    StoreFixture f;
    auto store = std::make_shared<MessageDb>(f.environment());
    waitFor(store->upsert(message("plain", "c1", 1, "t"), "me@host"));
    {
        auto raw = StoreFixture::openRaw(f.messagesPath(), f.storedKey());
        for (const char* id : {"s1", "s2"}) {
            raw.prepare(
                   "INSERT INTO messages (id, conversation_id, seq, role, blocks_json, "
                   "created_at, velmarin) VALUES (?, 'c1', 2, 'user', "
                   "'[{\"type\":\"live_share\",\"share_id\":\"x\"}]', "
                   "'2024-01-01T00:00:00.000Z', 'me@host')")
                .bind(1, id)
                .run();
        }
    }
    EXPECT_EQ(ids(waitFor(store->recentLiveShareMessages())),
              (std::vector<std::string>{"s2", "s1"}));
}

}  // namespace
}  // namespace velmarin::data
