/*
 * Wraps a libsoup WebSocket connection as an object with an event stream. connectWebSocket checks
 * the request and prepares an Upgrade, and the upgrade coroutine performs the handshake and hands
 * the connection to a WebSocket::State. From then on libsoup's signals feed the State's stream,
 * and the sending methods act only while the connection is open. A timer, the caller's token and
 * the closing of the session can each end a handshake through one shared cancellable.
 */
#include "toolkit/net/websocket.h"

#include <libsoup/soup.h>

#include "toolkit/async/gio.h"
#include "toolkit/async/microtask.h"
#include "toolkit/net/session_trust.h"

namespace velmarin::net {

// Owns one reference to the connection and the three signal handlers on it. The handlers get a
// plain pointer to this object, so it must not move and has to disconnect them before it goes.
struct WebSocket::State {
    SoupWebsocketConnection* connection = nullptr;
    async::StreamController<WebSocketEvent> events;
    gulong messageHandler = 0;
    gulong errorHandler = 0;
    gulong closedHandler = 0;

    explicit State(SoupWebsocketConnection* c) : connection(c) {
        messageHandler = g_signal_connect(
            connection, "message",
            G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
                // Declared first in each handler, so its destructor runs last, after the event has
                // been added.
                async::DrainOnExit drain;
                auto* self = static_cast<State*>(data);
                gsize size = 0;
                const auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
                WebSocketMessage m;
                m.binary = type == SOUP_WEBSOCKET_DATA_BINARY;
                // An empty message may come with a null pointer, so it leaves the vector empty
                // without touching the bytes.
                if (size > 0) m.data.assign(bytes, bytes + size);
                self->add(std::move(m));
            }),
            this);
        errorHandler = g_signal_connect(
            connection, "error",
            G_CALLBACK(+[](SoupWebsocketConnection*, GError* error, gpointer data) {
                async::DrainOnExit drain;
                // A failure does not end the stream; that is left to the closed signal.
                static_cast<State*>(data)->add(
                    WebSocketFailure{error != nullptr ? error->message : "WebSocket error"});
            }),
            this);
        closedHandler = g_signal_connect(
            connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                async::DrainOnExit drain;
                auto* self = static_cast<State*>(data);
                const char* reason = soup_websocket_connection_get_close_data(c);
                // Without a close frame from the peer the code is 0 and the reason becomes an
                // empty string.
                self->add(WebSocketClosed{soup_websocket_connection_get_close_code(c),
                                          reason != nullptr ? reason : ""});
                // Closing after the add makes the close event the last one a listener gets.
                self->events.close();
            }),
            this);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The handlers go first, so closing the connection cannot call back into an object being
    // destroyed. For that reason a stream cut off here ends without a WebSocketClosed event.
    ~State() {
        g_signal_handler_disconnect(connection, messageHandler);
        g_signal_handler_disconnect(connection, errorHandler);
        g_signal_handler_disconnect(connection, closedHandler);
        // A connection that is closing or closed must not be closed again.
        if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(connection);
        events.close();
    }

    void add(WebSocketEvent event) {
        // Events that arrive after the stream was closed are dropped.
        if (!events.isClosed()) events.add(std::move(event));
    }
    bool open() const {
        return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN;
    }
};

WebSocket::WebSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocket::~WebSocket() = default;

async::Stream<WebSocketEvent> WebSocket::events() const {
    return state_->events.stream();
}

// Data is silently dropped unless the connection is open, which includes the time after close()
// while the peer's answer is pending.
void WebSocket::sendBinary(std::span<const uint8_t> data) {
    if (!state_->open()) return;
    soup_websocket_connection_send_binary(state_->connection, data.data(), data.size());
}

void WebSocket::sendText(std::string_view text) {
    if (!state_->open()) return;
    // The message is sent with an explicit length, because a view need not end in a NUL and may
    // contain one. g_bytes_new copies the text, so the view need not outlive the call.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    soup_websocket_connection_send_message(state_->connection, SOUP_WEBSOCKET_DATA_TEXT, bytes);
    g_bytes_unref(bytes);
}

// Starts the closing handshake. The stream ends later, when the closed signal arrives, and
// messages may still come in until then.
void WebSocket::close(int code, const std::string& reason) {
    if (!state_->open()) return;
    soup_websocket_connection_close(state_->connection, static_cast<gushort>(code),
                                    reason.empty() ? nullptr : reason.c_str());
}

bool WebSocket::isOpen() const {
    return state_->open();
}

std::string WebSocket::protocol() const {
    // Null means that no subprotocol was agreed.
    const char* p = soup_websocket_connection_get_protocol(state_->connection);
    return p != nullptr ? p : "";
}

unsigned WebSocket::keepaliveSeconds() const {
    return soup_websocket_connection_get_keepalive_interval(state_->connection);
}

uint64_t WebSocket::maxIncomingPayload() const {
    return soup_websocket_connection_get_max_incoming_payload_size(state_->connection);
}

namespace {

// What one handshake needs until it ends. It owns the message and the cancellable, and is shared
// between connectWebSocket and the coroutine.
struct Upgrade {
    SoupMessage* message = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    async::Timer limit;
    // Tells a timeout from the other cancellations, since they all trigger the same cancellable.
    bool timedOut = false;
    async::CancelRegistration onToken;
    async::CancelRegistration onClose;
    Upgrade() = default;
    Upgrade(const Upgrade&) = delete;
    Upgrade& operator=(const Upgrade&) = delete;
    ~Upgrade() {
        // The timer's callback uses this object and the cancellable, so it is stopped before they
        // are released.
        limit.cancel();
        if (message != nullptr) g_object_unref(message);
        g_object_unref(cancellable);
    }
};

// The parameters are taken by value so that they live in the coroutine's frame. The session, the
// message and the protocol strings must last until the connect call has finished.
async::Future<std::shared_ptr<WebSocket>> upgrade(std::shared_ptr<SoupSession> session,
                                                  std::shared_ptr<Upgrade> up,
                                                  std::vector<std::string> protocols,
                                                  std::chrono::seconds keepalive,
                                                  std::size_t maxPayload) {
    std::vector<char*> names;
    for (auto& p : protocols)
        names.push_back(p.data());
    names.push_back(nullptr);
    SoupSession* s = session.get();
    SoupMessage* message = up->message;
    GCancellable* cancel = up->cancellable;
    // With no protocols a null list is passed, so that none are offered.
    char** protocolList = protocols.empty() ? nullptr : names.data();
    async::Future<SoupWebsocketConnection*> connecting = async::gioCall<SoupWebsocketConnection*>(
        [s, message, cancel, protocolList](GAsyncReadyCallback cb, gpointer data) {
            soup_session_websocket_connect_async(s, message, nullptr, protocolList,
                                                 G_PRIORITY_DEFAULT, cancel, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            SoupWebsocketConnection* c =
                soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
            // The GError is turned into an exception here, which the catch below sorts into the
            // errors callers see.
            if (c == nullptr) throw async::GioError::take(error);
            return c;
        });
    SoupWebsocketConnection* connection = nullptr;
    try {
        connection = co_await connecting;
    } catch (const async::GioError& e) {
        if (e.cancelled()) {
            // The timer sets the flag before it cancels, so it can be relied on here. A cancelled
            // token or a closed session leaves it false and gives CancelledError.
            if (up->timedOut) throw TimeoutError();
            throw async::CancelledError();
        }
        const auto status = static_cast<int>(soup_message_get_status(message));
        // A 404 becomes WebSocketRefused(404). Status 0 means that no response arrived, and 101
        // that the server agreed but the handshake failed afterwards; both go on to HttpError.
        if (status != 0 && status != SOUP_STATUS_SWITCHING_PROTOCOLS)
            throw WebSocketRefused(status);
        throw HttpError(e.what(), e.domain(), e.code());
    }
    // The limit covers the handshake only, not the life of the connection.
    up->limit.cancel();
    // Set before the loop runs again, so the first message already obeys it.
    soup_websocket_connection_set_max_incoming_payload_size(connection, maxPayload);
    soup_websocket_connection_set_keepalive_interval(connection,
                                                     static_cast<guint>(keepalive.count()));
    // The reference returned by the connect call passes to the State, which releases it.
    co_return std::make_shared<WebSocket>(std::make_unique<WebSocket::State>(connection));
}

}  // namespace

// Reports refusals as failed futures and does not throw them. The checks run before the message is
// created, so those early returns have nothing to release.
async::Future<std::shared_ptr<WebSocket>> connectWebSocket(HttpSession& session,
                                                           WebSocketRequest request) {
    using Result = std::shared_ptr<WebSocket>;
    if (session.closed_) return async::Future<Result>::failedWith(async::CancelledError());
    for (const auto& h : request.headers) {
        if (!sendableHeader(h))
            return async::Future<Result>::failedWith(
                HttpError("a header that cannot be sent: " + h.name));
    }
    SoupMessage* message = soup_message_new("GET", request.url.c_str());
    // libsoup returns null for a URL it cannot parse.
    if (message == nullptr)
        return async::Future<Result>::failedWith(HttpError("not a URL: " + request.url));
    auto up = std::make_shared<Upgrade>();
    // From here on the Upgrade releases the message.
    up->message = message;
    // A redirect is not followed; its 3xx status reaches the caller as WebSocketRefused.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    // Appending keeps headers that share a name, where replacing would leave just the last.
    for (const auto& h : request.headers)
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    // A clock in the request takes precedence over the session's.
    auto clock = request.clock ? request.clock : session.clock_;
    // The callback gets a plain pointer, because the Upgrade owns the timer and a shared pointer
    // would make it keep itself alive.
    Upgrade* raw = up.get();
    up->limit = clock->startTimer(request.limit.value_or(kIdleLimit), [raw] {
        raw->timedOut = true;
        g_cancellable_cancel(raw->cancellable);
    });
    up->onToken = async::cancelOnToken(request.cancel, up->cancellable);
    // Closing the session while the handshake runs cancels it like the caller's own token.
    up->onClose = async::cancelOnToken(session.closing_.token(), up->cancellable);
    detail::ensureTrust(session.session_.get());
    // The coroutine shares ownership of the SoupSession, so the handshake does not depend on the
    // HttpSession object staying alive.
    return upgrade(session.session_, std::move(up), std::move(request.protocols), request.keepalive,
                   request.maxIncomingPayload);
}

}  // namespace velmarin::net
