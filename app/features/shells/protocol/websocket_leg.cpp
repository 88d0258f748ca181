/*
 * Runs one WebSocket leg from connecting to its single ending. The leg is handed out at once,
 * while a detached coroutine waits for the socket holding only a weak reference, so a pending
 * connect does not keep the leg alive. Records sent meanwhile are queued and go out, in order,
 * before the leg starts listening to the socket. Connect failures and socket events all end up in
 * emit, which closes the leg at the first event that is not a record.
 */
#include "app/features/shells/protocol/websocket_leg.h"

namespace velmarin::shells {

std::string WebSocketLeg::urlFor(const net::Url& base, const std::string& legId) {
    const std::string http = base.with(net::Path("/v1/shells/legs").component(legId).add("stream"));
    const std::string scheme = base.scheme() == "https" ? "wss" : "ws";
    // Only the scheme is swapped: for "https" the first 5 characters are cut, and the rest,
    // starting at "://", follows "wss".
    return scheme + http.substr(base.scheme().size());
}

std::shared_ptr<WebSocketLeg> WebSocketLeg::connect(std::shared_ptr<net::HttpSession> http,
                                                    const net::Url& base, net::Headers headers,
                                                    std::string legId,
                                                    std::shared_ptr<async::Clock> clock) {
    auto leg = std::make_shared<WebSocketLeg>(Private{}, legId);
    net::WebSocketRequest request;
    try {
        request.url = urlFor(base, legId);
    } catch (const std::exception& e) {
        leg->emit(LegLost{e.what()});
        return leg;
    }
    request.headers = std::move(headers);
    request.protocols = {kShellLegProtocol};
    request.keepalive = std::chrono::seconds(30);
    request.maxIncomingPayload = kMaxShellRecord;
    request.clock = std::move(clock);
    async::Future<std::shared_ptr<net::WebSocket>> connecting =
        net::connectWebSocket(*http, std::move(request));
    async::detach(run(leg, std::move(connecting)), "shell leg");
    return leg;
}

WebSocketLeg::~WebSocketLeg() {
    socketEvents_.cancel();
    if (socket_) socket_->close(1000);
}

async::Future<void> WebSocketLeg::run(std::weak_ptr<WebSocketLeg> weak,
                                      async::Future<std::shared_ptr<net::WebSocket>> connecting) {
    std::shared_ptr<net::WebSocket> socket;
    std::optional<std::string> failure;
    try {
        socket = co_await connecting;
    } catch (const net::WebSocketRefused& e) {
        // A 404 to the upgrade gets a fixed reason instead of the exception's text.
        failure = e.status() == 404 ? std::string("shell_leg_not_found") : std::string(e.what());
    } catch (const std::exception& e) {
        failure = e.what();
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        self->emit(LegLost{*failure});
        co_return;
    }
    // close() ran while the connect was pending. It had no socket to close then, so the new one is
    // closed here.
    if (self->closed_) {
        socket->close(1000);
        co_return;
    }
    self->opened(std::move(socket));
}

void WebSocketLeg::opened(std::shared_ptr<net::WebSocket> socket) {
    socket_ = std::move(socket);
    for (const auto& record : queue_)
        socket_->sendBinary(record);
    queue_.clear();
    std::weak_ptr<WebSocketLeg> weak = weak_from_this();
    // The leg owns the socket, so a shared pointer in this callback would form a cycle and the
    // destructor would not run.
    socketEvents_ = socket_->events().listen([weak](const net::WebSocketEvent& event) {
        if (auto self = weak.lock()) self->onSocketEvent(event);
    });
}

void WebSocketLeg::onSocketEvent(const net::WebSocketEvent& event) {
    if (const auto* m = std::get_if<net::WebSocketMessage>(&event)) {
        if (m->binary) {
            emit(LegRecord{m->data});
        } else {
            emit(LegClosed{"protocol"});
        }
    } else if (const auto* f = std::get_if<net::WebSocketFailure>(&event)) {
        emit(LegLost{f->message});
    } else if (const auto* c = std::get_if<net::WebSocketClosed>(&event)) {
        // Code 0 counts as 1006, the code for a connection that ended without a close frame. So 0
        // and 1000 both give LegLost, while 4001 gives LegClosed.
        const int code = c->code == 0 ? 1006 : c->code;
        if (code < 4000) {
            emit(LegLost{"socket closed (" + std::to_string(code) + ")"});
        } else {
            emit(LegClosed{c->reason.empty() ? std::string("closed") : c->reason});
        }
    }
}

void WebSocketLeg::emit(LegEvent event) {
    if (closed_ || events_.isClosed()) return;
    const bool last = !std::holds_alternative<LegRecord>(event);
    events_.add(std::move(event));
    if (!last) return;
    // Set before the socket is closed, so a close event that this sets off is stopped by the check
    // at the top.
    closed_ = true;
    events_.close();
    socketEvents_.cancel();
    if (socket_) socket_->close(1000);
}

void WebSocketLeg::send(Bytes record) {
    if (closed_) return;
    if (!socket_) {
        queue_.push_back(std::move(record));
        return;
    }
    socket_->sendBinary(record);
}

void WebSocketLeg::close() {
    closed_ = true;
    if (!events_.isClosed()) events_.close();
    queue_.clear();
    socketEvents_.cancel();
    if (socket_) socket_->close(1000);
}

}  // namespace velmarin::shells
