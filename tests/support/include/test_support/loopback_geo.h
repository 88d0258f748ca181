// The user's geo service on a loopback host: POST "/map-session" (grants
// scripted per call) and GET "/licenses.json".
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct GeoFake {
    // The grant answered once `mintReplies` is empty: this host and token,
    // expiring `lifetime` after the host clock's now.
    std::string host = "geo.alice.example";
    std::string token = "map-token";
    std::chrono::seconds lifetime{7200};
    // Answers for the next mints, in order.
    std::deque<Reply> mintReplies;
    // The bearer of every mint, in order.
    std::vector<std::string> mintBearers;
    // The answer to "/licenses.json"; none: 404.
    std::optional<Reply> licenses;
};

GeoFake& installGeo(LoopbackHost& host);

}  // namespace velmarin::test
