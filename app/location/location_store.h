// The durable state of the owner-location engine in the profile's account
// database: the outbox, the sent log, the zones and a small key-value table.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/api/location_event.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::location {

// A circle around a point, with the last known side of its border. Equality covers `inside` as
// well, so two copies of one zone differ once a transition has been recorded in one of them.
struct LocationZone {
    std::string id;
    std::string label;
    double lat = 0;
    double lon = 0;
    double radiusM = 0;
    // Empty while it is not known whether the device is in the zone; stored as NULL.
    std::optional<bool> inside;

    // "z_" and 32 lowercase hex digits of a random UUID version 4.
    static std::string newId();
    friend bool operator==(const LocationZone&, const LocationZone&) = default;
};

// One line of the sent log. `status` is 'queued', 'sent' or 'dropped', as written by the store.
struct SentRecord {
    std::string id;
    std::string summary;
    DateTime at = DateTime::fromUnixMicros(0);
    std::string status;
    friend bool operator==(const SentRecord&, const SentRecord&) = default;
};

// Thrown by enqueue, putZone, setInside and deleteZone; the other operations let SqliteError
// through. A failed putZone with code 13 reads "LocationStoreException(putZone, 13)", and a
// missing code reads "null".
class LocationStoreException : public std::runtime_error {
public:
    // The base class is initialised first, so the message is built before `operation` is moved
    // into the member.
    LocationStoreException(std::string operation, std::optional<int> code)
        : std::runtime_error("LocationStoreException(" + operation + ", " +
                             (code ? std::to_string(*code) : std::string("null")) + ")"),
          operation_(std::move(operation)),
          code_(code) {}
    const std::string& operation() const { return operation_; }
    std::optional<int> code() const { return code_; }

private:
    std::string operation_;
    std::optional<int> code_;
};

class LocationStore {
public:
    using DatabaseFn = std::function<async::Future<std::shared_ptr<sqlite::Database>>()>;

    // Rows the outbox may hold once enqueue has finished; the oldest give way.
    static constexpr int kOutboxCap = 200;
    // Largest number of events one call of due returns.
    static constexpr int kBatch = 50;

    explicit LocationStore(DatabaseFn database,
                           std::shared_ptr<async::Clock> clock = async::Clock::system());

    async::Future<void> enqueue(LocationEvent event,
                                std::optional<async::WallTime> now = std::nullopt);
    // Not a pure read: it also drops expired and unreadable rows.
    async::Future<std::vector<LocationEvent>> due(async::WallTime now);
    async::Future<void> delivered(std::vector<std::string> ids);
    async::Future<void> failed(std::vector<std::string> ids, async::WallTime now);
    async::Future<int> purgeOutbox();
    async::Future<std::vector<SentRecord>> sentLog();
    async::Future<void> clearSentLog();

    // Returns nullopt only when there is no database.
    async::Future<std::optional<std::vector<LocationZone>>> zonesIfReadable();
    async::Future<std::vector<LocationZone>> zones();
    async::Future<void> putZone(LocationZone zone);
    async::Future<void> setInside(std::string id, bool inside);
    async::Future<void> deleteZone(std::string id);

    async::Future<std::optional<std::string>> readState(std::string key);
    async::Future<void> writeState(std::string key, std::string value);
    async::Future<void> deleteState(std::string key);

    // "trk_" and 32 lowercase hex digits of a random UUID version 4.
    static std::string newTrackId();
    // The wait after the `attempts`-th failure: 30 s doubling, at most 3600 s.
    static int64_t backoffSeconds(int64_t attempts);

    async::Clock& clock() const { return *clock_; }

private:
    // Called for every operation and not cached here, so its answer may change between calls; a
    // null pointer means no database at the moment.
    DatabaseFn database_;
    std::shared_ptr<async::Clock> clock_;
};

}  // namespace velmarin::location
