// The entries through which the group feature reaches the screens: whether
// groups are offered, the group lane and service of the signed-in
// device-held session, the thread store and its notices, each group's names
// and state, and the retry queue.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/services/groups/group_lane.h"
#include "app/services/groups/group_retry_queue.h"
#include "app/services/groups/group_service.h"
#include "app/services/groups/group_thread_store.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

extern const state::FutureProvider<groups::GroupFeatures> groupFeaturesProvider;
extern const state::Provider<bool> groupsOfferedProvider;
// None unless the session is Authenticated, keeps its keys here and its
// MLS runtime is ready.
extern const state::FutureProvider<std::shared_ptr<groups::GroupService>> groupServiceProvider;
extern const state::Provider<std::shared_ptr<groups::GroupThreadStore>> groupThreadStoreProvider;
// One notice of the thread recorder: the conversation it wrote to, and a
// running number, so that a second notice for the same conversation is news
// to the entries rebuilt on it (equal values notify nobody).
struct GroupThreadUpdate {
    std::string conversationId;
    uint64_t serial = 0;
    bool operator==(const GroupThreadUpdate&) const = default;
};
extern const state::StreamProvider<GroupThreadUpdate> groupThreadUpdatesProvider;
extern const state::FutureProviderFamily<std::map<std::string, std::string>, std::string>
    groupNamesProvider;
extern const state::StreamProviderFamily<groups::GroupEvent, std::string> groupLaneEventsProvider;
extern const state::FutureProviderFamily<std::optional<groups::GroupState>, std::string>
    groupStateProvider;
extern const state::Provider<std::shared_ptr<groups::GroupRetryQueue>> groupRetryQueueProvider;

// The group lane of groupLaneProvider (declared with the repository's
// entries), as what it is.
std::shared_ptr<groups::GroupLane> groupLaneOf(state::Ref& ref);

}  // namespace velmarin::providers
