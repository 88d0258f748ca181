// The running track and its counts as the location store keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/data/api/location_event.h"

namespace velmarin::location {

// Times may carry microseconds while encode keeps milliseconds, so compare a decoded track with
// its original only when the times are whole milliseconds.
struct RunningTrack {
    std::string id;
    DateTime startedAt = DateTime::fromUnixMicros(0);
    DateTime endsAt = DateTime::fromUnixMicros(0);
    bool precise = false;

    std::string encode() const;
    static std::optional<RunningTrack> decode(const std::optional<std::string>& text);
    FixPrecision precision() const {
        return precise ? FixPrecision::precise : FixPrecision::approximate;
    }
    friend bool operator==(const RunningTrack&, const RunningTrack&) = default;
};

// Both counts start at 0, which is also what decode returns for missing or unusable text.
struct TrackCounts {
    int64_t queued = 0;
    int64_t sameCell = 0;

    // Returns the sums as a new value; the caller has to keep the result.
    TrackCounts add(int64_t q, int64_t s) const { return {queued + q, sameCell + s}; }
    std::string encode() const;
    static TrackCounts decode(const std::optional<std::string>& text);
};

}  // namespace velmarin::location
