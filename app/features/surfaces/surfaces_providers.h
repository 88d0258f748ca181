// The display screens paired with the velmarin as the screens read them:
// the client, the list, one screen's cards and blocked senders, and the
// conversation with a screen. Every entry follows the signed-in session, so
// a sign-out or profile switch never shows the previous account's screens.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/surfaces_api_client.h"
#include "app/models/surface_view.h"
#include "toolkit/state/providers.h"

namespace velmarin::surfaces {

struct SurfacesState {
    std::vector<models::SurfaceView> surfaces;  // in the host's order
    bool absent = false;                        // the host has no surfaces API
    friend bool operator==(const SurfacesState&, const SurfacesState&) = default;
};

class SurfacesNotifier : public state::AsyncNotifier<SurfacesState>,
                         public std::enable_shared_from_this<SurfacesNotifier> {
public:
    // Signed out there is no host to ask: absent, without a request.
    SurfacesNotifier(state::Ref ref, bool signedIn);
    async::Future<SurfacesState> build() override;
    // Loading, then the outcome of a new load (its data or its error).
    async::Future<void> refresh();

private:
    async::Future<SurfacesState> load();
    static async::Future<SurfacesState> listing(std::shared_ptr<data::SurfacesApiClient> client);
    state::Ref ref_;
    bool signedIn_;
};

extern const state::Provider<std::shared_ptr<data::SurfacesApiClient>> surfacesApiClientProvider;
extern const state::AsyncNotifierProvider<SurfacesNotifier> surfacesProvider;
// A screen's cards by its name; 404 and 405 read as none on it.
extern const state::FutureProviderFamily<std::vector<models::SurfaceCard>, std::string>
    surfaceCardsProvider;
// A screen's blocked senders by its name; none when they cannot be read.
extern const state::FutureProviderFamily<std::optional<std::vector<models::SurfaceBlock>>,
                                         std::string>
    surfaceBlocksProvider;
// The id of the conversation with a screen (by the screen's id); the
// conversation list is read again once it exists.
extern const state::FutureProviderFamily<std::string, std::string> openSurfaceThreadProvider;

// The conversation with a screen; a failure is forgotten, so the next call
// asks the host again.
async::Future<std::string> openSurfaceThread(std::shared_ptr<state::ProviderContainer> c,
                                             std::string surfaceId);

}  // namespace velmarin::surfaces
