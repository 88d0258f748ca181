/*
 * Answers HTTP requests on a local IPv4 port by passing them to one handler and sending back what
 * it returns. libsoup calls `serve`, which builds the request, runs the handler and fills in the
 * answer; a `written` callback then goes from the message's "finished" signal to an idle source.
 * The handler sits in a shared Core that libsoup's side reaches only through a weak pointer, so a
 * request served after `close` gets a 503.
 */
#include "toolkit/net/loopback_server.h"

#include <libsoup/soup.h>

#include <utility>

#include "toolkit/async/microtask.h"
#include "toolkit/net/http_client.h"

namespace velmarin::net {

struct LoopbackServer::Core {
    Handler handler;
};

namespace {

using Written = std::function<void()>;

int runWritten(gpointer data) {
    async::DrainOnExit drain;
    (*static_cast<Written*>(data))();
    return G_SOURCE_REMOVE;
}

void onFinished(SoupServerMessage*, gpointer data) {
    auto* written = static_cast<Written*>(data);
    // The exchange below leaves this empty, so a repeated signal schedules nothing.
    if (!*written) return;
    // Later, once libsoup is done with the message: the callback may close
    // and free the server.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, &runWritten, new Written(std::exchange(*written, nullptr)),
        +[](gpointer p) { delete static_cast<Written*>(p); });
}

void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    async::DrainOnExit drain;
    // The lock keeps Core alive until the answer is filled in, even if the server object goes away
    // meanwhile.
    auto core = static_cast<std::weak_ptr<LoopbackServer::Core>*>(data)->lock();
    LoopbackRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path != nullptr ? path : "";
    if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) request.query = q;
    LoopbackResponse response;
    if (core && core->handler) {
        response = core->handler(request);
    } else {
        response.status = 503;
    }
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Connection", "close");
    // Copied, because `response` ends with this function while libsoup writes later.
    soup_server_message_set_response(
        msg, response.contentType.empty() ? nullptr : response.contentType.c_str(),
        SOUP_MEMORY_COPY, response.body.data(), response.body.size());
    if (response.written) {
        g_signal_connect_data(
            msg, "finished", G_CALLBACK(onFinished), new Written(std::move(response.written)),
            +[](gpointer p, GClosure*) { delete static_cast<Written*>(p); }, GConnectFlags(0));
    }
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler) : core_(std::make_shared<Core>()) {
    core_->handler = std::move(handler);
    // Raw paths: a path is compared as the browser sent it.
    server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
    soup_server_add_handler(
        server_, nullptr, &serve, new std::weak_ptr<Core>(core_),
        +[](gpointer p) { delete static_cast<std::weak_ptr<Core>*>(p); });
    GError* error = nullptr;
    // Port 0 lets the system choose; the real port is read back from the URIs below.
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        const std::string message = error != nullptr ? error->message : "listen failed";
        const GQuark domain = error != nullptr ? error->domain : 0;
        const int code = error != nullptr ? error->code : 0;
        g_clear_error(&error);
        // A throwing constructor runs no destructor, so the server is released by hand, after the
        // error's text and codes have been copied out.
        g_object_unref(server_);
        throw HttpError("loopback server: " + message, domain, code);
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer() {
    close();
    g_object_unref(server_);
}

void LoopbackServer::close() {
    // Dropped first, so that nothing served during the disconnect reaches the handler.
    core_->handler = nullptr;
    soup_server_disconnect(server_);
}

}  // namespace velmarin::net
