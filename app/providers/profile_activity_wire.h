// Reading another profile's conversation list for its activity count.
#pragma once

#include <string>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::providers {

// Conversations (JSON objects) without "hidden_at" whose "updated_at" is
// strictly after `since`. An "updated_at" that is not a string throws
// std::invalid_argument.
int countMovedSince(const jsonkit::Value& conversations, const jsonkit::DateTime& since);

// The count of a 200 answer's body; throws std::runtime_error when it is not
// a JSON array, and as countMovedSince.
int readActivityCount(const std::string& body, const jsonkit::DateTime& since);

}  // namespace velmarin::providers
