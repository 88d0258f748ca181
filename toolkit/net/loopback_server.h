// A small HTTP server on 127.0.0.1 at a port the system picks, for a
// browser to come back to this program (the sign-in callback). Requests are
// handed over one at a time in arrival order; every answer closes its
// connection once written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _SoupServer SoupServer;

namespace velmarin::net {

struct LoopbackRequest {
    std::string method;
    std::string path;                  // raw, as on the wire
    std::optional<std::string> query;  // raw, without "?"; none without one
};

struct LoopbackResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    // Runs from the main loop once the answer has been written (or its
    // connection went away), outside libsoup: it may close the server.
    std::function<void()> written;
};

class LoopbackServer {
public:
    using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;
    // Listens at once; HttpError when it cannot.
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // Stops listening and drops every open connection.
    void close();

    struct Core;

private:
    std::shared_ptr<Core> core_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

}  // namespace velmarin::net
