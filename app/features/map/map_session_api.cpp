/*
 * Sends the mint request and sorts its outcome: a 200 body goes to grantFromBody, and other
 * results become a MapSessionMintFailed whose cause tells the notifier what to do.
 */
#include "app/features/map/map_session.h"

namespace velmarin::map {

MapSessionApi::MapSessionApi(std::shared_ptr<net::HttpSession> http, std::string origin)
    : http_(std::move(http)), origin_(std::move(origin)) {}

async::Future<MapSessionGrant> MapSessionApi::mint(std::string bearerToken, std::string geoHost,
                                                   async::WallTime now) {
    net::HttpRequest request;
    request.method = net::Method::POST;
    request.url = origin_ + "/map-session";
    request.header("Authorization", "Bearer " + bearerToken);
    request.limit = std::chrono::duration_cast<async::Duration>(kMintLimit);
    std::optional<net::HttpResponse> answer;
    try {
        auto sending = http_->send(std::move(request));
        answer = co_await sending;
    } catch (const async::CancelledError&) {
        // Cancellation passes through unchanged instead of being reported as an unreachable
        // service.
        throw;
    } catch (...) {
        failMint(MapUnavailableCause::unreachable);
    }
    // This stands outside the try block, so the causes chosen here are not swallowed by the
    // catch-all and turned into unreachable. The cases need no break after failMint, which does
    // not return.
    switch (answer->status) {
        case 200:
            break;
        case 401:
        case 403:
            failMint(MapUnavailableCause::credential);
        case 404:
            failMint(std::nullopt);
        case 410:
            failMint(MapUnavailableCause::revoked);
        default:
            failMint(MapUnavailableCause::unreachable);
    }
    co_return grantFromBody(answer->body, geoHost, now);
}

}  // namespace velmarin::map
