/*
 * Runs the WebSocket client against a libsoup server in the same process. Fixture sets up the
 * server and its scripted replies, request and connect open a client connection, and Collected
 * records what the client's event stream delivers. Since client and server share the main loop,
 * the tests alternate between sending and spinning the loop until a condition holds. They cover
 * the handshake, both message types, refusals, the payload limit and the ways a connection ends.
 */
#include "toolkit/net/websocket.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "test_support/loopback_host.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace std::chrono_literals;
using test::LoopbackHost;

namespace {

// A WebSocket server on the loopback host: "/ws/refused" is answered 404
// before the upgrade; a text "big:<n>" is answered with n binary bytes,
// "close:<code>:<reason>" closes; everything else is echoed.
struct Fixture {
    // Stands before host and session because their initialisers use it; members are built in the
    // order of declaration.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    LoopbackHost host{LoopbackHost::Options{false, clock}};
    net::HttpSession session{clock};
    std::vector<std::string> authorizations;
    // Server ends of the connections, each with a reference taken in the WebSocket handler and
    // released in the destructor.
    std::vector<SoupWebsocketConnection*> servers;

    Fixture() {
        SoupServer* server = host.soupServer();
        // This plain handler sees the handshake request first. Setting a status here answers the
        // request, so the WebSocket handler is not reached and no connection is made.
        soup_server_add_handler(
            server, "/ws",
            [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
                auto* self = static_cast<Fixture*>(data);
                const char* auth = soup_message_headers_get_one(
                    soup_server_message_get_request_headers(msg), "Authorization");
                // A missing header is recorded as an empty string, so there is one entry per
                // handshake request.
                self->authorizations.push_back(auth != nullptr ? auth : "");
                if (std::string(path) == "/ws/refused")
                    soup_server_message_set_status(msg, 404, nullptr);
            },
            this, nullptr);
        // libsoup takes a NULL-terminated list of mutable strings, hence a char array and not a
        // literal.
        static char p1[] = "one.v1";
        static char* protocols[] = {p1, nullptr};
        soup_server_add_websocket_handler(
            server, "/ws", nullptr, protocols,
            [](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* conn,
               gpointer data) {
                auto* self = static_cast<Fixture*>(data);
                // The extra reference keeps the connection alive after this callback, so that a
                // test can reach it through servers.
                self->servers.push_back(SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn)));
                g_signal_connect(
                    conn, "message",
                    G_CALLBACK(
                        +[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                            gsize n = 0;
                            const char* p = static_cast<const char*>(g_bytes_get_data(message, &n));
                            // The data pointer may be null for an empty message, and a string must
                            // not be built from null.
                            const std::string text(p != nullptr ? p : "", n);
                            if (type == SOUP_WEBSOCKET_DATA_TEXT && text.rfind("big:", 0) == 0) {
                                const std::string big(std::stoul(text.substr(4)), 'x');
                                soup_websocket_connection_send_binary(c, big.data(), big.size());
                            } else if (type == SOUP_WEBSOCKET_DATA_TEXT &&
                                       text.rfind("close:", 0) == 0) {
                                // For "close:4001:idle" the search starts behind the first colon
                                // and finds the one at index 10. stoi reads "4001" and stops
                                // there, and the text from index 11 is the reason "idle".
                                const auto colon = text.find(':', 6);
                                soup_websocket_connection_close(
                                    c, static_cast<gushort>(std::stoi(text.substr(6))),
                                    text.substr(colon + 1).c_str());
                            } else {
                                // The type is passed on, so text comes back as text and binary as
                                // binary.
                                soup_websocket_connection_send_message(
                                    c, static_cast<SoupWebsocketDataType>(type), message);
                            }
                        }),
                    nullptr);
            },
            this, nullptr);
    }
    // The handlers hold a plain pointer to this fixture, so they are removed while it still
    // exists.
    ~Fixture() {
        for (auto* s : servers)
            g_object_unref(s);
        soup_server_remove_handler(host.soupServer(), "/ws");
    }

    net::WebSocketRequest request(const std::string& path) {
        net::WebSocketRequest r;
        r.url = "ws://127.0.0.1:" + std::to_string(host.port()) + path;
        r.headers = {{"Authorization", "Bearer tok"}};
        r.protocols = {"one.v1"};
        r.keepalive = 30s;
        return r;
    }

    std::shared_ptr<net::WebSocket> connect(net::WebSocketRequest r) {
        auto connecting = net::connectWebSocket(session, std::move(r));
        return async::waitFor(connecting);
    }
};

// Listens from construction on and sets done when the stream ends. The callbacks capture this, so
// the object has to stay where it was built.
struct Collected {
    std::vector<net::WebSocketEvent> events;
    bool done = false;
    async::Subscription sub;
    explicit Collected(const net::WebSocket& ws) {
        sub = ws.events().listen([this](const net::WebSocketEvent& e) { events.push_back(e); }, {},
                                 [this] { done = true; });
    }
};

TEST(WebSocketTest, CarriesHeadersProtocolKeepaliveAndBothKindsOfMessage) {
    Fixture f;
    auto ws = f.connect(f.request("/ws/echo"));
    EXPECT_EQ(f.authorizations, std::vector<std::string>{"Bearer tok"});
    EXPECT_EQ(ws->protocol(), "one.v1");
    EXPECT_EQ(ws->keepaliveSeconds(), 30u);
    EXPECT_EQ(ws->maxIncomingPayload(), net::kDefaultMaxIncomingPayload);
    // The listener is attached before the loop runs again, so no reply can arrive ahead of it.
    Collected c(*ws);
    // The bytes include 0 and 255, which would show a cut at a NUL or a conversion to text.
    const std::vector<uint8_t> bytes = {0, 1, 2, 255};
    ws->sendBinary(bytes);
    ws->sendText("hello");
    ASSERT_TRUE(test::spinUntil([&] { return c.events.size() >= 2; }));
    const auto& first = std::get<net::WebSocketMessage>(c.events[0]);
    EXPECT_TRUE(first.binary);
    EXPECT_EQ(first.data, bytes);
    const auto& second = std::get<net::WebSocketMessage>(c.events[1]);
    EXPECT_FALSE(second.binary);
    EXPECT_EQ(std::string(second.data.begin(), second.data.end()), "hello");

    ws->sendText("close:4001:idle");
    ASSERT_TRUE(test::spinUntil([&] { return c.done; }));
    // The client adds the close event and then ends the stream, so once done is set it is the last
    // one.
    const auto& closed = std::get<net::WebSocketClosed>(c.events.back());
    EXPECT_EQ(closed.code, 4001);
    EXPECT_EQ(closed.reason, "idle");
    EXPECT_FALSE(ws->isOpen());
    ws->sendBinary(bytes);  // dropped, no crash
}

TEST(WebSocketTest, ARefusedUpgradeIsJudgedByItsStatus) {
    Fixture f;
    auto connecting = net::connectWebSocket(f.session, f.request("/ws/refused"));
    try {
        async::waitFor(connecting);
        // Reached only if the handshake succeeds, which would be an error here.
        FAIL();
    } catch (const net::WebSocketRefused& e) {
        EXPECT_EQ(e.status(), 404);
    }
    // A closed session fails the call at once with a cancellation, without contacting the server.
    f.session.close();
    auto afterClose = net::connectWebSocket(f.session, f.request("/ws/echo"));
    EXPECT_THROW(async::waitFor(afterClose), async::CancelledError);
    // A session of its own is needed, since the fixture's is closed and would fail before the
    // header check.
    net::HttpSession other(f.clock);
    auto bad = f.request("/ws/echo");
    // The line break would start a new header line in the request; the connection fails instead.
    bad.headers.push_back({"X-Bad", "a\r\nb"});
    auto refused = net::connectWebSocket(other, bad);
    EXPECT_THROW(async::waitFor(refused), net::HttpError);
}

TEST(WebSocketTest, TheIncomingLimitCanBeRaisedToFitALargerMessage) {
    Fixture f;
    auto small = f.connect(f.request("/ws/echo"));
    Collected s(*small);
    small->sendText("big:200000");
    ASSERT_TRUE(test::spinUntil([&] { return s.done; }));
    // 200000 bytes are over the default limit. The message is not delivered: a failure comes first
    // and the close event ends the stream.
    EXPECT_TRUE(std::holds_alternative<net::WebSocketFailure>(s.events.front()));
    EXPECT_TRUE(std::holds_alternative<net::WebSocketClosed>(s.events.back()));

    auto r = f.request("/ws/echo");
    // This makes 262168, exactly the size requested below, so a message of the same size as the
    // limit must still pass.
    r.maxIncomingPayload = 262144 + 24;
    auto large = f.connect(r);
    EXPECT_EQ(large->maxIncomingPayload(), 262144u + 24u);
    Collected l(*large);
    large->sendText("big:262168");
    ASSERT_TRUE(test::spinUntil([&] { return !l.events.empty(); }));
    EXPECT_EQ(std::get<net::WebSocketMessage>(l.events[0]).data.size(), 262168u);
}

TEST(WebSocketTest, AnAbruptEndHasNoCloseCode) {
    Fixture f;
    auto ws = f.connect(f.request("/ws/echo"));
    Collected c(*ws);
    // Waits until the server's handler has stored its end, because servers[0] is used next.
    ASSERT_TRUE(test::spinUntil([&] { return !f.servers.empty(); }));
    // Closing the raw stream skips the closing handshake. No close frame arrives, so the code is
    // 0, yet the client's stream still ends.
    g_io_stream_close(soup_websocket_connection_get_io_stream(f.servers[0]), nullptr, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return c.done; }));
    EXPECT_EQ(std::get<net::WebSocketClosed>(c.events.back()).code, 0);
}

}  // namespace
