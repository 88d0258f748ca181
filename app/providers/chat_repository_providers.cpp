/*
 * Derives the chat repository, and the entries around it, from the pairing state. Entries that
 * need the session take it through authenticatedOf while watching the pairing state, so a change
 * of session rebuilds them. A client-held session gets a repository built around the server-held
 * one, fed with the message database, the group lane and functions that fetch the MLS engines on
 * demand. The envelope pump and the two group-trouble streams cast the watched repository to the
 * client-held type and so follow each replacement.
 */
#include "app/providers/chat_repository_providers.h"

#include <stdexcept>
#include <variant>

#include "app/data/api/me_api.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/mls/mls_group_directory.h"

namespace velmarin::providers {

namespace {

using Session = data::ClientHeldChatRepository::Session;

// A pairing that has no value yet and one that is unpaired, in progress or in error all give no
// session; callers cannot tell them apart. The session is returned as a copy, so it does not
// depend on the lifetime of the pairing value.
std::optional<models::Session> authenticatedOf(const state::AsyncValue<ChatPairingState>& pairing) {
    const ChatPairingState* value = pairing.valueOrNull();
    if (value == nullptr) return std::nullopt;
    if (const auto* a = std::get_if<PairingAuthenticated>(value)) return a->session;
    return std::nullopt;
}

// Waits for a runtime and hands out its engine. A build that a newer one
// replaced answers inactive; the newer build is then waited for.
async::Future<Session> engineOf(state::Ref ref,
                                const state::AsyncNotifierProvider<MlsRuntimeNotifier>* account,
                                const state::AsyncNotifierProvider<SelfMlsRuntimeNotifier>* self) {
    // Exactly one of account and self must be given: self is tested first, and account is
    // dereferenced whenever self is null.
    const char* notReady = self ? "self engine not ready" : "engine not ready";
    // The bound ends the wait with an error when builds keep replacing each other.
    for (int round = 0; round < 8; ++round) {
        auto current = self ? ref.read(self->future()) : ref.read(account->future());
        const MlsRuntimeState state = co_await current;
        if (const auto* ready = std::get_if<MlsReady>(&state)) co_return ready->session;
        // Degraded and root-missing are final answers and throw at once; only an inactive answer
        // can lead to another round.
        if (const auto* degraded = std::get_if<MlsDegraded>(&state))
            throw ffi::MlsUnavailable(degraded->message, ffi::MlsUnavailableKind::other);
        if (const auto* missing = std::get_if<MlsRootMissing>(&state))
            throw ffi::MlsUnavailable("no root key for " + missing->velmarin,
                                      ffi::MlsUnavailableKind::other);
        // Tells a replaced build from one that is truly inactive. If build A answers inactive and
        // B has taken its place, the futures differ and the next round awaits B. If B answers
        // inactive too and is still the latest, waiting again would give the same answer, so the
        // loop ends and the not-ready error is thrown.
        auto latest = self ? ref.read(self->future()) : ref.read(account->future());
        if (latest.sameAs(current)) break;
    }
    throw ffi::MlsUnavailable(notReady, ffi::MlsUnavailableKind::other);
}

}  // namespace

const state::Provider<net::Url> operatorBaseUrlProvider(
    [](state::Ref& ref) {
        const auto session = authenticatedOf(ref.watch(chatPairingProvider));
        if (!session) return *net::Url::parse("http://127.0.0.1:8080");
        auto url = net::Url::parse(session->operatorBaseUrl);
        if (!url) {
            throw std::invalid_argument("the session's operator base URL is not an http(s) URL: " +
                                        session->operatorBaseUrl);
        }
        return *url;
    },
    {"operatorBaseUrl"});

const state::Provider<std::string> ownerVelmarinProvider(
    [](state::Ref& ref) {
        // searchResultsProvider tests this value for emptiness to decide that there is no session.
        const auto session = authenticatedOf(ref.watch(chatPairingProvider));
        return session ? session->velmarin : std::string();
    },
    {"ownerVelmarin"});

const state::Provider<std::shared_ptr<data::ApiChatRepository>> plainChatRepositoryProvider(
    [](state::Ref& ref) {
        const auto session = authenticatedOf(ref.watch(chatPairingProvider));
        const net::Url base = ref.watch(operatorBaseUrlProvider);
        // The value is not used; the watch alone ties this entry's rebuild to the owner.
        ref.watch(ownerVelmarinProvider);
        return std::make_shared<data::ApiChatRepository>(
            base, session ? std::optional<std::string>(session->token) : std::nullopt,
            ref.watch(startup::appClockProvider));
    },
    {"plainChatRepository"});

const state::Provider<std::shared_ptr<data::ChatRepository>> chatRepositoryProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::ChatRepository> {
        const auto session = authenticatedOf(ref.watch(chatPairingProvider));
        const net::Url base = ref.watch(operatorBaseUrlProvider);
        const std::string owner = ref.watch(ownerVelmarinProvider);
        auto clock = ref.watch(startup::appClockProvider);
        auto plain = std::make_shared<data::ApiChatRepository>(
            base, session ? std::optional<std::string>(session->token) : std::nullopt, clock);
        if (!session || !session->isClientHeld()) {
            ref.onDispose([plain] { plain->close(); });
            return plain;
        }
        auto store = ref.watch(secureStorageProvider);
        data::ClientHeldChatRepository::Inputs in;
        in.db = ref.watch(messageDbProvider);
        in.groupLane = ref.watch(groupLaneProvider);
        // Delivery is looked up at each call instead of being watched, so a change there does not
        // rebuild the repository.
        in.deliver = [ref](std::vector<models::ChatMessage> messages) mutable {
            auto delivery = ref.read(messageDeliveryProvider);
            return delivery->deliver(std::move(messages), {.notify = true, .mustStore = true});
        };
        in.ownEnrollmentId = session->enrollmentId;
        in.envelopes = std::make_shared<data::EnvelopeApi>(base, session->token, clock);
        in.directory = std::make_shared<crypto::MlsGroupDirectory>(store);
        in.plainRepository = plain;
        // Engines are passed as functions because the runtime may not be ready, or may be
        // replaced, during the repository's life. Each call runs engineOf anew with its own copy
        // of ref.
        in.mls = [ref] { return engineOf(ref, &mlsRuntimeProvider, nullptr); };
        in.selfMls = [ref] { return engineOf(ref, nullptr, &selfMlsRuntimeProvider); };
        in.ownVelmarin = owner;
        // An unreadable lifecycle counts as background, so the repository gets an answer instead
        // of an exception.
        in.visibility = [ref]() mutable {
            try {
                return ref.read(startup::appLifecycleProvider);
            } catch (const std::exception&) {
                return startup::AppVisibility::background;
            }
        };
        in.store = store;
        in.clock = clock;
        auto repository = std::make_shared<data::ClientHeldChatRepository>(std::move(in));
        ref.onDispose([repository] { repository->close(); });
        return repository;
    },
    {"chatRepository"});

const state::Provider<std::shared_ptr<data::ClientHeldChatRepository>> envelopePumpProvider(
    [](state::Ref& ref) {
        auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(chatRepositoryProvider));
        // Runs as this entry builds, and again for each client-held repository that replaces the
        // last.
        if (repository) repository->startEnvelopePump();
        return repository;
    },
    {"envelopePump"});

const state::FutureProvider<std::optional<std::string>> myPrincipalIdProvider(
    [](state::Ref& ref) -> async::Future<std::optional<std::string>> {
        const auto session = authenticatedOf(ref.watch(chatPairingProvider));
        const net::Url base = ref.watch(operatorBaseUrlProvider);
        if (!session) return async::Future<std::optional<std::string>>::ready(std::nullopt);
        auto api = std::make_shared<data::MeApi>(base, session->token,
                                                 ref.watch(startup::appClockProvider));
        // The callback's reference keeps the client alive while the request runs and closes it
        // with the entry.
        ref.onDispose([api] { api->close(); });
        return api->principalId();
    },
    {"myPrincipalId"});

// The repository is read, not watched, so replacing it does not by itself repeat the request.
const state::FutureProvider<models::AgentDescriptor> operatorAgentProvider(
    [](state::Ref& ref) { return ref.read(chatRepositoryProvider)->getAgent("operator"); },
    {"operatorAgent", true});

const state::Provider<std::shared_ptr<commands::CommandRegistry>> commandRegistryProvider(
    [](state::Ref&) { return commands::builtInCommands(); }, {"commandRegistry"});

const state::StateProvider<bool> commandPaletteVisibleProvider([](state::Ref&) { return false; },
                                                               {"commandPaletteVisible"});

namespace {

// Gives the streams below a value to show; a stream that closed without an event would leave them
// with none.
async::Stream<std::set<std::string>> oneEmptySet() {
    async::StreamController<std::set<std::string>> out;
    out.add({});
    out.close();
    return out.stream();
}

}  // namespace

const state::StreamProvider<std::set<std::string>> reestablishmentNeededProvider(
    [](state::Ref& ref) {
        // The watch swaps the stream together with the repository, and a failed cast selects the
        // single empty set.
        auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(chatRepositoryProvider));
        return repository ? repository->reestablishmentNeeded() : oneEmptySet();
    },
    {"reestablishmentNeeded"});

const state::StreamProvider<std::set<std::string>> rejoinRequestedProvider(
    [](state::Ref& ref) {
        auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(chatRepositoryProvider));
        return repository ? repository->rejoinRequested() : oneEmptySet();
    },
    {"rejoinRequested"});

}  // namespace velmarin::providers
