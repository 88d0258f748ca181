// The fake of every remote party in tests: a real HTTP server on loopback
// (libsoup's SoupServer, raw paths) on the test's main loop and Clock.
// Handlers by method and path pattern, every request recorded, scripted
// faults and event-stream channels. Ready handlers of an area live in their
// own file (loopback_<area>.h/.cpp) and are installed by one call.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/json/value.h"

typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupServer SoupServer;
typedef struct _GSocket GSocket;

namespace velmarin::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct RecordedRequest {
    std::string method;
    std::string path;      // raw, as on the wire
    std::string rawQuery;  // raw, without "?"
    Pairs query;           // decoded ("+" as a blank), in order
    Pairs headers;         // in order
    std::string body;
    int clientPort = 0;  // the connection it came on

    const std::string* header(std::string_view name) const;  // without regard to case
    const std::string* param(std::string_view name) const;   // the first query value
    // The body as JSON; throws std::runtime_error when it is not.
    jsonkit::Value json() const;
    // The body as form fields (application/x-www-form-urlencoded), in order.
    Pairs form() const;
};

// What a handler sees: the request and the ":name" segments of its pattern.
struct HandlerRequest {
    const RecordedRequest& request;
    std::map<std::string, std::string> raw;  // ":name" -> the raw segment

    const std::string& rawParam(const std::string& name) const;
    std::string param(const std::string& name) const;  // percent-decoded
};

class EventChannel;

// An answer, or a fault in place of one.
class Reply {
public:
    // Status with an empty body.
    static Reply status(int status);
    static Reply json(int status, const jsonkit::Value& body);
    // Any bytes: HTML, truncated JSON, invalid UTF-8.
    static Reply bytes(int status, std::string body, std::string contentType = "application/json");
    // Never answers until LoopbackHost::release or the host goes away.
    static Reply hang();
    // `then`, after `delay` on the host's clock.
    static Reply after(async::Duration delay, Reply then);
    // Closes the connection without an answer.
    static Reply close();
    // Resets the connection (SO_LINGER 0) without an answer.
    static Reply reset();
    // An event stream written through `channel`: chunked, or with a declared
    // length (cut early, the client reads a transport error).
    static Reply events(std::shared_ptr<EventChannel> channel);
    static Reply eventsWithLength(std::shared_ptr<EventChannel> channel, std::size_t declared);

    Reply& header(std::string name, std::string value);

    struct Spec;
    const std::shared_ptr<const Spec>& spec() const { return spec_; }

private:
    explicit Reply(std::shared_ptr<Spec> spec);
    std::shared_ptr<const Spec> spec_;
};

// The writing side of one event-stream answer.
class EventChannel : public std::enable_shared_from_this<EventChannel> {
public:
    EventChannel();
    ~EventChannel();
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;

    // Raw bytes, at any split.
    void write(std::string_view bytes);
    // "event: <name>\n" (when not empty), "data: <compact JSON>\n\n".
    void send(std::string_view event, const jsonkit::Value& data);
    // ":<text>\n".
    void comment(std::string_view text = "");
    // The body's orderly end.
    void end();
    // Closes the connection in the middle of the body.
    void cut();
    // Resets the connection (SO_LINGER 0) in the middle of the body.
    void reset();

    // An answer is being written through the channel.
    bool attached() const;
    // The client closed its side of the connection.
    bool clientClosed() const { return clientClosed_; }

    // Used by the host.
    void attach(SoupServerMessage* message);

private:
    void flush();
    void shutdown();
    void detach();
    void watchClient();
    static int onClientReadable(GSocket* socket, int condition, void* data);

    SoupServerMessage* message_ = nullptr;
    std::string pending_;
    bool ended_ = false;
    bool cut_ = false;
    bool reset_ = false;
    bool clientClosed_ = false;
    std::size_t appended_ = 0;
    std::size_t written_ = 0;
    unsigned long finishedHandler_ = 0;
    unsigned long wroteHandler_ = 0;
    void* watch_ = nullptr;  // GSource watching the client's side
};

class LoopbackHost {
public:
    struct Options {
        bool ipv6 = false;                    // [::1] instead of 127.0.0.1
        std::shared_ptr<async::Clock> clock;  // none: the system clock
        int port = 0;                         // 0: any free port
    };
    LoopbackHost();
    explicit LoopbackHost(Options options);
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // "http://127.0.0.1:<port>" (or "http://[::1]:<port>").
    std::string baseUrl() const;
    // The base URL followed by `pathAndQuery`.
    std::string url(std::string_view pathAndQuery) const;
    int port() const;
    async::Clock& clock();
    // The server, for areas that serve more than the routes do (WebSocket
    // relays add their own handlers under their own path).
    SoupServer* soupServer() const;

    using Handler = std::function<Reply(const HandlerRequest&)>;
    // Routes `method` and `pattern` ("/v1/x/:id/y": ":name" matches one raw
    // segment) to `handler`. The latest route that matches wins, so a test
    // overrides a ready handler by adding its own. Unmatched: 404.
    void on(std::string method, std::string pattern, Handler handler);
    void on(std::string method, std::string pattern, Reply reply);

    const std::vector<RecordedRequest>& requests() const;
    // Called with every request as it arrives, before its handler runs.
    void onRecorded(std::function<void(const RecordedRequest&)> observer);
    // The recorded requests of that method and pattern.
    std::vector<RecordedRequest> requests(std::string_view method, std::string_view pattern) const;
    // The latest request; throws when none arrived.
    const RecordedRequest& last() const;
    void clearRequests();

    // Answers every hung request with `reply` (default: 503).
    void release(const Reply& reply = Reply::status(503));
    std::size_t hungCount() const;

    // The state of an area's ready handlers, made on first use and kept as
    // long as the host.
    template <class T>
    T& area() {
        auto& slot = areas_[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    std::map<std::type_index, std::shared_ptr<void>> areas_;
};

// Iterates the main loop until `done()` holds or `realLimitMs` of real time
// passed; answers `done()`. For letting requests reach the host while a test
// drives time through a fake clock.
bool spinUntil(const std::function<bool()>& done, int realLimitMs = 10000);

}  // namespace velmarin::test
