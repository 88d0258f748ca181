/*
 * Digs the readable message out of a refusal body and falls back to the raw body at each step that
 * does not fit.
 */
#include "app/data/api/push_subscription_wire.h"

#include "json_core/json.h"

namespace velmarin::data {

std::string pushRefusalMessage(const std::string& body) {
    auto parsed = json::parse(body);
    if (parsed.ok() && parsed->is_object()) {
        const json::Value* error = json::find(*parsed, "error");
        if (error != nullptr && error->is_object()) {
            const json::Value* message = json::find(*error, "message");
            // {"error":{"message":42}} gives "42", while {"error":"gone"} has no inner object and
            // comes back whole.
            if (message != nullptr)
                return message->is_string() ? message->get<std::string>() : json::write(*message);
        }
    }
    return body;
}

}  // namespace velmarin::data
