// The operator's version as its ping answers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmarin::startup {

// The operator base URL with its path replaced by "/v1/ping"; none when it
// does not parse.
std::optional<std::string> pingUrlFor(const std::string& operatorBaseUrl);

// The ping answer's "operator_version"; "" when the body is not an object
// with a string there.
std::string readOperatorVersion(std::string_view body);

}  // namespace velmarin::startup
