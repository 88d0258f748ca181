// What the ingress stream's frames and the event list answer carry, read
// without the state entries (fuzzed alone).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "app/data/api/client_event.h"
#include "app/models/inbound_event.h"
#include "toolkit/json/value.h"

namespace velmarin::providers {

// The endpoints ("slugs") that accept unauthenticated callers.
struct IngressWarning {
    std::vector<std::string> slugs;

    // "reason" must be text or absent (it is not kept); "slugs", when
    // present, a list whose text elements are taken in order. Throws
    // TypeError otherwise.
    static IngressWarning fromJson(const jsonkit::Value& map);
    friend bool operator==(const IngressWarning&, const IngressWarning&) = default;
};

// A frame of a type the events screens use; none for any other type.
using IngressFrameContent = std::variant<std::monostate, models::InboundEventPreview,
                                         models::IngressMetricsSnapshot, IngressWarning>;

// Throws TypeError or FormatError when a frame of a known type does not read.
IngressFrameContent readIngressFrame(const data::IngressFrame& frame);

// The event list answer (newest first) as the history, oldest first. Throws
// when any entry does not read.
std::vector<models::InboundEventPreview> ingressHistoryOf(const std::vector<jsonkit::Value>& list);

}  // namespace velmarin::providers
