/*
 * Keeps one small JSON record per key with the times of the last commit and the last activity, and
 * decides from such times whether a renewal is due. Both record calls share one read-modify-write
 * step that replaces a single time and carries the other over. The decision itself touches no
 * storage: the caller reads the times and passes them in.
 */
#include "app/services/mls/pcs_cadence.h"

#include "toolkit/json/value.h"

namespace velmarin::crypto {

namespace {

using jsonkit::DateTime;
using Store = std::shared_ptr<data::KeyValueStore>;

constexpr int64_t kDayMicros = 86400LL * 1000000;

async::Future<PcsTimes> readTimes(Store store, std::string key) {
    auto text = co_await store->read(std::move(key));
    if (!text) co_return PcsTimes{};
    co_return decodePcsTimes(*text);
}

async::Future<void> writeTimes(Store store, std::string key, PcsTimes times) {
    jsonkit::Value v = jsonkit::Value::object();
    // A time that is not known leaves its key out, and UTC makes the text independent of the
    // caller's zone.
    if (times.lastCommit) v["c"] = times.lastCommit->toUtc().toIso8601();
    if (times.lastActivity) v["a"] = times.lastActivity->toUtc().toIso8601();
    co_await store->write(std::move(key), jsonkit::write(v));
}

async::Future<void> update(Store store, std::string key, std::optional<DateTime> activity,
                           std::optional<DateTime> commit) {
    PcsTimes times = co_await readTimes(store, key);
    if (activity) times.lastActivity = activity;
    if (commit) times.lastCommit = commit;
    co_await writeTimes(store, key, times);
}

}  // namespace

async::Future<PcsTimes> PcsCadenceStore::read(std::string v, std::string scope) {
    return readTimes(store_, keyFor(v, scope));
}

async::Future<void> PcsCadenceStore::recordActivity(std::string v, std::string scope,
                                                    DateTime time) {
    return update(store_, keyFor(v, scope), time, std::nullopt);
}

async::Future<void> PcsCadenceStore::recordCommit(std::string v, std::string scope, DateTime time) {
    return update(store_, keyFor(v, scope), std::nullopt, time);
}

bool PcsCadence::isDue(bool reminted, std::optional<DateTime> lastActivity,
                       std::optional<DateTime> lastCommit, bool flagged, DateTime now,
                       startup::AppVisibility visibility) const {
    if (visibility != startup::AppVisibility::foreground) return false;
    if (!lastCommit) return true;
    const int64_t elapsed = now.unixMicros() - lastCommit->unixMicros();
    if (elapsed >= 7 * kDayMicros) return true;
    // Two days give 172,800,000,000 µs, past the 86,400,000,000 of one day, so the flags and
    // traffic decide. A commit time ahead of now gives a negative age and ends here.
    if (elapsed < kDayMicros) return false;
    if (flagged || reminted) return true;
    return lastActivity && lastCommit->unixMicros() < lastActivity->unixMicros();
}

}  // namespace velmarin::crypto
