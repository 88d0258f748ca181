// A provider container over one member of a group world: its lane, thread
// store, service, database and keyring, as the signed-in app has them.
#pragma once

#include "app/features/groups/group_thread_model.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/groups/tests/group_world.h"

namespace velmarin::groups::testing {

// `withService` false: as before the MLS runtime is ready.
inline std::shared_ptr<state::ProviderContainer> containerOf(Member& m,
                                                             std::vector<state::Override> more = {},
                                                             bool withService = true) {
    std::vector<state::Override> o{
        providers::groupLaneProvider.overrideWithValue(
            std::static_pointer_cast<data::GroupLane>(m.lane)),
        providers::groupServiceProvider.overrideWith([&m, withService](state::Ref&) {
            return async::Future<std::shared_ptr<GroupService>>::ready(withService ? m.service
                                                                                   : nullptr);
        }),
        providers::messageDbProvider.overrideWithValue(m.device.db),
        providers::ownerVelmarinProvider.overrideWith(
            [&m](state::Ref&) { return m.device.velmarin; }),
        providers::secureStorageProvider.overrideWithValue(
            std::static_pointer_cast<keyring::KeyValueStore>(m.device.keyring)),
        startup::appClockProvider.overrideWithValue(
            std::static_pointer_cast<async::Clock>(m.world.clock)),
    };
    for (auto& x : more)
        o.push_back(std::move(x));
    return std::make_shared<state::ProviderContainer>(std::move(o));
}

// A group bob founds with the others; gives the group id once every
// invitee holds the invitation.
inline Bytes foundedBy(Member& founder, std::vector<Member*> invitees, std::string title) {
    std::vector<std::string> people;
    for (auto* m : invitees)
        people.push_back(m->address());
    const auto created = async::waitFor(
        founder.service->create(people, founder.address(), founder.world.sequencer, title));
    async::waitFor(founder.store->link(created.conversationId, groupRefOf(created.groupId)));
    founder.world.until([&] {
        for (auto* m : invitees)
            if (m->count<GroupInvited>() == 0) return false;
        return true;
    });
    for (auto* m : invitees)
        async::waitFor(m->recorder->idle());
    return created.groupId;
}

}  // namespace velmarin::groups::testing
