// HTTP over libsoup 3 on the main loop: a session and GET with a Clock-driven
// time limit that cancels the request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"

typedef struct _SoupSession SoupSession;

namespace velmarin::net {

// The request did not complete in time.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("TimeoutException: the request did not answer in time") {}
};

// The request could not be sent or its answer not read.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    int status = 0;
    std::string body;
    // The body as JSON, or none when it is not valid JSON.
    std::optional<jsonkit::Value> json() const { return jsonkit::parse(body); }
};

struct RequestOptions {
    std::chrono::milliseconds timeout{30000};
    std::shared_ptr<async::Clock> clock;  // none: the system clock
};

class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Any status is an answer; a URL that does not parse, a transport error
    // fail with HttpError, the time limit with TimeoutError.
    async::Future<HttpResponse> get(std::string url, RequestOptions options = {});

private:
    SoupSession* session_;
};

}  // namespace velmarin::net
