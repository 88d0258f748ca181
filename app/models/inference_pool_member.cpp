/*
 * Reads a pool member from JSON and maps its phase to and from text. In fromJson an optional field
 * may be absent, but a wrong type throws, so no half-read member is returned; an unknown phase
 * word becomes pending instead.
 */
#include "app/models/inference_pool_member.h"

#include "app/models/strict_fields.h"

namespace velmarin::models {

using jsonkit::Value;

std::string_view nameOf(InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return "healthy";
        case InferencePhase::degraded:
            return "degraded";
        case InferencePhase::unhealthy:
            return "unhealthy";
        case InferencePhase::draining:
            return "draining";
        case InferencePhase::pending:
            break;
    }
    // Reached by pending and by a value outside the enumerators, so both get a name.
    return "pending";
}

namespace {

// Matching is exact and capitalised, unlike the lower-case words of nameOf: "healthy" gives
// pending, as does an absent phase.
InferencePhase phaseOf(const std::optional<std::string>& text) {
    if (text == "Healthy") return InferencePhase::healthy;
    if (text == "Degraded") return InferencePhase::degraded;
    if (text == "Unhealthy") return InferencePhase::unhealthy;
    if (text == "Draining") return InferencePhase::draining;
    return InferencePhase::pending;
}

}  // namespace

InferencePoolMember InferencePoolMember::fromJson(const Value& map) {
    jsonkit::requireObject(map, "a pool member");
    InferencePoolMember m;
    m.name = jsonkit::requireString(map, "name");
    m.phase = phaseOf(jsonkit::optString(map, "phase"));
    m.backend = jsonkit::optString(map, "backend").value_or("");
    if (const Value* models = fields::optArray(map, "advertised_models")) {
        for (const Value& model : *models) {
            if (!model.is_string()) throw jsonkit::TypeError("an advertised model is not a string");
            m.advertisedModels.push_back(model.get<std::string>());
        }
    }
    if (const auto probe = jsonkit::optString(map, "last_probe_at")) {
        m.lastProbeAt = jsonkit::DateTime::parse(*probe);
    }
    // The JSON is copied, so the member does not depend on map afterwards.
    if (const Value* spec = fields::optObject(map, "spec")) m.spec = *spec;
    if (const Value* status = fields::optObject(map, "status")) m.status = *status;
    return m;
}

}  // namespace velmarin::models
