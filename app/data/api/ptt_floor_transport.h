// The floor requests of push-to-talk on the operator host: POST
// /v1/chat/conversations/<id>/ptt/key, renew and release.
#pragma once

#include <memory>
#include <string>

#include "app/data/api/ptt_floor.h"
#include "app/data/api/ptt_floor_wire.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

class PttHttpFloorTransport : public audio::PttFloorTransport {
public:
    // A silent host would keep the key "requesting" for ever.
    static constexpr async::Duration kKeyLimit = std::chrono::seconds(5);
    static constexpr async::Duration kRenewLimit = std::chrono::seconds(2);
    static constexpr async::Duration kReleaseLimit = std::chrono::seconds(5);

    PttHttpFloorTransport(net::Url baseUrl, std::string token,
                          std::shared_ptr<net::HttpSession> http);

    // An id that cannot be one path segment ("", ".", "..") is denied as
    // a transport error, renewed as false and never released; nothing is
    // sent for it.
    async::Future<audio::FloorGrant> requestFloor(std::string conversationId,
                                                  audio::PttPriority priority) override;
    async::Future<bool> keepalive(std::string conversationId, std::string transmissionId) override;
    async::Future<void> releaseFloor(std::string conversationId,
                                     std::string transmissionId) override;

private:
    // None when the id cannot be a path segment.
    std::optional<net::HttpRequest> post(const std::string& conversationId, const char* operation,
                                         const char* key, std::string_view value,
                                         async::Duration limit) const;

    net::Url baseUrl_;
    std::string token_;
    std::shared_ptr<net::HttpSession> http_;
};

}  // namespace velmarin::data
