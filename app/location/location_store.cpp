/*
 * Persists the location engine's outgoing events, their delivery history, the zones and small
 * state values through SQLite. An event enters by enqueue, which writes an outbox row and a
 * 'queued' history row under the same id; due hands out a batch, and the caller then reports the
 * outcome through delivered or failed. Rows that expire, exceed the cap or cannot be read leave
 * the outbox through dropRow, which keeps their history as 'dropped'. Each operation asks for the
 * database anew and, when none is given, does nothing or returns an empty result. Times are stored
 * as Unix milliseconds.
 */
#include "app/location/location_store.h"

#include <algorithm>

#include "app/storage/device_id_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

using sqlite::Database;
using sqlite::SqliteError;
using sqlite::Transaction;

const log::Logger kLog("velmarin.location.store");

int64_t millisOf(async::WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Rounds down before the epoch too, where plain integer division would round towards zero: 1999 µs
// gives 1 ms, -1 µs gives -1 ms and -1000 µs gives -1 ms.
int64_t millisOf(const DateTime& t) {
    const int64_t us = t.unixMicros();
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

std::string hexWithoutDashes(std::string uuid) {
    uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
    return uuid;
}

// A database error inside becomes LocationStoreException named after the
// operation; other errors pass unchanged.
template <class F>
void guarded(const char* operation, F&& body) {
    try {
        body();
    } catch (const SqliteError& e) {
        throw LocationStoreException(operation, e.code());
    }
}

// The history row is updated rather than deleted, so the sent log can still show an event that
// never went out. There is no transaction in here; enqueue calls it inside its own.
void dropRow(Database& db, const std::string& id) {
    db.prepare("DELETE FROM location_outbox WHERE id = ?").bind(1, id).run();
    db.prepare("UPDATE location_sent SET status = 'dropped' WHERE id = ?").bind(1, id).run();
}

// Takes the statement by value and reads it to the end, so callers hold a plain list and no open
// cursor when they start deleting from the same table.
std::vector<std::string> ids(Database& db, sqlite::Statement s) {
    (void)db;
    std::vector<std::string> out;
    while (s.step())
        out.push_back(s.columnText(0));
    return out;
}

std::vector<LocationZone> readZones(Database& db) {
    std::vector<LocationZone> out;
    auto s = db.prepare(
        "SELECT id, label, lat, lon, radius_m, inside FROM location_zones ORDER BY created_at ASC");
    while (s.step()) {
        LocationZone z;
        z.id = s.columnText(0);
        z.label = s.columnText(1);
        z.lat = s.columnDouble(2);
        z.lon = s.columnDouble(3);
        z.radiusM = s.columnDouble(4);
        // A NULL column leaves `inside` empty, which keeps "not known yet" apart from "outside".
        if (!s.isNull(5)) z.inside = s.columnInt64(5) != 0;
        out.push_back(std::move(z));
    }
    return out;
}

}  // namespace

std::string LocationZone::newId() {
    return "z_" + hexWithoutDashes(crypto::randomUuidV4());
}

std::string LocationStore::newTrackId() {
    return "trk_" + hexWithoutDashes(crypto::randomUuidV4());
}

// `attempts` is the count before the current failure, as failed passes it: 0 gives 30 s, 1 gives
// 60 s, 6 gives 1920 s, and 7 would give 3840 s, so it is held at 3600 s.
int64_t LocationStore::backoffSeconds(int64_t attempts) {
    // 30 * 2^attempts passes 3600 from the eighth failure on; no shift beyond.
    if (attempts < 0) attempts = 0;
    if (attempts >= 7) return 3600;
    return std::min<int64_t>(30LL << attempts, 3600);
}

LocationStore::LocationStore(DatabaseFn database, std::shared_ptr<async::Clock> clock)
    : database_(std::move(database)), clock_(std::move(clock)) {}

async::Future<void> LocationStore::enqueue(LocationEvent event,
                                           std::optional<async::WallTime> now) {
    // The clock is read before waiting for the database, so a slow open does not make the event
    // look younger than it is.
    const int64_t at = millisOf(now.value_or(clock_->now()));
    auto db = co_await database_();
    if (!db) co_return;
    // The body holds no co_await, so the transaction is never left open across a suspension.
    guarded("enqueue", [&] {
        Transaction tx(*db);
        // A repeated id keeps the row already queued, with its body, attempt count and next_at.
        // Both times start at `at`, so a new event is due immediately.
        db->prepare(
              "INSERT OR IGNORE INTO location_outbox (id, body, kind, created_at, attempts, "
              "next_at) VALUES (?, ?, ?, ?, 0, ?)")
            .bind(1, event.id)
            .bind(2, jsonkit::write(event.toJson()))
            .bind(3, wireName(event.kind))
            .bind(4, at)
            .bind(5, at)
            .run();
        // The history takes the time of the event itself, while created_at in the outbox is the
        // time of queueing. Expiry in due therefore counts from queueing, and the sent log is
        // sorted by when things happened.
        db->prepare(
              "INSERT OR REPLACE INTO location_sent (id, kind, summary, at, status) VALUES (?, ?, "
              "?, ?, 'queued')")
            .bind(1, event.id)
            .bind(2, wireName(event.kind))
            .bind(3, event.summary())
            .bind(4, millisOf(event.at))
            .run();
        // In SQLite LIMIT -1 means no limit, so this selects what lies beyond the newest
        // kOutboxCap rows: with 201 rows queued, the oldest one is dropped. The id settles the
        // order of rows created in the same millisecond.
        auto over = ids(*db, std::move(db->prepare("SELECT id FROM location_outbox ORDER BY "
                                                   "created_at DESC, id DESC LIMIT -1 OFFSET ?")
                                           .bind(1, kOutboxCap)));
        for (const auto& id : over)
            dropRow(*db, id);
        tx.commit();
    });
}

// Does not mark the rows it returns. Until delivered or failed is called for them, a second call
// hands out the same events again.
async::Future<std::vector<LocationEvent>> LocationStore::due(async::WallTime now) {
    auto db = co_await database_();
    std::vector<LocationEvent> out;
    if (!db) co_return out;
    const int64_t t = millisOf(now);
    // A fix expires after one day (86,400,000 ms) and other kinds after seven (604,800,000 ms).
    // The comparison is strict, so a fix exactly one day old is still sent.
    auto stale = ids(*db, std::move(db->prepare("SELECT id FROM location_outbox WHERE (kind = "
                                                "'fix' AND created_at < ?) OR created_at < ?")
                                        .bind(1, t - int64_t{86'400'000})
                                        .bind(2, t - int64_t{604'800'000})));
    for (const auto& id : stale)
        dropRow(*db, id);
    // A body that does not read back would fail every later batch: it is
    // dropped alone.
    while (true) {
        // Read again after each clean-up, because unreadable rows take up places in the batch: if
        // 3 of 50 are dropped, the next pass can fill those places. Every repeat has removed at
        // least one row, so the loop ends.
        auto s = db->prepare(
            "SELECT id, body FROM location_outbox WHERE next_at <= ? ORDER BY created_at ASC, id "
            "ASC LIMIT ?");
        s.bind(1, t).bind(2, kBatch);
        std::vector<std::string> unreadable;
        // The next pass selects the readable rows of the previous one again; without clearing they
        // would be returned twice.
        out.clear();
        while (s.step()) {
            const std::string id = s.columnText(0);
            try {
                auto json = jsonkit::parse(s.columnText(1));
                if (!json) throw jsonkit::FormatError("not JSON");
                out.push_back(LocationEvent::fromJson(*json));
            } catch (const std::exception& e) {
                kLog.warning("outbox: dropped an unreadable event " + id + ": " + e.what());
                unreadable.push_back(id);
            }
        }
        // Lets go of the finished query before rows of the same table are deleted.
        s = {};
        if (unreadable.empty()) break;
        for (const auto& id : unreadable)
            dropRow(*db, id);
    }
    co_return out;
}

async::Future<void> LocationStore::delivered(std::vector<std::string> list) {
    auto db = co_await database_();
    if (!db) co_return;
    for (const auto& id : list) {
        db->prepare("DELETE FROM location_outbox WHERE id = ?").bind(1, id).run();
        db->prepare("UPDATE location_sent SET status = 'sent' WHERE id = ?").bind(1, id).run();
    }
}

// Raises the attempt count and moves next_at: a row with 2 attempts becomes 3 and is due again
// 120,000 ms after `now`.
async::Future<void> LocationStore::failed(std::vector<std::string> list, async::WallTime now) {
    auto db = co_await database_();
    if (!db) co_return;
    const int64_t t = millisOf(now);
    for (const auto& id : list) {
        auto s = db->prepare("SELECT attempts FROM location_outbox WHERE id = ?");
        s.bind(1, id);
        // The row may have been purged or dropped while the request was under way; it is skipped,
        // not created again.
        if (!s.step()) continue;
        const int64_t attempts = s.columnInt64(0);
        s = {};
        db->prepare("UPDATE location_outbox SET attempts = ?, next_at = ? WHERE id = ?")
            .bind(1, attempts + 1)
            .bind(2, t + backoffSeconds(attempts) * 1000)
            .bind(3, id)
            .run();
    }
}

async::Future<int> LocationStore::purgeOutbox() {
    auto db = co_await database_();
    if (!db) co_return 0;
    db->exec("UPDATE location_sent SET status = 'dropped' WHERE status = 'queued'");
    // Must stay the last statement: changes() reports the latest one, and the result is meant to
    // be the number of outbox rows removed, not of history rows updated.
    db->exec("DELETE FROM location_outbox");
    co_return db->changes();
}

// Reading also prunes: entries whose event time is more than seven days back are deleted first.
// Times come back in whole milliseconds, since that is how they were stored.
async::Future<std::vector<SentRecord>> LocationStore::sentLog() {
    const int64_t t = millisOf(clock_->now());
    auto db = co_await database_();
    std::vector<SentRecord> out;
    if (!db) co_return out;
    db->prepare("DELETE FROM location_sent WHERE at < ?").bind(1, t - int64_t{604'800'000}).run();
    auto s = db->prepare("SELECT id, summary, at, status FROM location_sent ORDER BY at DESC");
    while (s.step())
        out.push_back({s.columnText(0), s.columnText(1),
                       DateTime::fromUnixMicros(s.columnInt64(2) * 1000), s.columnText(3)});
    co_return out;
}

// Leaves the outbox alone. Events still queued are sent as before, but their later status updates
// find no history row to change.
async::Future<void> LocationStore::clearSentLog() {
    auto db = co_await database_();
    if (db) db->exec("DELETE FROM location_sent");
}

// Tells "no database" (nullopt) from "no zones" (an empty list). A caller that would act on an
// empty list needs this one, as zones() gives an empty list for both.
async::Future<std::optional<std::vector<LocationZone>>> LocationStore::zonesIfReadable() {
    auto db = co_await database_();
    if (!db) co_return std::nullopt;
    co_return readZones(*db);
}

async::Future<std::vector<LocationZone>> LocationStore::zones() {
    auto db = co_await database_();
    if (!db) co_return std::vector<LocationZone>{};
    co_return readZones(*db);
}

// Replaces the whole row, so saving an existing zone also overwrites its `inside` state and sets
// created_at to now, which moves it to the end of the list.
async::Future<void> LocationStore::putZone(LocationZone zone) {
    const int64_t now = millisOf(clock_->now());
    auto db = co_await database_();
    if (!db) co_return;
    guarded("putZone", [&] {
        auto s = db->prepare(
            "INSERT OR REPLACE INTO location_zones (id, label, lat, lon, radius_m, inside, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
        s.bind(1, zone.id).bind(2, zone.label).bind(3, zone.lat).bind(4, zone.lon);
        s.bind(5, zone.radiusM);
        if (zone.inside)
            s.bind(6, *zone.inside ? 1 : 0);
        else
            s.bind(6, nullptr);
        s.bind(7, now).run();
    });
}

// Only updates, so a late transition for a deleted zone does not bring it back, and the zone keeps
// its place in the list.
async::Future<void> LocationStore::setInside(std::string id, bool inside) {
    auto db = co_await database_();
    if (!db) co_return;
    guarded("setInside", [&] {
        db->prepare("UPDATE location_zones SET inside = ? WHERE id = ?")
            .bind(1, inside ? 1 : 0)
            .bind(2, id)
            .run();
    });
}

async::Future<void> LocationStore::deleteZone(std::string id) {
    auto db = co_await database_();
    if (!db) co_return;
    guarded("deleteZone",
            [&] { db->prepare("DELETE FROM location_zones WHERE id = ?").bind(1, id).run(); });
}

// An absent key and an absent database both read as nullopt; an empty stored value comes back as
// an empty string.
async::Future<std::optional<std::string>> LocationStore::readState(std::string key) {
    auto db = co_await database_();
    if (!db) co_return std::nullopt;
    auto s = db->prepare("SELECT value FROM location_state WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) co_return std::nullopt;
    co_return s.columnText(0);
}

async::Future<void> LocationStore::writeState(std::string key, std::string value) {
    auto db = co_await database_();
    if (!db) co_return;
    db->prepare("INSERT OR REPLACE INTO location_state (key, value) VALUES (?, ?)")
        .bind(1, key)
        .bind(2, value)
        .run();
}

async::Future<void> LocationStore::deleteState(std::string key) {
    auto db = co_await database_();
    if (db) db->prepare("DELETE FROM location_state WHERE key = ?").bind(1, key).run();
}

}  // namespace velmarin::location
