#include "toolkit/net/http_client.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace std::chrono_literals;

namespace {

// A real HTTP server on loopback; "/hang" never answers.
class LoopbackServer {
public:
    LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
        if (error) throw std::runtime_error(error->message);
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LoopbackServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer) {
        const std::string p = path;
        if (p == "/hang") {
            soup_server_message_pause(msg);
            return;
        }
        if (p == "/json") {
            soup_server_message_set_status(msg, 200, nullptr);
            const char* body = "{\"a\":1}";
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, body,
                                             strlen(body));
            return;
        }
        soup_server_message_set_status(msg, 404, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "nope", 4);
    }
    SoupServer* server_;
    int port_ = 0;
};

}  // namespace

TEST(HttpSession, GetAnswersAnyStatusAndFailsCleanly) {
    LoopbackServer server;
    net::HttpSession session;
    auto ok = async::waitFor(session.get(server.url("/json")));
    EXPECT_EQ(ok.status, 200);
    ASSERT_TRUE(ok.json());
    EXPECT_EQ(jsonkit::tolerantInt(*ok.json(), "a"), 1);
    auto missing = async::waitFor(session.get(server.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nope");
    EXPECT_FALSE(missing.json());
    EXPECT_THROW(async::waitFor(session.get("not a url")), net::HttpError);
    EXPECT_THROW(async::waitFor(session.get("http://127.0.0.1:1/")), net::HttpError);
}

TEST(HttpSession, TheClockTimeoutCancelsTheRequest) {
    LoopbackServer server;
    net::HttpSession session;
    auto clock = std::make_shared<async::FakeClock>();
    auto f = session.get(server.url("/hang"), {5000ms, clock});
    // Let the request reach the server and wait there.
    for (int i = 0; i < 50 && !f.isReady(); ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(f.isReady());
    clock->advance(4999ms);
    async::runUntilIdle();
    EXPECT_FALSE(f.isReady());
    clock->advance(1ms);
    EXPECT_THROW(async::waitFor(f), net::TimeoutError);
}
