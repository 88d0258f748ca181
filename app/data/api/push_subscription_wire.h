// Reading the operator host's answers to a push subscription, without HTTP.
#pragma once

#include <string>

namespace velmarin::data {

// The text of a refusal: the body's "error"."message" (other JSON written
// as JSON), else the whole body.
std::string pushRefusalMessage(const std::string& body);

}  // namespace velmarin::data
