// WebSocket connections over the HTTP session's libsoup session: request
// headers, subprotocols, a keepalive ping, binary and text messages, and the
// close code and reason. The upgrade is limited by the Clock like any call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/net/http_client.h"

namespace velmarin::net {

// libsoup's own limit on one incoming message.
inline constexpr std::size_t kDefaultMaxIncomingPayload = 128 * 1024;

struct WebSocketRequest {
    std::string url;  // ws:// or wss://
    Headers headers;
    std::vector<std::string> protocols;
    // Ping interval; zero sends none.
    std::chrono::seconds keepalive{0};
    std::size_t maxIncomingPayload = kDefaultMaxIncomingPayload;
    // The time the upgrade may take; none: kIdleLimit.
    std::optional<async::Duration> limit;
    async::CancellationToken cancel;
    std::shared_ptr<async::Clock> clock;  // none: the session's
};

// The server answered the upgrade request with an ordinary HTTP answer.
// libsoup's text says only that the handshake was refused; the status says
// why.
class WebSocketRefused : public HttpError {
public:
    explicit WebSocketRefused(int status)
        : HttpError("the WebSocket upgrade was answered with status " + std::to_string(status)),
          status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct WebSocketMessage {
    bool binary = true;
    std::vector<uint8_t> data;
};
// The connection ended; `code` is 0 when no close frame arrived.
struct WebSocketClosed {
    int code = 0;
    std::string reason;
};
// A transport or protocol error; a WebSocketClosed follows.
struct WebSocketFailure {
    std::string message;
};
using WebSocketEvent = std::variant<WebSocketMessage, WebSocketFailure, WebSocketClosed>;

class WebSocket {
public:
    struct State;
    explicit WebSocket(std::unique_ptr<State> state);
    // Closes with 1001 when still open.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Single subscription; buffered until listened to; ends after
    // WebSocketClosed.
    async::Stream<WebSocketEvent> events() const;
    // Dropped once the connection is no longer open.
    void sendBinary(std::span<const uint8_t> data);
    void sendText(std::string_view text);
    void close(int code = 1000, const std::string& reason = {});

    bool isOpen() const;
    // The subprotocol the server chose ("" for none).
    std::string protocol() const;
    unsigned keepaliveSeconds() const;
    uint64_t maxIncomingPayload() const;

private:
    std::unique_ptr<State> state_;
};

// Fails with WebSocketRefused for an answer other than 101, HttpError for
// transport failures, TimeoutError after the limit, CancelledError for a
// cancel or a closed session.
async::Future<std::shared_ptr<WebSocket>> connectWebSocket(HttpSession& session,
                                                           WebSocketRequest request);

}  // namespace velmarin::net
