/*
 * Turns the JSON of ingress frames and of the event list into typed values. It keeps no state, and
 * malformed input leaves as an exception for the caller to handle.
 */
#include "app/providers/ingress_frames.h"

namespace velmarin::providers {

IngressWarning IngressWarning::fromJson(const jsonkit::Value& map) {
    jsonkit::requireObject(map, "ingress warning");
    const jsonkit::Value* reason = jsonkit::find(map, "reason");
    // The reason is checked although it is not kept, so a malformed warning is refused as a whole.
    // JSON null counts as absent.
    if (reason != nullptr && !reason->is_null() && !reason->is_string()) {
        throw jsonkit::TypeError("\"reason\" is not text");
    }
    IngressWarning w;
    const jsonkit::Value* slugs = jsonkit::find(map, "slugs");
    if (slugs == nullptr || slugs->is_null()) return w;
    if (!slugs->is_array()) throw jsonkit::TypeError("\"slugs\" is not a list");
    // Elements that are not text are skipped without an error: ["a", 5, "b"] gives a and b.
    for (const jsonkit::Value& slug : *slugs)
        if (slug.is_string()) w.slugs.push_back(slug.get<std::string>());
    return w;
}

IngressFrameContent readIngressFrame(const data::IngressFrame& frame) {
    if (frame.type == "inbound_event") return models::InboundEventPreview::fromJson(frame.data);
    if (frame.type == "metrics") return models::IngressMetricsSnapshot::fromJson(frame.data);
    if (frame.type == "warning") return IngressWarning::fromJson(frame.data);
    // An unknown type is not an error, so the caller can pass over it without a log entry.
    return std::monostate{};
}

std::vector<models::InboundEventPreview> ingressHistoryOf(const std::vector<jsonkit::Value>& list) {
    std::vector<models::InboundEventPreview> out;
    out.reserve(list.size());
    // Walks backwards to turn the order round: e3, e2, e1 becomes e1, e2, e3.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        out.push_back(models::InboundEventPreview::fromJson(*it));
    return out;
}

}  // namespace velmarin::providers
