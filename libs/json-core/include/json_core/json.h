#pragma once

#include <nlohmann/json.hpp>

namespace velmarin::json {

using Json = nlohmann::json;

}  // namespace velmarin::json
