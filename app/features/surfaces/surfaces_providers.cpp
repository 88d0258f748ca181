/*
 * Supplies the surface data through providers and loads it with coroutines. The API client comes
 * from the host session, and the entries below watch it, so a new client rebuilds them. Absence of
 * the API is turned into ordinary data, unreadable blocks into nullopt, and other list failures
 * stay errors. The coroutines hold their client, repository and ref by value, because the caller's
 * references may be gone when they resume.
 */
#include "app/features/surfaces/surfaces_providers.h"

#include "app/features/hosted/hosted_session.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"

namespace velmarin::surfaces {

using models::SurfaceBlock;
using models::SurfaceCard;

SurfacesNotifier::SurfacesNotifier(state::Ref ref, bool signedIn)
    : ref_(std::move(ref)), signedIn_(signedIn) {}

async::Future<SurfacesState> SurfacesNotifier::build() {
    return load();
}

async::Future<SurfacesState> SurfacesNotifier::load() {
    if (!signedIn_) return async::Future<SurfacesState>::ready(SurfacesState{{}, true});
    return listing(ref_.read(surfacesApiClientProvider));
}

async::Future<SurfacesState> SurfacesNotifier::listing(
    std::shared_ptr<data::SurfacesApiClient> client) {
    // Only SurfacesAbsent becomes a state. Any other exception leaves through the future and ends
    // as an error. Being static, the coroutine needs no live notifier while it waits.
    try {
        async::Future<std::vector<models::SurfaceView>> listing = client->listSurfaces();
        std::vector<models::SurfaceView> list = co_await listing;
        co_return SurfacesState{std::move(list), false};
    } catch (const data::SurfacesAbsent&) {
        co_return SurfacesState{{}, true};
    }
}

async::Future<void> SurfacesNotifier::refresh() {
    // The notifier may be destroyed during the await, so only a weak pointer is kept across it.
    // This relies on the notifier being owned by a shared_ptr, as surfacesProvider creates it.
    std::weak_ptr<SurfacesNotifier> weak = weak_from_this();
    setState(state::AsyncValue<SurfacesState>::loading());
    std::optional<SurfacesState> loaded;
    std::exception_ptr failure;
    try {
        async::Future<SurfacesState> loading = load();
        loaded = co_await loading;
    } catch (...) {
        // Keeps the failure, so that success and error both pass the mounted check before the
        // state is set.
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    self->setState(loaded ? state::AsyncValue<SurfacesState>::data(std::move(*loaded))
                          : state::AsyncValue<SurfacesState>::error(failure));
}

const state::Provider<std::shared_ptr<data::SurfacesApiClient>> surfacesApiClientProvider(
    [](state::Ref& ref) { return hosted::watchHostClient<data::SurfacesApiClient>(ref); },
    {"surfacesApiClient"});

// The list and the families watch the client, which follows the session:
// each is rebuilt for the new account.
const state::AsyncNotifierProvider<SurfacesNotifier> surfacesProvider(
    [](state::Ref& ref) {
        // The value is not used here; watching it rebuilds the notifier when the client changes,
        // since load() only reads it.
        ref.watch(surfacesApiClientProvider);
        const bool signedIn = hosted::watchSignedInSession(ref).has_value();
        return std::make_shared<SurfacesNotifier>(ref, signedIn);
    },
    {"surfaces"});

const state::FutureProviderFamily<std::vector<SurfaceCard>, std::string> surfaceCardsProvider(
    [](state::Ref& ref, const std::string& name) {
        return ref.watch(surfacesApiClientProvider)->listCards(name);
    },
    {"surfaceCards"});

namespace {
async::Future<std::optional<std::vector<SurfaceBlock>>> blocksOf(
    std::shared_ptr<data::SurfacesApiClient> client, std::string name) {
    try {
        async::Future<std::optional<std::vector<SurfaceBlock>>> listing = client->listBlocks(name);
        co_return co_await listing;
    } catch (...) {
        // The entry then holds nullopt as data and not an error, which offersBlock treats as no
        // known blocks.
        co_return std::nullopt;
    }
}

async::Future<std::string> threadWith(std::shared_ptr<data::ApiChatRepository> repository,
                                      state::Ref ref, std::string surfaceId) {
    if (!repository) throw std::runtime_error("no chat repository");
    async::Future<models::Conversation> creating =
        repository->ensureCounterpartyConversation(surfaceId);
    models::Conversation conversation = co_await creating;
    // The entry may have been dropped while the request ran, so the ref is checked before use.
    if (ref.mounted()) ref.invalidate(providers::conversationsProvider);
    co_return conversation.id;
}
}  // namespace

const state::FutureProviderFamily<std::optional<std::vector<SurfaceBlock>>, std::string>
    surfaceBlocksProvider(
        [](state::Ref& ref, const std::string& name) {
            return blocksOf(ref.watch(surfacesApiClientProvider), name);
        },
        {"surfaceBlocks"});

const state::FutureProviderFamily<std::string, std::string> openSurfaceThreadProvider(
    [](state::Ref& ref, const std::string& surfaceId) {
        // Watched only for its changes: a thread id found under one session must not be served
        // under the next.
        ref.watch(surfacesApiClientProvider);
        return threadWith(ref.read(providers::plainChatRepositoryProvider), ref, surfaceId);
    },
    {"openSurfaceThread"});

async::Future<std::string> openSurfaceThread(std::shared_ptr<state::ProviderContainer> c,
                                             std::string surfaceId) {
    try {
        async::Future<std::string> opening = c->read(openSurfaceThreadProvider(surfaceId).future());
        co_return co_await opening;
    } catch (...) {
        // The family entry keeps its result, which lets a repeated call reuse a found id. A kept
        // failure would be reused the same way, so it is dropped before the caller gets the
        // exception.
        c->invalidate(openSurfaceThreadProvider(surfaceId));
        throw;
    }
}

}  // namespace velmarin::surfaces
