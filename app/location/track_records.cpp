/*
 * Writes the running track and its counts as JSON text and reads them back. Times are stored in
 * whole milliseconds, so finer parts are lost. Text that cannot be used gives no track, but gives
 * zero counts.
 */
#include "app/location/track_records.h"

#include <cstdlib>

#include "toolkit/json/value.h"

namespace velmarin::location {
namespace {

// Rounds down on both sides of 1970. For -1500 µs it computes -((1500 + 999) / 1000) = -2, where
// plain division would give -1.
int64_t millisOf(const DateTime& t) {
    const int64_t us = t.unixMicros();
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

DateTime fromMillis(int64_t ms) {
    return DateTime::fromUnixMicros(ms * 1000);
}

}  // namespace

std::string RunningTrack::encode() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["id"] = id;
    v["started_at"] = millisOf(startedAt);
    v["ends_at"] = millisOf(endsAt);
    v["precise"] = precise;
    return jsonkit::write(v);
}

std::optional<RunningTrack> RunningTrack::decode(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto json = jsonkit::parse(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto id = jsonkit::tolerantString(*json, "id");
    const jsonkit::Value* started = jsonkit::find(*json, "started_at");
    const jsonkit::Value* ends = jsonkit::find(*json, "ends_at");
    if (!id || !started || !ends || !jsonkit::asInt(*started) || !jsonkit::asInt(*ends))
        return std::nullopt;
    const int64_t s = *jsonkit::asInt(*started);
    const int64_t e = *jsonkit::asInt(*ends);
    constexpr int64_t kRange = 8'640'000'000'000'000;  // the range of times, in ms
    // This has to come before fromMillis, which multiplies by 1000: the limit gives 8.64e18 µs,
    // still below the int64 maximum of about 9.22e18.
    if (std::llabs(s) > kRange || std::llabs(e) > kRange) return std::nullopt;
    const jsonkit::Value* precise = jsonkit::find(*json, "precise");
    // A missing or non-boolean flag reads as approximate instead of rejecting the track.
    return RunningTrack{*id, fromMillis(s), fromMillis(e),
                        precise && precise->is_boolean() && precise->get<bool>()};
}

std::string TrackCounts::encode() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["queued"] = queued;
    v["same_cell"] = sameCell;
    return jsonkit::write(v);
}

TrackCounts TrackCounts::decode(const std::optional<std::string>& text) {
    if (!text) return {};
    auto json = jsonkit::parse(*text);
    if (!json || !json->is_object()) return {};
    TrackCounts c;
    const std::pair<const char*, int64_t*> fields[] = {{"queued", &c.queued},
                                                       {"same_cell", &c.sameCell}};
    // A missing key leaves its count at 0, but a bad value discards both: queued 5 beside a
    // same_cell of "x" gives 0 and 0.
    for (auto [key, field] : fields) {
        const jsonkit::Value* v = jsonkit::find(*json, key);
        if (!v) continue;
        if (!v->is_number()) return {};
        auto n = jsonkit::asInt(*v);
        if (!n) n = jsonkit::truncateToInt(v->get<double>());
        if (!n) return {};
        *field = *n;
    }
    return c;
}

}  // namespace velmarin::location
