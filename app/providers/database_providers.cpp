/*
 * Builds the message store and the account repository for the active profile and ties their
 * lifetime to that profile's id. Both watch the narrowed id, so switching profiles replaces them,
 * while the environment they receive asks for the id through a callback that waits for pairing. On
 * disposal each is closed by a detached task whose closure shares ownership of the object.
 */
#include "app/providers/database_providers.h"

#include "app/data/local/store_environment.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"

namespace velmarin::providers {

namespace {

// Waits until pairing has settled, then answers the active profile's id; the
// database keys live in the application's secure storage.
data::StoreEnvironment environmentFor(state::Ref& ref) {
    return data::profileStoreEnvironment([ref]() { return activeProfileIdWhenKnown(ref); },
                                         ref.watch(secureStorageProvider));
}

}  // namespace

const state::Provider<std::optional<std::string>> activeProfileIdProvider(
    [](state::Ref& ref) -> std::optional<std::string> {
        auto active = ref.watch(activeProfileProvider);
        if (!active) return std::nullopt;
        return active->id;
    },
    {"activeProfileId"});

const state::Provider<std::shared_ptr<data::MessageDb>> messageDbProvider(
    [](state::Ref& ref) {
        // The result is unused: the watch only registers the dependency that rebuilds this entry
        // on a new id.
        ref.watch(activeProfileIdProvider);
        auto db = std::make_shared<data::MessageDb>(environmentFor(ref));
        ref.onDispose([db] { async::detach(db->close(), "close the message store"); });
        return db;
    },
    {"messageDb"});

const state::Provider<std::shared_ptr<data::AccountRepository>> accountRepositoryProvider(
    [](state::Ref& ref) {
        ref.watch(activeProfileIdProvider);
        auto repo = std::make_shared<data::AccountRepository>(environmentFor(ref));
        ref.onDispose([repo] { async::detach(repo->close(), "close the account database"); });
        return repo;
    },
    {"accountRepository"});

}  // namespace velmarin::providers
