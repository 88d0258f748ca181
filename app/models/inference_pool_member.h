// One member of the operator host's inference pool: a model server, its
// health phase and the models it advertises.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

enum class InferencePhase { healthy, degraded, unhealthy, draining, pending };
std::string_view nameOf(InferencePhase phase);

struct InferencePoolMember {
    std::string name;
    InferencePhase phase = InferencePhase::pending;
    std::string backend;
    std::vector<std::string> advertisedModels;
    std::optional<jsonkit::DateTime> lastProbeAt;  // none when it does not parse
    std::optional<jsonkit::Value> spec;
    std::optional<jsonkit::Value> status;

    // Throws TypeError without a text "name" and for a present value of
    // another type (a phase, backend or probe time that is no text, a model
    // that is no text, a spec or status that is no object).
    static InferencePoolMember fromJson(const jsonkit::Value& map);

    friend bool operator==(const InferencePoolMember&, const InferencePoolMember&) = default;
};

}  // namespace velmarin::models
