// One WebSocket connection to the operator's shell relay, carrying the
// records of one session. A leg never reconnects: when it ends, the
// connection decides what comes next.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"
#include "toolkit/net/websocket.h"

namespace velmarin::shells {

using Bytes = std::vector<uint8_t>;

struct LegRecord {
    Bytes bytes;
};
// The relay ended the leg (a close code of 4000 or more) or broke the
// protocol.
struct LegClosed {
    std::string reason;
};
// The leg broke: network, refused upgrade, ordinary close code.
struct LegLost {
    std::string reason;
};
using LegEvent = std::variant<LegRecord, LegClosed, LegLost>;

inline constexpr const char* kShellLegProtocol = "velmarin.shell.v1";
// One sealed record: 262144 bytes of plaintext and its 24 bytes of framing.
inline constexpr std::size_t kMaxShellRecord = 262144 + 24;

class WebSocketLeg : public std::enable_shared_from_this<WebSocketLeg> {
public:
    // Starts connecting at once.
    static std::shared_ptr<WebSocketLeg> connect(std::shared_ptr<net::HttpSession> http,
                                                 const net::Url& base, net::Headers headers,
                                                 std::string legId,
                                                 std::shared_ptr<async::Clock> clock = nullptr);
    ~WebSocketLeg();

    // One listener; at most one LegClosed or LegLost, and it is the last.
    async::Stream<LegEvent> events() const { return events_.stream(); }
    // Queued until the socket is open; dropped once the leg ended.
    void send(Bytes record);
    // Ends the leg from this side; nothing is emitted.
    void close();
    bool isClosed() const { return closed_; }
    const std::string& legId() const { return legId_; }

    // "ws" for "http", "wss" for "https", and the leg's stream path.
    static std::string urlFor(const net::Url& base, const std::string& legId);

    struct Private {};
    WebSocketLeg(Private, std::string legId) : legId_(std::move(legId)) {}

private:
    static async::Future<void> run(std::weak_ptr<WebSocketLeg> weak,
                                   async::Future<std::shared_ptr<net::WebSocket>> connecting);
    void opened(std::shared_ptr<net::WebSocket> socket);
    void onSocketEvent(const net::WebSocketEvent& event);
    void emit(LegEvent event);

    std::string legId_;
    std::shared_ptr<net::WebSocket> socket_;
    std::vector<Bytes> queue_;
    async::StreamController<LegEvent> events_;
    async::Subscription socketEvents_;
    bool closed_ = false;
};

using LegFactory = std::function<std::shared_ptr<WebSocketLeg>(const std::string& legId)>;

}  // namespace velmarin::shells
