/*
 * Builds the API clients of the authenticated session and the state loaded through them: the
 * user's record, the publication, the enrollments, the share sheet and the sub-users. A pairing
 * change rebuilds the clients, and whatever watches them is rebuilt in turn. Without a session
 * most values are empty rather than failed; the share sheet is the exception. The two notifiers
 * send a change first and then load again, so their state comes from the server and not from a
 * local guess.
 */
#include "app/providers/clients_providers.h"

#include <stdexcept>
#include <variant>

#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

using data::Enrollment;
using data::OwnPublication;

namespace {

const log::Logger kLog("velmarin.pairing");

// The pointer leads into the value passed in, so the caller must keep that value in a local
// variable for as long as it uses the session, as both callers here do.
const models::Session* authenticatedSession(const state::AsyncValue<ChatPairingState>& pairing) {
    const auto* value = pairing.valueOrNull();
    const auto* authenticated = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
    return authenticated ? &authenticated->session : nullptr;
}

// A failed request counts as an unknown user and gives none. The coroutine holds its own reference
// to the client, so the object outlives the request.
async::Future<std::optional<data::MeRecord>> whoAmI(std::shared_ptr<data::MeApi> api) {
    try {
        auto asking = api->whoAmI();
        co_return co_await asking;
    } catch (...) {
        co_return std::nullopt;
    }
}

// The result has three meanings: none when the user isn't known to be an owner or there is no
// client, an empty list when the listing failed, and otherwise the listing. An empty list
// therefore doesn't prove that there are no sub-users.
async::Future<std::optional<std::vector<data::SubUser>>> subUsersOf(
    async::Future<std::optional<data::MeRecord>> me, std::shared_ptr<data::ClientsApi> api) {
    std::optional<data::MeRecord> record;
    try {
        record = co_await me;
    } catch (...) {
    }
    if (!record || record->role != "owner" || !api) co_return std::nullopt;
    try {
        auto listing = api->listSubUsers();
        co_return co_await listing;
    } catch (...) {
        co_return std::vector<data::SubUser>{};
    }
}

}  // namespace

const state::Provider<std::shared_ptr<data::ClientsApi>> clientsApiProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::ClientsApi> {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* session = authenticatedSession(pairing);
        if (session == nullptr) return nullptr;
        auto url = net::Url::parse(session->operatorBaseUrl);
        if (!url) {
            kLog.warning("no clients API for " + session->velmarin +
                         ": the operator base URL is not an http(s) URL");
            return nullptr;
        }
        auto api = std::make_shared<data::ClientsApi>(*url, session->token,
                                                      ref.watch(startup::appClockProvider));
        // When the pairing changes, the provider is rebuilt and the client with the old token is
        // closed here.
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"clientsApi"});

const state::FutureProvider<std::optional<data::MeRecord>> meProvider(
    [](state::Ref& ref) -> async::Future<std::optional<data::MeRecord>> {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* session = authenticatedSession(pairing);
        if (session == nullptr) return async::Future<std::optional<data::MeRecord>>::ready({});
        auto url = net::Url::parse(session->operatorBaseUrl);
        if (!url) return async::Future<std::optional<data::MeRecord>>::ready({});
        auto api = std::make_shared<data::MeApi>(*url, session->token,
                                                 ref.watch(startup::appClockProvider));
        ref.onDispose([api] { api->close(); });
        return whoAmI(api);
    },
    {"me"});

// ---- Publication

OwnPublicationNotifier::OwnPublicationNotifier(state::Ref ref,
                                               std::shared_ptr<data::ClientsApi> api)
    : ref_(std::move(ref)), api_(std::move(api)) {}

async::Future<OwnPublicationValue> OwnPublicationNotifier::build() {
    if (!api_) return async::Future<OwnPublicationValue>::ready(std::nullopt);
    return api_->getPublication();
}

async::Future<void> OwnPublicationNotifier::refresh() {
    return runRefresh(shared_from_this());
}

// A failed refresh is dropped and the state keeps its earlier value. Taking the notifier by
// shared_ptr keeps it alive across the await.
async::Future<void> OwnPublicationNotifier::runRefresh(Self self) {
    if (!self->api_) co_return;
    try {
        auto loading = self->api_->getPublication();
        const OwnPublicationValue value = co_await loading;
        self->setState(state::AsyncValue<OwnPublicationValue>::data(value));
    } catch (...) {
    }
}

// The caller must have checked `api_`, which is used here without a test. The publication is
// loaded again even if the change failed, so the state shows what the server holds, and the
// failure is kept aside and rethrown at the end for the caller.
async::Future<void> OwnPublicationNotifier::change(Self self, async::Future<void> changing) {
    std::exception_ptr failure;
    try {
        co_await changing;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        auto loading = self->api_->getPublication();
        const OwnPublicationValue value = co_await loading;
        self->setState(state::AsyncValue<OwnPublicationValue>::data(value));
    } catch (...) {
        // A failed reload becomes an error that still carries the previous value, so that it
        // remains available for display.
        self->setState(state::AsyncValue<OwnPublicationValue>::error(
            std::current_exception(), state::detail::previousValue(&self->state())));
    }
    // The share sheet is invalidated after a failed change too, as this comes before the rethrow.
    // The entry may have gone during the awaits, hence the check.
    if (self->ref_.mounted()) self->ref_.invalidate(shareSheetProvider);
    if (failure) std::rethrow_exception(failure);
}

async::Future<void> OwnPublicationNotifier::setPublished(bool published) {
    if (!api_) return async::Future<void>::ready();
    return change(shared_from_this(), published ? api_->publishSelf() : api_->unpublishSelf());
}

async::Future<void> OwnPublicationNotifier::setPublishedName(std::optional<std::string> name) {
    if (!api_) return async::Future<void>::ready();
    return change(shared_from_this(), api_->setPublishedName(std::move(name)));
}

const state::AsyncNotifierProvider<OwnPublicationNotifier> ownPublicationProvider(
    [](state::Ref& ref) {
        auto api = ref.watch(clientsApiProvider);
        auto notifier = std::make_shared<OwnPublicationNotifier>(ref, api);
        if (api) {
            std::weak_ptr<OwnPublicationNotifier> weak = notifier;
            ref.listen(startup::appLifecycleProvider, [weak](const startup::AppVisibility* previous,
                                                             const startup::AppVisibility& next) {
                auto n = weak.lock();
                // The first notification has no previous state and isn't a return to the
                // foreground. Only a direct step from background to foreground reloads the
                // publication.
                if (!n || !n->mounted() || previous == nullptr) return;
                if (*previous == startup::AppVisibility::background &&
                    next == startup::AppVisibility::foreground) {
                    async::detach(n->refresh(), "publication refresh");
                }
            });
        }
        return notifier;
    },
    {"ownPublication"});

// ---- Enrollments

EnrollmentsNotifier::EnrollmentsNotifier(state::Ref ref, std::shared_ptr<data::ClientsApi> api)
    : ref_(std::move(ref)), api_(std::move(api)) {}

async::Future<std::vector<Enrollment>> EnrollmentsNotifier::build() {
    if (!api_) return async::Future<std::vector<Enrollment>>::ready({});
    return api_->listEnrollments();
}

void EnrollmentsNotifier::refresh() {
    if (ref_.mounted()) ref_.invalidateSelf();
}

async::Future<void> EnrollmentsNotifier::revoke(std::string enrollmentId) {
    if (!api_) return async::Future<void>::ready();
    return runRevoke(shared_from_this(), std::move(enrollmentId));
}

// The list is reloaded only after the revocation succeeded. A failure leaves through the future to
// the caller and the list stays as it was.
async::Future<void> EnrollmentsNotifier::runRevoke(std::shared_ptr<EnrollmentsNotifier> self,
                                                   std::string enrollmentId) {
    auto revoking = self->api_->revokeEnrollment(std::move(enrollmentId));
    co_await revoking;
    self->refresh();
}

const state::AsyncNotifierProvider<EnrollmentsNotifier> enrollmentsProvider(
    [](state::Ref& ref) {
        return std::make_shared<EnrollmentsNotifier>(ref, ref.watch(clientsApiProvider));
    },
    {"enrollments"});

// ---- Share sheet and sub-users

const state::FutureProvider<jsonkit::Value> shareSheetProvider(
    [](state::Ref& ref) -> async::Future<jsonkit::Value> {
        auto api = ref.watch(clientsApiProvider);
        // A missing session is an error here, unlike in the other providers, because the plain
        // JSON result has no form reserved for none.
        if (!api)
            return async::Future<jsonkit::Value>::failedWith(std::logic_error("not authenticated"));
        return api->getMe();
    },
    {"shareSheet"});

const state::FutureProvider<std::optional<std::vector<data::SubUser>>> subUsersProvider(
    [](state::Ref& ref) {
        auto api = ref.watch(clientsApiProvider);
        // Watching the future makes the sub-users wait for the user's record and load again when
        // that record is rebuilt.
        auto me = ref.watch(meProvider.future());
        return subUsersOf(me, api);
    },
    {"subUsers"});

const state::StateProvider<bool> namedMintWithdrawnProvider([](state::Ref&) { return false; },
                                                            {"namedMintWithdrawn"});

}  // namespace velmarin::providers
