/*
 * Provides what is needed to copy the account's avatar to the owner's published profile, and
 * decides whether to offer that. The copier joins a download function, the upload through the
 * clients API and the publishing step. The offer provider collects facts from the owner,
 * publication, account and asked-before providers and leaves the decision to one function. Marking
 * the question as asked writes a flag per address and then drops its cached value, so the offer is
 * worked out again.
 */
#include "app/providers/velmarin_face_providers.h"

#include "app/data/api/service_errors.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_switch.h"
#include "toolkit/net/http_client.h"

namespace velmarin::providers {

namespace {

// Turns one service error, publication_blocked, into the copier's own failure type with the
// original exception attached. Other errors pass through with their type unchanged.
async::Future<void> publishOwn(std::shared_ptr<OwnPublicationNotifier> publication) {
    try {
        auto publishing = publication->setPublished(true);
        co_await publishing;
    } catch (const data::ChatApiException& e) {
        if (e.code() == "publication_blocked")
            throw identity::VelmarinFaceCopyException(identity::VelmarinFaceFailure::blocked,
                                                      std::current_exception());
        throw;
    }
}

}  // namespace

const state::Provider<std::string> avatarCdnBaseProvider(
    [](state::Ref&) { return identity::avatarCdnBase(); }, {"avatarCdnBase"});

const state::Provider<VelmarinFaceDownload> velmarinFaceDownloadProvider(
    [](state::Ref& ref) -> VelmarinFaceDownload {
        // Owned by both the returned function and the dispose hook. Once the provider is disposed
        // the session is closed, though a copy of the function still keeps the object alive.
        auto http = std::make_shared<net::HttpSession>();
        ref.onDispose([http] { http->close(); });
        // The base is captured as a value; since it is watched, a new base leads to a new function
        // and not to a change in this one.
        return [http, base = ref.watch(avatarCdnBaseProvider)](std::string id, int size) {
            return identity::downloadAvatar(http, identity::avatarUrlFor(base, id, size));
        };
    },
    {"velmarinFaceDownload"});

const state::Provider<std::shared_ptr<identity::VelmarinFaceCopier>> velmarinFaceCopierProvider(
    [](state::Ref& ref) -> std::shared_ptr<identity::VelmarinFaceCopier> {
        auto api = ref.watch(clientsApiProvider);
        // Without an API the provider holds a null copier, so callers have to check for it.
        if (!api) return nullptr;
        // The publication notifier is looked up when publishing happens, not watched here, so a
        // change of publication does not rebuild the copier. The pointer is not owning: the
        // container must outlive the copier.
        auto* container = &ref.container();
        return std::make_shared<identity::VelmarinFaceCopier>(
            ref.watch(velmarinFaceDownloadProvider),
            [api](std::string bytes, std::string type) {
                return api->putAvatar(std::move(bytes), std::move(type));
            },
            [container] { return publishOwn(container->read(ownPublicationProvider.notifier())); });
    },
    {"velmarinFaceCopier"});

const state::ProviderFamily<std::shared_ptr<data::SimpleFlagStore>, std::string>
    velmarinFaceAskedStoreProvider(
        [](state::Ref& ref, const std::string& address) {
            return std::make_shared<data::SimpleFlagStore>(ref.watch(secureStorageProvider),
                                                           identity::velmarinFaceAskedKey(address));
        },
        {"velmarinFaceAskedStore"});

const state::FutureProviderFamily<bool, std::string> velmarinFaceAskedProvider(
    [](state::Ref& ref, const std::string& address) {
        return ref.watch(velmarinFaceAskedStoreProvider(address))->read();
    },
    {"velmarinFaceAsked"});

const state::Provider<bool> velmarinFaceOfferProvider(
    [](state::Ref& ref) {
        identity::VelmarinFaceFacts facts;
        facts.ownAddress = ref.watch(ownerVelmarinProvider);
        if (facts.ownAddress.empty()) return false;
        const auto publication = ref.watch(ownPublicationProvider);
        // An error counts as not loaded. The value is itself optional, so it must be both there
        // and filled before its fields are read.
        const auto* own = publication.hasError() ? nullptr : publication.valueOrNull();
        facts.publicationLoaded = own != nullptr && own->has_value();
        if (facts.publicationLoaded) {
            facts.publicationBlocked = (*own)->blocked;
            facts.publicationPhotoUrl = (*own)->avatarUrl;
        }
        const auto account = ref.watch(accountProvider);
        if (const auto* profile = account.hasError() ? nullptr : account.valueOrNull();
            profile != nullptr && *profile)
            facts.avatarId = (*profile)->avatarId;
        // The flag is taken only from a settled read. While it loads or after an error,
        // askedBefore keeps its initial value.
        const auto asked = ref.watch(velmarinFaceAskedProvider(facts.ownAddress));
        if (const auto* value = asked.hasError() ? nullptr : asked.valueOrNull();
            value != nullptr && !asked.isLoading())
            facts.askedBefore = *value;
        facts.offeredThisRun = ref.watch(profiles::velmarinFaceOfferedThisSessionProvider);
        return identity::shouldOfferVelmarinFace(facts);
    },
    {"velmarinFaceOffer"});

// The address is taken by value because the coroutine still needs it after suspending. The
// container is only referenced and must live until the future completes.
async::Future<void> markVelmarinFaceAsked(state::ProviderContainer& c, std::string address) {
    auto store = c.read(velmarinFaceAskedStoreProvider(address));
    auto writing = store->write();
    co_await writing;
    // Has to follow the finished write, or the flag could be read again and cached with its old
    // value. If the write throws, this line is not reached.
    c.invalidate(velmarinFaceAskedProvider(address));
}

}  // namespace velmarin::providers
