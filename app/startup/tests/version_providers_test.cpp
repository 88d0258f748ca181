/*
 * Checks how the operator's version is fetched, using a real HTTP server on loopback and a
 * provider container built for each call. operatorVersion puts the container in a paired or
 * unpaired state, reads the version future and drives it to its end. The server's public fields
 * script the answer beforehand and record the request afterwards, so a test sets them, calls
 * operatorVersion and then inspects lastPath and lastAuthorization. Client and server share one
 * thread, so the server answers only while the main loop is being run.
 */
#include "app/providers/version_providers.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstring>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::startup;
using namespace std::chrono_literals;

namespace {

// The operator host on loopback: each path answers one way.
class OperatorServer {
public:
    std::string body = "{\"operator_version\":\"1.4.2\"}";
    int status = 200;
    bool hang = false;
    std::string lastPath, lastAuthorization;

    // The null path registers the handler for all paths, so a request to an unexpected path is
    // still recorded. Port 0 lets the system choose a free port, which is then read back from the
    // listening address. The handler holds a raw pointer to this object, so the object must stay
    // at one address while the server runs.
    OperatorServer() : server_(soup_server_new(nullptr, nullptr)) {
        soup_server_add_handler(server_, nullptr, &OperatorServer::handle, this, nullptr);
        soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~OperatorServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/base"; }

private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<OperatorServer*>(data);
        self->lastPath = path;
        const char* auth = soup_message_headers_get_one(
            soup_server_message_get_request_headers(msg), "Authorization");
        // A missing header comes back as null, which must not be assigned to a std::string.
        self->lastAuthorization = auth ? auth : "";
        if (self->hang) {
            // A paused message gets no answer, so the client is left waiting until its own time
            // limit.
            soup_server_message_pause(msg);
            return;
        }
        soup_server_message_set_status(msg, self->status, nullptr);
        soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY,
                                         self->body.data(), self->body.size());
    }
    SoupServer* server_;
    int port_ = 0;
};

std::string operatorVersion(OperatorServer& server, bool paired,
                            std::shared_ptr<async::FakeClock> clock = nullptr) {
    std::vector<state::Override> overrides;
    if (clock) overrides.push_back(appClockProvider.overrideWithValue(clock));
    state::ProviderContainer c(std::move(overrides));
    c.read(providers::chatPairingProvider.notifier());
    // Work queued by creating the notifier runs first, so that it cannot replace the paired state
    // set below.
    async::runUntilIdle();
    if (paired) {
        models::Session s;
        // The base URL carries a path and the session a token on purpose: the tests then show that
        // the path is dropped and the token is not sent.
        s.operatorBaseUrl = server.base();
        s.token = "secret-token";
        c.read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{s}));
        async::runUntilIdle();
    }
    auto f = c.read(operatorVersionProvider.future());
    if (clock) {
        // The clock moves only once the server has seen the request, so the 5 seconds run out on a
        // request in flight. The loop does not block and stops after 50 rounds, so a request that
        // never arrives cannot hang the test.
        for (int i = 0; i < 50 && server.lastPath.empty(); ++i)
            g_main_context_iteration(nullptr, FALSE);
        clock->advance(5s);
    }
    return async::waitFor(f);
}

}  // namespace

TEST(OperatorVersion, OnlyAnOkJsonAnswerGivesAVersion) {
    struct Case {
        int status;
        const char* body;
        const char* expected;
    } cases[] = {
        {200, "{\"operator_version\":\"1.4.2\"}", "1.4.2"},
        {200, "{\"other\":1}", ""},
        {200, "{\"operator_version\":7}", ""},
        {200, "not json", ""},
        {200, "[1]", ""},
        {404, "{\"operator_version\":\"1.4.2\"}", ""},
        {500, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new server for each case keeps a path or header recorded earlier from satisfying the
        // checks below.
        OperatorServer server;
        server.status = c.status;
        server.body = c.body;
        EXPECT_EQ(operatorVersion(server, true), c.expected);
        EXPECT_EQ(server.lastPath, "/v1/ping");
        EXPECT_EQ(server.lastAuthorization, "");
    }
}

TEST(OperatorVersion, UnpairedOrSilentOperatorsGiveNothing) {
    OperatorServer server;
    EXPECT_EQ(operatorVersion(server, false), "");
    // The unpaired call must not send a request at all. The path staying empty also matters to the
    // next call, whose wait loop ends as soon as a path is recorded.
    EXPECT_EQ(server.lastPath, "");
    server.hang = true;
    EXPECT_EQ(operatorVersion(server, true, std::make_shared<async::FakeClock>()), "");
}

TEST(VersionProviders, PingUrlAndPackageVersion) {
    // Scheme, host and port are kept and the whole path is replaced, not extended.
    EXPECT_EQ(pingUrlFor("https://op.example:8443/base/path"), "https://op.example:8443/v1/ping");
    EXPECT_EQ(pingUrlFor("not a url"), std::nullopt);
    state::ProviderContainer c;
    const std::string v = async::waitFor(c.read(packageVersionProvider.future()));
    EXPECT_FALSE(v.empty());
    // In semantic versioning a '+' starts build metadata, so the package version must come without
    // that part.
    EXPECT_EQ(v.find('+'), std::string::npos);
}
