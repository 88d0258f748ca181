#pragma once

// What the areas' ready handlers share: the host's error body, a lenient
// body read and the bearer check of an area whose fake holds a token.

#include "test_support/loopback_host.h"

#include <optional>
#include <string>

namespace velmarin::test {

// {"error": {"code": code, "message": message}}
Reply errorReply(int status, const std::string& code, const std::string& message);

// The request's JSON object; an empty object when the body is not one.
jsonkit::Value bodyOf(const HandlerRequest& r);

// Routes like `host.on`; while `token` holds a value, a request whose bearer
// differs gets 401. `token` is read per request, so a test may set it later.
void onWithBearer(LoopbackHost& host, const std::optional<std::string>& token, std::string method,
                  std::string pattern, LoopbackHost::Handler handler);

}  // namespace velmarin::test
