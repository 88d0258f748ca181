#include "toolkit/net/http_client.h"

#include <libsoup/soup.h>

#include "toolkit/async/gio.h"

namespace velmarin::net {

HttpSession::HttpSession() : session_(soup_session_new()) {}

HttpSession::~HttpSession() {
    soup_session_abort(session_);
    g_object_unref(session_);
}

namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

async::Future<HttpResponse> sendGet(SoupSession* session, SoupMessage* message,
                                    std::shared_ptr<async::Clock> clock,
                                    std::chrono::milliseconds timeout) {
    std::unique_ptr<SoupMessage, Unref> owned(message);
    std::unique_ptr<GCancellable, Unref> cancellable(g_cancellable_new());
    bool timedOut = false;
    auto timer = clock->startTimer(timeout, [c = cancellable.get(), &timedOut] {
        timedOut = true;
        g_cancellable_cancel(c);
    });
    g_object_ref(session);
    std::unique_ptr<SoupSession, Unref> keep(session);
    GCancellable* cancel = cancellable.get();
    // Started as a statement, not inside co_await: GCC 12 mishandles
    // capturing lambdas in an awaited expression.
    async::Future<GBytes*> sending = async::gioCall<GBytes*>(
        [session, message, cancel](GAsyncReadyCallback cb, gpointer data) {
            soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, cancel, cb,
                                             data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GBytes* b = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
            if (b == nullptr) throw async::GioError::take(error);
            return b;
        });
    GBytes* bytes = nullptr;
    try {
        bytes = co_await sending;
    } catch (const async::GioError& e) {
        if (timedOut) throw TimeoutError();
        throw HttpError(e.what());
    }
    timer.cancel();
    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(message));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    response.body.assign(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    co_return response;
}

}  // namespace

async::Future<HttpResponse> HttpSession::get(std::string url, RequestOptions options) {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    if (message == nullptr) {
        return async::Future<HttpResponse>::failedWith(HttpError("not a URL: " + url));
    }
    auto clock = options.clock ? options.clock : async::Clock::system();
    return sendGet(session_, message, std::move(clock), options.timeout);
}

}  // namespace velmarin::net
