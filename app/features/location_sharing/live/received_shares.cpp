/*
 * Folds start, update and stop blocks into a list of shares and tells how each share is to be
 * drawn at a given time. A start adds an entry and fixes its sender, and later blocks count only
 * when they come from that sender. Updates store the newest block and the clock offset that drawAt
 * needs, a stop just marks the entry, and prune takes out what has stopped or run past its end. A
 * block that doesn't qualify gives back an unchanged copy.
 */
#include "app/features/location_sharing/live/received_shares.h"

#include <algorithm>

namespace velmarin::sharing {

// `staleAt` is in the sender's clock, so the skew moves it to the receiver's. A block sent at 1000
// s and received at 1300 s has a skew of 300 s, and a stale time of 1045 s becomes 1345 s. That
// moment itself already draws as stale.
LiveDraw ReceivedShare::drawAt(jsonkit::DateTime now) const {
    if (stopped || !(now < endsAt) || !latest || !latest->staleAt()) return LiveDraw::hidden;
    const int64_t staleAt = latest->staleAt()->unixMicros() + skew.count();
    return now.unixMicros() < staleAt ? LiveDraw::live : LiveDraw::stale;
}

// The pointer leads into `shares_`, so it is good only while this value lives.
const ReceivedShare* ReceivedShares::find(const std::string& shareId) const {
    auto it = std::find_if(shares_.begin(), shares_.end(),
                           [&](const ReceivedShare& s) { return s.shareId == shareId; });
    return it == shares_.end() ? nullptr : &*it;
}

ReceivedShares ReceivedShares::apply(const models::LiveShareBlock& block, const std::string& sender,
                                     jsonkit::DateTime receivedAt) const {
    const ReceivedShare* known = find(block.shareId());
    switch (block.phase()) {
        case models::LivePhase::start: {
            // A repeated start changes nothing, so it can't move the end or hand a known share to
            // another sender.
            if (known || !block.endsAt() || !block.precision()) return *this;
            ReceivedShares next = *this;
            ReceivedShare share;
            share.shareId = block.shareId();
            share.sender = sender;
            share.endsAt = *block.endsAt();
            share.precision = *block.precision();
            next.shares_.push_back(std::move(share));
            return next;
        }
        case models::LivePhase::update: {
            if (!known || known->stopped || known->sender != sender || !block.seq() ||
                !block.sentAt())
                return *this;
            // The sequence must rise strictly: after 7, another 7 or a late 6 is ignored.
            if (known->latest && !(*block.seq() > known->latest->seq().value_or(0))) return *this;
            const std::chrono::microseconds offset(receivedAt.unixMicros() -
                                                   block.sentAt()->unixMicros());
            // The offset holds delivery time as well as clock difference. 120 s is taken as zero,
            // while 121 s is kept whole.
            const bool kept = offset > kSkewKept || offset < -kSkewKept;
            ReceivedShares next = *this;
            for (auto& s : next.shares_) {
                if (s.shareId != block.shareId()) continue;
                s.latest = block;
                s.skew = kept ? offset : std::chrono::microseconds(0);
            }
            return next;
        }
        case models::LivePhase::stop: {
            // The stopped entry stays until prune, so later updates and a repeated start for its
            // id are still turned away.
            if (!known || known->sender != sender) return *this;
            ReceivedShares next = *this;
            for (auto& s : next.shares_)
                if (s.shareId == block.shareId()) s.stopped = true;
            return next;
        }
    }
    return *this;
}

ReceivedShares ReceivedShares::prune(jsonkit::DateTime now) const {
    ReceivedShares next;
    for (const auto& s : shares_)
        if (!s.stopped && now < s.endsAt) next.shares_.push_back(s);
    if (next.shares_.size() == shares_.size()) return *this;
    return next;
}

}  // namespace velmarin::sharing
