// One turn of an inference chat's history as the chat request carries it.
#pragma once

#include <string>

#include "toolkit/json/value.h"

namespace velmarin::models {

struct InferenceMessage {
    std::string role;  // "user" or "assistant"
    std::string content;

    // {"role":…,"content":…}
    jsonkit::Value toJson() const;
};

}  // namespace velmarin::models
