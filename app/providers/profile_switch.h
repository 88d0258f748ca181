// Moving the device between its profiles, and taking one away: the switch
// (account, registry, pairing, then the profile-scoped entries), the
// removal (best-effort revocation, the session, then every file and key the
// device keeps for the profile) and the check of notification taps.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile_registry.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::profiles {

// The steps of destroyProfileData, in the order they run.
enum class RemovalStep { messages, account, databaseKey, mlsState, mlsKeys, rootKey, flags };
std::string_view toString(RemovalStep step);

// The steps that failed, with their errors; empty when everything went.
using RemovalResult = std::map<RemovalStep, std::exception_ptr>;

// How long a removal waits for the host to confirm the revocation.
inline constexpr async::Duration kRemovalRevokeLimit = std::chrono::seconds(8);

struct RemovalEnvironment {
    std::string documents;  // the databases
    std::shared_ptr<data::KeyValueStore> store;
    std::string support;  // the MLS state directories, under "mls/"
};

// Resolves the directories when called.
extern const state::Provider<std::function<RemovalEnvironment()>> profileRemovalEnvironmentProvider;

// Whether the Velmarin face offer was shown during this run.
extern const state::StateProvider<bool> velmarinFaceOfferedThisSessionProvider;

// The entries holding data of the active profile, rebuilt after a switch or
// a removal, in order: the principal's record, the open conversation, the
// face offer flag.
struct ScopedEntry {
    std::string_view name;
    std::function<void(state::ProviderContainer&)> invalidate;
};
const std::vector<ScopedEntry>& profileScopedState();

// Makes the profile active; false when it already was, is unknown, its
// account cannot be activated or the pairing state did not end on it.
async::Future<bool> switchProfile(state::ProviderContainer& container, std::string profileId);

// Revokes the profile's own session (at most kRemovalRevokeLimit on the
// app's clock), removes it and destroys the profile's data.
async::Future<RemovalResult> removeProfile(state::ProviderContainer& container,
                                           std::string profileId);

// Destroys the profile's databases and database key, and, unless another
// profile of the same Velmarin still uses them (`addressShared`), the MLS
// state, MLS keys, root key and flags of its address. Never fails.
async::Future<RemovalResult> destroyProfileData(std::string documents, ProfileEntry entry,
                                                std::string support,
                                                std::shared_ptr<data::KeyValueStore> store,
                                                bool addressShared = false);

// The profile to activate before the conversation can be shown, or none.
std::optional<std::string> profileNeededFor(const ProfileRegistryDoc& registry,
                                            const std::string& conversationId);

}  // namespace velmarin::profiles
