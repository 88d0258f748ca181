/*
 * Keeps the list of homes current and carries out a disconnection. A notifier loads the list when
 * built and again on a timer or on request, and a failed reload never replaces a list already
 * held. Loading and reloading are static coroutines on a weak pointer, so a pending request does
 * not keep the notifier alive. Disconnecting is a separate function that leaves the list alone;
 * its caller has to refresh afterwards.
 */
#include "app/features/homes/homes_provider.h"

#include "app/features/hosted/hosted_session.h"
#include "app/providers/version_providers.h"

namespace velmarin::homes {

using models::HomeView;

// Returns a pointer into the list, valid only as long as this state is, or null without a match.
const HomeView* HomesState::byName(const std::string& name) const {
    for (const HomeView& h : homes)
        if (h.name == name) return &h;
    return nullptr;
}

const HomeView* HomesState::byConversation(const std::string& conversationId) const {
    for (const HomeView& h : homes)
        if (h.conversation == conversationId) return &h;
    return nullptr;
}

// A link by conversation id beats a match by title. With no list, or none to be had, the answer is
// empty and nothing counts as missing; only a loaded list without a match sets the second value.
HomeOfConversation homeOfConversation(const models::Conversation& conversation,
                                      const HomesState* homes) {
    if (homes == nullptr || homes->absent) return {};
    if (const HomeView* linked = homes->byConversation(conversation.id)) return {*linked, false};
    if (conversation.title) {
        const HomeView* named = homes->byName(*conversation.title);
        // The title counts only for a hub with no conversation of its own. A chat titled "attic"
        // does not take over the hub "attic" if that one is linked to another chat.
        if (named != nullptr && !named->conversation) return {*named, false};
    }
    return {std::nullopt, true};
}

// ---- notifier --------------------------------------------------------------

HomesNotifier::HomesNotifier(state::Ref ref, bool signedIn)
    : ref_(std::move(ref)), signedIn_(signedIn) {}

void HomesNotifier::dispose() {
    timer_.cancel();
}

async::Future<HomesState> HomesNotifier::build() {
    // Signed out there is no host to ask: no hub, nothing missing, no timer.
    if (!signedIn_) return async::Future<HomesState>::ready(HomesState::emptyAbsent());
    // The timer gets a weak pointer, as a shared one in its callback would keep the notifier alive
    // through its own timer.
    std::weak_ptr<HomesNotifier> weak = weak_from_this();
    timer_ = ref_.read(startup::appClockProvider)->startPeriodic(kHomesRefreshInterval, [weak] {
        async::detach(reload(weak), "homes refresh");
    });
    return load(weak);
}

async::Future<HomesState> HomesNotifier::load(std::weak_ptr<HomesNotifier> weak) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw async::CancelledError();
    auto client = self->ref_.read(homesApiClientProvider);
    // Let go before the wait; the client is held separately, so the request can finish without the
    // notifier.
    self.reset();
    try {
        async::Future<std::vector<HomeView>> listing = client->listHomes();
        std::vector<HomeView> homes = co_await listing;
        co_return HomesState{std::move(homes), false};
    } catch (const data::HomesAbsent&) {
        // A host without hubs is a normal answer, not an error.
        co_return HomesState::emptyAbsent();
    }
}

async::Future<void> HomesNotifier::refresh() {
    return reload(weak_from_this());
}

async::Future<void> HomesNotifier::reload(std::weak_ptr<HomesNotifier> weak) {
    std::optional<HomesState> loaded;
    std::exception_ptr failure;
    try {
        async::Future<HomesState> loading = load(weak);
        loaded = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    // Locked anew because the notifier may have been disposed of during the load; its result is
    // then dropped.
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    if (loaded) {
        // A failure is shown only while there is no list. After one success, a lost connection
        // leaves the last list standing until a later reload succeeds.
        self->setState(state::AsyncValue<HomesState>::data(std::move(*loaded)));
    } else if (self->state().valueOrNull() == nullptr) {
        self->setState(state::AsyncValue<HomesState>::error(failure));
    }
}

// ---- disconnection ---------------------------------------------------------

DisconnectFailure::DisconnectFailure(std::exception_ptr cause)
    : std::runtime_error("DisconnectFailure"), cause_(std::move(cause)) {}

// Only a service exception has text for the user. A missing cause or any other type gives an empty
// string.
std::string DisconnectFailure::causeMessage() const {
    if (!cause_) return {};
    try {
        std::rethrow_exception(cause_);
    } catch (const data::ServiceException& e) {
        return e.message();
    } catch (...) {
    }
    return {};
}

async::Future<DisconnectOutcome> disconnectHome(std::shared_ptr<data::HomesApiClient> client,
                                                HomeView home) {
    // The order is fixed: access is revoked first, so a failure in the second step leaves an entry
    // behind but no working access.
    if (!home.machine) throw DisconnectFailure();
    try {
        async::Future<void> revoking = client->revokeMachine(*home.machine);
        co_await revoking;
    } catch (const data::HomesApiException& e) {
        // "no_machine" means that there is nothing left to revoke, so the deletion still goes
        // ahead. Other API errors stop here with the hub's entry untouched.
        if (e.code() != "no_machine") throw DisconnectFailure(std::current_exception());
    }
    try {
        async::Future<void> deleting = client->deleteHome(home.name);
        co_await deleting;
    } catch (const data::HomesApiException& e) {
        // From here on failures become outcomes, since the revocation stands: 403 gives refused,
        // 500 gives failed.
        co_return e.status() == 401 || e.status() == 403 ? DisconnectOutcome::revokedDeleteRefused
                                                         : DisconnectOutcome::revokedDeleteFailed;
    } catch (...) {
        co_return DisconnectOutcome::revokedDeleteFailed;
    }
    co_return DisconnectOutcome::done;
}

// ---- entries ---------------------------------------------------------------

const state::Provider<std::shared_ptr<data::HomesApiClient>> homesApiClientProvider(
    [](state::Ref& ref) { return hosted::watchHostClient<data::HomesApiClient>(ref); },
    {"homesApiClient"});

// The notifier learns only whether somebody is signed in, which decides between loading with a
// timer and a fixed empty state.
const state::AsyncNotifierProvider<HomesNotifier> homesProvider(
    [](state::Ref& ref) {
        const bool signedIn = hosted::watchSignedInSession(ref).has_value();
        return std::make_shared<HomesNotifier>(ref, signedIn);
    },
    {"homes"});

}  // namespace velmarin::homes
