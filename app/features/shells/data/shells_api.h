// The HTTP client of the operator host's shells surface: the host list,
// sessions, legs (attach and resume), the input role, closing a session and
// this device's shell keys. Errors are ShellsApiException.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/service_client.h"
#include "app/features/shells/data/shells_wire.h"
#include "toolkit/async/future.h"

namespace velmarin::shells {

class ShellsApi : public data::ServiceClient {
public:
    ShellsApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    // ShellsSurfaceAbsent when the server has no shells for this account.
    async::Future<std::vector<ShellHostView>> overview();
    async::Future<OpenedSession> open(int cols, std::string host, Bytes message1,
                                      std::string profile, int rows, std::string session);
    // The new leg's id.
    async::Future<std::string> attach(std::string sessionId, Bytes message1);
    async::Future<std::string> resume(std::string sessionId, std::string ticket, Bytes message1);
    async::Future<void> takeInput(std::string sessionId, std::string legId);
    async::Future<void> closeSession(std::string sessionId);
    async::Future<void> registerDeviceKeys(Bytes dhPublic, Bytes presencePublic, Bytes signature);

    // What a leg of this session needs: the HTTP session and the
    // "Authorization" header.
    const std::shared_ptr<net::HttpSession>& httpSession() const { return http(); }
    const net::Headers& authorization() const { return authorization_; }
    std::shared_ptr<async::Clock> clock() const { return clock_; }

private:
    net::HttpRequest build(net::Method method, const net::Path& path) const;

    net::Headers authorization_;
    std::shared_ptr<async::Clock> clock_;
};

}  // namespace velmarin::shells
