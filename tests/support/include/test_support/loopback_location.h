// The operator host's owner-location endpoint on the loopback host: POST
// and DELETE "/v1/location/events", every posted event recorded, answers
// scripted per call.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct LocationFake {
    // Every event object of every accepted post, in order.
    std::vector<jsonkit::Value> events;
    // Events per post, in order (also of posts answered by a script).
    std::vector<std::size_t> batches;
    // Answers for the next posts, in order; once empty, 200 with "accepted"
    // the number of events.
    std::deque<Reply> postReplies;
    // Answers for the next erasures; once empty, 200 with "erased" = `erasable`.
    std::deque<Reply> eraseReplies;
    long long erasable = 0;
    // With a token set, a bearer that does not match gets 401.
    std::optional<std::string> token;

    // The event objects whose "kind" is `kind`.
    std::vector<jsonkit::Value> ofKind(const std::string& kind) const;
};

LocationFake& installLocation(LoopbackHost& host);

}  // namespace velmarin::test
