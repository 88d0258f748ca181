#include "toolkit/net/http_client.h"

#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <vector>

#include "toolkit/async/gio.h"
#include "toolkit/net/session_trust.h"

namespace velmarin::net {

const char* methodName(Method method) {
    switch (method) {
        case Method::GET:
            return "GET";
        case Method::POST:
            return "POST";
        case Method::PUT:
            return "PUT";
        case Method::PATCH:
            return "PATCH";
        case Method::DELETE:
            return "DELETE";
    }
    return "GET";
}

const std::string* findHeader(const Headers& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            g_ascii_strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            return &h.value;
        }
    }
    return nullptr;
}

RequestBody RequestBody::bytes(std::string contentType, std::string data) {
    RequestBody b;
    b.kind_ = Kind::bytes;
    b.contentType_ = std::move(contentType);
    b.data_ = std::move(data);
    return b;
}

RequestBody RequestBody::json(const jsonkit::Value& value) {
    return bytes("application/json", jsonkit::write(value));
}

RequestBody RequestBody::stream(std::string contentType, GInputStream* stream, int64_t length) {
    RequestBody b;
    b.kind_ = Kind::stream;
    b.contentType_ = std::move(contentType);
    g_object_ref(stream);
    b.stream_ = std::shared_ptr<GInputStream>(stream, [](GInputStream* s) { g_object_unref(s); });
    b.length_ = length;
    return b;
}

namespace {

constexpr gsize kChunkBytes = 64 * 1024;

Headers readHeaders(SoupMessageHeaders* headers) {
    Headers out;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&it, &name, &value))
        out.push_back({name, value});
    return out;
}

// libsoup drops a header it cannot send with a warning; refuse it instead.
bool sendable(std::string_view text, bool name) {
    if (name && text.empty()) return false;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
        if (name && (c == ':' || c == ' ' || c == '\t')) return false;
    }
    return true;
}

}  // namespace

bool sendableHeader(const Header& header) {
    return sendable(header.name, true) && sendable(header.value, false);
}

// One request, from its start to the end of its body.
struct Call {
    SoupMessage* message = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::shared_ptr<async::Clock> clock;
    std::optional<async::Duration> limit;
    async::Timer timer;
    bool idle = false;  // the idle limit is armed and starts over on progress
    bool timedOut = false;
    async::CancelRegistration onToken;
    async::CancelRegistration onClose;
    gulong wroteHandler = 0;

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        timer.cancel();
        if (message != nullptr) {
            if (wroteHandler != 0) g_signal_handler_disconnect(message, wroteHandler);
            g_object_unref(message);
        }
        g_object_unref(cancellable);
    }

    void startLimit() {
        if (limit) {
            timer = clock->startTimer(*limit, [this] { expire(); });
        } else {
            idle = true;
            touch();
        }
    }
    // Something was sent or received.
    void touch() {
        if (idle) timer = clock->startTimer(kIdleLimit, [this] { expire(); });
    }
    void stopLimit() {
        idle = false;
        timer.cancel();
    }
    void expire() {
        timedOut = true;
        g_cancellable_cancel(cancellable);
    }
    std::exception_ptr failure(const async::GioError& e) const {
        if (e.cancelled()) {
            if (timedOut) return std::make_exception_ptr(TimeoutError());
            return std::make_exception_ptr(async::CancelledError());
        }
        return std::make_exception_ptr(HttpError(e.what(), e.domain(), e.code()));
    }

    static void onWroteBodyData(SoupMessage*, guint, gpointer self) {
        static_cast<Call*>(self)->touch();
    }

    // A 204 or 304 has no body by definition. libsoup reads none, but judges
    // the connection by the headers, which state no length, so it takes the
    // answer for one that ran to the connection's end and drops a connection
    // that stays usable: a drain's every acknowledgement would open one.
    static void onGotHeaders(SoupMessage* message, gpointer) {
        const guint status = soup_message_get_status(message);
        if (status != SOUP_STATUS_NO_CONTENT && status != SOUP_STATUS_NOT_MODIFIED) return;
        SoupMessageHeaders* headers = soup_message_get_response_headers(message);
        if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_EOF)
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_NONE);
    }
};

struct ResponseBody::State {
    std::shared_ptr<Call> call;
    GInputStream* stream;
    bool reading = false;
    bool done = false;
    bool cancelled = false;
    bool closed = false;

    State(std::shared_ptr<Call> c, GInputStream* s) : call(std::move(c)), stream(s) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        close();
        g_object_unref(stream);
    }

    // Closing before the end would read the rest of the body first; with the
    // call cancelled it drops the connection instead.
    void close() {
        if (closed || reading) return;
        closed = true;
        call->stopLimit();
        if (!done) g_cancellable_cancel(call->cancellable);
        g_input_stream_close(stream, call->cancellable, nullptr);
    }

    void cancel() {
        if (cancelled || closed) return;
        cancelled = true;
        g_cancellable_cancel(call->cancellable);
        close();
    }
};

namespace {

async::Future<std::optional<std::string>> finishRead(std::shared_ptr<ResponseBody::State> st,
                                                     async::Future<GBytes*> reading) {
    GBytes* bytes = nullptr;
    try {
        bytes = co_await reading;
    } catch (const async::GioError& e) {
        st->reading = false;
        auto failure =
            st->cancelled ? std::make_exception_ptr(async::CancelledError()) : st->call->failure(e);
        st->close();
        std::rethrow_exception(failure);
    }
    st->reading = false;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string chunk(data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    if (st->cancelled) {
        st->close();
        throw async::CancelledError();
    }
    if (size == 0) {
        st->done = true;
        st->close();
        co_return std::nullopt;
    }
    st->call->touch();
    co_return chunk;
}

async::Future<std::optional<std::string>> nextChunk(std::shared_ptr<ResponseBody::State> st) {
    using Result = std::optional<std::string>;
    if (st->done) return async::Future<Result>::ready(std::nullopt);
    if (st->cancelled || st->closed)
        return async::Future<Result>::failedWith(async::CancelledError());
    if (st->reading) {
        return async::Future<Result>::failedWith(
            std::logic_error("a body read is already pending"));
    }
    st->reading = true;
    GInputStream* stream = st->stream;
    GCancellable* cancel = st->call->cancellable;
    async::Future<GBytes*> reading = async::gioCall<GBytes*>(
        [stream, cancel](GAsyncReadyCallback cb, gpointer data) {
            g_input_stream_read_bytes_async(stream, kChunkBytes, G_PRIORITY_DEFAULT, cancel, cb,
                                            data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GBytes* b = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
            if (b == nullptr) throw async::GioError::take(error);
            return b;
        });
    return finishRead(std::move(st), std::move(reading));
}

async::Future<std::string> readRest(std::shared_ptr<ResponseBody::State> st, std::size_t maxBytes) {
    std::string out;
    while (true) {
        async::Future<std::optional<std::string>> reading = nextChunk(st);
        std::optional<std::string> chunk = co_await reading;
        if (!chunk) break;
        if (out.size() + chunk->size() > maxBytes) {
            st->cancel();
            throw BodyTooLargeError(maxBytes);
        }
        out += *chunk;
    }
    co_return out;
}

std::shared_ptr<Call> prepare(const HttpRequest& request, std::shared_ptr<async::Clock> clock,
                              const async::CancellationToken& closing) {
    for (const auto& h : request.headers) {
        if (!sendableHeader(h)) {
            throw HttpError("a header that cannot be sent: " + h.name);
        }
    }
    SoupMessage* message = soup_message_new(methodName(request.method), request.url.c_str());
    if (message == nullptr) throw HttpError("not a URL: " + request.url);
    auto call = std::make_shared<Call>();
    call->message = message;
    call->clock = request.clock ? request.clock : std::move(clock);
    call->limit = request.limit;
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    if (request.repeatable) soup_message_add_flags(message, SOUP_MESSAGE_IDEMPOTENT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    for (const auto& h : request.headers)
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    const RequestBody& body = request.body;
    const char* type = body.contentType().empty() ? nullptr : body.contentType().c_str();
    if (body.inputStream() != nullptr) {
        soup_message_set_request_body(message, type, body.inputStream(), body.length());
    } else if (!body.empty()) {
        GBytes* bytes = g_bytes_new(body.data().data(), body.data().size());
        soup_message_set_request_body_from_bytes(message, type, bytes);
        g_bytes_unref(bytes);
    }
    call->wroteHandler = g_signal_connect(message, "wrote-body-data",
                                          G_CALLBACK(&Call::onWroteBodyData), call.get());
    g_signal_connect(message, "got-headers", G_CALLBACK(&Call::onGotHeaders), nullptr);
    call->onToken = async::cancelOnToken(request.cancel, call->cancellable);
    call->onClose = async::cancelOnToken(closing, call->cancellable);
    return call;
}

async::Future<void> trustLoaded(GCancellable* cancel);

// Sends the request and completes at the status.
async::Future<StreamedResponse> startCall(std::shared_ptr<SoupSession> session,
                                          std::shared_ptr<Call> call) {
    // The process's first request waits for the trust store on a thread of
    // its own, not on the loop. A call cancelled meanwhile stops waiting and
    // fails at the send, without the trust.
    async::Future<void> trusting = trustLoaded(call->cancellable);
    co_await trusting;
    if (!g_cancellable_is_cancelled(call->cancellable)) detail::ensureTrust(session.get());
    call->startLimit();
    SoupSession* s = session.get();
    SoupMessage* message = call->message;
    GCancellable* cancel = call->cancellable;
    async::Future<GInputStream*> sending = async::gioCall<GInputStream*>(
        [s, message, cancel](GAsyncReadyCallback cb, gpointer data) {
            soup_session_send_async(s, message, G_PRIORITY_DEFAULT, cancel, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GInputStream* in = soup_session_send_finish(SOUP_SESSION(source), result, &error);
            if (in == nullptr) throw async::GioError::take(error);
            return in;
        });
    GInputStream* stream = nullptr;
    try {
        stream = co_await sending;
    } catch (const async::GioError& e) {
        std::rethrow_exception(call->failure(e));
    }
    StreamedResponse response;
    response.status = static_cast<int>(soup_message_get_status(message));
    response.headers = readHeaders(soup_message_get_response_headers(message));
    response.body =
        std::make_shared<ResponseBody>(std::make_shared<ResponseBody::State>(call, stream));
    co_return response;
}

async::Future<HttpResponse> sendCall(std::shared_ptr<SoupSession> session,
                                     std::shared_ptr<Call> call) {
    async::Future<StreamedResponse> opening = startCall(std::move(session), call);
    StreamedResponse opened = co_await opening;
    async::Future<std::string> reading = opened.body->readAll(kMaxBodyBytes);
    std::string body = co_await reading;
    call->stopLimit();
    co_return HttpResponse{opened.status, std::move(opened.headers), std::move(body)};
}

async::Future<StreamedResponse> openCall(std::shared_ptr<SoupSession> session,
                                         std::shared_ptr<Call> call) {
    async::Future<StreamedResponse> opening = startCall(std::move(session), call);
    StreamedResponse opened = co_await opening;
    // A stream may stay quiet for as long as it likes once it has its status.
    call->stopLimit();
    co_return opened;
}

// A call that cannot start (a closed session, a request that cannot be
// sent) fails its future instead of throwing.
template <class T, class Start>
async::Future<T> started(bool closed, Start start) {
    if (closed) return async::Future<T>::failedWith(async::CancelledError());
    try {
        return start();
    } catch (...) {
        return async::Future<T>::failed(std::current_exception());
    }
}

}  // namespace

ResponseBody::~ResponseBody() {
    state_->cancel();
}

async::Future<std::optional<std::string>> ResponseBody::next() {
    return nextChunk(state_);
}

async::Future<std::string> ResponseBody::readAll(std::size_t maxBytes) {
    return readRest(state_, maxBytes);
}

void ResponseBody::cancel() {
    state_->cancel();
}

namespace {

// glib-networking copies the whole system trust store into the credentials
// of every connection made with one of its own databases (3.5 MB for 144
// roots, 30 MB with the connections of a signed-in client). A database of
// another type gets empty credentials and is only asked to verify the peer's
// chain: this one passes every question to the backend's default database
// as it is at that moment, so what is trusted stays the same and the roots
// are held once.
struct SharedTrust {
    GTlsDatabase parent;
};
struct SharedTrustClass {
    GTlsDatabaseClass parent;
};
G_DEFINE_TYPE(SharedTrust, shared_trust, G_TYPE_TLS_DATABASE)

struct DefaultTrust {
    GTlsDatabase* db = g_tls_backend_get_default_database(g_tls_backend_get_default());
    ~DefaultTrust() {
        if (db != nullptr) g_object_unref(db);
    }
    bool missing(GError** error) const {
        if (db != nullptr) return false;
        g_set_error_literal(error, G_TLS_ERROR, G_TLS_ERROR_UNAVAILABLE, "no TLS database");
        return true;
    }
};

GTlsCertificateFlags trustVerifyChain(GTlsDatabase*, GTlsCertificate* chain, const gchar* purpose,
                                      GSocketConnectable* identity, GTlsInteraction* interaction,
                                      GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                      GError** error) {
    DefaultTrust trust;
    if (trust.missing(error)) return G_TLS_CERTIFICATE_GENERIC_ERROR;
    return g_tls_database_verify_chain(trust.db, chain, purpose, identity, interaction, flags,
                                       cancellable, error);
}

gchar* trustCreateHandle(GTlsDatabase*, GTlsCertificate* certificate) {
    DefaultTrust trust;
    if (trust.db == nullptr) return nullptr;
    return g_tls_database_create_certificate_handle(trust.db, certificate);
}

GTlsCertificate* trustForHandle(GTlsDatabase*, const gchar* handle, GTlsInteraction* interaction,
                                GTlsDatabaseLookupFlags flags, GCancellable* cancellable,
                                GError** error) {
    DefaultTrust trust;
    if (trust.missing(error)) return nullptr;
    return g_tls_database_lookup_certificate_for_handle(trust.db, handle, interaction, flags,
                                                        cancellable, error);
}

GTlsCertificate* trustIssuer(GTlsDatabase*, GTlsCertificate* certificate,
                             GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                             GCancellable* cancellable, GError** error) {
    DefaultTrust trust;
    if (trust.missing(error)) return nullptr;
    return g_tls_database_lookup_certificate_issuer(trust.db, certificate, interaction, flags,
                                                    cancellable, error);
}

GList* trustIssuedBy(GTlsDatabase*, GByteArray* issuer, GTlsInteraction* interaction,
                     GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
    DefaultTrust trust;
    if (trust.missing(error)) return nullptr;
    return g_tls_database_lookup_certificates_issued_by(trust.db, issuer, interaction, flags,
                                                        cancellable, error);
}

void shared_trust_init(SharedTrust*) {}

void shared_trust_class_init(SharedTrustClass* klass) {
    auto* database = G_TLS_DATABASE_CLASS(klass);
    database->verify_chain = trustVerifyChain;
    database->create_certificate_handle = trustCreateHandle;
    database->lookup_certificate_for_handle = trustForHandle;
    database->lookup_certificate_issuer = trustIssuer;
    database->lookup_certificates_issued_by = trustIssuedBy;
}

// The process's one wrapper, or null where the backend has no default
// database (then libsoup finds none either).
GTlsDatabase* sharedTrust() {
    static GTlsDatabase* const trust = []() -> GTlsDatabase* {
        if (DefaultTrust{}.db == nullptr) return nullptr;
        return G_TLS_DATABASE(g_object_new(shared_trust_get_type(), nullptr));
    }();
    return trust;
}

// Loading the backend and parsing the system's trust store takes tens of
// milliseconds; a thread does it once, and each waiting call resumes on the
// loop it waited on.
std::mutex trustMutex;
bool trustReady = false;    // under trustMutex
bool trustStarted = false;  // under trustMutex
struct TrustWaiter {
    GMainContext* context;
    GCancellable* cancel;
    gulong cancelled = 0;
    async::Completer<void> done;
};
std::vector<TrustWaiter*> trustWaiters;  // under trustMutex

// Both run on the waiter's own loop; the waiter lives until the thread is done.
void stopTrustWait(GCancellable*, gpointer data) {
    auto* waiter = static_cast<TrustWaiter*>(data);
    if (!waiter->done.isCompleted()) waiter->done.complete();
}

gboolean resumeTrustWaiter(gpointer data) {
    async::DrainOnExit drain;
    std::unique_ptr<TrustWaiter> waiter(static_cast<TrustWaiter*>(data));
    g_cancellable_disconnect(waiter->cancel, waiter->cancelled);
    g_object_unref(waiter->cancel);
    g_main_context_unref(waiter->context);
    if (!waiter->done.isCompleted()) waiter->done.complete();
    return G_SOURCE_REMOVE;
}

gpointer loadTrust(gpointer) {
    (void)sharedTrust();
    std::vector<TrustWaiter*> waiters;
    {
        std::lock_guard lock(trustMutex);
        trustReady = true;
        waiters.swap(trustWaiters);
    }
    // Always through a source: g_main_context_invoke would run the waiter on
    // this thread whenever it could take the context between two iterations.
    for (TrustWaiter* w : waiters) {
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, resumeTrustWaiter, w, nullptr);
        g_source_attach(source, w->context);
        g_source_unref(source);
    }
    return nullptr;
}

async::Future<void> trustLoaded(GCancellable* cancel) {
    TrustWaiter* waiter = nullptr;
    bool start = false;
    {
        std::lock_guard lock(trustMutex);
        if (trustReady) return async::Future<void>::ready();
        waiter = new TrustWaiter{
            g_main_context_ref_thread_default(), G_CANCELLABLE(g_object_ref(cancel)), 0, {}};
        trustWaiters.push_back(waiter);
        start = !trustStarted;
        trustStarted = true;
    }
    async::Future<void> future = waiter->done.future();
    // Connected outside the lock: a cancellable already cancelled calls back
    // at once. The waiter is freed only on its loop, after this returns.
    waiter->cancelled = g_cancellable_connect(cancel, G_CALLBACK(stopTrustWait), waiter, nullptr);
    if (start) g_thread_unref(g_thread_new("tls-trust", loadTrust, nullptr));
    return future;
}

}  // namespace

// Not when the session is made: a page that makes no request yet need not
// wait for the TLS backend.
void detail::ensureTrust(SoupSession* session) {
    static const char* const kTrusted = "velmarin-trust-set";
    if (g_object_get_data(G_OBJECT(session), kTrusted) != nullptr) return;
    g_object_set_data(G_OBJECT(session), kTrusted, GINT_TO_POINTER(1));
    if (GTlsDatabase* trust = sharedTrust()) g_object_set(session, "tls-database", trust, nullptr);
}

HttpSession::HttpSession(std::shared_ptr<async::Clock> clock)
    : clock_(clock ? std::move(clock) : async::Clock::system()) {
    // libsoup's defaults allow two connections per host, so two open event
    // streams would block every other request, and cut a connection quiet
    // for 60 s; limits come from the Clock instead.
    auto* session = SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "max-conns", 64,
                                              "max-conns-per-host", 32, "timeout", 0, nullptr));
    session_ = std::shared_ptr<SoupSession>(session, [](SoupSession* s) { g_object_unref(s); });
}

HttpSession::~HttpSession() {
    close();
}

void HttpSession::close() {
    if (closed_) return;
    closed_ = true;
    closing_.cancel();
    soup_session_abort(session_.get());
}

async::Future<HttpResponse> HttpSession::send(HttpRequest request) {
    return started<HttpResponse>(
        closed_, [&] { return sendCall(session_, prepare(request, clock_, closing_.token())); });
}

async::Future<StreamedResponse> HttpSession::open(HttpRequest request) {
    return started<StreamedResponse>(
        closed_, [&] { return openCall(session_, prepare(request, clock_, closing_.token())); });
}

async::Future<HttpResponse> HttpSession::get(std::string url, RequestOptions options) {
    HttpRequest request;
    request.url = std::move(url);
    request.limit = options.timeout;
    request.clock = std::move(options.clock);
    return send(std::move(request));
}

}  // namespace velmarin::net
