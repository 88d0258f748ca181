// Feeds arbitrary text, as if read back from the keyring, through the readers
// of keyring values: the profile registry document, the secrets of the key
// store, a committed recovery request, and the documents the install marker reads to find inherited
// keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/data/install_marker.h"
#include "app/features/recovery/recovery_record.h"
#include "app/profiles/profile_registry.h"
#include "app/storage/secure_key_store.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    for (const char* key : {"profile_registry.v1", "profile_registry.v1.unreadable",
                            "velmarin_accounts.v1", "install_id", "db_cache_key.secret"}) {
        store->put(key, text);
    }

    // A registry that reads is saved, and what was saved reads back as itself.
    profiles::ProfileRegistry registry(store);
    const auto doc = async::waitFor(registry.load());
    if (!doc.entries.empty() || doc.activeProfileId || !doc.conversationIndex.empty()) {
        async::waitFor(registry.save(doc));
        const auto saved = jsonkit::write(doc.toJson());
        const auto again = async::waitFor(profiles::ProfileRegistry(store).load());
        if (jsonkit::write(again.toJson()) != saved) std::abort();
    }

    // A committed recovery request that reads writes back to the same record.
    if (const auto record = recovery::decodeCommittedRecovery(text)) {
        const auto again =
            recovery::decodeCommittedRecovery(recovery::encodeCommittedRecovery(*record));
        if (!again || again->velmarin != record->velmarin ||
            again->requestId != record->requestId || again->rootBefore != record->rootBefore ||
            again->deviceLabel != record->deviceLabel ||
            !(again->scheduledFor == record->scheduledFor))
            std::abort();
    }

    auto secret = async::waitFor(crypto::SecureKeyStore(store).read("db_cache_key.secret"));
    if (secret && secret->size() != crypto::SecureKeyStore::kSecretSize) std::abort();

    data::InstallMarker marker(store, [] { return std::filesystem::path("/nonexistent/support"); });
    (void)async::waitFor(marker.isFreshInstallWithInheritedState());
    async::waitFor(marker.clearInheritedState());
    return 0;
}
