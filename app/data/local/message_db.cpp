/*
 * Keeps messages, conversations, notification state, failure counts, cursors and pending envelopes
 * in one encrypted SQLite file, with a full-text index beside the messages. An operation first
 * awaits database(), which opens the file once and shares a running attempt, then does its SQL in
 * one go; without a connection it does nothing, fails, or answers empty or from memory. Deletions
 * of finished envelopes and new cursors gather in memory and go out with the next message or
 * envelope commit, or at close. Index rows share the rowid of their message, and an SQLite failure
 * in the index turns search off without stopping message writes.
 */
#include "app/data/local/message_db.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/set_aside.h"
#include "toolkit/channels/channels.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

namespace fs = std::filesystem;
using models::Block;
using models::ChatMessage;
using models::Conversation;
using models::DateTime;
using sqlite::Database;
using sqlite::Statement;
using sqlite::Transaction;

// There is no default case, so that a compiler can warn about an enumerator left out; the last
// return answers for a value outside the enumeration.
std::string_view nameOf(StoreOpenFailure failure) {
    switch (failure) {
        case StoreOpenFailure::keyUnavailable:
            return "keyUnavailable";
        case StoreOpenFailure::missingPlugin:
            return "missingPlugin";
        case StoreOpenFailure::notEncrypted:
            return "notEncrypted";
        case StoreOpenFailure::openFailed:
            return "openFailed";
        case StoreOpenFailure::corrupt:
            return "corrupt";
        case StoreOpenFailure::keyWrongOrAbsent:
            return "keyWrongOrAbsent";
    }
    return "openFailed";
}

namespace {

// These statements describe the newest schema. A column added to an existing table also needs a
// step in upgradeSchema, for files that already have that table.
constexpr const char* kCreateMessages =
    "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, seq INTEGER NOT "
    "NULL, role TEXT NOT NULL, blocks_json TEXT NOT NULL, created_at TEXT NOT NULL, velmarin "
    "TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'sent', ref TEXT, reply_json TEXT, "
    "from_velmarin TEXT)";
// Serves both the filter by conversation and the order by seq, so a page is read without sorting
// the whole conversation.
constexpr const char* kCreateMessagesConvIndex =
    "CREATE INDEX idx_messages_conv ON messages (conversation_id, seq)";
// A partial index: messages without a ref take no room in it.
constexpr const char* kCreateMessagesRefIndex =
    "CREATE INDEX IF NOT EXISTS idx_messages_ref ON messages (conversation_id, from_velmarin, "
    "ref) WHERE ref IS NOT NULL";
constexpr const char* kCreateEnvelopeFailures =
    "CREATE TABLE envelope_failures (envelope_id TEXT PRIMARY KEY, attempts INTEGER NOT NULL, "
    "updated_at TEXT NOT NULL)";
// absent_since is set when a complete list lacks the conversation, hidden_at when it is hidden.
// loadConversations shows only rows where both are NULL.
constexpr const char* kCreateConversations =
    "CREATE TABLE conversations (id TEXT PRIMARY KEY, target_velmarin TEXT NOT NULL, title "
    "TEXT, avatar_id TEXT, unread_count INTEGER NOT NULL DEFAULT 0, is_agent INTEGER NOT NULL "
    "DEFAULT 0, counterparty_kind TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, "
    "absent_since TEXT, hidden_at TEXT, request_state TEXT)";
constexpr const char* kCreateConversationsIndex =
    "CREATE INDEX idx_conversations_updated ON conversations (updated_at DESC)";
constexpr const char* kCreateNotificationState =
    "CREATE TABLE IF NOT EXISTS notification_state (conversation_id TEXT PRIMARY KEY, "
    "lines_json TEXT NOT NULL, unread INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT NULL)";
constexpr const char* kCreateEnvelopeCursor =
    "CREATE TABLE IF NOT EXISTS envelope_cursor (scope TEXT PRIMARY KEY, cursor INTEGER NOT "
    "NULL)";
constexpr const char* kCreatePendingEnvelopes =
    "CREATE TABLE IF NOT EXISTS pending_envelopes (id TEXT PRIMARY KEY, kind TEXT NOT NULL, "
    "conversation_id TEXT NOT NULL, announced_conversation_id TEXT NOT NULL, envelope_kind TEXT "
    "NOT NULL, group_id TEXT NOT NULL, sender TEXT, sender_velmarin TEXT, sender_device TEXT, "
    "received_at TEXT NOT NULL, epoch INTEGER, body TEXT NOT NULL)";
// The id and the owner are stored but not indexed, so a search word cannot match them by accident.
constexpr const char* kCreateFts5 =
    "CREATE VIRTUAL TABLE messages_fts USING fts5(id UNINDEXED, text_content, velmarin "
    "UNINDEXED)";
// The fallback for a build without FTS5. FTS4 has no rank column, which is why search orders its
// results differently under it.
constexpr const char* kCreateFts4 =
    "CREATE VIRTUAL TABLE messages_fts USING fts4(id, text_content, velmarin, notindexed=id, "
    "notindexed=velmarin)";

// A negative cache_size counts KiB instead of pages: -32768 is 32 MiB.
constexpr const char* kPageCache = "PRAGMA cache_size = -32768";  // KiB

// decodeRow reads these by position, 0 to 9, so a change of order or number must be made in both
// places. Queries must name the messages table m.
constexpr const char* kMessageColumns =
    "m.id, m.conversation_id, m.seq, m.role, m.blocks_json, m.created_at, m.status, m.ref, "
    "m.reply_json, m.from_velmarin";
// Read by position, 0 to 10, in conversationFromRow.
constexpr const char* kConversationColumns =
    "id, target_velmarin, title, avatar_id, unread_count, is_agent, counterparty_kind, "
    "created_at, updated_at, hidden_at, request_state";

// The full-text table is left out on purpose: ensureFts makes it after the open, since its form
// depends on the engine the build offers.
void createSchema(Database& db) {
    for (const char* sql :
         {kCreateMessages, kCreateMessagesConvIndex, kCreateMessagesRefIndex,
          kCreateEnvelopeFailures, kCreateConversations, kCreateConversationsIndex,
          kCreateNotificationState, kCreateEnvelopeCursor, kCreatePendingEnvelopes})
        db.exec(sql);
}

// Each step tests the version the file had at the start, so one call carries it through all
// missing steps in order. From 3, conversations is created in its newest form and the steps for 7,
// 9, 10 and 11 follow; from 5, only the columns and tables of 6 and later are added.
void upgradeSchema(Database& db, int old) {
    if (old < 2) db.exec(kCreateEnvelopeFailures);
    if (old < 3) db.exec("ALTER TABLE messages ADD COLUMN status TEXT NOT NULL DEFAULT 'sent'");
    if (old < 4) {
        db.exec(kCreateConversations);
        db.exec(kCreateConversationsIndex);
    }
    // The lower bound matters: a file older than 4 has just received the table with this column,
    // and adding it twice would fail.
    if (old >= 4 && old < 5) db.exec("ALTER TABLE conversations ADD COLUMN absent_since TEXT");
    if (old >= 4 && old < 6) db.exec("ALTER TABLE conversations ADD COLUMN hidden_at TEXT");
    if (old < 7) db.exec(kCreateNotificationState);
    if (old >= 4 && old < 8) db.exec("ALTER TABLE conversations ADD COLUMN request_state TEXT");
    if (old < 9) db.exec(kCreateEnvelopeCursor);
    if (old < 10) {
        db.exec("ALTER TABLE messages ADD COLUMN ref TEXT");
        db.exec("ALTER TABLE messages ADD COLUMN reply_json TEXT");
        db.exec("ALTER TABLE messages ADD COLUMN from_velmarin TEXT");
        // Last of its group, because the index names two of the columns added just above.
        db.exec(kCreateMessagesRefIndex);
    }
    if (old < 11) db.exec(kCreatePendingEnvelopes);
}

bool isMissingPlugin(const std::exception_ptr& error) {
    try {
        // An exception_ptr can be examined only by throwing it again.
        std::rethrow_exception(error);
    } catch (const channels::MissingPluginException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Three gives "?,?,?". The callers pass at least one, so their IN list is never empty.
std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += i ? ",?" : "?";
    return out;
}

std::string encodeBlocks(const std::vector<Block>& blocks) {
    jsonkit::Value array = jsonkit::Value::array();
    for (const Block& b : blocks)
        array.push_back(b.toJson());
    return jsonkit::write(array);
}

// Strict on purpose: a block that does not decode fails the whole row instead of yielding a
// message with a part missing.
std::vector<Block> decodeBlocks(const std::string& text) {
    auto parsed = jsonkit::parse(text);
    if (!parsed || !parsed->is_array())
        throw jsonkit::FormatError("blocks_json is not a JSON array");
    std::vector<Block> out;
    out.reserve(parsed->size());
    for (const auto& element : *parsed) {
        if (!element.is_object()) throw jsonkit::TypeError("a stored block is not an object");
        out.push_back(Block::fromJson(element, /*stored=*/true));
    }
    return out;
}

}  // namespace

std::string_view MessageDb::messageColumns() {
    return kMessageColumns;
}

namespace {

// Columns in the order of kMessageColumns, into a fresh message: a page is
// decoded into its own slots, so no message is moved after it is read.
void decodeRow(const Statement& s, ChatMessage& m) {
    m.id = s.columnText(0);
    m.conversationId = s.columnText(1);
    m.seq = s.columnInt64(2);
    m.role = models::chatRoleFromJson(jsonkit::Value(s.columnText(3)));
    m.blocks = decodeBlocks(s.columnText(4));
    m.createdAt = DateTime::parseOrThrow(s.columnText(5), "created_at");
    const auto status = s.columnOptionalText(6);
    // A missing or unknown status name reads as sent, the same value as the column's default.
    m.status = (status ? models::deliveryStatusFromName(*status) : std::nullopt)
                   .value_or(models::DeliveryStatus::sent);
    m.ref = s.columnOptionalText(7);
    if (auto reply = s.columnOptionalText(8)) {
        auto parsed = jsonkit::parse(*reply);
        if (!parsed) throw jsonkit::FormatError("reply_json is not JSON");
        m.replyTo = models::ReplyRef::fromJson(*parsed, /*stored=*/true);
    }
    m.fromVelmarin = s.columnOptionalText(9);
    // The arrival has no column, so a message read back always carries unknown.
    m.arrival = models::MessageArrival::unknown;
}

}  // namespace

ChatMessage MessageDb::messageFromRow(const Statement& s) {
    ChatMessage m;
    decodeRow(s, m);
    return m;
}

namespace {

Conversation conversationFromRow(const Statement& s) {
    Conversation c;
    c.id = s.columnText(0);
    c.targetVelmarin = s.columnText(1);
    c.title = s.columnOptionalText(2);
    c.avatarId = s.columnOptionalText(3);
    c.unreadCount = s.isNull(4) ? 0 : s.columnInt64(4);
    // NULL and any number other than 1 read as false; saveConversations writes 1 or 0.
    c.isAgent = !s.isNull(5) && s.columnInt64(5) == 1;
    c.counterpartyKind = s.columnOptionalText(6);
    c.createdAt = DateTime::parseOrThrow(s.columnText(7), "created_at");
    c.updatedAt = DateTime::parseOrThrow(s.columnText(8), "updated_at");
    if (auto hidden = s.columnOptionalText(9))
        c.hiddenAt = DateTime::parseOrThrow(*hidden, "hidden_at");
    c.requestState = s.columnOptionalText(10);
    return c;
}

}  // namespace

// Rows are keyed by column name and keep SQLite's own value type, so readers depend neither on the
// column order nor on the declared type.
ColumnMap columnMapOf(const Statement& s) {
    ColumnMap row;
    for (int i = 0; i < s.columnCount(); ++i) {
        const std::string name = sqlite3_column_name(s.handle(), i);
        switch (s.columnType(i)) {
            case SQLITE_INTEGER:
                row[name] = s.columnInt64(i);
                break;
            case SQLITE_FLOAT:
                row[name] = s.columnDouble(i);
                break;
            case SQLITE_NULL:
                row[name] = nullptr;
                break;
            // Text, and a blob as well, comes out as text.
            default:
                row[name] = s.columnText(i);
                break;
        }
    }
    return row;
}

namespace {

std::string nowUtcText() {
    return DateTime::nowUtc().toIso8601();
}

// Runs a fire-and-forget step whose outcome nobody needs.
async::Future<void> quietly(std::function<async::Future<void>()> step) {
    // The step is held by value in this coroutine, so its captures live until it ends. Calling it
    // inside the try catches a throw before the first wait as well as a failed future.
    try {
        co_await step();
    } catch (...) {
    }
}

}  // namespace

// Members are initialised in the order of their declaration, so env_ has to be declared before
// keyStore_, which takes the keyring from it.
MessageDb::MessageDb(StoreEnvironment environment)
    : env_(std::move(environment)),
      keyStore_(std::make_shared<crypto::SecureKeyStore>(env_.keyring)) {}

// The last chance to write gathered deletions and cursors. A database error is caught in the flush
// and does not leave the destructor.
MessageDb::~MessageDb() {
    flushBookkeeping();
}

// ---- Opening ------------------------------------------------------------

async::Future<std::shared_ptr<Database>> MessageDb::database() {
    // keyUnavailable is the one failure that lets a later call try again. The others stay in force
    // until destroy() clears them, so a store that cannot open is not tried on every operation.
    if (openFailure_ && *openFailure_ != StoreOpenFailure::keyUnavailable)
        return async::Future<std::shared_ptr<Database>>::ready(nullptr);
    if (connection_) return async::Future<std::shared_ptr<Database>>::ready(connection_);
    // Callers that come while an open is running wait for that one; two opens at once could both
    // set the same file aside.
    if (openInFlight_) return *openInFlight_;
    auto flight = openOnce(shared_from_this());
    // An open that ended without waiting has already cleared openInFlight_. Storing its finished
    // future now would hand that old result to later callers, even where a retry is due.
    if (!flight.isReady()) openInFlight_ = flight;
    return flight;
}

async::Future<bool> MessageDb::ensureOpen() {
    auto opening = database();
    const auto db = co_await opening;
    co_return db != nullptr;
}

async::Future<MessageDb::Located> MessageDb::locate() {
    // Asked for once and then kept, a missing profile included, so opening and destroying work on
    // the same file names.
    if (!resolvedProfile_) {
        // No co_await inside a conditional expression: GCC 12 miscompiles it.
        ProfileId id;
        if (env_.resolveProfile) id = co_await env_.resolveProfile();
        resolvedProfile_ = std::move(id);
    }
    Located where;
    where.profile = *resolvedProfile_;
    where.names = env_.names(where.profile);
    where.directory = env_.documentsDirectory();
    // An empty path would put the file in the working directory.
    if (where.directory.empty()) throw std::runtime_error("no documents directory");
    // Comes before any caller looks for the file in this directory, in openOnce and in destroy()
    // alike.
    bringStoreHome(env_, where.directory, where.names, &ProfileStoreNames::messagesDb);
    co_return where;
}

// Runs without a wait and passes on whatever the steps throw; openOnce sorts the errors into its
// failure kinds.
std::unique_ptr<Database> MessageDb::openFile(const std::string& path,
                                              const crypto::SecureBytes& key) {
    std::optional<std::string> cipher;
    sqlite::SchemaCallbacks callbacks;
    callbacks.configure = [&](Database& db) {
        // Keying comes first: changing the journal mode below reads the file, which needs the key.
        cipher = applyEncryptionPragmas(db, std::span<const uint8_t>(key.data(), key.size()));
        // A page that leaves SQLite's cache is read and decrypted again the
        // next time it is needed; the default 2 MiB holds a few thousand
        // messages. The cache fills only as pages are read.
        db.exec(kPageCache);
        // A commit is one append and one fsync of the log instead of a
        // journal created, synced and deleted around synced database pages;
        // full sync keeps every commit on disk before the caller goes on
        // (an acknowledgement follows some of them). The encrypting VFS seals
        // the log's pages like the database's.
        (void)db.queryText("PRAGMA journal_mode = WAL");
        // withoutSync returns to this level after its commits, so the two must stay in step.
        db.exec("PRAGMA synchronous = FULL");
    };
    callbacks.create = [](Database& db, int) { createSchema(db); };
    callbacks.upgrade = [](Database& db, int old, int) { upgradeSchema(db, old); };
    auto db = std::make_unique<Database>(sqlite::openWithSchema(path, kSchemaVersion, callbacks));
    // Set only after the open has succeeded, so a failed attempt leaves the earlier name in place.
    cipherName_ = cipher;
    return db;
}

// The shared_ptr parameter lives in the coroutine frame and keeps the object alive through the
// waits. On each way out openInFlight_ is cleared, or later callers would be given this attempt
// again.
async::Future<std::shared_ptr<Database>> MessageDb::openOnce(std::shared_ptr<MessageDb> self) {
    Located where;
    std::optional<crypto::SecureBytes> key;
    std::exception_ptr keyError;
    try {
        where = co_await self->locate();
        std::error_code ec;
        // Without a profile no new file is created here, but an existing one is still opened. No
        // failure is recorded, so the next call looks again.
        if (!where.profile && self->env_.messagesOnlyForAProfile &&
            !std::filesystem::exists(where.directory / where.names.messagesDb, ec)) {
            self->openInFlight_.reset();
            co_return nullptr;
        }
        // The step is handed the key store and the name of the key, so it has to finish before the
        // key is asked for below.
        if (where.profile && self->env_.adoptLegacyStore) {
            co_await self->env_.adoptLegacyStore(where.directory.string(), self->keyStore_,
                                                 self->env_.names(std::nullopt).messagesDb,
                                                 where.names.messagesDb, where.names.dbKey);
        }
        key = co_await self->keyStore_->getOrCreate(where.names.dbKey);
    } catch (...) {
        keyError = std::current_exception();
    }
    if (keyError) {
        // An error in any step above, the profile lookup and the directory included, ends as
        // keyUnavailable and may be retried; only a missing plugin is final.
        self->openFailure_ = isMissingPlugin(keyError) ? StoreOpenFailure::missingPlugin
                                                       : StoreOpenFailure::keyUnavailable;
        self->openInFlight_.reset();
        co_return nullptr;
    }

    // From here on all work is synchronous on the loop.
    try {
        const std::string path = (where.directory / where.names.messagesDb).string();
        std::unique_ptr<Database> db;
        bool damage = false;
        try {
            db = self->openFile(path, *key);
        } catch (const StoreNotEncryptedException&) {
            self->openFailure_ = StoreOpenFailure::notEncrypted;
        } catch (const channels::MissingPluginException&) {
            self->openFailure_ = StoreOpenFailure::missingPlugin;
        } catch (const std::exception& e) {
            // A wrong key and a file that is no database give the same error, so both lead to the
            // file being set aside.
            if (isCorruptError(e) || isNotADatabaseError(e))
                damage = true;
            else
                self->openFailure_ = StoreOpenFailure::openFailed;
        }
        if (damage) {
            // Every store here has a file to reset, so the damage kinds are
            // not recorded. The file may hold the only copy of its history:
            // it is kept aside, never deleted.
            self->setAsideFile_ = setAsideDatabaseFiles(path);
            // Stays true even if the second open fails, as the old file has been moved away by
            // then.
            self->cacheWasReset_ = true;
            // One further attempt, on the path just vacated. Damage reported again is recorded as
            // openFailed instead of setting aside once more, so this cannot loop.
            try {
                db = self->openFile(path, *key);
            } catch (const StoreNotEncryptedException&) {
                self->openFailure_ = StoreOpenFailure::notEncrypted;
            } catch (...) {
                self->openFailure_ = StoreOpenFailure::openFailed;
            }
        }
        if (!db) {
            self->openInFlight_.reset();
            co_return nullptr;
        }
        // An earlier keyUnavailable is over once a connection exists.
        self->openFailure_.reset();
        self->publish(std::move(db), where);
        self->openInFlight_.reset();
        co_return self->connection_;
    } catch (...) {
        // A failed flight left in place would be returned to every later caller.
        self->openInFlight_.reset();
        throw;
    }
}

void MessageDb::publish(std::unique_ptr<Database> connection, const Located& where) {
    // The kind of index and the known failures are settled before connection_ is set, so no
    // operation sees a connection without them.
    const bool created = ensureFts(*connection);
    // Few envelopes ever fail; knowing which did spares every acknowledgement a query.
    failureRows_.reset();
    try {
        std::unordered_set<std::string> ids;
        for (auto s = connection->prepare("SELECT envelope_id FROM envelope_failures"); s.step();)
            ids.insert(s.columnText(0));
        // Assigned only when complete. After a read that broke off, a partial set would make
        // clearEnvelopeFailure skip rows that do exist.
        failureRows_ = std::move(ids);
    } catch (const std::exception&) {
        // Unknown: every clearing asks the table.
    }
    connection_ = std::move(connection);
    if (env_.markEncryptedStoreReady) {
        // Detached, so the open does not wait for it, and wrapped in quietly, so its failure has
        // no effect on the store.
        async::detach(quietly(env_.markEncryptedStoreReady), "mark encrypted store ready");
    }
    if (where.profile && env_.retireLegacyDbKey) {
        // The detached step gets copies instead of this, because it may still run when the object
        // is gone.
        auto retire = env_.retireLegacyDbKey;
        auto dir = where.directory.string();
        auto keys = keyStore_;
        async::detach(quietly([retire, dir, keys] { return retire(dir, keys); }),
                      "retire legacy database key");
    }
    if (created) {
        // Not awaited: the waiting operations go first.
        auto weak = weak_from_this();
        // Compared with the current connection before use. After a close or destroy in between
        // they differ, and the backfill is dropped.
        Database* db = connection_.get();
        // The lambda captures nothing and takes its values as parameters: those are copied into
        // the coroutine frame, while captures would die with the temporary lambda at the first
        // wait.
        async::detach(
            [](std::weak_ptr<MessageDb> weak, Database* db) -> async::Future<void> {
                co_await async::Future<void>::ready();
                auto self = weak.lock();
                if (self && self->connection_.get() == db) self->backfillFts(*db);
            }(weak, db),
            "full-text backfill");
    }
}

// True only when a new, empty index table was made, which tells publish to fill it. An index that
// is already usable, or no index at all, gives false.
bool MessageDb::ensureFts(Database& db) {
    ftsKind_.clear();
    std::optional<std::string> storedSql;
    bool exists = false;
    try {
        auto s = db.prepare(
            "SELECT name, sql FROM sqlite_master WHERE type='table' AND name='messages_fts'");
        if (s.step()) {
            exists = true;
            storedSql = s.columnOptionalText(1);
        }
    } catch (const std::exception&) {
        searchAvailable_ = false;
        return false;
    }
    if (exists) {
        try {
            // A table can be listed in the schema and still be unreadable, for instance when the
            // build lacks its module, so one real read decides. If it fails, the table is dropped
            // and made anew below.
            db.queryText("SELECT id FROM messages_fts LIMIT 1");
            std::string sql = storedSql.value_or("");
            // SQLite keeps the CREATE text as it was written, so the engine's name is looked for
            // without regard to case.
            std::transform(sql.begin(), sql.end(), sql.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            ftsKind_ = sql.find("fts5") != std::string::npos ? "fts5" : "fts4";
            searchAvailable_ = true;
            return false;
        } catch (const std::exception&) {
            try {
                db.exec("DROP TABLE IF EXISTS messages_fts");
            } catch (const std::exception&) {
                searchAvailable_ = false;
                return false;
            }
        }
    }
    // FTS5 is preferred for its ranking; the first engine whose table can be created is taken.
    for (auto [kind, sql] : {std::pair{"fts5", kCreateFts5}, std::pair{"fts4", kCreateFts4}}) {
        // kind is a plain character pointer here, and comparing it with a string_view compares the
        // text instead of the addresses.
        if (kind == std::string_view("fts5") && env_.withoutFts5) continue;
        try {
            db.exec(sql);
            ftsKind_ = kind;
            searchAvailable_ = true;
            return true;
        } catch (const std::exception&) {
            // Clears whatever a failed attempt left, so that the next engine does not find the
            // table name taken.
            try {
                db.exec("DROP TABLE IF EXISTS messages_fts");
            } catch (const std::exception&) {
            }
        }
    }
    searchAvailable_ = false;
    return false;
}

void MessageDb::backfillFts(Database& db) {
    try {
        // One transaction for the whole table spares a commit for each message and keeps a
        // half-filled index from being committed.
        Transaction tx(db);
        auto rows = db.prepare("SELECT rowid, id, blocks_json, velmarin FROM messages");
        auto insert = db.prepare(
            "INSERT INTO messages_fts (rowid, id, text_content, velmarin) VALUES (?, ?, ?, ?)");
        // A message saved between the open and this step already has its index row. Without the
        // deletion the insert would meet it again under the same id.
        auto clear = db.prepare("DELETE FROM messages_fts WHERE id = ?");
        while (rows.step()) {
            const std::string text = extractText(decodeBlocks(rows.columnText(2)));
            if (text.empty()) continue;
            clear.reset();
            clear.bind(1, rows.columnText(1)).run();
            insert.reset();
            // The message's own rowid is reused: writeMessage and deleteConversation find the
            // index row by it.
            insert.bind(1, rows.columnInt64(0))
                .bind(2, rows.columnText(1))
                .bind(3, text)
                .bind(4, rows.columnText(3))
                .run();
        }
        tx.commit();
    } catch (const std::exception&) {
        searchAvailable_ = false;
    }
}

async::Future<void> MessageDb::close() {
    // Must come before the reset, as the flush needs the connection. An operation that comes after
    // close() opens the file again.
    flushBookkeeping();
    // Operations already under way keep their share; the connection closes
    // when the last of them ends.
    connection_.reset();
    co_return;
}

// Held for the whole call, since the waits below could otherwise outlive the last outside
// reference.
async::Future<void> MessageDb::destroy() {
    auto self = shared_from_this();
    // A running open is allowed to finish first; it would otherwise publish a connection to a file
    // deleted under it. How it ended does not matter.
    if (openInFlight_) {
        try {
            co_await *openInFlight_;
        } catch (...) {
        }
    }
    // Gathered deletions and cursors are dropped, not written, as their file goes with them. Kept,
    // they would be applied to the next file.
    recentOrder_.clear();
    recentIds_.clear();
    seqMarks_.clear();
    finishedPending_.clear();
    cursorWrites_.clear();
    connection_.reset();
    // Also lifts a final failure, so the next operation can start with a new file.
    openFailure_.reset();

    std::optional<Located> where;
    // The place is worked out here and not taken from the open, so a store that never opened can
    // be destroyed too. If it cannot be found, nothing is deleted.
    try {
        where = co_await locate();
    } catch (...) {
        where.reset();
    }
    if (!where) co_return;
    deleteDatabaseFiles((where->directory / where->names.messagesDb).string());
    // The account database of the profile reads with the same key: the key
    // goes only with the last of the two files.
    std::error_code ec;
    // A check that fails counts as present, because without the key an account database that does
    // exist could no longer be read.
    if (fs::exists(where->directory / where->names.accountDb, ec) || ec) co_return;
    co_await env_.keyring->remove(where->names.dbKey);
}

// ---- Messages -----------------------------------------------------------

std::string MessageDb::extractText(const std::vector<Block>& blocks) {
    // Only text and code blocks contribute, joined by one space: "hi", a block of another kind and
    // "x=1" give "hi x=1". With no such block the result is empty and the message gets no index
    // row.
    std::string out;
    for (const Block& b : blocks) {
        const std::string* piece = nullptr;
        if (const auto* t = b.as<models::TextBlock>())
            piece = &t->text;
        else if (const auto* c = b.as<models::CodeBlock>())
            piece = &c->code;
        if (!piece) continue;
        if (!out.empty()) out += ' ';
        out += *piece;
    }
    return out;
}

// For example, foo-bar baz* becomes "foo bar" "baz", with the quotes. A word of punctuation alone
// is dropped, and a query of nothing else gives an empty string.
std::string MessageDb::fullTextQuery(std::string_view query) {
    // Each blank-separated word becomes one quoted phrase of the tokens in
    // it, and the phrases must all match. Only letters, digits and non-ASCII
    // text reach the engine, so no input reads as an operator, a column, a
    // prefix or an anchor, under FTS5 and FTS4 alike; the tokenizer would
    // drop the other characters anyway.
    auto tokenChar = [](char c) {
        // isalnum is undefined for negative values, hence the cast. Bytes from 0x80 up are all
        // kept, so a UTF-8 character is never cut apart.
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x80 || std::isalnum(u);
    };
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && blank(query[i]))
            ++i;
        std::string phrase;
        bool inToken = false;
        for (; i < query.size() && !blank(query[i]); ++i) {
            if (tokenChar(query[i])) {
                if (!inToken && !phrase.empty()) phrase += ' ';
                phrase += query[i];
                inToken = true;
            } else {
                inToken = false;
            }
        }
        if (phrase.empty()) continue;
        if (!out.empty()) out += ' ';
        out += '"' + phrase + '"';
    }
    return out;
}

// Runs before the write, so these ids and marks mean a message was taken in, not that it is on
// disk.
void MessageDb::remember(const ChatMessage& m) {
    if (recentIds_.insert(m.id).second) {
        recentOrder_.push_back(m.id);
        // The set and the queue hold the same ids. Beyond the cap the oldest leave both, and from
        // then on only the file knows them.
        while (recentOrder_.size() > kRecentIdCap) {
            recentIds_.erase(recentOrder_.front());
            recentOrder_.pop_front();
        }
    }
    // The mark only rises: seq 5, 9 and 7 in turn leave it at 9.
    auto [it, inserted] = seqMarks_.try_emplace(m.conversationId, m.seq);
    if (!inserted && m.seq > it->second) it->second = m.seq;
}

// Expects the caller's transaction, so that the message row and its index row are committed
// together.
void MessageDb::writeMessage(Database& db, const ChatMessage& m, const std::string& owner) {
    // Read before the write, because INSERT OR REPLACE deletes the old row and the new one gets
    // another rowid. The index row still stands under the old one.
    std::optional<int64_t> oldRowid;
    std::string oldBlocks;
    {
        auto s = db.prepare("SELECT rowid, blocks_json FROM messages WHERE id = ?");
        s.bind(1, m.id);
        if (s.step()) {
            oldRowid = s.columnInt64(0);
            oldBlocks = s.columnText(1);
        }
    }
    const std::string blocks = encodeBlocks(m.blocks);
    std::optional<std::string> reply;
    if (m.replyTo) reply = jsonkit::write(m.replyTo->toStored());
    db.prepare(
          "INSERT OR REPLACE INTO messages (id, conversation_id, seq, role, blocks_json, "
          "created_at, velmarin, status, ref, reply_json, from_velmarin) VALUES (?, ?, ?, ?, ?, ?, "
          "?, ?, ?, ?, ?)")
        .bind(1, m.id)
        .bind(2, m.conversationId)
        .bind(3, m.seq)
        .bind(4, models::nameOf(m.role))
        .bind(5, blocks)
        .bind(6, m.createdAt.toIso8601())
        .bind(7, owner)
        .bind(8, models::nameOf(m.status))
        .bind(9, m.ref)
        .bind(10, reply)
        .bind(11, m.fromVelmarin)
        .run();
    // Taken at once: the insert into the full-text table below can change the connection's last
    // rowid.
    const int64_t rowid = db.lastInsertRowid();
    if (!searchAvailable_) return;
    const std::string text = extractText(m.blocks);
    try {
        // A message's full-text row shares the message row's rowid, so the
        // earlier one is found without a scan.
        if (oldRowid) {
            // The id is checked beside the rowid, so a row that belongs to another message under
            // the same number is left alone.
            auto del = db.prepare("DELETE FROM messages_fts WHERE rowid = ? AND id = ?");
            del.bind(1, *oldRowid).bind(2, m.id).run();
            // A row written under another rowid is found only by a scan of
            // the whole index: worth it only when the old message had text,
            // since a message without text never had a full-text row.
            if (db.changes() == 0 &&
                !(oldBlocks == blocks ? text : extractText(decodeBlocks(oldBlocks))).empty())
                db.prepare("DELETE FROM messages_fts WHERE id = ?").bind(1, m.id).run();
        }
        // Comes after the deletion, so a message edited down to no text loses its old index row.
        if (text.empty()) return;
        db.prepare(
              "INSERT INTO messages_fts (rowid, id, text_content, velmarin) VALUES (?, ?, ?, ?)")
            .bind(1, rowid)
            .bind(2, m.id)
            .bind(3, text)
            .bind(4, owner)
            .run();
    } catch (const sqlite::SqliteError&) {
        // The error ends here and the message row stays in the transaction. Search is off until
        // the next open checks the index again.
        searchAvailable_ = false;
    }
}

async::Future<void> MessageDb::upsert(ChatMessage message, std::string owner) {
    std::vector<ChatMessage> one;
    one.push_back(std::move(message));
    co_await upsertAll(std::move(one), std::move(owner));
}

namespace {

// Bookkeeping whose loss on a crash of the machine only repeats work (a
// finished record, a failure count, the catch-up cursor): committed without
// waiting for the disk. The log is replayed in order, so the next fully
// synced commit makes it durable, and it never outlives what came before it.
template <class F>
void withoutSync(Database& db, F&& write) {
    // SQLite does not allow this setting to change inside a transaction, so withoutSync must be
    // called outside one and write has to open its own.
    db.prepare("PRAGMA synchronous = NORMAL").run();
    try {
        write();
    } catch (...) {
        // Restored on failure as well; left at NORMAL, later commits would return before their
        // data is on disk.
        db.exec("PRAGMA synchronous = FULL");
        throw;
    }
    db.prepare("PRAGMA synchronous = FULL").run();
}

}  // namespace

// Expects the caller's transaction. In upsertAll the deletions thus commit together with the
// messages or not at all.
void MessageDb::writeBookkeeping(Database& db) {
    for (const auto& id : finishedPending_)
        db.prepare("DELETE FROM pending_envelopes WHERE id = ?").bind(1, id).run();
    for (const auto& [scope, cursor] : cursorWrites_) {
        // The larger value stays: with 40 stored, a gathered 35 changes nothing and a 52 replaces
        // it.
        db.prepare(
              "INSERT INTO envelope_cursor (scope, cursor) VALUES (?, ?) ON CONFLICT(scope) DO "
              "UPDATE SET cursor = max(cursor, excluded.cursor)")
            .bind(1, scope)
            .bind(2, cursor)
            .run();
    }
    finishedPending_.clear();
    cursorWrites_.clear();
}

void MessageDb::flushBookkeeping() {
    // With nothing gathered no transaction is opened. Without a connection the gathered entries
    // stay where they are.
    if (!connection_ || (finishedPending_.empty() && cursorWrites_.empty())) return;
    try {
        withoutSync(*connection_, [&] {
            Transaction tx(*connection_);
            writeBookkeeping(*connection_);
            tx.commit();
        });
    } catch (const std::exception&) {
        // Kept for the next commit; lost, it only repeats work.
    }
}

async::Future<void> MessageDb::upsertAll(std::vector<ChatMessage> messages, std::string owner) {
    // Keeps the object alive across the waits, as in the coroutines below, since members are used
    // again afterwards.
    auto self = shared_from_this();
    // Done before the first wait: an insertNew that comes while the file is still opening then
    // sees these ids as known, and highWaterMark can answer without a database.
    for (const auto& m : messages)
        remember(m);
    auto db = co_await database();
    if (!db || messages.empty()) co_return;
    // One transaction for the batch, so either all of its messages are stored or none.
    auto writing = [&] {
        Transaction tx(*db);
        for (const auto& m : messages)
            writeMessage(*db, m, owner);
        // Only ever what finished before these messages came.
        writeBookkeeping(*db);
        tx.commit();
    };
    // Messages whose decrypted envelopes are on disk already: a crash of the
    // machine that took them finishes them again from those records, which
    // go only after them in the log.
    const bool covered = std::all_of(messages.begin(), messages.end(), [&](const ChatMessage& m) {
        return recordedPlaintexts_.count(m.id) > 0;
    });
    // A single message without a recorded envelope makes the whole batch wait for the disk.
    if (covered)
        withoutSync(*db, writing);
    else
        writing();
}

async::Future<std::vector<ChatMessage>> MessageDb::insertNew(std::vector<ChatMessage> messages,
                                                             std::string owner) {
    auto self = shared_from_this();
    if (messages.empty()) co_return std::vector<ChatMessage>{};
    // Holds positions, so nothing is copied yet. With ids a, b, a and b among the recent ones,
    // only position 0 is a candidate. If the file lacks a, the answer is that one message, while
    // all three go to upsertAll.
    std::vector<size_t> candidates;
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        if (!seen.insert(m.id).second) continue;
        // Seen lately means not new, whether or not its write has finished.
        if (recentIds_.count(m.id)) continue;
        candidates.push_back(i);
    }
    // Before the wait for the database, so that a second call with the same ids in the meantime
    // does not report them as new too.
    for (size_t i : candidates)
        remember(messages[i]);
    // Stays empty without a database; every candidate then counts as new and only the recent ids
    // filter duplicates.
    std::unordered_set<std::string> known;
    auto db = co_await database();
    if (db && !candidates.empty()) {
        // SQLite allows 32766 parameters; ask in slices well below that.
        constexpr size_t kSlice = 500;
        for (size_t from = 0; from < candidates.size(); from += kSlice) {
            // 1200 candidates are asked for as 500, 500 and 200.
            const size_t n = std::min(kSlice, candidates.size() - from);
            auto s = db->prepare("SELECT id FROM messages WHERE id IN (" + placeholders(n) + ")");
            for (size_t k = 0; k < n; ++k)
                s.bind(static_cast<int>(k + 1), messages[candidates[from + k]].id);
            while (s.step())
                known.insert(s.columnText(0));
        }
    }
    // Copied out before the list is moved into upsertAll below.
    std::vector<ChatMessage> fresh;
    for (size_t i : candidates)
        if (!known.count(messages[i].id)) fresh.push_back(messages[i]);
    co_await upsertAll(std::move(messages), std::move(owner));
    co_return fresh;
}

async::Future<bool> MessageDb::hasMessage(std::string id) {
    auto self = shared_from_this();
    // The file only: the ids kept in memory are taken before their write.
    auto db = co_await database();
    // Without a database false means not known to be stored, not that the message is absent.
    if (!db) co_return false;
    auto s = db->prepare("SELECT 1 FROM messages WHERE id = ?");
    s.bind(1, id);
    co_return s.step();
}

async::Future<std::optional<int64_t>> MessageDb::highWaterMark(std::string conversationId) {
    auto self = shared_from_this();
    auto db = co_await database();
    std::optional<int64_t> mark;
    // Looked up after the wait, so messages taken in meanwhile count.
    if (auto it = seqMarks_.find(conversationId); it != seqMarks_.end()) mark = it->second;
    if (!db) co_return mark;
    auto s = db->prepare("SELECT MAX(seq) AS max_seq FROM messages WHERE conversation_id = ?");
    s.bind(1, conversationId);
    std::optional<int64_t> stored;
    // MAX over no rows still returns one row, holding NULL, so the null test tells an empty
    // conversation from a real value.
    if (s.step() && !s.isNull(0)) stored = s.columnInt64(0);
    if (!stored) co_return mark;
    if (!mark) co_return stored;
    // The memory may be ahead of a write still under way, and the file ahead of a fresh process:
    // stored 12 and remembered 15 give 15.
    co_return std::max(*stored, *mark);
}

std::vector<ChatMessage> MessageDb::readMessages(Statement& stmt) {
    std::vector<ChatMessage> out;
    while (stmt.step())
        out.push_back(messageFromRow(stmt));
    return out;
}

namespace {

// A statement with a LIMIT: its rows are reserved up front, as a page grown
// by doubling moves each message several times over.
std::vector<ChatMessage> readPage(Statement& stmt, int limit) {
    std::vector<ChatMessage> out;
    out.reserve(static_cast<size_t>(limit));
    while (stmt.step())
        decodeRow(stmt, out.emplace_back());
    return out;
}

// The same for rows that come newest first, answered oldest first: each
// row goes straight to its place from the end.
std::vector<ChatMessage> readPageReversed(Statement& stmt, int limit) {
    std::vector<ChatMessage> out(static_cast<size_t>(limit));
    size_t next = out.size();
    // With a limit of 5 and rows of seq 9, 8 and 7, slots 4, 3 and 2 are filled and the two unused
    // ones in front are erased, leaving 7, 8, 9. The test for next guards the front of the vector.
    while (next > 0 && stmt.step())
        decodeRow(stmt, out[--next]);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(next));
    return out;
}

}  // namespace

async::Future<std::vector<ChatMessage>> MessageDb::getMessages(std::string conversationId) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::vector<ChatMessage>{};
    auto s = db->prepare(std::string("SELECT ") + kMessageColumns +
                         " FROM messages m WHERE m.conversation_id = ? ORDER BY m.seq ASC");
    s.bind(1, conversationId);
    co_return readMessages(s);
}

async::Future<std::vector<ChatMessage>> MessageDb::getLatestPage(std::string conversationId) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::vector<ChatMessage>{};
    // Descending order with a limit picks the newest messages; readPageReversed then turns them
    // into reading order. The text is built once and reused.
    static const std::string sql =
        std::string("SELECT ") + kMessageColumns +
        " FROM messages m WHERE m.conversation_id = ? ORDER BY m.seq DESC LIMIT ?";
    auto s = db->prepare(sql);
    s.bind(1, conversationId).bind(2, kLatestPageSize);
    co_return readPageReversed(s, kLatestPageSize);
}

async::Future<std::vector<ChatMessage>> MessageDb::getRangeFrom(std::string conversationId,
                                                                int64_t fromSeq) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::vector<ChatMessage>{};
    // The range includes fromSeq itself and stops at kRangeLimit, so a full result may mean that
    // more messages follow.
    auto s = db->prepare(
        std::string("SELECT ") + kMessageColumns +
        " FROM messages m WHERE m.conversation_id = ? AND m.seq >= ? ORDER BY m.seq ASC LIMIT ?");
    s.bind(1, conversationId).bind(2, fromSeq).bind(3, kRangeLimit);
    co_return readMessages(s);
}

async::Future<std::map<MessageDb::ReplyKey, ChatMessage>> MessageDb::resolveReplies(
    std::string conversationId, std::vector<ReplyKey> pairs) {
    auto self = shared_from_this();
    std::set<ReplyKey> wanted(pairs.begin(), pairs.end());
    std::map<ReplyKey, ChatMessage> out;
    if (wanted.empty()) co_return out;
    // A key pairs a sender with a ref. The query asks for each distinct ref once, and the pairs
    // are matched afterwards, so two senders with the same ref cost one parameter.
    std::vector<std::string> refs;
    {
        std::set<std::string> distinct;
        for (const auto& p : wanted)
            if (distinct.insert(p.second).second) refs.push_back(p.second);
    }
    auto db = co_await database();
    if (!db) co_return out;
    constexpr size_t kSlice = 500;
    for (size_t from = 0; from < refs.size(); from += kSlice) {
        const size_t n = std::min(kSlice, refs.size() - from);
        auto s = db->prepare(std::string("SELECT ") + kMessageColumns +
                             " FROM messages m WHERE m.conversation_id = ? AND m.ref IN (" +
                             placeholders(n) + ") ORDER BY m.seq ASC");
        // Parameter 1 is the conversation, so the refs start at 2.
        s.bind(1, conversationId);
        for (size_t k = 0; k < n; ++k)
            s.bind(static_cast<int>(k + 2), refs[from + k]);
        while (s.step()) {
            // A message without a stored sender is matched by a key whose first part is empty.
            ReplyKey key{s.columnOptionalText(9).value_or(""), s.columnText(7)};
            // Another sender's message with the same ref is passed over here, before its blocks
            // are decoded.
            if (!wanted.count(key)) continue;
            auto existing = out.find(key);
            ChatMessage m = messageFromRow(s);
            // When several messages share a pair, the one with the lowest seq is the answer.
            if (existing == out.end())
                out.emplace(std::move(key), std::move(m));
            else if (m.seq < existing->second.seq)
                existing->second = std::move(m);
        }
    }
    co_return out;
}

async::Future<std::vector<ChatMessage>> MessageDb::search(std::string query, std::string owner) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db || !searchAvailable_) co_return std::vector<ChatMessage>{};
    // The owner stays a condition of the SQL, beside the match: nothing the
    // query says, a column filter included, can reach another owner's rows.
    static const auto searchSql = [](const char* order) {
        // order is put into the statement as text, so it must come from the fixed strings below;
        // everything the caller supplies is bound.
        return std::string("SELECT ") + kMessageColumns +
               " FROM messages_fts fts JOIN messages m ON m.id = fts.id WHERE messages_fts MATCH ? "
               "AND fts.velmarin = ? ORDER BY " +
               order + " LIMIT ?";
    };
    static const std::string byRank = searchSql("rank");
    static const std::string bySeq = searchSql("m.seq DESC");
    // rank exists only under FTS5, best match first. Under FTS4 the newest messages come first
    // instead.
    const std::string& sql = ftsKind_ == "fts5" ? byRank : bySeq;
    auto run = [&](const std::string& match) {
        auto s = db->prepare(sql);
        s.bind(1, match).bind(2, owner).bind(3, kSearchLimit);
        return readPage(s, kSearchLimit);
    };
    try {
        // As typed first, so prefixes, phrases, OR and NEAR work.
        co_return run(query);
    } catch (const sqlite::SqliteError& e) {
        // The engine reports a query it cannot parse (an open quote, a lone
        // operator, an unknown column) as a plain SQLITE_ERROR; a damaged or
        // unreadable database answers with a code of its own.
        if (e.extendedCode() != SQLITE_ERROR) {
            // Stops further searches from running into the same failure; the next open tests the
            // index again.
            searchAvailable_ = false;
            co_return std::vector<ChatMessage>{};
        }
    }
    // Reached when the typed text did not parse. Under FTS5 it's is such a case, and the second
    // attempt looks for the phrase "it s".
    const std::string words = fullTextQuery(query);
    if (words.empty()) co_return std::vector<ChatMessage>{};
    try {
        co_return run(words);
    } catch (const sqlite::SqliteError&) {
        // Quoted words always parse: the table itself failed.
        searchAvailable_ = false;
        co_return std::vector<ChatMessage>{};
    }
}

async::Future<std::vector<ChatMessage>> MessageDb::recentLiveShareMessages() {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::vector<ChatMessage>{};
    // Ordered by rowid, that is by the time of writing: a message stored again gets a new rowid
    // and moves to the front.
    auto s =
        db->prepare(std::string("SELECT ") + kMessageColumns +
                    " FROM messages m WHERE m.blocks_json LIKE ? ORDER BY m.rowid DESC LIMIT ?");
    // Matches the stored JSON text as it stands. Quotes inside a message's text are escaped there,
    // so someone typing this very sequence does not match.
    s.bind(1, "%\"type\":\"live_share\"%").bind(2, kLiveShareLimit);
    co_return readMessages(s);
}

// ---- Conversations --------------------------------------------------------

async::Future<void> MessageDb::saveConversations(std::vector<Conversation> conversations,
                                                 bool complete) {
    auto self = shared_from_this();
    const std::string now = nowUtcText();
    auto db = co_await database();
    if (!db) co_return;
    // The new rows and the absence marks commit together, so a failure midway leaves the previous
    // list as it was.
    Transaction tx(*db);
    // absent_since is a literal NULL: a conversation that is listed is present again. For that
    // reason hidden_at is parameter 10 although it is column 11. Since whole rows are replaced,
    // hidden_at and request_state end up as given, and a caller must pass the values it wants
    // kept.
    auto insert = db->prepare(
        "INSERT OR REPLACE INTO conversations (id, target_velmarin, title, avatar_id, "
        "unread_count, is_agent, counterparty_kind, created_at, updated_at, absent_since, "
        "hidden_at, request_state) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?)");
    for (const auto& c : conversations) {
        insert.reset();
        std::optional<std::string> hidden;
        if (c.hiddenAt) hidden = c.hiddenAt->toIso8601();
        insert.bind(1, c.id)
            .bind(2, c.targetVelmarin)
            .bind(3, c.title)
            .bind(4, c.avatarId)
            .bind(5, c.unreadCount)
            .bind(6, c.isAgent ? 1 : 0)
            .bind(7, c.counterpartyKind)
            .bind(8, c.createdAt.toIso8601())
            .bind(9, c.updatedAt.toIso8601())
            .bind(10, hidden)
            .bind(11, c.requestState)
            .run();
    }
    if (!complete) {
        // Nothing is marked absent on a partial list.
    } else if (conversations.empty()) {
        // A complete but empty list makes every conversation absent. Rows marked earlier keep
        // their first time.
        db->prepare("UPDATE conversations SET absent_since = ? WHERE absent_since IS NULL")
            .bind(1, now)
            .run();
    } else {
        // The listed ids go through a temporary table: a list of any length
        // fits, and no id ever becomes statement text.
        db->exec("CREATE TEMP TABLE IF NOT EXISTS listed_conversations (id TEXT PRIMARY KEY)");
        // The temporary table lasts as long as the connection, so it is emptied before use and not
        // only afterwards.
        db->exec("DELETE FROM temp.listed_conversations");
        // An id listed twice is taken once instead of failing the transaction.
        auto list = db->prepare("INSERT OR IGNORE INTO temp.listed_conversations (id) VALUES (?)");
        for (const auto& c : conversations) {
            list.reset();
            list.bind(1, c.id).run();
        }
        db->prepare(
              "UPDATE conversations SET absent_since = ? WHERE absent_since IS NULL AND id NOT "
              "IN (SELECT id FROM temp.listed_conversations)")
            .bind(1, now)
            .run();
        db->exec("DELETE FROM temp.listed_conversations");
    }
    tx.commit();
}

async::Future<std::vector<Conversation>> MessageDb::loadConversations() {
    auto self = shared_from_this();
    auto db = co_await database();
    std::vector<Conversation> out;
    if (!db) co_return out;
    // The conversations left out here stay in the table and can still be read by id.
    auto s = db->prepare(std::string("SELECT ") + kConversationColumns +
                         " FROM conversations WHERE absent_since IS NULL AND hidden_at IS NULL "
                         "ORDER BY updated_at DESC");
    while (s.step())
        out.push_back(conversationFromRow(s));
    co_return out;
}

async::Future<std::optional<Conversation>> MessageDb::loadConversation(std::string id) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::nullopt;
    // No condition on absent_since or hidden_at, so this finds conversations that
    // loadConversations leaves out.
    auto s = db->prepare(std::string("SELECT ") + kConversationColumns +
                         " FROM conversations WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) co_return std::nullopt;
    co_return conversationFromRow(s);
}

async::Future<void> MessageDb::setConversationHiddenAt(std::string id, std::optional<DateTime> at) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    std::optional<std::string> text;
    // Stored in UTC, whatever zone the caller used. No value writes NULL and shows the
    // conversation again. An unknown id changes nothing.
    if (at) text = at->toUtc().toIso8601();
    db->prepare("UPDATE conversations SET hidden_at = ? WHERE id = ?")
        .bind(1, text)
        .bind(2, id)
        .run();
}

async::Future<void> MessageDb::setConversationRequestState(std::string id,
                                                           std::optional<std::string> state) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // Changes this one column only; no value clears it to NULL.
    db->prepare("UPDATE conversations SET request_state = ? WHERE id = ?")
        .bind(1, state)
        .bind(2, id)
        .run();
}

async::Future<void> MessageDb::deleteConversation(std::string id) {
    auto self = shared_from_this();
    // Dropped before the wait, so the mark of a message that arrives in the meantime is not lost
    // with the old one.
    seqMarks_.erase(id);
    auto db = co_await database();
    if (!db) co_return;
    Transaction tx(*db);
    // Collected before the deletion: afterwards nothing would tell which index rows belonged to
    // the conversation.
    std::vector<std::pair<int64_t, std::string>> rows;
    {
        auto s = db->prepare("SELECT rowid, id FROM messages WHERE conversation_id = ?");
        s.bind(1, id);
        while (s.step())
            rows.emplace_back(s.columnInt64(0), s.columnText(1));
    }
    db->prepare("DELETE FROM messages WHERE conversation_id = ?").bind(1, id).run();
    db->prepare("DELETE FROM notification_state WHERE conversation_id = ?").bind(1, id).run();
    if (searchAvailable_) {
        try {
            // Found by rowid, so each deletion is a direct lookup; the id confirms that the row is
            // this message's.
            auto del = db->prepare("DELETE FROM messages_fts WHERE rowid = ? AND id = ?");
            for (const auto& [rowid, messageId] : rows) {
                del.reset();
                del.bind(1, rowid).bind(2, messageId).run();
            }
        } catch (const sqlite::SqliteError&) {
            // The index error does not stop the deletion of the messages, which is still
            // committed.
            searchAvailable_ = false;
        }
    }
    tx.commit();
    std::unordered_set<std::string> gone;
    // The ids are forgotten after the commit, from the set and the queue alike, so a message of
    // this conversation that arrives again counts as new.
    for (const auto& row : rows)
        if (recentIds_.erase(row.second)) gone.insert(row.second);
    if (!gone.empty()) {
        recentOrder_.erase(std::remove_if(recentOrder_.begin(), recentOrder_.end(),
                                          [&](const std::string& x) { return gone.count(x) > 0; }),
                           recentOrder_.end());
    }
}

async::Future<void> MessageDb::removeConversation(std::string id) {
    auto self = shared_from_this();
    // The messages go first, in a transaction of their own; a stop before the next statement
    // leaves an empty conversation, not messages without one.
    co_await deleteConversation(id);
    auto db = co_await database();
    if (!db) co_return;
    db->prepare("DELETE FROM conversations WHERE id = ?").bind(1, id).run();
}

// ---- Envelope failures, cursors, notification state -----------------------

async::Future<int64_t> MessageDb::recordEnvelopeFailure(std::string envelopeId) {
    auto self = shared_from_this();
    // Counted before the wait, so failures are numbered even while no database is open.
    int64_t& count = failureCounts_[envelopeId];
    ++count;
    // Copied, because clearEnvelopeFailure may erase the entry during the wait and the reference
    // would then dangle.
    const int64_t inMemory = count;
    auto db = co_await database();
    if (!db) co_return inMemory;
    int64_t attempts = 0;
    {
        auto s = db->prepare("SELECT attempts FROM envelope_failures WHERE envelope_id = ?");
        s.bind(1, envelopeId);
        if (s.step()) attempts = s.columnInt64(0);
    }
    // With a database the stored count leads: 2 in the file becomes 3, and 3 is also put in memory
    // and returned.
    db->prepare(
          "INSERT OR REPLACE INTO envelope_failures (envelope_id, attempts, updated_at) VALUES "
          "(?, ?, ?)")
        .bind(1, envelopeId)
        .bind(2, attempts + 1)
        .bind(3, DateTime::nowLocal().toIso8601())
        .run();
    failureCounts_[envelopeId] = attempts + 1;
    // Without a known set nothing is added: it stays unknown, and clearing goes on asking the
    // table.
    if (failureRows_) failureRows_->insert(envelopeId);
    co_return attempts + 1;
}

async::Future<void> MessageDb::clearEnvelopeFailure(std::string envelopeId) {
    auto self = shared_from_this();
    failureCounts_.erase(envelopeId);
    auto db = co_await database();
    if (!db) co_return;
    // Only an envelope with a stored failure costs a write. The set answers without a query when
    // it was read at the open; otherwise the table is asked.
    if (failureRows_) {
        if (!failureRows_->count(envelopeId)) co_return;
    } else {
        auto counted = db->prepare("SELECT 1 FROM envelope_failures WHERE envelope_id = ?");
        counted.bind(1, envelopeId);
        if (!counted.step()) co_return;
    }
    withoutSync(*db, [&] {
        db->prepare("DELETE FROM envelope_failures WHERE envelope_id = ?")
            .bind(1, envelopeId)
            .run();
    });
    // After the deletion, so that if it throws, the id is still known and a later call tries
    // again.
    if (failureRows_) failureRows_->erase(envelopeId);
}

async::Future<std::optional<int64_t>> MessageDb::envelopeCursor(std::string scope) {
    auto self = shared_from_this();
    auto db = co_await database();
    std::optional<int64_t> inMemory;
    // Memory can be ahead of the file, since an advance is written only with a later commit.
    if (auto it = cursors_.find(scope); it != cursors_.end()) inMemory = it->second;
    if (!db) co_return inMemory;
    auto s = db->prepare("SELECT cursor FROM envelope_cursor WHERE scope = ?");
    s.bind(1, scope);
    if (!s.step()) co_return inMemory;
    const int64_t stored = s.columnInt64(0);
    // With 40 stored and 52 in memory the answer is 52.
    co_return inMemory ? std::max(stored, *inMemory) : stored;
}

async::Future<void> MessageDb::advanceEnvelopeCursor(std::string scope, int64_t cursor) {
    auto self = shared_from_this();
    // cursors_ answers reads, also without a database, while cursorWrites_ holds what the next
    // commit has to store. Both keep the highest value seen.
    auto [it, inserted] = cursors_.try_emplace(scope, cursor);
    if (!inserted && it->second < cursor) it->second = cursor;
    auto db = co_await database();
    if (!db) co_return;
    // With the next commit: a cursor lost on a kill only offers again what
    // is not acknowledged.
    auto [write, fresh] = cursorWrites_.try_emplace(scope, cursor);
    // A lower cursor that arrives late leaves the waiting one alone.
    if (!fresh && write->second < cursor) write->second = cursor;
}

async::Future<std::vector<ColumnMap>> MessageDb::notificationStateRows() {
    auto self = shared_from_this();
    auto db = co_await database();
    std::vector<ColumnMap> out;
    if (!db) co_return out;
    // All columns are taken, and columnMapOf keys them by name, so the order in the table does not
    // matter to the caller.
    auto s = db->prepare("SELECT * FROM notification_state");
    while (s.step())
        out.push_back(columnMapOf(s));
    co_return out;
}

async::Future<std::optional<ColumnMap>> MessageDb::notificationStateRow(
    std::string conversationId) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::nullopt;
    auto s = db->prepare("SELECT * FROM notification_state WHERE conversation_id = ?");
    s.bind(1, conversationId);
    if (!s.step()) co_return std::nullopt;
    co_return columnMapOf(s);
}

async::Future<void> MessageDb::putNotificationState(std::string conversationId,
                                                    std::string linesJson, int64_t unread) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // Replaces the whole row: the lines and the count are stored as given, not added to the
    // earlier ones.
    db->prepare(
          "INSERT OR REPLACE INTO notification_state (conversation_id, lines_json, unread, "
          "updated_at) VALUES (?, ?, ?, ?)")
        .bind(1, conversationId)
        .bind(2, linesJson)
        .bind(3, unread)
        .bind(4, nowUtcText())
        .run();
}

async::Future<void> MessageDb::deleteNotificationState(std::string conversationId) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    db->prepare("DELETE FROM notification_state WHERE conversation_id = ?")
        .bind(1, conversationId)
        .run();
}

namespace {

void writePending(Database& db, const PendingEnvelope& record) {
    const PendingColumns row = columnsOf(record);
    // Must name the columns in the order of the INSERT below, as each is bound by its place in
    // this list.
    static constexpr const char* kColumns[] = {"id",
                                               "kind",
                                               "conversation_id",
                                               "announced_conversation_id",
                                               "envelope_kind",
                                               "group_id",
                                               "sender",
                                               "sender_velmarin",
                                               "sender_device",
                                               "received_at",
                                               "epoch",
                                               "body"};
    auto s = db.prepare(
        "INSERT OR REPLACE INTO pending_envelopes (id, kind, conversation_id, "
        "announced_conversation_id, envelope_kind, group_id, sender, sender_velmarin, "
        "sender_device, received_at, epoch, body) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    int index = 1;
    for (const char* name : kColumns) {
        // at() throws if columnsOf leaves a name out, so a missing column cannot shift the ones
        // after it.
        const jsonkit::Value& v = row.at(name);
        // NULL and integers keep their type; everything else is bound as text.
        if (v.is_null()) {
            s.bind(index, nullptr);
        } else if (v.is_number_integer()) {
            s.bind(index, v.get<int64_t>());
        } else {
            s.bind(index, v.get<std::string>());
        }
        ++index;
    }
    s.run();
}

}  // namespace

async::Future<void> MessageDb::putPending(PendingEnvelope record) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) {
        // Without a database only a welcome is kept in memory. For the other kinds the caller has
        // to learn that nothing was stored, hence the exception.
        if (record.kind != PendingKind::welcome) throw MessageDbUnavailable();
        // Copied first, because the record is moved away in the statement that still needs its id.
        const std::string id = record.id;
        auto it = pendingInMemory_.find(id);
        // A record put again keeps its place in the order; a new one takes the next number.
        const uint64_t order = it != pendingInMemory_.end() ? it->second.first : ++pendingOrder_;
        pendingInMemory_[id] = {order, std::move(record)};
        co_return;
    }
    commitPending(*db, {&record});
}

// Stores without a wait, so it cannot open the file: it throws unless an earlier operation has
// done so.
void MessageDb::putPendingNow(const PendingEnvelope& record) {
    if (!connection_) throw MessageDbUnavailable();
    commitPending(*connection_, {&record});
}

// All records go into one commit, so either the whole run is stored or none of it. The pointers
// refer to the caller's records and are used only during the call.
void MessageDb::putPendingRunNow(const std::vector<PendingEnvelope>& records) {
    if (!connection_) throw MessageDbUnavailable();
    std::vector<const PendingEnvelope*> all;
    all.reserve(records.size());
    for (const auto& r : records)
        all.push_back(&r);
    commitPending(*connection_, all);
}

// An id that is stored again is first taken off the finished list, so a deletion still waiting for
// it is given up.
void MessageDb::commitPending(Database& db, const std::vector<const PendingEnvelope*>& records) {
    // The previous envelopes' deletions and cursors ride with this synced
    // commit instead of two commits of their own each.
    for (const auto* record : records)
        finishedPending_.erase(record->id);
    {
        Transaction tx(db);
        // Waiting deletions run ahead of the new records within the same transaction.
        writeBookkeeping(db);
        for (const auto* record : records)
            writePending(db, *record);
        tx.commit();
    }
    // Only after the commit: upsertAll takes an id in this set as proof that the record is on disk
    // and then skips the sync for its message.
    for (const auto* record : records)
        if (record->kind == PendingKind::plaintext) recordedPlaintexts_.insert(record->id);
}

namespace {

std::optional<PendingEnvelope> pendingFromRow(const Statement& s) {
    ColumnMap columns = columnMapOf(s);
    return pendingEnvelopeFromColumns(PendingColumns(columns.begin(), columns.end()));
}

}  // namespace

async::Future<std::optional<PendingEnvelope>> MessageDb::pending(std::string id) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) {
        auto it = pendingInMemory_.find(id);
        if (it == pendingInMemory_.end()) co_return std::nullopt;
        co_return it->second.second;
    }
    // A finished record whose deletion is still waiting is in the table, but must count as gone.
    if (finishedPending_.count(id)) co_return std::nullopt;
    auto s = db->prepare("SELECT * FROM pending_envelopes WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) co_return std::nullopt;
    auto record = pendingFromRow(s);
    // A record left by an earlier run is on disk too, so its message may use the cheaper commit.
    if (record && record->kind == PendingKind::plaintext) recordedPlaintexts_.insert(record->id);
    co_return record;
}

async::Future<std::vector<PendingEnvelope>> MessageDb::pendingOfKind(PendingKind kind) {
    auto self = shared_from_this();
    auto db = co_await database();
    std::vector<PendingEnvelope> out;
    if (!db) {
        // The map is not in order of arrival, so the entries are gathered with their numbers and
        // sorted by them.
        std::vector<std::pair<uint64_t, PendingEnvelope>> held;
        for (const auto& [id, entry] : pendingInMemory_)
            if (entry.second.kind == kind) held.push_back(entry);
        std::sort(held.begin(), held.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, record] : held)
            out.push_back(std::move(record));
        co_return out;
    }
    auto s = db->prepare("SELECT * FROM pending_envelopes WHERE kind = ? ORDER BY rowid");
    // These names must be the same texts that columnsOf puts into the kind column, or the query
    // finds nothing.
    s.bind(1, kind == PendingKind::welcome        ? "welcome"
              : kind == PendingKind::groupMessage ? "group_message"
                                                  : "plaintext");
    while (s.step()) {
        auto record = pendingFromRow(s);
        // Rows that do not convert to a record are left out instead of failing the list, and so
        // are finished ones whose deletion is still waiting.
        if (!record || finishedPending_.count(record->id)) continue;
        if (record->kind == PendingKind::plaintext) recordedPlaintexts_.insert(record->id);
        out.push_back(std::move(*record));
    }
    co_return out;
}

async::Future<void> MessageDb::deletePending(std::string id) {
    auto self = shared_from_this();
    // Before the wait, so a reader without a database no longer finds the record.
    pendingInMemory_.erase(id);
    // The record is about to go, so a later write of the same message has to wait for the disk
    // again.
    recordedPlaintexts_.erase(id);
    auto db = co_await database();
    if (!db) co_return;
    // With the next commit (the next record's, a message's, or close): a
    // record left by a kill is finished again, and its message is stored once.
    finishedPending_.insert(std::move(id));
}

}  // namespace velmarin::data
