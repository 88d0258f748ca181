// HTTP over libsoup 3 on the main loop: the one place requests are made.
// A session sends requests with any method, ordered headers and a body of
// bytes or a stream, and either reads the whole answer (`send`) or completes
// at the status and hands out the body in chunks (`open`). Time limits come
// from a Clock; there are no retries here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/combinators.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"

typedef struct _SoupSession SoupSession;
typedef struct _GInputStream GInputStream;
typedef unsigned int GQuark;

namespace velmarin::net {

// A request did not answer in time: nothing was sent or received for the
// idle limit, or a call's own limit passed.
class TimeoutError : public async::TimeoutError {
public:
    TimeoutError() : async::TimeoutError("TimeoutException: the request did not answer in time") {}
};

// The request could not be sent or its answer not read. Transport failures
// keep the GError domain and code (0 and 0 when the failure is our own, as
// for a URL that does not parse).
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const std::string& message, GQuark domain = 0, int code = 0)
        : std::runtime_error(message), domain_(domain), code_(code) {}
    GQuark domain() const { return domain_; }
    int code() const { return code_; }
    bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }

private:
    GQuark domain_;
    int code_;
};

// An answer body grew beyond what `send` or `readAll` keeps.
class BodyTooLargeError : public HttpError {
public:
    explicit BodyTooLargeError(std::size_t limit)
        : HttpError("the answer body exceeds " + std::to_string(limit) + " bytes") {}
};

// What `send` keeps of an answer body.
inline constexpr std::size_t kMaxBodyBytes = 16u << 20;
// A call without a limit of its own fails after this long with nothing sent
// or received (a stream: until its status).
inline constexpr async::Duration kIdleLimit = std::chrono::seconds(30);

enum class Method { GET, POST, PUT, PATCH, DELETE };
const char* methodName(Method method);

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};
// In the order they are sent or were received.
using Headers = std::vector<Header>;
// The first header of that name, compared without regard to case.
const std::string* findHeader(const Headers& headers, std::string_view name);

// False for a name or value libsoup would drop (CR, LF or NUL; a name that
// is empty or holds ':' or a blank).
bool sendableHeader(const Header& header);

// What a request carries: nothing, bytes with a content type, or a stream of
// known length (read while sending; the request holds a reference).
class RequestBody {
public:
    RequestBody() = default;
    static RequestBody bytes(std::string contentType, std::string data);
    // Compact JSON text as UTF-8, "application/json".
    static RequestBody json(const jsonkit::Value& value);
    static RequestBody stream(std::string contentType, GInputStream* stream, int64_t length);

    bool empty() const { return kind_ == Kind::none; }
    const std::string& contentType() const { return contentType_; }
    const std::string& data() const { return data_; }
    GInputStream* inputStream() const { return stream_.get(); }
    int64_t length() const { return length_; }

private:
    enum class Kind { none, bytes, stream };
    Kind kind_ = Kind::none;
    std::string contentType_;
    std::string data_;
    std::shared_ptr<GInputStream> stream_;
    int64_t length_ = 0;
};

struct HttpRequest {
    Method method = Method::GET;
    std::string url;
    Headers headers;
    RequestBody body;
    // A limit of the call's own, in place of the idle limit: for `send` the
    // whole call, for `open` the time to the status.
    std::optional<async::Duration> limit;
    // Cancels the call (and an opened body): fails with CancelledError.
    async::CancellationToken cancel;
    // None: the session's clock.
    std::shared_ptr<async::Clock> clock;
    // Sending it twice does what sending it once does (an acknowledgement,
    // a post with an idempotency key): it may go on a kept connection, where
    // libsoup opens a new connection for every POST, PATCH or DELETE
    // otherwise, and repeats it when that connection turns out closed.
    bool repeatable = false;

    HttpRequest& header(std::string name, std::string value) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
};

struct HttpResponse {
    int status = 0;
    Headers headers;
    std::string body;
    // The body as JSON, or none when it is not valid JSON.
    std::optional<jsonkit::Value> json() const { return jsonkit::parse(body); }
    const std::string* header(std::string_view name) const { return findHeader(headers, name); }
};

// The body of an opened answer, read chunk by chunk. Going away or
// `cancel()` closes the response (and its connection, when unread bytes
// remain).
class ResponseBody {
public:
    struct State;
    explicit ResponseBody(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~ResponseBody();
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    // The next chunk (never empty), or none at the end of the body. Transport
    // failures throw HttpError, a cancel CancelledError, a limit
    // TimeoutError. One read at a time.
    async::Future<std::optional<std::string>> next();
    // The rest of the body; BodyTooLargeError beyond `maxBytes`.
    async::Future<std::string> readAll(std::size_t maxBytes = kMaxBodyBytes);
    void cancel();

private:
    std::shared_ptr<State> state_;
};

struct StreamedResponse {
    int status = 0;
    Headers headers;
    std::shared_ptr<ResponseBody> body;
    const std::string* header(std::string_view name) const { return findHeader(headers, name); }
};

// Kept for the simple GET of start-up: the whole call is limited.
struct RequestOptions {
    std::chrono::milliseconds timeout{30000};
    std::shared_ptr<async::Clock> clock;  // none: the session's clock
};

class WebSocket;
struct WebSocketRequest;

class HttpSession {
public:
    // None: the system clock.
    explicit HttpSession(std::shared_ptr<async::Clock> clock = nullptr);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Any status is an answer. A URL that does not parse and transport
    // failures fail with HttpError, limits with TimeoutError, a cancel or a
    // closed session with CancelledError. Redirects are not followed: a 3xx
    // is an answer like any other.
    async::Future<HttpResponse> send(HttpRequest request);
    // Completes at the status; the body is read by the caller.
    async::Future<StreamedResponse> open(HttpRequest request);
    // GET with `options.timeout` as the whole call's limit.
    async::Future<HttpResponse> get(std::string url, RequestOptions options = {});

    // Fails every call in flight (and every opened body) with CancelledError,
    // and every later call at once.
    void close();
    bool isClosed() const { return closed_; }

private:
    friend async::Future<std::shared_ptr<WebSocket>> connectWebSocket(HttpSession&,
                                                                      WebSocketRequest);

    std::shared_ptr<SoupSession> session_;
    std::shared_ptr<async::Clock> clock_;
    async::CancellationSource closing_;
    bool closed_ = false;
};

}  // namespace velmarin::net
