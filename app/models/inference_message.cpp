/*
 * Copies both texts unchecked into a new JSON object, leaving the message unchanged.
 */
#include "app/models/inference_message.h"

namespace velmarin::models {

jsonkit::Value InferenceMessage::toJson() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["role"] = role;
    v["content"] = content;
    return v;
}

}  // namespace velmarin::models
