// The shares other senders run in one conversation, as the controller
// learns of them: immutable, every change makes a new value.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/place_blocks.h"
#include "toolkit/json/date_time.h"

namespace velmarin::sharing {

enum class LiveDraw { hidden, live, stale };

struct ReceivedShare {
    std::string shareId;
    std::string sender;
    jsonkit::DateTime endsAt = jsonkit::DateTime::fromUnixMicros(0);
    models::PlacePrecision precision = models::PlacePrecision::precise;
    std::optional<models::LiveShareBlock> latest;
    std::chrono::microseconds skew{0};
    bool stopped = false;

    LiveDraw drawAt(jsonkit::DateTime now) const;
};

class ReceivedShares {
public:
    // Skew up to and including this counts as zero.
    static constexpr std::chrono::seconds kSkewKept{120};

    // A block without a sender files under the empty sender, so it never
    // passes as anybody's.
    ReceivedShares apply(const models::LiveShareBlock& block, const std::string& sender,
                         jsonkit::DateTime receivedAt) const;
    ReceivedShares prune(jsonkit::DateTime now) const;

    const ReceivedShare* find(const std::string& shareId) const;
    const std::vector<ReceivedShare>& shares() const { return shares_; }
    bool empty() const { return shares_.empty(); }

private:
    std::vector<ReceivedShare> shares_;  // insertion order
};

}  // namespace velmarin::sharing
