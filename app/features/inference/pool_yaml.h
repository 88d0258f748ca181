// The definition text of one pool member: a small YAML writer of our own,
// so the sheet shows exactly the member the host listed, in its order.
#pragma once

#include <string>

#include "app/models/inference_pool_member.h"

namespace velmarin::inference {

// The operator's resource API group in the "apiVersion" line (a build
// setting, VELMARIN_OPERATOR_API_GROUP).
std::string_view operatorApiGroup();

// Every line ends with a line feed. Never throws.
std::string toYaml(const models::InferencePoolMember& member);

}  // namespace velmarin::inference
