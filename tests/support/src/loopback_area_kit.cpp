/*
 * Builds the JSON error reply, reads request bodies leniently and wraps a route in a bearer check,
 * for the loopback host's area handlers.
 */
#include "loopback_area_kit.h"

namespace velmarin::test {

using jsonkit::Value;

Reply errorReply(int status, const std::string& code, const std::string& message) {
    Value body = Value::object();
    body["error"] = Value::object();
    body["error"]["code"] = code;
    body["error"]["message"] = message;
    return Reply::json(status, body);
}

Value bodyOf(const HandlerRequest& r) {
    // Malformed JSON and valid JSON of another kind, such as an array, both become an empty
    // object, so handlers can look up members without checking first.
    auto v = jsonkit::parse(r.request.body);
    return v && v->is_object() ? *v : Value::object();
}

void onWithBearer(LoopbackHost& host, const std::optional<std::string>& token, std::string method,
                  std::string pattern, LoopbackHost::Handler handler) {
    host.on(std::move(method), std::move(pattern),
            [&token, handler = std::move(handler)](const HandlerRequest& r) {
                if (token) {
                    const std::string* auth = r.request.header("Authorization");
                    if (auth == nullptr || *auth != "Bearer " + *token) {
                        return errorReply(401, "unauthorized", "bad bearer token");
                    }
                }
                return handler(r);
            });
}

}  // namespace velmarin::test
