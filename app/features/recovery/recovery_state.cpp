#include "app/features/recovery/recovery_state.h"

#include <algorithm>
#include <cctype>

#include "app/data/api/root_recovery_api.h"
#include "app/features/recovery/pending_root_reset.h"
#include "app/models/device_join_offer.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/identity_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/device_label.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"

namespace velmarin::recovery {
namespace {

const log::Logger kLog("velmarin.recovery");

std::string typeOf(const std::exception_ptr& e) {
    return log::exceptionTypeName(e);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

RecoveryError fromMint(data::RecoveryMintFailure failure) {
    switch (failure) {
        case data::RecoveryMintFailure::needsFreshSignIn:
            return RecoveryError::signIn;
        case data::RecoveryMintFailure::notOwned:
            return RecoveryError::notOwner;
        case data::RecoveryMintFailure::rateLimited:
            return RecoveryError::rateLimited;
        case data::RecoveryMintFailure::unavailable:
            break;
    }
    return RecoveryError::generic;
}

RecoveryError fromPresent(data::RecoveryFailure failure) {
    switch (failure) {
        case data::RecoveryFailure::rateLimited:
            return RecoveryError::rateLimited;
        case data::RecoveryFailure::unsupported:
            return RecoveryError::unsupported;
        case data::RecoveryFailure::rejected:
        case data::RecoveryFailure::unavailable:
            break;
    }
    return RecoveryError::generic;
}

const char* bindingStateName(const providers::BindingState& state) {
    static constexpr const char* kNames[] = {
        "BindingIdle",  "BindingEnrolling",       "BindingSuccess",
        "BindingError", "BindingRootPinMismatch", "BindingRootKeyMismatch"};
    return kNames[state.index()];
}

std::shared_ptr<data::KeyValueStore> committedStore(state::ProviderContainer* c) {
    return c->read(recoveryCommittedStoreProvider);
}

}  // namespace

// ---- The committed request

async::Future<std::optional<CommittedRecovery>> readCommittedRecovery(
    std::shared_ptr<data::KeyValueStore> store) {
    auto reading = store->read(kRecoveryCommittedKey);
    const auto text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return decodeCommittedRecovery(*text);
}

async::Future<void> writeCommittedRecovery(std::shared_ptr<data::KeyValueStore> store,
                                           CommittedRecovery record) {
    return store->write(kRecoveryCommittedKey, encodeCommittedRecovery(record));
}

async::Future<void> clearCommittedRecovery(std::shared_ptr<data::KeyValueStore> store) {
    return store->remove(kRecoveryCommittedKey);
}

const state::Provider<std::shared_ptr<data::KeyValueStore>> recoveryCommittedStoreProvider(
    [](state::Ref& ref) { return ref.watch(providers::secureStorageProvider); },
    {"recoveryCommittedStore"});

const state::Provider<std::optional<net::Url>> recoveryOperatorUrlProvider(
    [](state::Ref& ref) -> std::optional<net::Url> {
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* state = pairing.valueOrNull();
        if (state == nullptr) return std::nullopt;
        const auto* a = std::get_if<providers::PairingAuthenticated>(state);
        if (a == nullptr) return std::nullopt;
        return net::Url::parse(a->session.operatorBaseUrl);
    },
    {"recoveryOperatorUrl"});

std::optional<models::Session> heldSessionOf(state::ProviderContainer& c,
                                             const std::string& velmarin) {
    auto session = authenticatedSession(c);
    if (!session || lower(session->velmarin) != lower(velmarin)) return std::nullopt;
    return session;
}

// ---- The flow

RecoveryNotifier::RecoveryNotifier(state::ProviderContainer* c)
    : state::Notifier<RecoveryState>(RecoveryIdle{}), c_(c) {}

void RecoveryNotifier::move(RecoveryState next) {
    setState(std::move(next));
}

async::Future<void> RecoveryNotifier::reset(std::string velmarin, net::Url operatorUrl) {
    return runReset(shared_from_this(), std::move(velmarin), std::move(operatorUrl));
}

async::Future<void> RecoveryNotifier::runReset(Self self, std::string velmarin,
                                               net::Url operatorUrl) {
    self->move(RecoveryRunning{});
    state::ProviderContainer* c = self->c_;
    try {
        auto labelling = c->read(services::defaultDeviceLabelProvider.future());
        const std::string label = co_await labelling;
        if (!self->mounted()) co_return;

        std::string accessToken;
        try {
            auto signing = c->read(providers::identityServiceProvider)->signInFresh();
            const auto signedIn = co_await signing;
            accessToken = signedIn.tokens.accessToken;
        } catch (...) {
            kLog.warning("recovery: fresh sign-in failed: " + typeOf(std::current_exception()));
            self->move(RecoveryFailed{RecoveryError::signIn});
            co_return;
        }
        if (!self->mounted()) co_return;

        const auto api = c->read(rootRecoveryApiProvider);
        std::string assertion;
        try {
            auto minting = api->mintAssertion(accessToken, velmarin);
            assertion = co_await minting;
        } catch (const data::RecoveryMintException& e) {
            kLog.warning(std::string("recovery: mint refused: ") + e.what());
            self->move(RecoveryFailed{fromMint(e.failure())});
            co_return;
        }
        if (!self->mounted()) co_return;

        data::RecoveryOutcome outcome;
        try {
            auto presenting = api->present(assertion, operatorUrl);
            outcome = co_await presenting;
        } catch (const data::RecoveryException& e) {
            kLog.warning(std::string("recovery: operator refused: ") + e.what());
            self->move(RecoveryFailed{fromPresent(e.failure())});
            co_return;
        }
        if (!self->mounted()) co_return;

        if (std::holds_alternative<data::RecoveryReset>(outcome)) {
            co_await pairAfterReset(self, velmarin, label, operatorUrl);
            co_return;
        }
        std::string requestId;
        jsonkit::DateTime scheduledFor = jsonkit::DateTime::fromUnixMicros(0);
        if (const auto* s = std::get_if<data::RecoveryScheduled>(&outcome)) {
            requestId = s->requestId;
            scheduledFor = s->scheduledFor;
        } else {
            const auto& p = std::get<data::RecoveryAlreadyPending>(outcome);
            requestId = p.requestId;
            scheduledFor = p.scheduledFor;
        }
        co_await remember(self, velmarin, operatorUrl, requestId, scheduledFor, label);
        if (!self->mounted()) co_return;
        const auto held = heldSessionOf(*c, velmarin);
        if (held) {
            c->read(pendingRootResetProvider.notifier())
                ->set(PendingRootReset{requestId, scheduledFor, std::nullopt, std::nullopt});
        }
        self->move(
            RecoveryWaiting{requestId, scheduledFor,
                            held ? std::optional<std::string>(held->enrollmentId) : std::nullopt,
                            false, std::nullopt});
    } catch (...) {
        // An answer the client cannot read must not leave a spinner behind.
        kLog.warning("recovery: reset failed: " + typeOf(std::current_exception()));
        self->move(RecoveryFailed{RecoveryError::generic});
    }
}

async::Future<void> RecoveryNotifier::remember(Self self, std::string velmarin,
                                               net::Url operatorUrl, std::string requestId,
                                               jsonkit::DateTime scheduledFor,
                                               std::string deviceLabel) {
    std::optional<std::string> rootBefore;
    try {
        auto reading =
            self->c_->read(rootRecoveryApiProvider)->readPublishedRoot(velmarin, operatorUrl);
        const auto published = co_await reading;
        if (published) rootBefore = published->rootPublicKey;
    } catch (...) {
        // A read that fails counts as no root known.
    }
    try {
        auto writing = writeCommittedRecovery(
            committedStore(self->c_), CommittedRecovery{velmarin, operatorUrl, requestId,
                                                        scheduledFor, deviceLabel, rootBefore});
        co_await writing;
    } catch (...) {
        kLog.fine("recovery: could not remember the request: " + typeOf(std::current_exception()));
    }
}

void RecoveryNotifier::forgetRequest() {
    auto forgetting = [](std::shared_ptr<data::KeyValueStore> store) -> async::Future<void> {
        try {
            co_await clearCommittedRecovery(store);
        } catch (...) {
            kLog.fine("recovery: could not forget the request: " +
                      typeOf(std::current_exception()));
        }
    };
    async::detach(forgetting(committedStore(c_)), "recovery forget");
}

async::Future<void> RecoveryNotifier::pairAfterReset(Self self, std::string velmarin,
                                                     std::string label, net::Url operatorUrl) {
    providers::BindingState answer = providers::BindingIdle{};
    try {
        auto building = self->c_->read(providers::bindingNotifierProvider.future());
        co_await building;
        auto enrolling = self->c_->read(providers::bindingNotifierProvider.notifier())
                             ->enrollWithHub(velmarin, operatorUrl, label);
        answer = co_await enrolling;
    } catch (...) {
        kLog.warning("recovery: post-reset enrollment threw: " + typeOf(std::current_exception()));
        self->move(RecoveryResetNotPaired{});
        co_return;
    }
    if (std::holds_alternative<providers::BindingSuccess>(answer)) {
        self->forgetRequest();
        self->move(RecoveryComplete{});
    } else if (const auto* error = std::get_if<providers::BindingError>(&answer)) {
        kLog.warning("recovery: reset done, pairing failed: " + error->message);
        self->move(RecoveryResetNotPaired{error->message});
    } else {
        kLog.warning(std::string("recovery: reset done, pairing ended in ") +
                     bindingStateName(answer));
        self->move(RecoveryResetNotPaired{});
    }
}

async::Future<void> RecoveryNotifier::retryPairing(std::string velmarin, net::Url operatorUrl,
                                                   std::optional<std::string> deviceLabel) {
    return runRetry(shared_from_this(), std::move(velmarin), std::move(operatorUrl),
                    std::move(deviceLabel));
}

async::Future<void> RecoveryNotifier::runRetry(Self self, std::string velmarin,
                                               net::Url operatorUrl,
                                               std::optional<std::string> deviceLabel) {
    self->move(RecoveryRunning{});
    std::string label;
    if (deviceLabel) {
        label = *deviceLabel;
    } else {
        try {
            auto labelling = self->c_->read(services::defaultDeviceLabelProvider.future());
            label = co_await labelling;
        } catch (...) {
            kLog.warning("recovery: post-reset enrollment threw: " +
                         typeOf(std::current_exception()));
            self->move(RecoveryResetNotPaired{});
            co_return;
        }
    }
    co_await pairAfterReset(self, velmarin, label, operatorUrl);
}

async::Future<void> RecoveryNotifier::approvePending(std::string velmarin, net::Url operatorUrl) {
    const auto* waiting = std::get_if<RecoveryWaiting>(&state());
    const auto held = heldSessionOf(*c_, velmarin);
    if (waiting == nullptr || !held) return async::Future<void>::ready();
    return runDecision(shared_from_this(), std::move(velmarin), std::move(operatorUrl), *waiting,
                       *held, true);
}

async::Future<void> RecoveryNotifier::cancelPending(std::string velmarin, net::Url operatorUrl) {
    const auto* waiting = std::get_if<RecoveryWaiting>(&state());
    const auto held = heldSessionOf(*c_, velmarin);
    if (waiting == nullptr || !held) return async::Future<void>::ready();
    return runDecision(shared_from_this(), std::move(velmarin), std::move(operatorUrl), *waiting,
                       *held, false);
}

async::Future<void> RecoveryNotifier::runDecision(Self self, std::string velmarin,
                                                  net::Url operatorUrl, RecoveryWaiting waiting,
                                                  models::Session held, bool approve) {
    self->move(RecoveryRunning{});
    RecoveryWaiting failed = waiting;
    failed.decisionFailed = true;
    failed.approval.reset();
    std::optional<data::RecoveryApproval> counts;
    try {
        const auto api = self->c_->read(rootRecoveryApiProvider);
        auto deciding = approve ? api->approve(held.token, operatorUrl, waiting.requestId)
                                : api->cancel(held.token, operatorUrl, waiting.requestId);
        counts = co_await deciding;
    } catch (...) {
        kLog.warning(
            std::string(approve ? "recovery: approve failed: " : "recovery: cancel failed: ") +
            typeOf(std::current_exception()));
        self->move(failed);
        co_return;
    }
    if (!self->mounted()) co_return;
    const auto pending = self->c_->read(pendingRootResetProvider.notifier());
    if (!approve) {
        pending->clear();
        self->forgetRequest();
        self->move(RecoveryCancelled{});
        co_return;
    }
    if (counts) {
        RecoveryWaiting next = waiting;
        next.decisionFailed = false;
        next.approval = counts;
        self->move(next);
        co_return;
    }
    pending->clear();
    try {
        auto removing = self->c_->read(providers::chatPairingProvider.notifier())
                            ->removeSession(held.enrollmentId);
        co_await removing;
    } catch (...) {
        // The pairing below replaces the session anyway.
        kLog.fine("recovery: session not removed: " + typeOf(std::current_exception()));
    }
    if (!self->mounted()) co_return;
    co_await pairAfterReset(self, velmarin, held.deviceLabel, operatorUrl);
}

const state::NotifierProvider<RecoveryNotifier> recoveryNotifierProvider(
    [](state::Ref& ref) { return std::make_shared<RecoveryNotifier>(&ref.container()); },
    {"recoveryNotifier", true});

// ---- Resuming

RecoveryResumeNotifier::RecoveryResumeNotifier(state::ProviderContainer* c)
    : state::Notifier<bool>(false), c_(c) {}

async::Future<void> RecoveryResumeNotifier::resume() {
    if (!mounted()) return async::Future<void>::ready();
    if (running_ && current_) return *current_;
    current_ = run(shared_from_this());
    return *current_;
}

async::Future<void> RecoveryResumeNotifier::run(std::shared_ptr<RecoveryResumeNotifier> self) {
    state::ProviderContainer* c = self->c_;
    self->running_ = true;
    struct Done {
        std::shared_ptr<RecoveryResumeNotifier> self;
        ~Done() {
            self->running_ = false;
            self->setState(false);
        }
    } done{self};
    std::optional<CommittedRecovery> record;
    try {
        auto reading = readCommittedRecovery(committedStore(c));
        record = co_await reading;
        if (!record) co_return;
        auto profile = c->read(providers::accountProvider.future());
        const auto account = co_await profile;
        if (!account) co_return;
    } catch (...) {
        kLog.warning("recovery: resume failed: " + typeOf(std::current_exception()));
        co_return;
    }
    if (!self->mounted()) co_return;
    self->setState(true);
    try {
        auto reading = c->read(rootRecoveryApiProvider)
                           ->readPublishedRoot(record->velmarin, record->operatorUrl);
        const auto published = co_await reading;
        if (!self->mounted() || !published) co_return;
        if (!published->rootPublicKey) {
            kLog.info("recovery: pin gone for " + record->velmarin + "; pairing");
            // Held so that the flow is not disposed while it pairs.
            auto holding = c->listen(recoveryNotifierProvider,
                                     [](const RecoveryState*, const RecoveryState&) {});
            std::optional<std::string> label;
            if (!record->deviceLabel.empty()) label = record->deviceLabel;
            auto pairing = c->read(recoveryNotifierProvider.notifier())
                               ->retryPairing(record->velmarin, record->operatorUrl, label);
            co_await pairing;
        } else if (record->rootBefore && *record->rootBefore != *published->rootPublicKey) {
            kLog.info("recovery: root replaced elsewhere; forgetting");
            co_await clearCommittedRecovery(committedStore(c));
        } else if (c->read(startup::appClockProvider)->now() >
                   record->scheduledFor.toSystemTime() + std::chrono::seconds(86400)) {
            kLog.info("recovery: request lapsed with pin in place; forgetting");
            co_await clearCommittedRecovery(committedStore(c));
        }
    } catch (...) {
        kLog.warning("recovery: resume failed: " + typeOf(std::current_exception()));
    }
}

const state::NotifierProvider<RecoveryResumeNotifier> recoveryResumeProvider(
    [](state::Ref& ref) {
        auto notifier = std::make_shared<RecoveryResumeNotifier>(&ref.container());
        std::weak_ptr<RecoveryResumeNotifier> weak = notifier;
        ref.listen(startup::appLifecycleProvider, [weak](const startup::AppVisibility* previous,
                                                         const startup::AppVisibility& next) {
            if (previous == nullptr || *previous != startup::AppVisibility::background ||
                next != startup::AppVisibility::foreground)
                return;
            if (auto self = weak.lock()) async::detach(self->resume(), "recovery resume");
        });
        async::scheduleMicrotask([weak] {
            if (auto self = weak.lock()) async::detach(self->resume(), "recovery resume");
        });
        return notifier;
    },
    {"recoveryResume"});

// ---- Rules of the banners and screens

std::set<MlsDegradedAction> mlsDegradedActions(ffi::MlsUnavailableKind kind) {
    switch (kind) {
        case ffi::MlsUnavailableKind::libraryMissing:
        case ffi::MlsUnavailableKind::stateBusy:
            return {MlsDegradedAction::retry};
        case ffi::MlsUnavailableKind::engineInit:
        case ffi::MlsUnavailableKind::cutover:
        case ffi::MlsUnavailableKind::other:
            break;
    }
    return {MlsDegradedAction::retry, MlsDegradedAction::repair};
}

bool mayOfferReset(const std::optional<std::string>& velmarin,
                   const std::optional<std::vector<std::string>>& owned) {
    if (!velmarin || !owned) return true;
    return std::any_of(owned->begin(), owned->end(),
                       [&](const std::string& v) { return models::isOwnVelmarin(v, *velmarin); });
}

}  // namespace velmarin::recovery
