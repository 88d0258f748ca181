/*
 * Runs a libsoup server on a loopback port inside the test process and answers from routes the
 * test registers. A request is recorded, shown to the observers and matched against the routes,
 * newest first; the handler's Reply carries a Spec, which Impl::apply() turns into an answer, a
 * paused message, a dropped connection or an event stream. Paused messages wait in `hung` for
 * release() or in `delayed` for a timer, while an EventChannel feeds its message as the test
 * writes. All of it advances only while the GLib main loop turns, which spinUntil() does for a
 * waiting test.
 */
#include "test_support/loopback_host.h"

#include <libsoup/soup.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>

#include "toolkit/async/microtask.h"

namespace velmarin::test {

namespace {

std::string unescape(std::string_view text, bool plusIsBlank) {
    std::string s(text);
    // Before the percent decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
    if (plusIsBlank) {
        for (char& c : s)
            if (c == '+') c = ' ';
    }
    char* out = g_uri_unescape_string(s.c_str(), nullptr);
    if (out == nullptr) return s;  // a broken escape: keep the text
    std::string result = out;
    g_free(out);
    return result;
}

// "a=1&b=2" decoded ("+" as a blank), in order.
Pairs formPairs(std::string_view text) {
    Pairs out;
    if (text.empty()) return out;
    std::size_t start = 0;
    // The bound includes size() so that a trailing "&" still yields an empty last pair: "a=1&"
    // gives ("a", "1") and ("", ""). After the last pair start is size() + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view pair = text.substr(start, amp - start);
        const std::size_t eq = pair.find('=');
        // Only the first "=" splits: "a=b=c" gives "a" and "b=c". Without one, eq is npos and the
        // whole text becomes the name, with an empty value.
        out.emplace_back(
            unescape(pair.substr(0, eq), true),
            eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1), true));
        start = amp + 1;
    }
    return out;
}

// One leading slash is dropped, so "/a/b" and "a/b" are equal. A trailing slash counts: "/a/"
// gives "a" and "". An empty path gives one empty part, as "/" does.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    if (!path.empty() && path.front() == '/') start = 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // On the last part slash is npos; the oversized length is clamped by substr to the rest of
        // the path.
        parts.emplace_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

bool matchPattern(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                  std::map<std::string, std::string>* captured) {
    // A ":name" part takes exactly one segment, so differing lengths can never match.
    if (pattern.size() != path.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (!pattern[i].empty() && pattern[i].front() == ':') {
            // "/tiles/:z" does not match "/tiles/": a parameter needs at least one character.
            if (path[i].empty()) return false;
            // Stored without the colon and still escaped; HandlerRequest::param() decodes it
            // later.
            found[pattern[i].substr(1)] = path[i];
        } else if (pattern[i] != path[i]) {
            return false;
        }
    }
    // Filled only on a full match, so a failed try leaves the caller's map as it was.
    if (captured) *captured = std::move(found);
    return true;
}

// Takes the connection from the server and closes it; with `hard`, with an
// RST (SO_LINGER 0) instead of a FIN.
void dropConnection(SoupServerMessage* msg, bool hard) {
    if (hard) {
        // The option has to be on the socket by the time the stream is closed below.
        if (GSocket* socket = soup_server_message_get_socket(msg)) {
            struct linger lingerOff {
                1, 0
            };
            setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_LINGER, &lingerOff,
                       sizeof lingerOff);
        }
    }
    // Stealing hands the stream over to this function, hence the unref after the close.
    GIOStream* io = soup_server_message_steal_connection(msg);
    if (io == nullptr) return;
    g_io_stream_close(io, nullptr, nullptr);
    g_object_unref(io);
}

bool sameName(std::string_view a, std::string_view b) {
    // The size test comes first: it settles unequal lengths and keeps the comparison inside both
    // views, which need not end in a null byte.
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// ---- RecordedRequest and HandlerRequest -----------------------------------

const std::string* RecordedRequest::header(std::string_view name) const {
    // The first header of that name wins, compared without regard to ASCII case. The pointer leads
    // into this request and goes stale with it.
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return &v;
    return nullptr;
}

const std::string* RecordedRequest::param(std::string_view name) const {
    for (const auto& [n, v] : query)
        if (n == name) return &v;
    return nullptr;
}

Pairs RecordedRequest::form() const {
    return formPairs(body);
}

jsonkit::Value RecordedRequest::json() const {
    auto v = jsonkit::parse(body);
    // Throws instead of returning an empty value, so the failing test shows the body that came in.
    if (!v) throw std::runtime_error("the request body is not JSON: " + body);
    return *v;
}

// The value as it stood on the wire, escapes included. Asking for a name that the route's pattern
// lacks throws.
const std::string& HandlerRequest::rawParam(const std::string& name) const {
    auto it = raw.find(name);
    if (it == raw.end()) throw std::out_of_range("no path parameter " + name);
    return it->second;
}

std::string HandlerRequest::param(const std::string& name) const {
    // A plus sign in a path is an ordinary character, so it is kept here, unlike in a query or
    // form.
    return unescape(rawParam(name), false);
}

// ---- Reply ----------------------------------------------------------------

struct Reply::Spec {
    enum class Kind { answer, hang, after, close, reset, events };
    // The kind decides which fields count: answer and events use status and headers, answer also
    // body and contentType, events also channel and declaredLength, after only delay and then.
    // Hang, close and reset use none.
    Kind kind = Kind::answer;
    int status = 200;
    std::string body;
    std::string contentType;
    Pairs headers;
    async::Duration delay{0};
    std::shared_ptr<const Spec> then;
    std::shared_ptr<EventChannel> channel;
    std::optional<std::size_t> declaredLength;
};

Reply::Reply(std::shared_ptr<Spec> spec) : spec_(std::move(spec)) {}

Reply Reply::status(int status) {
    auto s = std::make_shared<Spec>();
    s->status = status;
    return Reply(s);
}

Reply Reply::json(int status, const jsonkit::Value& body) {
    return bytes(status, jsonkit::write(body), "application/json");
}

Reply Reply::bytes(int status, std::string body, std::string contentType) {
    auto s = std::make_shared<Spec>();
    s->status = status;
    s->body = std::move(body);
    s->contentType = std::move(contentType);
    return Reply(s);
}

// The request stays open without an answer until LoopbackHost::release() or the end of the host.
Reply Reply::hang() {
    auto s = std::make_shared<Spec>();
    s->kind = Spec::Kind::hang;
    return Reply(s);
}

// Keeps the inner reply's Spec, not the Reply: headers added to `then` afterwards do not reach
// this one.
Reply Reply::after(async::Duration delay, Reply then) {
    auto s = std::make_shared<Spec>();
    s->kind = Spec::Kind::after;
    s->delay = delay;
    s->then = then.spec_;
    return Reply(s);
}

Reply Reply::close() {
    auto s = std::make_shared<Spec>();
    s->kind = Spec::Kind::close;
    return Reply(s);
}

Reply Reply::reset() {
    auto s = std::make_shared<Spec>();
    s->kind = Spec::Kind::reset;
    return Reply(s);
}

Reply Reply::events(std::shared_ptr<EventChannel> channel) {
    auto s = std::make_shared<Spec>();
    s->kind = Spec::Kind::events;
    s->channel = std::move(channel);
    return Reply(s);
}

Reply Reply::eventsWithLength(std::shared_ptr<EventChannel> channel, std::size_t declared) {
    Reply r = events(std::move(channel));
    // The Spec was made by events() just above and no other Reply holds it yet, so changing it in
    // place affects nobody else.
    std::const_pointer_cast<Spec>(r.spec_)->declaredLength = declared;
    return r;
}

Reply& Reply::header(std::string name, std::string value) {
    // Copies of a Reply share one Spec, and a route may hold one of them. Writing to a fresh copy
    // keeps the new header out of the others.
    auto copy = std::make_shared<Spec>(*spec_);
    copy->headers.emplace_back(std::move(name), std::move(value));
    spec_ = copy;
    return *this;
}

// ---- EventChannel ---------------------------------------------------------

EventChannel::EventChannel() = default;

EventChannel::~EventChannel() {
    // Needed because the "wrote-body-data" handler holds a plain pointer to this channel; it must
    // be disconnected before the channel goes.
    detach();
}

bool EventChannel::attached() const {
    return message_ != nullptr;
}

void EventChannel::attach(SoupServerMessage* message) {
    // A channel serves one message at a time. The byte counts restart with the new message, but
    // pending_, ended_ and cut_ carry over, so a test can write and end a stream before a client
    // connects.
    detach();
    message_ = message;
    appended_ = 0;
    written_ = 0;
    g_object_ref(message_);
    // Written chunks are dropped: a kept body makes each append walk all
    // before it, so a long stream cost the fake more with every event.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message_), FALSE);
    // The message may outlive the channel, so this handler gets a weak pointer, which GLib deletes
    // when the handler is disconnected. weak_from_this() works only if a shared_ptr owns the
    // channel.
    std::weak_ptr<EventChannel> weak = weak_from_this();
    auto* holder = new std::weak_ptr<EventChannel>(weak);
    finishedHandler_ = g_signal_connect_data(
        message_, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
            if (auto self = static_cast<std::weak_ptr<EventChannel>*>(data)->lock()) {
                // A message that finishes although the test neither ended nor cut the stream
                // counts as closed by the client.
                self->clientClosed_ = self->clientClosed_ || (!self->ended_ && !self->cut_);
                self->detach();
            }
        }),
        holder,
        +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<EventChannel>*>(data); },
        GConnectFlags(0));
    wroteHandler_ = g_signal_connect(message_, "wrote-body-data",
                                     G_CALLBACK(+[](SoupServerMessage*, guint size, gpointer data) {
                                         auto* self = static_cast<EventChannel*>(data);
                                         // Completes a cut that had to wait: with 10 bytes
                                         // appended and 6 written nothing happens yet; at 10 the
                                         // socket is shut.
                                         self->written_ += size;
                                         if (self->cut_ && self->written_ >= self->appended_)
                                             self->shutdown();
                                     }),
                                     this);
    // Has to precede flush(): a channel that was already cut may shut down there, and detach()
    // then leaves message_ null.
    watchClient();
    flush();
}

// Notices a client that leaves while the channel has nothing to write, when no failing write would
// reveal it.
void EventChannel::watchClient() {
    GSocket* socket = soup_server_message_get_socket(message_);
    if (socket == nullptr) return;
    GSource* source =
        g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    auto* holder = new std::weak_ptr<EventChannel>(weak_from_this());
    g_source_set_callback(
        source, G_SOURCE_FUNC(&EventChannel::onClientReadable), holder,
        [](gpointer data) { delete static_cast<std::weak_ptr<EventChannel>*>(data); });
    g_source_attach(source, nullptr);
    // Keeps the reference from the creation, so the pointer stays valid even after the callback
    // has removed the source; detach() drops it.
    watch_ = source;
}

int EventChannel::onClientReadable(GSocket* socket, int condition, void* data) {
    async::DrainOnExit drain;
    auto self = static_cast<std::weak_ptr<EventChannel>*>(data)->lock();
    if (!self) return G_SOURCE_REMOVE;
    char byte = 0;
    // Peeking leaves the byte in place for libsoup, and MSG_DONTWAIT keeps the loop from blocking.
    // A result of 0 means that the client closed its side.
    const ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    const bool hangUp = (condition & (G_IO_HUP | G_IO_ERR)) != 0;
    if (n > 0 && !hangUp) return G_SOURCE_REMOVE;  // the client sent more; not a close
    // Nothing to read yet and no hang-up: keep watching. What falls through is an end of stream, a
    // hang-up or a socket error, all taken as a close.
    if (n < 0 && !hangUp && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    self->clientClosed_ = true;
    return G_SOURCE_REMOVE;
}

// May be called repeatedly: sources, handler ids and message are cleared as they are released, so
// a second call finds nothing to do.
void EventChannel::detach() {
    if (watch_ != nullptr) {
        g_source_destroy(static_cast<GSource*>(watch_));
        g_source_unref(static_cast<GSource*>(watch_));
        watch_ = nullptr;
    }
    if (message_ == nullptr) return;
    if (finishedHandler_ != 0) g_signal_handler_disconnect(message_, finishedHandler_);
    if (wroteHandler_ != 0) g_signal_handler_disconnect(message_, wroteHandler_);
    finishedHandler_ = 0;
    wroteHandler_ = 0;
    SoupServerMessage* m = message_;
    // Cleared before the unref, so that whatever the release sets off already finds the channel
    // detached.
    message_ = nullptr;
    g_object_unref(m);
}

// Without a client the bytes wait in pending_ until attach() flushes them.
void EventChannel::write(std::string_view bytes) {
    pending_.append(bytes);
    flush();
}

void EventChannel::send(std::string_view event, const jsonkit::Value& data) {
    std::string frame;
    if (!event.empty()) frame += "event: " + std::string(event) + "\n";
    // The empty line ends the event; without it a client would go on collecting lines. An empty
    // event name leaves out the "event:" line, so the client sees its default type.
    frame += "data: " + jsonkit::write(data) + "\n\n";
    write(frame);
}

void EventChannel::comment(std::string_view text) {
    // A line starting with a colon is ignored by event stream clients, so this puts traffic on the
    // wire without raising an event.
    write(":" + std::string(text) + "\n");
}

// Finishes the body properly, whereas cut() shuts the connection without completing it, so a
// client sees a chunked stream break off.
void EventChannel::end() {
    ended_ = true;
    flush();
}

void EventChannel::cut() {
    cut_ = true;
    flush();
}

void EventChannel::reset() {
    // Set before cut(), which may shut the connection at once and then looks at this flag.
    reset_ = true;
    cut();
}

void EventChannel::flush() {
    if (message_ == nullptr) return;
    SoupMessageBody* body = soup_server_message_get_response_body(message_);
    if (!pending_.empty()) {
        // Copied, because pending_ is cleared right after.
        soup_message_body_append(body, SOUP_MEMORY_COPY, pending_.data(), pending_.size());
        appended_ += pending_.size();
        pending_.clear();
        // libsoup stops writing when it runs out of chunks; without this the new bytes would sit
        // in the body unsent.
        soup_server_message_unpause(message_);
    }
    // Tested before ended_, so a stream both ended and cut is not completed. If bytes are still on
    // their way, the "wrote-body-data" handler does the shutdown later.
    if (cut_) {
        // What was appended goes out first; then the socket is shut.
        if (written_ >= appended_) shutdown();
        return;
    }
    if (ended_) {
        soup_message_body_complete(body);
        soup_server_message_unpause(message_);
    }
}

void EventChannel::shutdown() {
    if (reset_) {
        dropConnection(message_, true);
    } else if (GSocket* socket = soup_server_message_get_socket(message_)) {
        // Shuts both directions but leaves the connection object with libsoup, unlike the reset
        // above, which takes it away.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    detach();
}

// ---- LoopbackHost ---------------------------------------------------------

struct LoopbackHost::Impl {
    struct Route {
        std::string method;
        std::vector<std::string> pattern;
        Handler handler;
    };
    // A paused message, held until it is answered or the host goes away.
    struct Pending {
        SoupServerMessage* message = nullptr;
        bool finished = false;
        unsigned long handler = 0;
        Pending() = default;
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        // The handler goes first, while the reference still keeps the message alive. Copying is
        // deleted because a copy would release both twice.
        ~Pending() {
            if (handler != 0) g_signal_handler_disconnect(message, handler);
            if (message != nullptr) g_object_unref(message);
        }
    };

    SoupServer* server = nullptr;
    std::shared_ptr<async::Clock> clock;
    bool ipv6 = false;
    int port = 0;
    std::vector<Route> routes;
    std::vector<RecordedRequest> recorded;
    std::vector<std::function<void(const RecordedRequest&)>> observers;
    std::vector<std::shared_ptr<Pending>> hung;
    // Entries stay here after they are answered, until the host is destroyed.
    std::vector<std::shared_ptr<Pending>> delayed;
    std::vector<async::Timer> timers;

    static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer data) {
        async::DrainOnExit drain;
        static_cast<Impl*>(data)->handle(msg, path);
    }

    void handle(SoupServerMessage* msg, const char* rawPath) {
        RecordedRequest r;
        r.method = soup_server_message_get_method(msg);
        r.path = rawPath != nullptr ? rawPath : "";
        if (const char* q = g_uri_get_query(soup_server_message_get_uri(msg))) r.rawQuery = q;
        r.query = formPairs(r.rawQuery);
        if (GSocketAddress* from = soup_server_message_get_remote_address(msg);
            from != nullptr && G_IS_INET_SOCKET_ADDRESS(from))
            r.clientPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(from));
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value))
            r.headers.emplace_back(name, value);
        SoupMessageBody* body = soup_server_message_get_request_body(msg);
        if (GBytes* flat = soup_message_body_flatten(body)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(flat, &size));
            r.body.assign(data != nullptr ? data : "", size);
            g_bytes_unref(flat);
        }
        // Recorded ahead of the handler, which therefore finds its own request in requests(). The
        // local r stays valid even if the handler clears the list.
        recorded.push_back(r);
        for (const auto& observe : observers)
            observe(r);
        const RecordedRequest& request = r;  // handlers may record or route meanwhile

        const auto segments = splitPath(request.path);
        // Newest first, so a test can override a route that a fake installed by registering the
        // same pattern again.
        for (auto route = routes.rbegin(); route != routes.rend(); ++route) {
            HandlerRequest hr{request, {}};
            if (route->method != request.method) continue;
            if (!matchPattern(route->pattern, segments, &hr.raw)) continue;
            // Copied because the handler may call on(), and a growing vector would invalidate the
            // iterator and the function being run.
            Handler handler = route->handler;
            Reply reply = handler(hr);
            apply(msg, reply.spec());
            return;
        }
        apply(msg, Reply::bytes(404, "no handler", "text/plain").spec());
    }

    void answer(SoupServerMessage* msg, const Reply::Spec& s) {
        soup_server_message_set_status(msg, static_cast<guint>(s.status), nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        for (const auto& [n, v] : s.headers)
            soup_message_headers_append(headers, n.c_str(), v.c_str());
        // A content type alone is enough to come here, so an empty body can still carry its type.
        if (!s.body.empty() || !s.contentType.empty()) {
            soup_server_message_set_response(
                msg, s.contentType.empty() ? nullptr : s.contentType.c_str(), SOUP_MEMORY_COPY,
                s.body.data(), s.body.size());
        } else if (s.status == 204 || s.status == 304) {
            // No body by definition, and no length may be sent; libsoup then
            // judges the connection by headers stating no length, as if the
            // answer ran to the connection's end, and closes it: every
            // acknowledgement would cost a new connection. A host keeps it.
            g_signal_connect(msg, "wrote-headers", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                                 soup_message_headers_set_encoding(
                                     soup_server_message_get_response_headers(m),
                                     SOUP_ENCODING_NONE);
                             }),
                             nullptr);
        } else if (soup_message_headers_get_one(headers, "Content-Length") == nullptr &&
                   soup_message_headers_get_one(headers, "Transfer-Encoding") == nullptr) {
            // Likewise an empty answer of another status: it says so.
            soup_message_headers_set_content_length(headers, 0);
        }
    }

    void apply(SoupServerMessage* msg, const std::shared_ptr<const Reply::Spec>& spec) {
        using Kind = Reply::Spec::Kind;
        const Reply::Spec& s = *spec;
        switch (s.kind) {
            case Kind::answer:
                answer(msg, s);
                return;
            case Kind::hang:
                soup_server_message_pause(msg);
                hung.push_back(track(msg));
                return;
            case Kind::after: {
                soup_server_message_pause(msg);
                auto pending = track(msg);
                delayed.push_back(pending);
                auto then = s.then;
                timers.push_back(clock->startTimer(s.delay, [this, pending, then] {
                    if (pending->handler == 0) return;
                    // Ends the tracking first, since the reply applied next may set up handlers of
                    // its own.
                    untrack(*pending);
                    // If the client left during the delay, the message is over and must not be
                    // answered.
                    if (!pending->finished) {
                        apply(pending->message, then);
                        soup_server_message_unpause(pending->message);
                    }
                }));
                return;
            }
            case Kind::close:
            case Kind::reset:
                dropConnection(msg, s.kind == Kind::reset);
                return;
            case Kind::events: {
                soup_server_message_set_status(msg, static_cast<guint>(s.status), nullptr);
                SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
                soup_message_headers_replace(headers, "Content-Type", "text/event-stream");
                soup_message_headers_replace(headers, "Cache-Control", "no-cache");
                for (const auto& [n, v] : s.headers)
                    soup_message_headers_append(headers, n.c_str(), v.c_str());
                // A declared length lets a test promise more bytes than it sends, so the client
                // can tell that the stream fell short. Otherwise the length is unknown and chunks
                // are used.
                if (s.declaredLength) {
                    soup_message_headers_set_content_length(
                        headers, static_cast<goffset>(*s.declaredLength));
                } else {
                    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
                }
                // Comes last because attach() flushes: waiting bytes may go out or the connection
                // be shut, so status and headers have to be in place.
                s.channel->attach(msg);
                return;
            }
        }
    }

    // Holds a reference to the paused message and notes when it finishes. The signal gets only a
    // weak pointer, so it does not keep the Pending alive once the host drops it.
    std::shared_ptr<Pending> track(SoupServerMessage* msg) {
        auto pending = std::make_shared<Pending>();
        pending->message = msg;
        g_object_ref(msg);
        auto* weak = new std::weak_ptr<Pending>(pending);
        pending->handler = g_signal_connect_data(
            msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                if (auto p = static_cast<std::weak_ptr<Pending>*>(data)->lock()) p->finished = true;
            }),
            weak,
            +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Pending>*>(data); },
            GConnectFlags(0));
        return pending;
    }

    void untrack(Pending& p) {
        if (p.handler != 0) g_signal_handler_disconnect(p.message, p.handler);
        // Zero tells the destructor and the timer callback that the handler is gone. The message
        // reference stays until the Pending is destroyed.
        p.handler = 0;
    }
};

LoopbackHost::LoopbackHost() : LoopbackHost(Options{}) {}

LoopbackHost::LoopbackHost(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->clock = options.clock ? options.clock : async::Clock::system();
    impl_->ipv6 = options.ipv6;
    // Raw paths: without them handlers get decoded paths and no test sees the wire.
    impl_->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr));
    soup_server_add_handler(impl_->server, nullptr, &Impl::serve, impl_.get(), nullptr);
    GError* error = nullptr;
    const auto only = options.ipv6 ? SOUP_SERVER_LISTEN_IPV6_ONLY : SOUP_SERVER_LISTEN_IPV4_ONLY;
    if (!soup_server_listen_local(impl_->server, static_cast<guint>(options.port), only, &error)) {
        std::string message = error ? error->message : "listen failed";
        g_clear_error(&error);
        // Throwing from here skips the destructor, so the server has to be released by hand.
        g_object_unref(impl_->server);
        throw std::runtime_error("loopback host: " + message);
    }
    GSList* uris = soup_server_get_uris(impl_->server);
    // Read back from the server because with port 0 the system picks a free one.
    impl_->port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackHost::~LoopbackHost() {
    // The order matters. Timer callbacks hold a plain pointer to Impl, so they go first, followed
    // by the parked messages. Areas go only after the disconnect, since handlers refer to them,
    // and the last line lets leftover work run while impl_ still exists.
    impl_->timers.clear();
    impl_->hung.clear();
    impl_->delayed.clear();
    soup_server_disconnect(impl_->server);
    areas_.clear();
    g_object_unref(impl_->server);
    async::runUntilIdle();
}

std::string LoopbackHost::baseUrl() const {
    return std::string(impl_->ipv6 ? "http://[::1]:" : "http://127.0.0.1:") +
           std::to_string(impl_->port);
}

std::string LoopbackHost::url(std::string_view pathAndQuery) const {
    return baseUrl() + std::string(pathAndQuery);
}

int LoopbackHost::port() const {
    return impl_->port;
}

async::Clock& LoopbackHost::clock() {
    return *impl_->clock;
}

SoupServer* LoopbackHost::soupServer() const {
    return impl_->server;
}

void LoopbackHost::on(std::string method, std::string pattern, Handler handler) {
    impl_->routes.push_back({std::move(method), splitPath(pattern), std::move(handler)});
}

void LoopbackHost::on(std::string method, std::string pattern, Reply reply) {
    on(std::move(method), std::move(pattern), [reply](const HandlerRequest&) { return reply; });
}

const std::vector<RecordedRequest>& LoopbackHost::requests() const {
    return impl_->recorded;
}

void LoopbackHost::onRecorded(std::function<void(const RecordedRequest&)> observer) {
    impl_->observers.push_back(std::move(observer));
}

// Matches the path as sent, still escaped, and returns copies, which outlast clearRequests(); the
// references from requests() and last() do not.
std::vector<RecordedRequest> LoopbackHost::requests(std::string_view method,
                                                    std::string_view pattern) const {
    const auto p = splitPath(pattern);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->recorded)
        if (r.method == method && matchPattern(p, splitPath(r.path), nullptr)) out.push_back(r);
    return out;
}

const RecordedRequest& LoopbackHost::last() const {
    if (impl_->recorded.empty()) throw std::logic_error("no request reached the loopback host");
    return impl_->recorded.back();
}

void LoopbackHost::clearRequests() {
    impl_->recorded.clear();
}

void LoopbackHost::release(const Reply& reply) {
    // Moved out first, so that the loop does not walk a list to which apply() may add.
    auto hung = std::move(impl_->hung);
    impl_->hung.clear();
    for (auto& p : hung) {
        impl_->untrack(*p);
        if (!p->finished) {
            impl_->apply(p->message, reply.spec());
            soup_server_message_unpause(p->message);
        }
    }
}

// Leaves out requests whose client has gone, though they stay in the list until release().
std::size_t LoopbackHost::hungCount() const {
    std::size_t n = 0;
    for (const auto& p : impl_->hung)
        if (!p->finished) ++n;
    return n;
}

// The limit runs in real time, whatever clock the host uses, so a test whose clock stands still
// also comes back.
bool spinUntil(const std::function<bool()>& done, int realLimitMs) {
    bool expired = false;
    const guint timeout = g_timeout_add(
        static_cast<guint>(realLimitMs),
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // A PTY's foreground group or size changes with no event of the loop's
    // own; look again every few milliseconds instead of at the limit.
    const guint poll = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && !expired) {
        async::drainMicrotasks();
        // The microtasks may just have met the condition; without this look the blocking iteration
        // below would wait for another event.
        if (done()) break;
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(poll);
    // A timeout that has fired removed itself, and removing it again would make GLib complain.
    if (!expired) g_source_remove(timeout);
    // Asked once more, so a condition met just as the limit struck still counts.
    return done();
}

}  // namespace velmarin::test
