/*
 * Binds this device to a velmarin through its operator and publishes the progress as a
 * BindingState. Enrolment starts either from a pairing credential or from a token requested at the
 * hub; both routes adopt the session, move the pairing state to authenticated and only then settle
 * on success. Failures of an attempt are turned into states as well, so the caller reads the
 * outcome from the result. The providers at the end supply the storage and connect the notifier to
 * the container, which its dependencies read at the time of use.
 */
#include "app/providers/binding.h"

#include <algorithm>
#include <cctype>

#include "app/providers/chat_pairing.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/analytics.h"
#include "app/services/device_label.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

using models::Session;

namespace {

const log::Logger kLog("velmarin.binding");

// Ignores ASCII case, so Op.Test equals op.test; hosts of different length are unequal because
// both ranges are bounded. The casts are needed since tolower is undefined for negative char
// values.
bool sameHost(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string hubTokenMessage(const data::HubEnrollmentException& e) {
    // The code is tested before the status, or a refusal sent with 403 would read as an expired
    // sign-in.
    if (e.code() == std::optional<std::string>("velmarin_not_owned")) {
        return "You do not own this velmarin.";
    }
    switch (e.status()) {
        case 401:
        case 403:
            return "Sign-in expired — please sign in again.";
        case 404:
            return "Hub enrollment endpoint not found — check hub version.";
        case 503:
            return "Hub unavailable — try again in a moment.";
        default:
            // Other statuses keep their number in the text, so 500 ends in "(500)."
            return "Could not get enrollment token from hub (" + std::to_string(e.status()) + ").";
    }
}

BindingNotifier::BindingNotifier(Deps deps) : deps_(std::move(deps)) {}

async::Future<BindingState> BindingNotifier::build() {
    // shared_from_this requires that a shared_ptr owns the notifier. The coroutine holds that
    // pointer and keeps the object alive.
    return built(shared_from_this());
}

// A mismatch reported while the entry was still building is what the build
// ends with, not Idle.
async::Future<BindingState> BindingNotifier::built(Self self) {
    co_await async::Future<void>::ready();
    // latest_ is read after the wait, so a state settled in the meantime is picked up.
    co_return self->latest_.value_or(BindingIdle{});
}

// Records the state in latest_ as well as publishing it, because built() looks only at latest_. It
// returns the state so that an attempt can publish and finish in one statement.
BindingState BindingNotifier::settle(BindingState state) {
    latest_ = state;
    setState(state::AsyncValue<BindingState>::data(state));
    return state;
}

void BindingNotifier::reportRootKeyMismatch(std::string velmarin, std::string operatorUrl) {
    settle(BindingRootKeyMismatch{std::move(velmarin), std::move(operatorUrl)});
}

void BindingNotifier::reset() {
    settle(BindingIdle{});
}

async::Future<BindingState> BindingNotifier::enroll(models::PairingCredential credential,
                                                    std::optional<std::string> confirmedHost) {
    // The attempt owns a reference to the notifier and copies of its arguments, so it depends on
    // neither the caller's variables nor the lambda once it is running.
    auto self = shared_from_this();
    return attempts_.run(
        [self, credential, confirmedHost] { return runEnroll(self, credential, confirmedHost); });
}

async::Future<BindingState> BindingNotifier::enrollWithHub(std::string velmarin,
                                                           net::Url operatorUrl,
                                                           std::optional<std::string> deviceLabel) {
    auto self = shared_from_this();
    return attempts_.run([self, velmarin, operatorUrl, deviceLabel] {
        return runHub(self, velmarin, operatorUrl, deviceLabel);
    });
}

async::Future<void> BindingNotifier::adoptAndTransition(Self self, Session session) {
    auto pairing = self->deps_.pairing();
    auto adopting = pairing->adoptSession(std::move(session));
    const Session stored = co_await adopting;
    // The session that adoptSession returns is the one published, and only after adoption has
    // finished; if adoption throws, the pairing state is not moved.
    pairing->transitionTo(PairingAuthenticated{stored});
}

// Without a token the credential is a pairing code that is exchanged for a session; with one, the
// session is already minted and is only adopted.
async::Future<BindingState> BindingNotifier::runEnroll(Self self,
                                                       models::PairingCredential credential,
                                                       std::optional<std::string> confirmedHost) {
    // Only the address and the operator URL are logged; the secret and the token stay out of the
    // log.
    kLog.info("enroll requested for " + credential.velmarin + " via " + credential.operatorUrl);
    self->settle(BindingEnrolling{});
    std::optional<data::EnrollFailure> failure;
    try {
        const auto url = net::Url::parse(credential.operatorUrl);
        // Caught by the catch-all below, so a malformed URL ends as a BindingError like other
        // unexpected failures.
        if (!url) throw std::invalid_argument("the operator URL is not an http(s) URL");
        if (!credential.token) {
            auto labelling = self->deps_.deviceLabel();
            const std::string label = co_await labelling;
            auto enrolling = self->deps_.enrollment()->enroll(
                credential.velmarin,
                data::PairingCodeCredential{credential.secret, credential.source,
                                            credential.person},
                label, *url);
            const Session session = co_await enrolling;
            auto adopting = adoptAndTransition(self, session);
            co_await adopting;
            // The callback is optional and runs only for pairing codes, after the session is
            // adopted. It gets true when the source is exactly "deeplink".
            if (self->deps_.pairingCompleted) {
                self->deps_.pairingCompleted(credential.source == "deeplink");
            }
            co_return self->settle(BindingSuccess{});
        }
        // A minted token is used only if the credential carries a root PIN or the confirmed host
        // matches the URL's host. A confirmation for op.test does not cover other.test. The check
        // comes before the token is passed on.
        if (!credential.rootPin && !(confirmedHost && sameHost(*confirmedHost, url->host()))) {
            kLog.warning("enroll refused: operator of the link not confirmed for " +
                         credential.velmarin);
            co_return self->settle(BindingError{kUncheckedOperatorMessage});
        }
        // Stays empty when the host was confirmed and the credential has no PIN.
        std::optional<std::array<uint8_t, 32>> pin;
        if (credential.rootPin) pin = *credential.rootPin;
        auto adoptingMinted = self->deps_.enrollment()->adoptMintedSession(
            credential.velmarin, *url, pin, *credential.token);
        const Session session = co_await adoptingMinted;
        auto adopting = adoptAndTransition(self, session);
        co_await adopting;
        co_return self->settle(BindingSuccess{});
    } catch (const data::EnrollFailure& f) {
        // Only stored here; the code after the try block picks the state. The catch-all returns by
        // itself, so that code runs only for an EnrollFailure and failure is set by then.
        failure = f;
    } catch (...) {
        kLog.warning("enroll threw: " + log::describeException(std::current_exception()));
        failure = data::EnrollFailure::from(std::current_exception(), credential.operatorUrl);
        co_return self->settle(BindingError{data::enrollFailureMessage(*failure)});
    }
    // The two mismatches get states of their own, so the screen can tell them from a general
    // error. The key mismatch also carries the operator URL.
    if (failure->as<data::EnrollRootPinMismatch>()) {
        kLog.warning("enroll refused: root PIN mismatch for " + credential.velmarin);
        co_return self->settle(BindingRootPinMismatch{credential.velmarin});
    }
    if (failure->as<data::EnrollRootKeyMismatch>()) {
        kLog.warning("enroll refused: root key mismatch for " + credential.velmarin);
        co_return self->settle(BindingRootKeyMismatch{credential.velmarin, credential.operatorUrl});
    }
    kLog.warning(std::string("enroll failed: ") + failure->what());
    co_return self->settle(BindingError{data::enrollFailureMessage(*failure)});
}

async::Future<BindingState> BindingNotifier::runHub(Self self, std::string velmarin,
                                                    net::Url operatorUrl,
                                                    std::optional<std::string> deviceLabel) {
    const std::string operatorText = operatorUrl.toString();
    std::optional<data::EnrollFailure> failure;
    try {
        std::string label;
        // A given label is used as it is; the device's default is looked up only when none was
        // passed.
        if (deviceLabel) {
            label = *deviceLabel;
        } else {
            auto labelling = self->deps_.deviceLabel();
            label = co_await labelling;
        }
        kLog.info("hub enroll requested for " + velmarin + " via " + operatorText);
        self->settle(BindingEnrolling{});
        auto tokening = self->deps_.accessToken();
        const std::string accessToken = co_await tokening;
        // The hub receives just the operator's host, while the enrolment below uses the full URL.
        auto requesting = self->deps_.hubEnrollment()->requestEnrollmentToken(accessToken, velmarin,
                                                                              operatorUrl.host());
        const data::HubEnrollmentTokenResponse hubToken = co_await requesting;
        kLog.info("hub enrollment token acquired");
        // The hub's token takes the place of the pairing code; from here on the device enrols with
        // the operator itself.
        auto enrolling = self->deps_.enrollment()->enroll(
            velmarin, data::HubTokenCredential{hubToken.token}, label, operatorUrl);
        const Session session = co_await enrolling;
        auto pairing = self->deps_.pairing();
        auto adopting = pairing->adoptSession(session);
        const Session stored = co_await adopting;
        kLog.info("session stored: " + stored.enrollmentId);
        // Must follow the adoption, as in adoptAndTransition, so that authenticated is announced
        // with the stored session.
        pairing->transitionTo(PairingAuthenticated{stored});
        kLog.info("hub enroll complete, pairing state is Authenticated");
        co_return self->settle(BindingSuccess{});
    } catch (const data::HubEnrollmentException& e) {
        // Caught apart from the enrolment errors because the hub's status has its own wording in
        // hubTokenMessage.
        kLog.warning(std::string("hub token request failed: ") + e.what());
        co_return self->settle(BindingError{hubTokenMessage(e)});
    } catch (const data::EnrollFailure& f) {
        failure = f;
    } catch (...) {
        // Failures to get the label or the access token also arrive here.
        kLog.warning("hub enroll threw after enroll: " +
                     log::describeException(std::current_exception()));
        failure = data::EnrollFailure::from(std::current_exception(), operatorText);
        co_return self->settle(BindingError{data::enrollFailureMessage(*failure)});
    }
    // The address comes from the failure itself. No root PIN is passed on this route, so a PIN
    // mismatch has no case of its own.
    if (const auto* mismatch = failure->as<data::EnrollRootKeyMismatch>()) {
        co_return self->settle(BindingRootKeyMismatch{mismatch->velmarin, operatorText});
    }
    kLog.warning(std::string("hub enroll failed: ") + failure->what());
    co_return self->settle(BindingError{data::enrollFailureMessage(*failure)});
}

// ---- Entries

const state::Provider<std::shared_ptr<data::KeyValueStore>> secureKvProvider(
    [](state::Ref& ref) { return ref.watch(secureStorageProvider); }, {"secureKv"});

const state::Provider<std::shared_ptr<data::MultiSessionStorage>> multiSessionStorageProvider(
    [](state::Ref& ref) {
        // Sessions and pending revocations sit on the same key-value entry, so replacing
        // secureKvProvider redirects both.
        return std::make_shared<data::MultiSessionStorage>(ref.watch(secureKvProvider));
    },
    {"multiSessionStorage"});

const state::Provider<std::shared_ptr<data::PendingRevocations>> pendingRevocationsProvider(
    [](state::Ref& ref) {
        return std::make_shared<data::PendingRevocations>(ref.watch(secureKvProvider),
                                                          ref.watch(startup::appClockProvider));
    },
    {"pendingRevocations"});

namespace {

// The storage pointer is taken by value, which keeps the storage alive until the load has
// finished.
async::Future<StoredSessions> loadSessions(std::shared_ptr<data::MultiSessionStorage> storage) {
    auto loading = storage->loadAll();
    // Named first: GCC 12 frees the awaited value twice inside an initialiser.
    std::vector<models::Session> sessions = co_await loading;
    co_return StoredSessions{std::move(sessions)};
}

}  // namespace

const state::FutureProvider<StoredSessions> allSessionsProvider(
    [](state::Ref& ref) { return loadSessions(ref.watch(multiSessionStorageProvider)); },
    {"allSessions"});

const state::AsyncNotifierProvider<BindingNotifier> bindingNotifierProvider(
    [](state::Ref& ref) {
        // The dependencies look up their services at each call instead of holding them, so an
        // attempt uses the current ones. They keep a raw pointer, so the notifier must not start
        // or continue work after the container is gone.
        state::ProviderContainer* c = &ref.container();
        BindingNotifier::Deps deps;
        deps.enrollment = [c] { return c->read(enrollmentApiProvider); };
        deps.pairing = [c] { return c->read(chatPairingProvider.notifier()); };
        deps.deviceLabel = [c] { return c->read(services::defaultDeviceLabelProvider.future()); };
        deps.accessToken = [c] { return c->read(identityServiceProvider)->accessToken(); };
        deps.hubEnrollment = [c] { return c->read(hubEnrollmentApiProvider); };
        deps.pairingCompleted = [c](bool fromDeepLink) {
            // Detached, so the enrolment does not wait for the analytics call to finish.
            async::detach(c->read(services::analyticsProvider)
                              ->track(services::PairingCompleted(fromDeepLink)),
                          "pairing analytics");
        };
        return std::make_shared<BindingNotifier>(std::move(deps));
    },
    {"bindingNotifier"});

}  // namespace velmarin::providers
