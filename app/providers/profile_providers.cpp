/*
 * Wires the registry, its current document and the active entry into providers, and offers a wait
 * for the first pairing result. The active entry is derived from the document and has no store of
 * its own.
 */
#include "app/providers/profile_providers.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"

namespace velmarin::providers {

using profiles::ProfileEntry;
using profiles::ProfileRegistry;
using profiles::ProfileRegistryDoc;

const state::Provider<std::shared_ptr<ProfileRegistry>> profileRegistryProvider(
    [](state::Ref& ref) {
        return std::make_shared<ProfileRegistry>(ref.watch(secureStorageProvider));
    },
    {"profileRegistry"});

const state::StateProvider<ProfileRegistryDoc> profileRegistryDocProvider(
    [](state::Ref&) { return ProfileRegistryDoc{}; }, {"profileRegistryDoc"});

const state::Provider<std::optional<ProfileEntry>> activeProfileProvider(
    [](state::Ref& ref) -> std::optional<ProfileEntry> {
        auto doc = ref.watch(profileRegistryDocProvider);
        // active() gives a pointer, so the entry is copied out before the local document goes
        // away.
        if (const auto* active = doc.active()) return *active;
        return std::nullopt;
    },
    {"activeProfile"});

async::Future<std::optional<std::string>> activeProfileIdWhenKnown(state::Ref ref) {
    try {
        co_await ref.read(chatPairingProvider.future());
    } catch (...) {
        // Whatever pairing made of it, the registry holds the answer now.
    }
    // Read only after the wait; an earlier read could still see the empty starting document.
    auto active = ref.read(activeProfileProvider);
    if (!active) co_return std::nullopt;
    co_return active->id;
}

}  // namespace velmarin::providers
