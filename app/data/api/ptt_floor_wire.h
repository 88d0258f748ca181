// Reading the operator host's push-to-talk floor answers, without HTTP.
#pragma once

#include <string>

#include "app/data/api/ptt_floor.h"

namespace velmarin::data {

// The grant in a 200 answer to "key"; throws std::runtime_error when the
// body is not an object with a text "transmission_id".
audio::FloorGranted readFloorGrant(const std::string& body);

}  // namespace velmarin::data
