// The map entries beside the session: the credits a map shows and the
// cache lifecycle the root watches.
#pragma once

#include "app/features/map/map_credits.h"
#include "app/features/map/map_platform.h"
#include "app/features/map/map_session.h"
#include "toolkit/state/providers.h"

namespace velmarin::map {

// The geo service's licences while a session is ready; the built-in
// credits for every other answer; a failure that is not a geo request's
// passes on.
async::Future<MapCredits> fetchMapCredits(MapSessionState session,
                                          std::shared_ptr<MapPlatform> platform);

extern const state::FutureProvider<MapCredits> mapCreditsProvider;

// While maps are offered: when the pairing state leaves Authenticated, the
// map cache of the profile that left is erased (the other stored sessions'
// caches are kept). True while it watches.
extern const state::Provider<bool> mapCacheLifecycleProvider;

}  // namespace velmarin::map
