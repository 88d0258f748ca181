// The operator host's push subscription endpoint on the loopback host:
// PUT "/v1/endpoints/:id/push-subscription", every body recorded, answers
// scripted per call.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct PushSubscriptionFake {
    struct Put {
        std::string endpointId;
        std::string path;
        jsonkit::Value body;
    };
    std::vector<Put> puts;
    // Answers for the next requests, in order; once empty, 204.
    std::deque<Reply> replies;
    // With a token set, a bearer that does not match gets 401.
    std::optional<std::string> token;
};

PushSubscriptionFake& installPushSubscriptions(LoopbackHost& host);

}  // namespace velmarin::test
