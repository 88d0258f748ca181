/*
 * Switches the device to another profile, removes a profile, and answers which profile a
 * conversation needs. A switch activates the hub account first, then the pairing state, checks
 * that the change took hold, and only then invalidates the profile-scoped entries. A removal
 * revokes and drops the profile's session before it destroys local data, in steps that fail
 * independently and are reported in a map. Keys and folders named by address are spared while
 * another entry shares that address, since they do not belong to one profile alone.
 */
#include "app/providers/profile_switch.h"

#include <filesystem>
#include <system_error>

#include "app/data/local/encrypted_database.h"
#include "app/models/device_join_offer.h"
#include "app/platform/app_directories.h"
#include "app/profiles/profile_stores.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "app/services/mls/mls_group_directory.h"
#include "app/services/mls/velmarin_host.h"
#include "app/storage/device_id_store.h"
#include "app/storage/root_key_store.h"
#include "app/storage/secure_key_store.h"
#include "toolkit/async/combinators.h"
#include "toolkit/log/logger.h"

namespace velmarin::profiles {

namespace fs = std::filesystem;

namespace {

const log::Logger kLog("velmarin.pairing");

void deleteDatabase(const std::string& documents, const std::string& name) {
    data::deleteDatabaseFiles((fs::path(documents) / name).string());
}

// Runs one step; a failure leaves as an exception, which destroyProfileData records. The databases
// and the database key are named by the profile id, the later steps work by address, which is why
// only those can touch data another profile uses.
async::Future<void> runStep(RemovalStep step, std::string documents, ProfileEntry entry,
                            std::string support, std::shared_ptr<data::KeyValueStore> store) {
    const std::string& a = entry.velmarin;
    switch (step) {
        case RemovalStep::messages:
            deleteDatabase(documents, ProfileStores::messagesDb(entry.id));
            break;
        case RemovalStep::account:
            deleteDatabase(documents, ProfileStores::accountDb(entry.id));
            break;
        case RemovalStep::databaseKey: {
            auto removing = store->remove(ProfileStores::dbKey(entry.id));
            co_await removing;
            break;
        }
        case RemovalStep::mlsState: {
            // The address becomes a folder name: anything but a host name
            // could reach outside the MLS state.
            if (!crypto::isVelmarinHost(a)) {
                throw std::invalid_argument("the Velmarin address is not a host name");
            }
            std::error_code ec;
            // With an error code remove_all reports instead of throwing, and a missing folder is
            // no error, so a repeated removal passes. A real error ends the step before the group
            // directory is reset.
            fs::remove_all(fs::path(support) / "mls" / a, ec);
            if (ec) throw fs::filesystem_error("MLS state not removed", ec);
            auto resetting = crypto::MlsGroupDirectory(store).resetFor(a);
            co_await resetting;
            break;
        }
        // Each removal is awaited before the next begins; an error in any of them ends the step
        // and is reported under mlsKeys.
        case RemovalStep::mlsKeys: {
            auto stateKey = store->remove(crypto::SecureKeyStore::mlsStateKeyFor(a));
            co_await stateKey;
            auto identity = store->remove("mls_identity." + a);
            co_await identity;
            auto device = crypto::DeviceIdStore(store).destroy(a);
            co_await device;
            break;
        }
        case RemovalStep::rootKey: {
            auto destroying = crypto::RootKeyStore(store).destroy(a);
            co_await destroying;
            break;
        }
        case RemovalStep::flags: {
            auto removing = store->remove("velmarin_face_asked_" + a);
            co_await removing;
            break;
        }
    }
}

void invalidateScoped(state::ProviderContainer& c) {
    for (const auto& entry : profileScopedState())
        entry.invalidate(c);
}

// Finishes normally whatever comes of the request: a timeout or an error is only logged, so an
// unreachable host cannot block the removal. The client is closed on both paths.
async::Future<void> revokeWithin(std::shared_ptr<data::ClientsApi> api, std::string enrollmentId,
                                 std::shared_ptr<async::Clock> clock) {
    try {
        auto revoking =
            async::withTimeout(*clock, api->revokeEnrollment(enrollmentId), kRemovalRevokeLimit);
        co_await revoking;
    } catch (...) {
        kLog.info("profile removal: revocation of " + enrollmentId +
                  " not confirmed: " + log::describeException(std::current_exception()));
    }
    api->close();
}

}  // namespace

std::string_view toString(RemovalStep step) {
    // Indexed by the enumerator's value, so the names must keep the order of RemovalStep:
    // databaseKey is 2 and gives the third name. A new step needs an entry here and in the loop of
    // destroyProfileData.
    static constexpr std::string_view names[] = {"messages", "account", "databaseKey", "mlsState",
                                                 "mlsKeys",  "rootKey", "flags"};
    return names[static_cast<int>(step)];
}

async::Future<RemovalResult> destroyProfileData(std::string documents, ProfileEntry entry,
                                                std::string support,
                                                std::shared_ptr<data::KeyValueStore> store,
                                                bool addressShared) {
    RemovalResult result;
    for (RemovalStep step :
         {RemovalStep::messages, RemovalStep::account, RemovalStep::databaseKey,
          RemovalStep::mlsState, RemovalStep::mlsKeys, RemovalStep::rootKey, RemovalStep::flags}) {
        // Relies on the order of the enumerators: messages, account and databaseKey come before
        // mlsState and run in either case. With a shared address those three run and the four from
        // mlsState on are skipped.
        if (addressShared && step >= RemovalStep::mlsState) continue;
        // Each step is caught by itself, so a failure does not keep later ones from running: if
        // only mlsState throws, mlsKeys, rootKey and flags are still tried and the result holds
        // one entry.
        try {
            auto running = runStep(step, documents, entry, support, store);
            co_await running;
        } catch (...) {
            kLog.warning("profile removal: step " + std::string(toString(step)) +
                         " failed: " + log::describeException(std::current_exception()));
            result.emplace(step, std::current_exception());
        }
    }
    if (addressShared) {
        kLog.info("profile removal: kept the MLS state, MLS keys, root key and flags of " +
                  entry.velmarin + ": another profile of this velmarin still uses them");
    }
    co_return result;
}

// None has three causes: the conversation is not in the index, its profile is already active, or
// the index names a profile the registry does not hold. The last check keeps a stale index entry
// from asking for a switch that switchProfile would refuse.
std::optional<std::string> profileNeededFor(const ProfileRegistryDoc& registry,
                                            const std::string& conversationId) {
    auto it = registry.conversationIndex.find(conversationId);
    if (it == registry.conversationIndex.end()) return std::nullopt;
    if (registry.activeProfileId == it->second) return std::nullopt;
    if (registry.byId(it->second) == nullptr) return std::nullopt;
    return it->second;
}

async::Future<bool> switchProfile(state::ProviderContainer& c, std::string profileId) {
    const auto active = c.read(providers::activeProfileProvider);
    if (active && active->id == profileId) co_return false;
    const ProfileRegistryDoc doc = c.read(providers::profileRegistryDocProvider);
    const ProfileEntry* found = doc.byId(profileId);
    if (found == nullptr) co_return false;
    const ProfileEntry entry = *found;
    // An entry without a hub subject leaves the account as it is. Otherwise the account changes
    // before pairing does, and a refusal returns false while the pairing state is still untouched.
    if (entry.hubSubject) {
        auto tokens = c.read(providers::tokenStoreProvider);
        auto asking = tokens->activeAccount();
        const auto current = co_await asking;
        if (current != entry.hubSubject) {
            auto activating = tokens->activate(*entry.hubSubject);
            const bool activated = co_await activating;
            if (!activated) co_return false;
            // Needed only after a real account change, so that an identity service obtained under
            // the previous account is not kept.
            c.invalidate(providers::identityServiceProvider);
        }
    }
    auto activating = c.read(providers::chatPairingProvider.notifier())->activate(profileId);
    co_await activating;
    // The return of activate() is not taken as proof. The active profile is read afresh, since the
    // value read at the top dates from before the switch, and the scoped entries are left alone
    // unless it is the requested one.
    const auto now = c.read(providers::activeProfileProvider);
    if (!now || now->id != profileId) co_return false;
    invalidateScoped(c);
    co_return true;
}

async::Future<RemovalResult> removeProfile(state::ProviderContainer& c, std::string profileId) {
    // A local document taken before anything is removed, so the entry and the list of the others
    // stay as they were while the pairing state works on the registry.
    const ProfileRegistryDoc doc = c.read(providers::profileRegistryDocProvider);
    const ProfileEntry* found = doc.byId(profileId);
    if (found == nullptr) co_return RemovalResult{};
    const ProfileEntry entry = *found;
    bool addressShared = false;
    for (const auto& other : doc.entries) {
        // The entry itself is left out by id; compared with its own address it could make an
        // unshared address look shared.
        if (other.id != entry.id && models::isOwnVelmarin(other.velmarin, entry.velmarin)) {
            addressShared = true;
        }
    }

    auto loading = c.read(providers::multiSessionStorageProvider)->loadAll();
    const auto sessions = co_await loading;
    // The profile's own enrollment: with several profiles of one address the
    // first session of the address may be another profile's.
    const models::Session* own = nullptr;
    for (const auto& s : sessions) {
        if (s.enrollmentId == entry.enrollmentId) {
            own = &s;
            break;
        }
    }
    // Without a stored session there is nothing to revoke or drop, and only the data is destroyed.
    // If the operator URL does not parse, the revocation is skipped but the session is still
    // removed.
    if (own != nullptr) {
        const models::Session session = *own;
        if (auto url = net::Url::parse(session.operatorBaseUrl)) {
            // The client is built with the session's token, so the revocation comes before
            // removeSession().
            auto api = c.read(providers::clientsApiFactoryProvider)(*url, session.token);
            auto revoking =
                revokeWithin(api, session.enrollmentId, c.read(startup::appClockProvider));
            co_await revoking;
        }
        auto removing =
            c.read(providers::chatPairingProvider.notifier())->removeSession(session.enrollmentId);
        co_await removing;
        invalidateScoped(c);
    }
    const RemovalEnvironment env = c.read(profileRemovalEnvironmentProvider)();
    auto destroying =
        destroyProfileData(env.documents, entry, env.support, env.store, addressShared);
    co_return co_await destroying;
}

const state::Provider<std::function<RemovalEnvironment()>> profileRemovalEnvironmentProvider(
    [](state::Ref& ref) {
        auto store = ref.watch(providers::secureStorageProvider);
        return std::function<RemovalEnvironment()>([store] {
            // The databases live in the support folder, beside the MLS state.
            return RemovalEnvironment{platform::applicationSupportDirectory().string(), store,
                                      platform::applicationSupportDirectory().string()};
        });
    },
    {"profileRemovalEnvironment"});

// Being listed in profileScopedState(), the flag is invalidated on a switch and does not carry
// over from one profile to the next.
const state::StateProvider<bool> velmarinFaceOfferedThisSessionProvider(
    [](state::Ref&) { return false; }, {"velmarinFaceOfferedThisSession"});

const std::vector<ScopedEntry>& profileScopedState() {
    // Built on the first call, and the lambdas touch the providers only when invoked.
    // invalidateScoped walks the list in this order; further state that belongs to the active
    // profile has to be added here to be renewed by a switch or a removal.
    static const std::vector<ScopedEntry> entries = {
        {"meProvider", [](state::ProviderContainer& c) { c.invalidate(providers::meProvider); }},
        {"activeConversationProvider",
         [](state::ProviderContainer& c) { c.invalidate(providers::activeConversationProvider); }},
        {"velmarinFaceOfferedThisSessionProvider",
         [](state::ProviderContainer& c) { c.invalidate(velmarinFaceOfferedThisSessionProvider); }},
    };
    return entries;
}

}  // namespace velmarin::profiles
