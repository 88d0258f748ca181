/*
 * Turns decoded JSON into event previews and per-endpoint counters, and sums those counters over a
 * snapshot. A snapshot hands its array entries to fromPair, which reads numbers through counter; a
 * TypeError from there passes through, and no snapshot results. The totals go through add, so they
 * stop at the int64_t limits.
 */
#include "app/models/inbound_event.h"

namespace velmarin::models {
namespace {

int64_t counter(const Value& counters, std::string_view key) {
    const Value* v = jsonkit::find(counters, key);
    if (v == nullptr || v->is_null()) {
        return 0;
    }
    if (!v->is_number()) {
        throw jsonkit::TypeError("counter \"" + std::string(key) + "\" is not a number");
    }
    auto i = jsonkit::truncateToInt(v->get<double>());
    if (!i) {
        throw jsonkit::TypeError("counter \"" + std::string(key) + "\" is out of range");
    }
    return *i;
}

// Sums without overflow: a hostile counter saturates instead of wrapping.
int64_t add(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) {
        // Only operands of the same sign can overflow, so the sign of b alone tells which limit
        // was passed.
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return out;
}

}  // namespace

InboundEventPreview InboundEventPreview::fromJson(const Value& map) {
    jsonkit::requireObject(map, "inbound event");
    InboundEventPreview e;
    e.id = jsonkit::requireString(map, "id");
    e.source = jsonkit::requireString(map, "source");
    // Read only for the check: a missing "type" throws, though the value is not kept. The same
    // goes for "endpoint_id" below.
    jsonkit::requireString(map, "type");
    e.time = jsonkit::requireString(map, "time");
    e.protocol = jsonkit::requireString(map, "protocol");
    jsonkit::requireString(map, "endpoint_id");
    e.preview = jsonkit::tolerantString(map, "preview").value_or("");
    return e;
}

DateTime InboundEventPreview::parsedTime() const {
    auto t = DateTime::parse(time);
    // Unparseable text gives a new time on each call, so a caller that needs a stable one must
    // keep the result.
    return t ? *t : DateTime::nowLocal();
}

IngressEndpointMetrics IngressEndpointMetrics::fromPair(const Value& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_object()) {
        throw jsonkit::TypeError("endpoint metrics are not a name and a counter object");
    }
    const Value& counters = pair[1];
    // These counters are not stored, but a wrong type in one still rejects the pair.
    for (std::string_view key : {"received", "auth_passed", "forward_failed"}) {
        counter(counters, key);
    }
    return IngressEndpointMetrics{counter(counters, "auth_failed"), counter(counters, "delivered")};
}

IngressMetricsSnapshot IngressMetricsSnapshot::fromJson(const Value& map) {
    IngressMetricsSnapshot s;
    const Value* list = jsonkit::find(map, "payload");
    if (list == nullptr || list->is_null()) {
        list = jsonkit::find(map, "endpoints");
    }
    // A present "payload" of another type ends here with an empty snapshot; "endpoints" is tried
    // only when it is missing or null.
    if (list == nullptr || !list->is_array()) {
        return s;
    }
    for (const Value& item : *list) {
        if (item.is_array()) {
            s.endpoints.push_back(IngressEndpointMetrics::fromPair(item));
        }
    }
    return s;
}

int64_t IngressMetricsSnapshot::totalAuthFailed() const {
    int64_t sum = 0;
    for (const auto& e : endpoints) {
        sum = add(sum, e.authFailed);
    }
    return sum;
}

int64_t IngressMetricsSnapshot::totalDelivered() const {
    int64_t sum = 0;
    for (const auto& e : endpoints) {
        sum = add(sum, e.delivered);
    }
    return sum;
}

}  // namespace velmarin::models
