// The display screens paired with the operator host: the list, a surface's
// cards and blocked senders, blocking, audio, image assets and image cards,
// and who the current user is on the host. One request per operation, no
// retry; transport failures pass unchanged and a success body its reader
// rejects fails with a format error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/hosted_wire.h"
#include "app/data/api/service_client.h"
#include "app/models/surface_view.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

using models::SurfaceFit;

// Requests drop the base URL's path and query; surface ids go into paths
// unchanged unless they would change the request ("", "." and ".." are
// refused with net::InvalidPathSegment). Failed statuses throw
// SurfacesApiException.
class SurfacesApiClient : public ServiceClient {
public:
    // Without a token no "Authorization" header is sent.
    SurfacesApiClient(net::Url baseUrl, std::optional<std::string> token,
                      std::shared_ptr<async::Clock> clock = nullptr);

    // 404 throws SurfacesAbsent.
    async::Future<std::vector<models::SurfaceView>> listSurfaces();
    // 404 and 405: none.
    async::Future<std::vector<models::SurfaceCard>> listCards(std::string surfaceId);
    // 403, 404 and 405: none (the host offers no block list to this user).
    async::Future<std::optional<std::vector<models::SurfaceBlock>>> listBlocks(
        std::string surfaceId);
    async::Future<void> blockSender(std::string surfaceId, std::string sourceId);
    // A DELETE with the same JSON body as blockSender.
    async::Future<void> unblockSender(std::string surfaceId, std::string sourceId);
    async::Future<void> setAudioEnabled(std::string surfaceId, bool enabled);
    // The raw bytes under their content type; the new asset's id.
    async::Future<std::string> uploadAsset(std::string bytes, std::string contentType);
    // An image card of an uploaded asset; an empty caption is left out.
    async::Future<void> sendImage(std::string surfaceId, std::string assetId,
                                  std::string contentType, int64_t width, int64_t height,
                                  int64_t bytes, SurfaceFit fit, std::string caption);
    // None for any status but 200 and for an answer without a text "id"
    // and "role".
    async::Future<std::optional<WhoAmI>> whoAmI();

private:
    net::HttpRequest surfaceRequest(net::Method method, const std::string& surfaceId,
                                    const char* leaf) const;
};

}  // namespace velmarin::data
