// Events that outside services sent to the personal host's ingress
// endpoints, and the per-endpoint counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::DateTime;
using jsonkit::Value;

struct InboundEventPreview {
    std::string id;
    std::string source;
    std::string time;  // as received
    std::string protocol;
    std::string preview;

    // Throws TypeError when "id", "source", "type", "time", "protocol" or
    // "endpoint_id" is missing or not text.
    static InboundEventPreview fromJson(const Value& map);
    // The time when it parses, else the current local time.
    DateTime parsedTime() const;
};

struct IngressEndpointMetrics {
    int64_t authFailed = 0;
    int64_t delivered = 0;

    // A two-element list: the endpoint name and an object of optional
    // numeric counters. Throws TypeError for any other shape.
    static IngressEndpointMetrics fromPair(const Value& pair);
};

struct IngressMetricsSnapshot {
    std::vector<IngressEndpointMetrics> endpoints;

    static IngressMetricsSnapshot fromJson(const Value& map);
    int64_t totalAuthFailed() const;
    int64_t totalDelivered() const;
};

}  // namespace velmarin::models
