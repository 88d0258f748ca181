/*
 * Looks up the titles of the visible group conversations and publishes them as a map by
 * conversation id. The provider gathers the ids and hands them to titlesOf, which goes from each
 * id to its group link, then to the group's state and its profile title. Whatever cannot be
 * resolved is left out of the map instead of failing it.
 */
#include "app/features/conversations/group_titles.h"

#include <memory>
#include <vector>

#include "app/providers/conversations.h"
#include "app/providers/group_providers.h"

namespace velmarin::conversations {
namespace {

using Titles = std::map<std::string, std::string>;

// The arguments are taken by value because the coroutine still needs them after it has been
// suspended.
async::Future<Titles> titlesOf(std::vector<std::string> ids,
                               std::shared_ptr<groups::GroupThreadStore> store,
                               async::Future<std::shared_ptr<groups::GroupService>> serving) {
    Titles out;
    std::shared_ptr<groups::GroupService> service;
    try {
        service = co_await serving;
    } catch (...) {
    }
    // A service that failed to start or is null yields an empty map, not an error.
    if (!service) co_return out;
    for (const std::string& id : ids) {
        // One group that cannot be read leaves only its own row untitled.
        try {
            auto linking = store->groupRefFor(id);
            const std::optional<std::string> ref = co_await linking;
            if (!ref) continue;
            auto reading = service->state(groups::groupIdOf(*ref));
            const groups::GroupState state = co_await reading;
            // An empty title counts as none, so a present entry has text to show.
            if (!state.extensions.profile.title.empty()) out[id] = state.extensions.profile.title;
        } catch (...) {
        }
    }
    co_return out;
}

}  // namespace

const state::FutureProvider<Titles> groupTitlesProvider(
    [](state::Ref& ref) -> async::Future<Titles> {
        // Watched for the rerun alone; the value is not used.
        ref.watch(providers::groupThreadUpdatesProvider);
        const auto visible = ref.watch(providers::visibleConversationsProvider);
        auto store = ref.watch(providers::groupThreadStoreProvider);
        ref.watch(providers::groupServiceProvider);
        std::vector<std::string> ids;
        // While the conversations have no value there are no ids, and the result is an empty map
        // at once.
        if (const auto* rows = visible.valueOrNull())
            for (const models::Conversation& c : *rows)
                if (c.isGroup()) ids.push_back(c.id);
        if (!store || ids.empty()) return async::Future<Titles>::ready({});
        return titlesOf(std::move(ids), std::move(store),
                        ref.read(providers::groupServiceProvider.future()));
    },
    {"groupTitles"});

}  // namespace velmarin::conversations
