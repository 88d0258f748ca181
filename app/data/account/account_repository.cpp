/*
 * Keeps the account's profile, preferences, mutes, consents and location tables in one encrypted
 * SQLite file per profile. Each operation first awaits database(), which opens the file on first
 * use, shares that open among concurrent callers and then hands out the same connection. If
 * opening fails, the repository is marked unavailable: reads then return empty results and writes
 * do nothing, until destroyStore clears the mark. A file that cannot be read as a database is set
 * aside and replaced by a fresh one. The object must be owned by a shared_ptr, since the
 * operations hold a share of it while suspended.
 */
#include "app/data/account/account_repository.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <system_error>
#include <typeinfo>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/set_aside.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {

namespace fs = std::filesystem;
using models::AccountProfile;
using models::DateTime;
using models::OwnedVelmarin;
using sqlite::Database;
using sqlite::Transaction;

namespace {

const log::Logger& logger() {
    static const log::Logger l("velmarin.account");
    return l;
}

// The two account tables are created only with a new file, so they lack IF NOT EXISTS. The
// statements below that have it also serve upgradeSchema.
constexpr const char* kAccountProfile =
    "CREATE TABLE account_profile (user_id TEXT PRIMARY KEY, email TEXT NOT NULL, display_name "
    "TEXT, avatar_id TEXT, fetched_at INTEGER NOT NULL)";
constexpr const char* kAccountVelmarin =
    "CREATE TABLE account_velmarin (user_id TEXT NOT NULL, velmarin TEXT NOT NULL, "
    "operator_base_url TEXT, enrolled_at INTEGER NOT NULL, PRIMARY KEY (user_id, velmarin))";
// The check allows a single row, which each save replaces.
constexpr const char* kNotificationPrefs =
    "CREATE TABLE IF NOT EXISTS notification_prefs (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "preview TEXT NOT NULL, hide_on_lock_screen INTEGER NOT NULL, enabled INTEGER NOT NULL)";
constexpr const char* kConversationMutes =
    "CREATE TABLE IF NOT EXISTS conversation_mutes (conversation_id TEXT PRIMARY KEY, "
    "muted_until TEXT NOT NULL)";
constexpr const char* kLocationConsents =
    "CREATE TABLE IF NOT EXISTS location_consents (subject TEXT PRIMARY KEY, granted INTEGER NOT "
    "NULL, copy_version INTEGER NOT NULL, decided_at INTEGER NOT NULL)";
constexpr const char* kSharingConsents =
    "CREATE TABLE IF NOT EXISTS sharing_consents (tier TEXT PRIMARY KEY, granted INTEGER NOT "
    "NULL, copy_version INTEGER NOT NULL, decided_at INTEGER NOT NULL)";
constexpr const char* kLocationEngine[] = {
    "CREATE TABLE IF NOT EXISTS location_outbox (id TEXT PRIMARY KEY, body TEXT NOT NULL, kind "
    "TEXT NOT NULL, created_at INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, next_at "
    "INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS location_sent (id TEXT PRIMARY KEY, kind TEXT NOT NULL, summary "
    "TEXT NOT NULL, at INTEGER NOT NULL, status TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS location_zones (id TEXT PRIMARY KEY, label TEXT NOT NULL, lat "
    "REAL NOT NULL, lon REAL NOT NULL, radius_m REAL NOT NULL, inside INTEGER, created_at "
    "INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS location_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
};
constexpr const char* kLiveShares =
    "CREATE TABLE IF NOT EXISTS live_shares (share_id TEXT PRIMARY KEY, conversation_id TEXT NOT "
    "NULL, mode TEXT NOT NULL, ends_at INTEGER NOT NULL, precision TEXT NOT NULL, last_seq "
    "INTEGER NOT NULL, state TEXT NOT NULL, battery_warned INTEGER NOT NULL)";

// Must end with the same tables as upgradeSchema run from version 1: a table added to one belongs
// in the other too, along with a higher kSchemaVersion.
void createSchema(Database& db) {
    db.exec(kAccountProfile);
    db.exec(kAccountVelmarin);
    db.exec(kNotificationPrefs);
    db.exec(kConversationMutes);
    db.exec(kLocationConsents);
    for (const char* sql : kLocationEngine)
        db.exec(sql);
    db.exec(kSharingConsents);
    db.exec(kLiveShares);
}

// The steps are cumulative, not exclusive: a file at version 3 skips the first two and runs the
// ones for 4, 5 and 6.
void upgradeSchema(Database& db, int old) {
    if (old < 2) {
        db.exec(kNotificationPrefs);
        db.exec(kConversationMutes);
    }
    if (old < 3) db.exec(kLocationConsents);
    if (old < 4)
        for (const char* sql : kLocationEngine)
            db.exec(sql);
    if (old < 5) db.exec(kSharingConsents);
    if (old < 6) db.exec(kLiveShares);
}

// Milliseconds since the epoch, rounded towards negative infinity.
int64_t epochMillis(const DateTime& t) {
    // Plain division rounds towards zero and would turn -1 microsecond into 0. Here -1 gives
    // -(1000 / 1000) = -1, -1500 gives -(2499 / 1000) = -2, and 1500 gives 1.
    const int64_t us = t.unixMicros();
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

// The part below a millisecond is gone after a save and load: 1500 microseconds come back as 1000.
DateTime fromEpochMillis(int64_t ms) {
    return DateTime::fromUnixMicros(ms * 1000, DateTime::Zone::Utc);
}

// Gives the bare class name for the log: std::runtime_error becomes runtime_error. If demangling
// fails, the raw name is used.
std::string typeNameOf(const std::exception& e) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(e).name();
    // __cxa_demangle allocates with malloc, so its result is freed here, after the copy; freeing
    // null is harmless.
    std::free(demangled);
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

}  // namespace

// keyStore_ reads env_ because the parameter has been moved from by then. This needs env_ to be
// declared before keyStore_, as members are initialised in declaration order.
AccountRepository::AccountRepository(StoreEnvironment environment)
    : env_(std::move(environment)),
      keyStore_(std::make_shared<crypto::SecureKeyStore>(env_.keyring)) {}

AccountRepository::~AccountRepository() = default;

// Yields null when the store cannot be opened, so each caller has to check. After a failure the
// answer stays null without another attempt.
async::Future<std::shared_ptr<Database>> AccountRepository::database() {
    if (unavailable_) return async::Future<std::shared_ptr<Database>>::ready(nullptr);
    if (connection_) return async::Future<std::shared_ptr<Database>>::ready(connection_);
    // Concurrent first uses share one open: two would race for the file.
    if (openInFlight_) return *openInFlight_;
    auto flight = openOnce(shared_from_this());
    // openOnce clears openInFlight_ as it ends. If it has ended already, storing the flight now
    // would leave it there for good, and after close() callers would get the old connection from
    // it.
    if (!flight.isReady()) openInFlight_ = flight;
    return flight;
}

// Turns every failure of open into a logged warning and a null result, so those who wait on the
// shared flight see no exception. The self parameter keeps the repository alive while the open is
// suspended.
async::Future<std::shared_ptr<Database>> AccountRepository::openOnce(
    std::shared_ptr<AccountRepository> self) {
    std::unique_ptr<Database> db;
    std::string failure;
    try {
        db = co_await open(self);
    } catch (const std::exception& e) {
        failure = typeNameOf(e) + ": " + e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // Cleared on success and failure alike; from here on connection_ or unavailable_ answers the
    // next caller.
    self->openInFlight_.reset();
    if (!db) {
        logger().warning("account DB unavailable: " + failure);
        self->unavailable_ = true;
        co_return nullptr;
    }
    self->connection_ = std::move(db);
    co_return self->connection_;
}

async::Future<AccountRepository::Located> AccountRepository::locate() {
    Located where;
    if (env_.resolveProfile) where.profile = co_await env_.resolveProfile();
    where.names = env_.names(where.profile);
    where.directory = env_.documentsDirectory();
    // An empty path would put the file in the working directory.
    if (where.directory.empty()) throw std::runtime_error("no documents directory");
    // Has to come before the caller builds a path from these names and opens it.
    bringStoreHome(env_, where.directory, where.names, &ProfileStoreNames::accountDb);
    co_return where;
}

// Opens or creates the file at the current schema version. The lambda only borrows key, so the
// callbacks must not outlive this call.
std::unique_ptr<Database> AccountRepository::openFile(const std::string& path,
                                                      const crypto::SecureBytes& key) {
    sqlite::SchemaCallbacks callbacks;
    callbacks.configure = [&](Database& db) {
        // An encrypted file is unreadable until its key is set, so this belongs in configure, not
        // in create or upgrade.
        applyEncryptionPragmas(db, std::span<const uint8_t>(key.data(), key.size()));
        // A background location wake writes the same file: the second
        // writer waits for the lock instead of failing at once.
        sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
    };
    callbacks.create = [](Database& db, int) { createSchema(db); };
    callbacks.upgrade = [](Database& db, int old, int) { upgradeSchema(db, old); };
    return std::make_unique<Database>(sqlite::openWithSchema(path, kSchemaVersion, callbacks));
}

async::Future<std::unique_ptr<Database>> AccountRepository::open(
    std::shared_ptr<AccountRepository> self) {
    Located where = co_await self->locate();
    if (where.profile && self->env_.adoptLegacyStore) {
        // Awaited before the key is requested, because adoption is handed the same key name and
        // getOrCreate makes a new key when it finds none.
        co_await self->env_.adoptLegacyStore(where.directory.string(), self->keyStore_,
                                             self->env_.names(std::nullopt).accountDb,
                                             where.names.accountDb, where.names.dbKey);
    }
    auto key = co_await self->keyStore_->getOrCreate(where.names.dbKey);
    if (where.profile && self->env_.retireLegacyDbKey) {
        auto retire = self->env_.retireLegacyDbKey;
        auto dir = where.directory.string();
        auto keys = self->keyStore_;
        // The lambda captures nothing and takes its values as parameters: those are copied into
        // the coroutine frame, while captures would die with the temporary lambda at the first
        // suspension. The open does not wait for this work, and its errors are dropped.
        async::detach(
            [](decltype(retire) retire, std::string dir,
               std::shared_ptr<crypto::SecureKeyStore> keys) -> async::Future<void> {
                try {
                    co_await retire(dir, keys);
                } catch (...) {
                }
            }(retire, dir, keys),
            "retire legacy database key");
    }
    const std::string path = (where.directory / where.names.accountDb).string();
    try {
        co_return self->openFile(path, key);
    } catch (const std::exception& e) {
        // Only a file that is damaged or does not decrypt with this key is replaced. Other errors,
        // such as a lock or a full disk, say nothing about its content, so they go on to openOnce
        // and the file stays.
        if (!isNotADatabaseError(e) && !isCorruptError(e)) throw;
    }
    // The cached profile and consents are fetched or asked again; the old
    // file stays aside rather than being deleted.
    self->setAsideFile_ = setAsideDatabaseFiles(path);
    self->cacheWasReset_ = true;
    // The path is free now, so this creates an empty store with the same key. A second failure is
    // not retried and makes the repository unavailable.
    co_return self->openFile(path, key);
}

// Not final: with connection_ empty, the next operation opens the file again.
async::Future<void> AccountRepository::close() {
    // Operations already under way keep their share; the connection closes
    // when the last of them ends.
    connection_.reset();
    co_return;
}

async::Future<void> AccountRepository::destroyStore() {
    auto self = shared_from_this();
    if (openInFlight_) {
        try {
            // Waits for a running open, which would otherwise set connection_ again after the
            // files are deleted. Its outcome does not matter.
            co_await *openInFlight_;
        } catch (...) {
        }
    }
    connection_.reset();
    // Lets the next operation try a fresh store even if the old one could not be opened.
    unavailable_ = false;
    try {
        Located where = co_await locate();
        deleteDatabaseFiles((where.directory / where.names.accountDb).string());
        // Once the message database of the profile is gone too, nothing
        // reads with the shared key any more.
        std::error_code ec;
        // exists() also returns false when the check itself fails. Without the test of ec, such an
        // error would remove the key while the message database may still need it.
        if (!fs::exists(where.directory / where.names.messagesDb, ec) && !ec)
            co_await env_.keyring->remove(where.names.dbKey);
    } catch (...) {
    }
}

// ---- Profile ----------------------------------------------------------------

async::Future<void> AccountRepository::saveProfile(AccountProfile profile) {
    // A coroutine does not own the object it was called on; this share keeps the repository alive
    // across the co_await. The other operations do the same.
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // Nothing is awaited between here and commit. A co_await in between could let another
    // operation run its statements on the shared connection inside this transaction.
    Transaction tx(*db);
    // Clears the rows of whatever user was stored, so the table holds one profile at a time.
    db->exec("DELETE FROM account_profile");
    db->exec("DELETE FROM account_velmarin");
    db->prepare(
          "INSERT INTO account_profile (user_id, email, display_name, avatar_id, fetched_at) "
          "VALUES (?, ?, ?, ?, ?)")
        .bind(1, profile.userId)
        .bind(2, profile.email)
        .bind(3, profile.displayName)
        .bind(4, profile.avatarId)
        .bind(5, epochMillis(profile.fetchedAt))
        .run();
    auto insert = db->prepare(
        "INSERT INTO account_velmarin (user_id, velmarin, operator_base_url, enrolled_at) VALUES "
        "(?, ?, ?, ?)");
    for (const OwnedVelmarin& v : profile.velmarins) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. A
        // velmarin listed twice breaks the primary key and fails the save.
        insert.reset();
        insert.bind(1, profile.userId)
            .bind(2, v.velmarin)
            .bind(3, v.operatorBaseUrl)
            .bind(4, epochMillis(v.enrolledAt))
            .run();
    }
    tx.commit();
}

async::Future<std::optional<AccountProfile>> AccountRepository::loadProfile() {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return std::nullopt;
    // Bind positions count from 1 but columns from 0, in the order of the SELECT list; keep both
    // in step when adding a column.
    auto s = db->prepare(
        "SELECT user_id, email, display_name, avatar_id, fetched_at FROM account_profile LIMIT 1");
    if (!s.step()) co_return std::nullopt;
    AccountProfile p;
    p.userId = s.columnText(0);
    p.email = s.columnText(1);
    p.displayName = s.columnOptionalText(2);
    p.avatarId = s.columnOptionalText(3);
    p.fetchedAt = fromEpochMillis(s.columnInt64(4));
    // No ORDER BY, so the velmarins may come back in another order than they were saved.
    auto v = db->prepare(
        "SELECT velmarin, operator_base_url, enrolled_at FROM account_velmarin WHERE user_id = ?");
    v.bind(1, p.userId);
    while (v.step()) {
        OwnedVelmarin owned;
        owned.velmarin = v.columnText(0);
        owned.operatorBaseUrl = v.columnOptionalText(1);
        owned.enrolledAt = fromEpochMillis(v.columnInt64(2));
        p.velmarins.push_back(std::move(owned));
    }
    co_return p;
}

async::Future<void> AccountRepository::clearProfile() {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    Transaction tx(*db);
    // Notification preferences and conversation mutes are not in the list and survive. A table
    // name cannot be a bound parameter, so the SQL is joined from these fixed names.
    for (const char* table :
         {"account_profile", "account_velmarin", "location_consents", "sharing_consents",
          "live_shares", "location_outbox", "location_sent", "location_zones", "location_state"})
        db->exec(std::string("DELETE FROM ") + table);
    tx.commit();
}

// ---- Preferences, mutes and consents ------------------------------------------

async::Future<void> AccountRepository::saveNotificationPrefsRow(bool enabled, bool hideOnLockScreen,
                                                                std::string preview) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // The binding order is the reverse of the parameter order, and two parameters are bools, so a
    // swap would compile unnoticed.
    db->prepare(
          "INSERT OR REPLACE INTO notification_prefs (id, preview, hide_on_lock_screen, enabled) "
          "VALUES (1, ?, ?, ?)")
        .bind(1, preview)
        .bind(2, hideOnLockScreen ? 1 : 0)
        .bind(3, enabled ? 1 : 0)
        .run();
}

// Empty both when nothing was saved and when the store is unavailable.
async::Future<std::optional<ColumnMap>> AccountRepository::notificationPrefsRow() {
    auto all = co_await rows("SELECT * FROM notification_prefs LIMIT 1");
    if (all.empty()) co_return std::nullopt;
    co_return std::move(all.front());
}

async::Future<void> AccountRepository::setConversationMute(std::string conversationId,
                                                           std::optional<DateTime> until) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // No end time means unmute, which deletes the row. An end time is stored as ISO text in UTC,
    // unlike the millisecond integers of the other tables.
    if (until) {
        db->prepare(
              "INSERT OR REPLACE INTO conversation_mutes (conversation_id, muted_until) VALUES "
              "(?, ?)")
            .bind(1, conversationId)
            .bind(2, until->toUtc().toIso8601())
            .run();
    } else {
        db->prepare("DELETE FROM conversation_mutes WHERE conversation_id = ?")
            .bind(1, conversationId)
            .run();
    }
}

async::Future<std::map<std::string, DateTime>> AccountRepository::conversationMutes() {
    auto self = shared_from_this();
    auto db = co_await database();
    std::map<std::string, DateTime> out;
    if (!db) co_return out;
    auto s = db->prepare("SELECT conversation_id, muted_until FROM conversation_mutes");
    // Mutes that have run out are returned as well, so the caller compares the times. One
    // unreadable time makes the whole call throw.
    while (s.step())
        out.emplace(s.columnText(0), DateTime::parseOrThrow(s.columnText(1), "muted_until"));
    co_return out;
}

async::Future<void> AccountRepository::saveLocationConsent(int64_t copyVersion, DateTime decidedAt,
                                                           bool granted, std::string subject) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // A new decision replaces the subject's previous one, so no history is kept. A refusal is a
    // row with granted 0, which differs from no row at all.
    db->prepare(
          "INSERT OR REPLACE INTO location_consents (subject, granted, copy_version, decided_at) "
          "VALUES (?, ?, ?, ?)")
        .bind(1, subject)
        .bind(2, granted ? 1 : 0)
        .bind(3, copyVersion)
        .bind(4, epochMillis(decidedAt))
        .run();
}

async::Future<std::vector<ColumnMap>> AccountRepository::locationConsentRows() {
    return rows("SELECT * FROM location_consents");
}

async::Future<void> AccountRepository::saveSharingConsent(int64_t copyVersion, DateTime decidedAt,
                                                          bool granted, std::string tier) {
    auto self = shared_from_this();
    auto db = co_await database();
    if (!db) co_return;
    // Works like the location consents, but with one row per tier.
    db->prepare(
          "INSERT OR REPLACE INTO sharing_consents (tier, granted, copy_version, decided_at) "
          "VALUES (?, ?, ?, ?)")
        .bind(1, tier)
        .bind(2, granted ? 1 : 0)
        .bind(3, copyVersion)
        .bind(4, epochMillis(decidedAt))
        .run();
}

async::Future<std::vector<ColumnMap>> AccountRepository::sharingConsentRows() {
    return rows("SELECT * FROM sharing_consents");
}

// Takes the SQL by value because it is used only after a possible suspension, when a caller's
// temporary would be gone. It is run without bindings, so it suits fixed statements only.
async::Future<std::vector<ColumnMap>> AccountRepository::rows(std::string sql) {
    auto self = shared_from_this();
    // This share keeps the connection open until the rows are read, even if close() runs
    // meanwhile.
    auto db = co_await database();
    std::vector<ColumnMap> out;
    if (!db) co_return out;
    auto s = db->prepare(sql);
    while (s.step())
        out.push_back(columnMapOf(s));
    co_return out;
}

}  // namespace velmarin::data
