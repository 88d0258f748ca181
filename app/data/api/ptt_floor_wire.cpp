/*
 * Turns a floor grant's body into a typed value by two checks, JSON object first and text id
 * second, throwing std::runtime_error at the first that fails.
 */
#include "app/data/api/ptt_floor_wire.h"

#include <stdexcept>

#include "toolkit/json/value.h"

namespace velmarin::data {

audio::FloorGranted readFloorGrant(const std::string& body) {
    auto json = jsonkit::parse(body);
    if (!json || !json->is_object()) throw std::runtime_error("floor grant is not a JSON object");
    const jsonkit::Value* id = jsonkit::find(*json, "transmission_id");
    if (!id || !id->is_string())
        throw std::runtime_error("floor grant without a text transmission_id");
    return {id->get<std::string>()};
}

}  // namespace velmarin::data
