/*
 * Runs both ends of handing the root seed to a new device. The asking side mints a hub token,
 * posts a request with a fresh public key, polls until it is decided, then collects the sealed
 * seed, adopts it and enrolls. The approving side keeps a list of pending requests, fed by events
 * and by reads of the host, and answers one by sealing the seed to the requester's key, by a
 * signed delegation, or by declining. The asking notifier and the pending list each carry a
 * generation number: work resumed after an await compares it and drops its result once something
 * newer has begun.
 */
#include "app/providers/device_join.h"

#include <algorithm>

#include "app/models/text.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/client_events.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/root_transfer.h"
#include "app/providers/version_providers.h"
#include "app/services/device_label.h"
#include "app/services/mls/agent_delegation_minter.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {
namespace {

const log::Logger kLog("velmarin.device_join");

// The catch-all handlers log only the exception's type through this, so the message text of an
// unknown failure stays out of the log.
std::string typeOf(const std::exception_ptr& e) {
    return log::exceptionTypeName(e);
}

// The failure's text form, "DeviceJoinFailure.<value>".
std::string failureName(data::DeviceJoinFailure f) {
    return std::string("DeviceJoinFailure.") + data::nameOf(f);
}

std::optional<models::Session> activeSession(state::ProviderContainer* c) {
    return activeSessionOf(*c);
}

// Takes two steps: the identity service yields an access token, and the enrollment API exchanges
// it for a token tied to this velmarin and to the host part of the operator URL. The container is
// read again after the first await, so it must outlive the whole call. A failure in either step
// propagates to the caller, which runAsk reports as hubToken.
async::Future<std::string> mintHubToken(state::ProviderContainer* c, std::string velmarin,
                                        net::Url operatorUrl) {
    auto tokening = c->read(identityServiceProvider)->accessToken();
    const std::string accessToken = co_await tokening;
    auto requesting = c->read(hubEnrollmentApiProvider)
                          ->requestEnrollmentToken(accessToken, velmarin, operatorUrl.host());
    const data::HubEnrollmentTokenResponse answer = co_await requesting;
    co_return answer.token;
}

struct OpenRequest {
    std::string operatorUrl;
    std::string requestId;
};

// Counts only as an object with a parsable "operator" and a non-empty
// "request_id".
std::optional<OpenRequest> readOpenRequest(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto value = jsonkit::parse(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto op = jsonkit::tolerantString(*value, "operator");
    const auto id = jsonkit::tolerantString(*value, "request_id");
    // withdrawRemembered dereferences a second parse of this URL without checking it, so a record
    // whose operator does not parse must be turned away here. An empty id is refused as well,
    // since it names no request to withdraw.
    if (!op || !net::Url::parse(*op) || !id || id->empty()) return std::nullopt;
    return OpenRequest{*op, *id};
}

}  // namespace

// ---- Shared entries

std::optional<models::Session> activeSessionOf(state::ProviderContainer& c) {
    // The local copy keeps the value alive while s and auth point into it. Pairing that has no
    // value yet, or a value other than PairingAuthenticated, gives nullopt, which callers treat as
    // "no session".
    const auto pairing = c.read(chatPairingProvider);
    const auto* s = pairing.valueOrNull();
    const auto* auth = s ? std::get_if<PairingAuthenticated>(s) : nullptr;
    if (auth == nullptr) return std::nullopt;
    return auth->session;
}

// The wait before the first poll of a request; backOff then doubles the notifier's own copy, and
// runAsk reads this value anew for the next request.
const state::Provider<async::Duration> deviceJoinPollIntervalProvider(
    [](state::Ref&) { return async::Duration(std::chrono::seconds(2)); },
    {"deviceJoinPollInterval"});

// Expiry checks, poll timers, collect pauses and the pending list's expiry timer all take their
// time from this one clock, so overriding this entry moves them together.
const state::Provider<std::shared_ptr<async::Clock>> deviceJoinClockProvider(
    [](state::Ref& ref) { return ref.watch(startup::appClockProvider); }, {"deviceJoinClock"});

// Hands out a function rather than a client because the URL differs per request. A new client is
// made on each call, and whoever calls the factory has to close it.
const state::Provider<DeviceJoinApiFactory> deviceJoinApiFactoryProvider(
    [](state::Ref&) -> DeviceJoinApiFactory {
        return [](net::Url url) { return std::make_shared<data::DeviceJoinApi>(std::move(url)); };
    },
    {"deviceJoinApiFactory"});

const state::Provider<RootTransferApiFactory> rootTransferApiFactoryProvider(
    [](state::Ref&) -> RootTransferApiFactory {
        return [](net::Url url, std::string token) {
            return std::make_shared<data::RootTransferApi>(std::move(url), std::move(token));
        };
    },
    {"rootTransferApiFactory"});

// The returned function holds the container rather than the ref, so the identity service and the
// enrollment API are looked up when a token is wanted, and a change in them does not rebuild this
// entry.
const state::Provider<HubEnrollmentTokenMinter> hubEnrollmentTokenMinterProvider(
    [](state::Ref& ref) -> HubEnrollmentTokenMinter {
        state::ProviderContainer* c = &ref.container();
        return [c](std::string velmarin, net::Url url) {
            return mintHubToken(c, std::move(velmarin), std::move(url));
        };
    },
    {"hubEnrollmentTokenMinter"});

const state::Provider<std::shared_ptr<data::KeyValueStore>> deviceJoinOpenRequestStoreProvider(
    [](state::Ref& ref) { return ref.watch(secureStorageProvider); },
    {"deviceJoinOpenRequestStore"});

// ---- The asking device

DeviceJoinAskNotifier::DeviceJoinAskNotifier(state::ProviderContainer* c) : c_(c) {}

// Answers JoinIdle at once; the clean-up of a request left over from an earlier run goes on
// detached, so a slow or unreachable host does not hold up the first state.
async::Future<DeviceJoinAskState> DeviceJoinAskNotifier::build() {
    async::detach(withdrawRemembered(), "withdraw remembered join request");
    return async::Future<DeviceJoinAskState>::ready(JoinIdle{});
}

// Stops the timer and closes the client only. The open request's record stays in the store, where
// withdrawRemembered finds it at the next build.
void DeviceJoinAskNotifier::dispose() {
    pollTimer_.cancel();
    closeApi();
}

// Stands in JoinIdle while the async state has no value, so callers can inspect the variant
// without handling loading or error themselves.
DeviceJoinAskState DeviceJoinAskNotifier::current() const {
    if (const auto* v = state().valueOrNull()) return *v;
    return JoinIdle{};
}

void DeviceJoinAskNotifier::set(DeviceJoinAskState next) {
    setState(state::AsyncValue<DeviceJoinAskState>::data(std::move(next)));
}

// Names the request that can still be withdrawn at the host. JoinWaiting carries the id in its
// offer, while JoinUnanswerable carries none, so lastRequestId_ supplies it. Every other state
// gives nullopt, including JoinCollecting, when the request has already been approved.
std::optional<std::string> DeviceJoinAskNotifier::openRequestId() const {
    const auto s = current();
    if (const auto* w = std::get_if<JoinWaiting>(&s)) return w->offer.requestId;
    if (std::holds_alternative<JoinUnanswerable>(s)) return lastRequestId_;
    return std::nullopt;
}

void DeviceJoinAskNotifier::closeApi() {
    if (api_) api_->close();
    api_.reset();
}

// The removal is detached, so callers can go on to set their final state without waiting for
// storage.
void DeviceJoinAskNotifier::forgetRecord() {
    auto store = c_->read(deviceJoinOpenRequestStoreProvider);
    async::detach(store->remove(kOpenJoinRequestKey), "forget open join request");
}

// Starts a fresh request and supersedes any earlier one: raising the generation turns results
// still in flight into stale ones, and the old timer, client and key pair go before the new
// coroutine begins. The address and URL are kept so that askAgain can repeat the call.
async::Future<void> DeviceJoinAskNotifier::ask(std::string velmarin, std::string operatorUrl) {
    const uint64_t g = ++generation_;
    pollTimer_.cancel();
    closeApi();
    key_.reset();
    // A superseded tick does not clear this flag, because it does so only when its generation is
    // still current. Whoever raises the generation must therefore clear it, or the next request's
    // ticks would all return early.
    polling_ = false;
    lastVelmarin_ = velmarin;
    lastOperatorUrl_ = operatorUrl;
    set(JoinPreparing{});
    return runAsk(shared_from_this(), g, std::move(velmarin), std::move(operatorUrl));
}

async::Future<void> DeviceJoinAskNotifier::askAgain() {
    // Nothing has been asked yet, so there is nothing to repeat; the state stays as it is.
    if (!lastVelmarin_ || !lastOperatorUrl_) return async::Future<void>::ready();
    return ask(*lastVelmarin_, *lastOperatorUrl_);
}

// Works through token, key pair, label, creation and record in order, and ends either in a failure
// state or in a scheduled poll. Taking self by value keeps the notifier alive across every await,
// so g and mounted() decide whether a result may still be applied, not whether the object exists.
async::Future<void> DeviceJoinAskNotifier::runAsk(Self self, uint64_t g, std::string velmarin,
                                                  std::string operatorUrl) {
    const auto url = net::Url::parse(operatorUrl);
    if (!url) {
        kLog.warning("join: request failed: the operator URL does not parse");
        self->set(JoinFailed{DeviceJoinAskFailure::network});
        co_return;
    }
    std::string hubToken;
    try {
        auto minting = self->c_->read(hubEnrollmentTokenMinterProvider)(velmarin, *url);
        hubToken = co_await minting;
    } catch (...) {
        // A token failure is reported apart from a network one. It is shown only if this request
        // is still the current one, otherwise the newer request's state would be overwritten.
        kLog.warning("join: hub token mint failed: " + typeOf(std::current_exception()));
        if (g == self->generation_) self->set(JoinFailed{DeviceJoinAskFailure::hubToken});
        co_return;
    }
    if (g != self->generation_ || !self->mounted()) co_return;
    try {
        // The pair is made anew for each request and its private half stays in key_. Only
        // publicKey travels to the host; collect later needs the private half to unseal the
        // envelope.
        self->key_ = self->c_->read(rootTransferCryptoProvider)->newEphemeralKeyPair();
    } catch (...) {
        kLog.warning("join: key pair failed: " + typeOf(std::current_exception()));
        self->set(JoinFailed{DeviceJoinAskFailure::unsealFailed});
        co_return;
    }
    const crypto::X25519Public publicKey = self->key_->publicKey;
    auto api = self->c_->read(deviceJoinApiFactoryProvider)(*url);
    // The member lets tick, withdraw and reset reach the client, while the local pointer keeps it
    // alive through the awaits below even if closeApi() drops the member meanwhile.
    self->api_ = api;
    data::DeviceJoinCreated created;
    try {
        auto labelling = self->c_->read(services::defaultDeviceLabelProvider.future());
        const std::string label = co_await labelling;
        auto creating = api->create(label, hubToken, publicKey);
        created = co_await creating;
    } catch (const data::DeviceJoinException& e) {
        kLog.info("join: request refused: " + failureName(e.failure()));
        if (g != self->generation_) co_return;
        // Refusals without a case of their own show as network. A rejected request becomes
        // hubToken, because the token is what the host was given to judge; for example rateLimited
        // stays rateLimited, while notPending falls to the default.
        DeviceJoinAskFailure failure = DeviceJoinAskFailure::network;
        switch (e.failure()) {
            case data::DeviceJoinFailure::unsupported:
                failure = DeviceJoinAskFailure::unsupported;
                break;
            case data::DeviceJoinFailure::alreadyPending:
                failure = DeviceJoinAskFailure::alreadyPending;
                break;
            case data::DeviceJoinFailure::rateLimited:
                failure = DeviceJoinAskFailure::rateLimited;
                break;
            case data::DeviceJoinFailure::rejected:
                failure = DeviceJoinAskFailure::hubToken;
                break;
            default:
                break;
        }
        self->set(JoinFailed{failure});
        co_return;
    } catch (...) {
        kLog.warning("join: request failed: " + typeOf(std::current_exception()));
        if (g == self->generation_) self->set(JoinFailed{DeviceJoinAskFailure::network});
        co_return;
    }
    if (g != self->generation_ || !self->mounted()) co_return;
    // Kept outside the state because JoinUnanswerable has no room for it, and openRequestId()
    // still needs it to withdraw such a request.
    self->lastRequestId_ = created.requestId;
    // Written before the waiting state is shown, so that a later run can withdraw a request this
    // one leaves open. The two member names must match those in readOpenRequest.
    jsonkit::Value record = jsonkit::Value::object();
    record["operator"] = operatorUrl;
    record["request_id"] = created.requestId;
    try {
        auto writing = self->c_->read(deviceJoinOpenRequestStoreProvider)
                           ->write(kOpenJoinRequestKey, jsonkit::write(record));
        co_await writing;
    } catch (...) {
        // Forgetting costs only the later clean-up, so a failed write is logged and the request
        // goes on.
        kLog.fine("join: could not remember the request: " + typeOf(std::current_exception()));
    }
    if (g != self->generation_ || !self->mounted()) co_return;
    // With no answer to be expected the private key has no further use, and no poll is scheduled.
    // The state still allows a withdrawal through lastRequestId_.
    if (created.isUnanswerable()) {
        self->key_.reset();
        self->set(JoinUnanswerable{});
        co_return;
    }
    models::DeviceJoinOffer offer;
    offer.address = velmarin;
    offer.hostUrl = operatorUrl;
    offer.requestId = created.requestId;
    offer.requesterKey = publicKey;
    self->set(JoinWaiting{offer, created.expiresAt});
    // Set afresh here because the preceding request may have backed off to a long interval.
    self->pollInterval_ = self->c_->read(deviceJoinPollIntervalProvider);
    self->schedulePoll(g);
}

// Arms one single-shot poll, replacing the former one. The closure holds a weak pointer so a
// waiting timer does not keep a discarded notifier alive, and it carries g so that a timer of an
// older request comes to nothing in tick.
void DeviceJoinAskNotifier::schedulePoll(uint64_t g) {
    pollTimer_.cancel();
    std::weak_ptr<DeviceJoinAskNotifier> weak = weak_from_this();
    pollTimer_ = c_->read(deviceJoinClockProvider)->startTimer(pollInterval_, [weak, g] {
        if (auto self = weak.lock()) async::detach(tick(self, g), "join poll");
    });
}

// Doubles the wait up to the ceiling: starting from 2 seconds the next waits are 4 and 8 seconds,
// as long as kJoinPollCeiling lies above them.
void DeviceJoinAskNotifier::backOff() {
    pollInterval_ = std::min<async::Duration>(pollInterval_ * 2, kJoinPollCeiling);
}

// Performs one poll and either ends the flow, moves on to collect, or schedules the next poll. It
// does nothing if the request was superseded, is no longer waiting, has no client, or if another
// read is still running.
async::Future<void> DeviceJoinAskNotifier::tick(Self self, uint64_t g) {
    const auto now = self->current();
    const auto* waiting = std::get_if<JoinWaiting>(&now);
    if (g != self->generation_ || waiting == nullptr || !self->api_ || self->polling_) co_return;
    // A copy of the waiting state, so the offer used after the await is the one this poll started
    // with.
    const JoinWaiting w = *waiting;
    const auto clock = self->c_->read(deviceJoinClockProvider);
    // The local clock ends the wait without another call to the host. The comparison is strict: at
    // exactly expiresAt one more poll is still made.
    if (jsonkit::DateTime::fromSystemTime(clock->now()).unixMicros() > w.expiresAt.unixMicros()) {
        self->set(JoinExpired{});
        co_return;
    }
    std::optional<data::DeviceJoinStatus> status;
    self->polling_ = true;
    try {
        auto reading = self->api_->read(w.offer.requestId);
        status = co_await reading;
    } catch (...) {
        // Only the current generation may clear the flag; a stale tick would otherwise release it
        // while the newer request's read is under way.
        if (g == self->generation_) self->polling_ = false;
        kLog.fine("join: poll failed: " + typeOf(std::current_exception()));
        self->backOff();
        // A failed read does not end the request: it is tried again after the longer wait, until
        // expiry stops it.
        if (g == self->generation_) self->schedulePoll(g);
        co_return;
    }
    if (g == self->generation_) self->polling_ = false;
    if (g != self->generation_ || !self->mounted()) co_return;
    // An empty status is treated like an expired request. The closing answers below also drop the
    // stored record, as nothing is left to withdraw at the host.
    if (!status) {
        self->forgetRecord();
        self->set(JoinExpired{});
    } else if (status->isDeclined()) {
        self->forgetRecord();
        self->set(JoinDeclined{});
    } else if (status->isExpired()) {
        self->forgetRecord();
        self->set(JoinExpired{});
    } else if (status->isUnanswerable()) {
        // The record is deliberately not removed in this branch: the request still counts as open
        // in openRequestId(), and withdrawing it clears the record.
        self->key_.reset();
        self->set(JoinUnanswerable{});
    } else if (status->isWithdrawn()) {
        self->forgetRecord();
        // An approval is acted on only when it brings both the slot id and the sender's public
        // key. If either is absent it falls through to the last branch and is polled again like a
        // pending request.
        self->set(JoinWithdrawn{});
    } else if (status->isApproved() && status->slotId && status->senderPublicKey) {
        auto collecting = collect(self, g, w.offer, *status->senderPublicKey, *status->slotId);
        co_await collecting;
    } else {
        self->backOff();
        self->schedulePoll(g);
    }
}

// Fetches the sealed seed from its slot, unseals it, stores it and goes on to enroll. The sender
// key comes from the status answer and the slot id is an input to unsealing, so both must be the
// ones the approving device used when sealing.
async::Future<void> DeviceJoinAskNotifier::collect(Self self, uint64_t g,
                                                   models::DeviceJoinOffer offer,
                                                   crypto::X25519Public senderKey,
                                                   std::string slotId) {
    if (!self->key_) co_return;
    // From here openRequestId() gives nothing, so a reset() during collecting closes the client
    // without withdrawing the approved request.
    self->set(JoinCollecting{});
    const auto url = net::Url::parse(offer.hostUrl);
    std::optional<std::vector<uint8_t>> envelope;
    if (url) {
        auto api = self->c_->read(rootTransferApiFactoryProvider)(*url, "");
        auto clock = self->c_->read(deviceJoinClockProvider);
        // An empty answer means another try after a pause; an exception ends the loop at once.
        // With three tries, for instance, there would be two pauses, since the first attempt goes
        // out immediately.
        for (int attempt = 0; attempt < kJoinCollectTries && !envelope; ++attempt) {
            try {
                if (attempt > 0) {
                    auto pausing = async::delay(*clock, kJoinCollectPause);
                    co_await pausing;
                    // The pause may outlast the request, so a superseded run leaves before it
                    // touches the slot again; the check below the loop then discards it.
                    if (g != self->generation_) break;
                }
                auto collecting = api->collect(slotId);
                envelope = co_await collecting;
            } catch (...) {
                kLog.warning("join: collect failed: " + typeOf(std::current_exception()));
                break;
            }
        }
        api->close();
    }
    if (g != self->generation_ || !self->mounted()) co_return;
    // Reached when the URL did not parse, the tries ran out, or a read failed. The key is checked
    // once more because the awaits above gave other calls a chance to reset it.
    if (!envelope || !self->key_) {
        self->set(JoinFailed{DeviceJoinAskFailure::network});
        co_return;
    }
    try {
        crypto::SecureBytes seed = self->c_->read(rootTransferCryptoProvider)
                                       ->unsealRootSeed(*envelope, self->key_->keyPair,
                                                        self->key_->publicKey, senderKey, slotId);
        // The seed is moved into the adoption, so this frame keeps no usable copy while that runs.
        // Enrollment starts only after it has completed.
        auto adopting = adoptArrivingRoot(*self->c_, offer.address, std::move(seed), offer.hostUrl);
        co_await adopting;
    } catch (const crypto::RootTransferUnsealFailure& e) {
        kLog.warning(std::string("join: unseal failed: ") + e.what());
        if (g == self->generation_) self->set(JoinFailed{DeviceJoinAskFailure::unsealFailed});
        co_return;
    } catch (...) {
        // A local failure ends the flow rather than leave it collecting.
        kLog.warning("join: storing the root failed: " + typeOf(std::current_exception()));
        if (g == self->generation_) self->set(JoinFailed{DeviceJoinAskFailure::unsealFailed});
        co_return;
    }
    // Comes before the generation check: the root is stored by now, so the request is finished
    // even when the user has moved on in the meantime.
    self->forgetRecord();
    if (g != self->generation_ || !self->mounted()) co_return;
    self->key_.reset();
    auto enrolling = enroll(self, offer.address, offer.hostUrl);
    co_await enrolling;
}

// Pairs this device with the hub once the root is here. Its failures end in
// JoinKeyArrivedNotPaired rather than JoinFailed, because the key has already arrived and only
// this step needs repeating, which connectWithAccount does from the values kept in that state.
async::Future<void> DeviceJoinAskNotifier::enroll(Self self, std::string velmarin,
                                                  std::string operatorUrl) {
    self->set(JoinEnrolling{});
    // The starting value also covers an exception: the answer then matches neither success nor
    // error, and the state is set without a message.
    BindingState answer = BindingIdle{};
    try {
        const auto url = net::Url::parse(operatorUrl);
        if (!url) throw std::invalid_argument("the operator URL does not parse");
        auto building = self->c_->read(bindingNotifierProvider.future());
        // The binding notifier is asked to enroll only after its own build has finished, so that
        // its initial state does not arrive on top of the enrollment.
        co_await building;
        auto enrolling =
            self->c_->read(bindingNotifierProvider.notifier())->enrollWithHub(velmarin, *url);
        answer = co_await enrolling;
    } catch (...) {
        kLog.warning("join: enrollment threw: " + typeOf(std::current_exception()));
    }
    if (!self->mounted()) co_return;
    if (std::holds_alternative<BindingSuccess>(answer)) {
        self->set(JoinDone{});
    } else if (const auto* error = std::get_if<BindingError>(&answer)) {
        self->set(JoinKeyArrivedNotPaired{velmarin, operatorUrl, error->message});
    } else {
        self->set(JoinKeyArrivedNotPaired{velmarin, operatorUrl, std::nullopt});
    }
}

async::Future<void> DeviceJoinAskNotifier::connectWithAccount() {
    // A copy of the state, because enroll replaces the live one with JoinEnrolling; the arguments
    // are taken from this copy.
    const auto s = current();
    const auto* arrived = std::get_if<JoinKeyArrivedNotPaired>(&s);
    if (arrived == nullptr) return async::Future<void>::ready();
    return enroll(shared_from_this(), arrived->address, arrived->operatorUrl);
}

// Takes the request back while the screen stays. The state changes to JoinWithdrawn at once and
// the host is told afterwards. Without an open request or a client it does nothing.
async::Future<void> DeviceJoinAskNotifier::withdraw() {
    const auto id = openRequestId();
    if (!id || !api_) return async::Future<void>::ready();
    // Makes a poll already in flight stale, so its answer cannot replace JoinWithdrawn. The client
    // stays in api_ for the call below and is closed by a later ask, reset or dispose.
    ++generation_;
    pollTimer_.cancel();
    polling_ = false;
    key_.reset();
    set(JoinWithdrawn{});
    return runWithdraw(shared_from_this(), *id, api_);
}

async::Future<void> DeviceJoinAskNotifier::runWithdraw(Self self, std::string requestId,
                                                       std::shared_ptr<data::DeviceJoinApi> api) {
    try {
        auto withdrawing = api->withdraw(requestId);
        co_await withdrawing;
        // The record goes only after the host has accepted the withdrawal. If the call throws, it
        // remains and withdrawRemembered tries again at the next build.
        self->forgetRecord();
    } catch (...) {
        kLog.fine("join: withdraw failed: " + typeOf(std::current_exception()));
    }
}

// Returns to JoinIdle at once and lets any withdrawal finish on its own.
void DeviceJoinAskNotifier::reset() {
    // Id and client must be taken first: the id is derived from the current state, which becomes
    // JoinIdle below, and api_ is cleared.
    const auto id = openRequestId();
    auto api = api_;
    ++generation_;
    pollTimer_.cancel();
    polling_ = false;
    api_.reset();
    key_.reset();
    set(JoinIdle{});
    // An open request hands its client to withdrawOnLeave, which closes it when done. Closing it
    // here would cut off that withdrawal, so only a client with no request to withdraw is closed
    // directly.
    if (id && api) {
        async::detach(withdrawOnLeave(c_->read(deviceJoinOpenRequestStoreProvider), *id, api),
                      "withdraw on leave");
    } else if (api) {
        api->close();
    }
}

// Gets store and client as arguments and touches no notifier, so it can finish after the notifier
// is gone. Removal of the record follows a successful withdrawal; the client is closed on both
// paths.
async::Future<void> DeviceJoinAskNotifier::withdrawOnLeave(
    std::shared_ptr<data::KeyValueStore> store, std::string requestId,
    std::shared_ptr<data::DeviceJoinApi> api) {
    try {
        auto withdrawing = api->withdraw(requestId);
        co_await withdrawing;
        auto forgetting = store->remove(kOpenJoinRequestKey);
        co_await forgetting;
    } catch (...) {
        kLog.fine("join: withdraw on leave failed: " + typeOf(std::current_exception()));
    }
    api->close();
}

// Withdraws the request whose record an earlier run left behind. A missing or malformed record
// ends it quietly, and a failed call leaves the record for the next build.
async::Future<void> DeviceJoinAskNotifier::withdrawRemembered() {
    // Store and factory are both fetched before the first await; afterwards only locals are used,
    // so the notifier may go away while this runs.
    auto store = c_->read(deviceJoinOpenRequestStoreProvider);
    auto factory = c_->read(deviceJoinApiFactoryProvider);
    std::optional<OpenRequest> open;
    try {
        auto reading = store->read(kOpenJoinRequestKey);
        const auto text = co_await reading;
        open = readOpenRequest(text);
    } catch (...) {
        kLog.fine("join: stale withdraw failed: " + typeOf(std::current_exception()));
        co_return;
    }
    if (!open) co_return;
    auto api = factory(*net::Url::parse(open->operatorUrl));
    try {
        auto withdrawing = api->withdraw(open->requestId);
        co_await withdrawing;
        api->close();
        auto forgetting = store->remove(kOpenJoinRequestKey);
        co_await forgetting;
    } catch (...) {
        api->close();
        kLog.fine("join: stale withdraw failed: " + typeOf(std::current_exception()));
    }
}

const state::AsyncNotifierProvider<DeviceJoinAskNotifier> deviceJoinAskProvider(
    [](state::Ref& ref) { return std::make_shared<DeviceJoinAskNotifier>(&ref.container()); },
    {"deviceJoinAsk"});

// ---- The approving device

PendingJoinRequestsNotifier::PendingJoinRequestsNotifier(state::ProviderContainer* c)
    : Notifier(List{}), c_(c) {}

// Subscribes to client events, pairing and app visibility. The callbacks hold weak pointers, so
// the subscriptions do not keep the notifier alive.
void PendingJoinRequestsNotifier::start(state::Ref& ref) {
    std::weak_ptr<PendingJoinRequestsNotifier> weak = weak_from_this();
    ref.listen(clientEventStreamProvider, [weak](const state::AsyncValue<data::ClientEvent>*,
                                                 const state::AsyncValue<data::ClientEvent>& next) {
        auto self = weak.lock();
        if (!self) return;
        if (const auto* event = next.valueOrNull()) self->onEvent(*event);
    });
    ref.listen(
        chatPairingProvider,
        [weak](const state::AsyncValue<ChatPairingState>*,
               const state::AsyncValue<ChatPairingState>& next) {
            auto self = weak.lock();
            if (!self) return;
            std::optional<std::string> id;
            if (const auto* s = next.valueOrNull()) {
                if (const auto* auth = std::get_if<PairingAuthenticated>(s)) {
                    id = auth->session.enrollmentId;
                }
            }
            // Anything but an authenticated value, including no value at all, empties the list,
            // and change() thereby withdraws its notices. Clearing the id makes a later sign-in
            // with the same enrollment refresh again.
            if (!id) {
                self->enrollmentId_.reset();
                // Session updates that keep the enrollment id, such as a new token, do not cause
                // another read of the host.
                self->change({});
            } else if (id != self->enrollmentId_) {
                self->enrollmentId_ = id;
                async::detach(self->refresh(), "join requests refresh");
            }
        },
        true);
    ref.listen(startup::appLifecycleProvider,
               [weak](const startup::AppVisibility* previous, const startup::AppVisibility& next) {
                   auto self = weak.lock();
                   // Only a direct step from background to foreground counts; the first report has
                   // no previous value and is passed over. Requests may have come or gone while
                   // the app was hidden, hence the fresh read.
                   if (self && previous && *previous == startup::AppVisibility::background &&
                       next == startup::AppVisibility::foreground) {
                       async::detach(self->refresh(), "join requests refresh");
                   }
               });
}

void PendingJoinRequestsNotifier::dispose() {
    expiryTimer_.cancel();
}

async::Future<void> PendingJoinRequestsNotifier::refresh() {
    return runRefresh(shared_from_this());
}

// Replaces the list with what the host reports as pending. Without a session or a parsable URL it
// returns before raising the generation, so an earlier read is not made stale for nothing.
async::Future<void> PendingJoinRequestsNotifier::runRefresh(
    std::shared_ptr<PendingJoinRequestsNotifier> self) {
    const auto session = activeSession(self->c_);
    if (!session) co_return;
    const auto url = net::Url::parse(session->operatorBaseUrl);
    if (!url) co_return;
    const uint64_t g = ++self->generation_;
    auto api = self->c_->read(deviceJoinApiFactoryProvider)(*url);
    std::optional<List> listed;
    try {
        auto listing = api->listPending(session->token);
        listed = co_await listing;
    } catch (...) {
        kLog.fine("join: pending read failed: " + typeOf(std::current_exception()));
    }
    api->close();
    // Only the most recently started read may apply its result, and a remove() in between also
    // voids it, since its answer could still contain the removed request. A failed read leaves the
    // present list standing.
    if (g != self->generation_ || !self->mounted() || !listed) co_return;
    const auto now = self->c_->read(deviceJoinClockProvider)->now();
    List kept;
    for (auto& r : *listed) {
        if (r.expiresAt.toSystemTime() > now) kept.push_back(std::move(r));
    }
    // The ids are gathered before the list is moved away. Reconciling compares the shown join
    // notices with them, which covers notices for requests that never stood in this list.
    std::set<std::string> open;
    for (const auto& r : kept)
        open.insert(r.requestId);
    self->change(std::move(kept));
    async::detach(self->c_->read(deviceNoticeNotifierProvider)
                      ->reconcile(push::DeviceNoticeKind::joinRequested, std::move(open)),
                  "reconcile join notices");
}

// A decision event removes its request; a request event adds a provisional entry immediately and
// then reads the host for the full one. Events with an empty id are ignored, and so is a request
// already listed.
void PendingJoinRequestsNotifier::onEvent(const data::ClientEvent& event) {
    auto notices = c_->read(deviceNoticeNotifierProvider);
    std::optional<std::string> decided;
    if (const auto* a = std::get_if<data::DeviceJoinApprovedEvent>(&event)) decided = a->requestId;
    if (const auto* d = std::get_if<data::DeviceJoinDeclinedEvent>(&event)) decided = d->requestId;
    if (decided) {
        if (decided->empty()) return;
        remove(*decided);
        // remove() withdraws the notice only for an entry it finds in the list, so this call
        // covers a notice whose request is not listed here.
        async::detach(notices->withdraw(push::DeviceNoticeKind::joinRequested, *decided),
                      "withdraw join notice");
        return;
    }
    const auto* requested = std::get_if<data::DeviceJoinRequestedEvent>(&event);
    if (requested == nullptr || requested->requestId.empty()) return;
    const List& list = state();
    if (std::any_of(list.begin(), list.end(),
                    [&](const auto& r) { return r.requestId == requested->requestId; })) {
        return;
    }
    const auto now = c_->read(deviceJoinClockProvider)->now();
    // Holds just what the event tells. The requester's public key is not filled in, so the entry
    // serves for display and notice until the refresh brings the host's version.
    data::PendingDeviceJoinRequest placeholder;
    placeholder.requestId = requested->requestId;
    placeholder.deviceLabel = requested->deviceLabel;
    placeholder.createdAt = jsonkit::DateTime::fromSystemTime(now);
    const auto expiry = jsonkit::DateTime::parse(requested->expiresAt);
    // An expiry that does not parse is replaced by ten minutes from now: an event handled at
    // 12:00:00 would lapse at 12:10:00. The entry thus always has a time at which armExpiry can
    // drop it.
    placeholder.expiresAt =
        expiry ? *expiry : jsonkit::DateTime::fromSystemTime(now + std::chrono::seconds(600));
    placeholder.deviceClass = requested->deviceClass;
    placeholder.renews = requested->renews;
    List next = list;
    next.push_back(std::move(placeholder));
    change(std::move(next));
    async::detach(refresh(), "join requests refresh");
}

void PendingJoinRequestsNotifier::remove(const std::string& requestId) {
    // Voids a refresh in flight, whose answer may have been made before the decision and would put
    // the request back.
    ++generation_;
    List next;
    for (const auto& r : state()) {
        if (r.requestId != requestId) next.push_back(r);
    }
    change(std::move(next));
}

std::optional<data::PendingDeviceJoinRequest> PendingJoinRequestsNotifier::withKey(
    const std::string& requestId) const {
    for (const auto& r : state()) {
        // Only a 32-byte key can be sealed to, so an entry known from an event alone is not
        // returned until a refresh has supplied its key.
        if (r.requestId == requestId && r.publicKey.size() == 32) return r;
    }
    return std::nullopt;
}

// Runs when the timer fires. The list is changed only if something lapsed; an entry counts as
// lapsed as soon as its expiry equals the present time. change() then arms the timer for the next
// one.
void PendingJoinRequestsNotifier::dropExpired() {
    const auto now = c_->read(deviceJoinClockProvider)->now();
    List kept;
    for (const auto& r : state()) {
        if (r.expiresAt.toSystemTime() > now) kept.push_back(r);
    }
    if (kept.size() != state().size()) change(std::move(kept));
}

// The single way the list is replaced: it sets the state, rearms the expiry timer, withdraws
// notices of entries that left and announces those that are new. Going from {A, B} to {B, C}
// withdraws A's notice, leaves B alone and announces C.
void PendingJoinRequestsNotifier::change(List next) {
    // A copy, because the comparison below needs the old entries after setState has replaced them.
    const List previous = state();
    setState(next);
    armExpiry();
    auto notices = c_->read(deviceNoticeNotifierProvider);
    auto listedIn = [](const List& l, const std::string& id) {
        return std::any_of(l.begin(), l.end(), [&](const auto& r) { return r.requestId == id; });
    };
    for (const auto& r : previous) {
        if (!listedIn(next, r.requestId)) {
            async::detach(notices->withdraw(push::DeviceNoticeKind::joinRequested, r.requestId),
                          "withdraw join notice");
        }
    }
    const auto session = activeSession(c_);
    if (!session) return;
    for (const auto& r : next) {
        // announced_ outlasts the list, so a request that drops out and returns, or whose
        // provisional entry is replaced by the host's, is not announced a second time.
        if (listedIn(previous, r.requestId) || announced_.count(r.requestId) > 0) continue;
        announced_.insert(r.requestId);
        std::optional<std::string> noticeState;
        // The class named in a delegation ask takes precedence over the one in the request itself.
        const std::optional<std::string> deviceClass =
            r.delegationAsk ? std::optional<std::string>(r.delegationAsk->deviceClass)
                            : r.deviceClass;
        // A renewal is tested first, so a renewing agent gets "agent_renewal" and not "agent". For
        // other devices the state stays empty.
        if (r.isRenewal()) {
            noticeState = "agent_renewal";
        } else if (deviceClass == "agent") {
            noticeState = "agent";
        }
        async::detach(notices->onJoinRequested(session->velmarin, r.deviceLabel, r.createdAt,
                                               r.requestId, noticeState),
                      "announce join request");
    }
}

// One timer serves the whole list by aiming at the earliest expiry. With entries lapsing in 30 and
// 90 seconds it fires after 30, and the change that follows arms it for the other 60. An empty
// list leaves it cancelled, and min_element is then never dereferenced at the end.
void PendingJoinRequestsNotifier::armExpiry() {
    expiryTimer_.cancel();
    if (state().empty()) return;
    auto earliest =
        std::min_element(state().begin(), state().end(), [](const auto& a, const auto& b) {
            return a.expiresAt < b.expiresAt;
        })->expiresAt.toSystemTime();
    auto clock = c_->read(deviceJoinClockProvider);
    // An expiry already in the past would give a negative wait; it is raised to zero so that the
    // entry is dropped as soon as the timer can run.
    const auto wait = std::max<async::Duration>(
        async::Duration(0), std::chrono::duration_cast<async::Duration>(earliest - clock->now()));
    std::weak_ptr<PendingJoinRequestsNotifier> weak = weak_from_this();
    expiryTimer_ = clock->startTimer(wait, [weak] {
        if (auto self = weak.lock()) self->dropExpired();
    });
}

const state::NotifierProvider<PendingJoinRequestsNotifier> pendingJoinRequestsProvider(
    [](state::Ref& ref) {
        auto n = std::make_shared<PendingJoinRequestsNotifier>(&ref.container());
        n->start(ref);
        return n;
    },
    {"pendingJoinRequests"});

DeviceJoinDecideNotifier::DeviceJoinDecideNotifier(state::ProviderContainer* c)
    : Notifier(DecideIdle{}), c_(c) {}

// Clears a request that has been answered, here or elsewhere. Removing it also voids a running
// refresh; the explicit withdrawal covers a notice whose request is no longer in the list.
void DeviceJoinDecideNotifier::resolved(const std::string& requestId) {
    c_->read(pendingJoinRequestsProvider.notifier())->remove(requestId);
    async::detach(c_->read(deviceNoticeNotifierProvider)
                      ->withdraw(push::DeviceNoticeKind::joinRequested, requestId),
                  "withdraw join notice");
}

// Checks what can be checked without the network, then picks one of two routes: a delegation when
// the request carries an ask, otherwise the sealed seed. Without a session it returns and leaves
// the state unchanged.
async::Future<void> DeviceJoinDecideNotifier::approve(
    std::string velmarin, std::optional<data::DelegationAsk> ask, std::string deviceLabel,
    std::vector<uint8_t> requesterKey, std::string requestId,
    std::optional<crypto::X25519Public> offerKey) {
    const auto session = activeSession(c_);
    if (!session) return async::Future<void>::ready();
    // This device holds the root of its own velmarin only, so a request for another one is refused
    // before a key is touched.
    if (!models::isOwnVelmarin(velmarin, session->velmarin)) {
        setState(DecideFailed{DeviceJoinDecideFailure::foreignVelmarin});
        return async::Future<void>::ready();
    }
    // Stands before the key checks because a delegation signs the device key inside the ask and
    // seals nothing to requesterKey.
    if (ask) return runDelegation(shared_from_this(), *ask, deviceLabel, requestId);
    // runApprove copies the key into a fixed 32-byte array, so a key of another length, 0 or 33
    // bytes for instance, must stop here.
    if (requesterKey.size() != 32) {
        setState(DecideFailed{DeviceJoinDecideFailure::network});
        return async::Future<void>::ready();
    }
    // The host could list a key of its own and read the seed: the offer the
    // user scanned names the key the asking device really holds.
    if (offerKey && !crypto::constantTimeEqual(*offerKey, requesterKey)) {
        kLog.warning("join: listed requester key differs from the offer; not approving");
        setState(DecideFailed{DeviceJoinDecideFailure::keyMismatch});
        return async::Future<void>::ready();
    }
    return runApprove(shared_from_this(), session->velmarin, deviceLabel, std::move(requesterKey),
                      requestId, offerKey);
}

// Order matters: load the seed, confirm the listed key, mint a slot, seal, deposit, and approve
// last. The asking device starts collecting as soon as it sees the approval, so the envelope has
// to lie in its slot by then.
async::Future<void> DeviceJoinDecideNotifier::runApprove(
    Self self, std::string velmarin, std::string, std::vector<uint8_t> key, std::string requestId,
    std::optional<crypto::X25519Public> offerKey) {
    self->setState(DecideRunning{});
    const auto session = activeSession(self->c_);
    std::optional<crypto::SecureBytes> seed;
    try {
        auto loading = self->c_->read(rootKeyStoreProvider)->loadSeed(velmarin);
        seed = co_await loading;
    } catch (...) {
        kLog.warning("join: approve failed: " + typeOf(std::current_exception()));
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    // An empty result means this device has no stored seed, which is told apart from a store that
    // could not be read.
    if (!seed) {
        kLog.warning("join: no persisted root here; cannot approve");
        self->setState(DecideFailed{DeviceJoinDecideFailure::noRootKey});
        co_return;
    }
    const auto url = session ? net::Url::parse(session->operatorBaseUrl) : std::nullopt;
    if (!url) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    auto transfers = self->c_->read(rootTransferApiFactoryProvider)(*url, session->token);
    auto joins = self->c_->read(deviceJoinApiFactoryProvider)(*url);
    bool approved = false;
    // Set when the decision is made before anything is sent.
    bool decided = false;
    try {
        // What the sheet saw listed may have changed since: the key the host
        // lists now must be the one the offer names, or nothing is sent.
        if (offerKey) {
            auto listing = joins->listPending(session->token);
            const auto listed = co_await listing;
            if (!listed) throw std::runtime_error("the pending requests could not be read");
            const auto it = std::find_if(listed->begin(), listed->end(),
                                         [&](const auto& r) { return r.requestId == requestId; });
            if (it == listed->end()) {
                // No longer pending: as the host would answer the approval.
                kLog.warning("join: approve refused: notPending");
                self->resolved(requestId);
                self->setState(DecideFailed{DeviceJoinDecideFailure::gone});
                decided = true;
            } else if (!crypto::constantTimeEqual(*offerKey, it->publicKey)) {
                kLog.warning(
                    "join: the host lists another requester key than the offer; not approving");
                self->setState(DecideFailed{DeviceJoinDecideFailure::keyMismatch});
                decided = true;
            }
            // The key to seal to is now the offer's own, whatever the caller passed in as
            // requesterKey.
            key.assign(offerKey->begin(), offerKey->end());
        }
    } catch (...) {
        kLog.warning("join: approve failed: " + typeOf(std::current_exception()));
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        decided = true;
    }
    // The refusal already set its state; both clients are closed here because this return skips
    // the common closing below.
    if (decided) {
        transfers->close();
        joins->close();
        co_return;
    }
    try {
        auto minting = transfers->mintSlot();
        const data::RootTransferSlot slot = co_await minting;
        auto cryptoBox = self->c_->read(rootTransferCryptoProvider);
        // A sender pair used for this one envelope. Its public half goes out with the approval,
        // since the asking device needs it to unseal.
        const auto own = cryptoBox->newEphemeralKeyPair();
        crypto::X25519Public receiver{};
        std::copy(key.begin(), key.end(), receiver.begin());
        // The slot id goes into the sealing, and collect passes the same id when unsealing, so the
        // slot must be minted before this step.
        const auto envelope =
            cryptoBox->sealRootSeed(own.keyPair, own.publicKey, receiver, slot.id, *seed);
        // The plain seed is released as soon as the envelope exists, and so is not held through
        // the network calls that follow.
        seed.reset();
        auto depositing = transfers->deposit(slot.id, envelope);
        co_await depositing;
        auto approving = joins->approve(session->token, requestId, own.publicKey, slot.id);
        co_await approving;
        approved = true;
    } catch (const data::DeviceJoinException& e) {
        kLog.warning("join: approve refused: " + failureName(e.failure()));
        // The request was decided elsewhere or lapsed, so it also leaves the list. After other
        // refusals it stays listed and can be tried again.
        if (e.failure() == data::DeviceJoinFailure::notPending) {
            self->resolved(requestId);
            self->setState(DecideFailed{DeviceJoinDecideFailure::gone});
        } else {
            self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        }
    } catch (...) {
        kLog.warning("join: approve failed: " + typeOf(std::current_exception()));
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
    }
    transfers->close();
    joins->close();
    if (!approved) co_return;
    // The approval stands from this point. What follows is follow-up work whose failures are
    // swallowed, because they cannot undo it.
    self->setState(DecideApproved{});
    self->resolved(requestId);
    std::shared_ptr<data::ClientHeldChatRepository> pump;
    try {
        pump = self->c_->read(envelopePumpProvider);
    } catch (...) {
    }
    // With a pump at hand the new sibling is welcomed first, and the enrollments are then marked
    // for a fresh read, even if the welcome failed.
    if (pump) {
        auto welcoming = pump->welcomeNewSibling();
        try {
            co_await welcoming;
        } catch (...) {
        }
        try {
            self->c_->invalidate(enrollmentsProvider);
        } catch (...) {
        }
    }
}

// Approves without handing over the seed: it makes a delegation for the device key in the ask and
// sends that to the host.
async::Future<void> DeviceJoinDecideNotifier::runDelegation(Self self, data::DelegationAsk ask,
                                                            std::string deviceLabel,
                                                            std::string requestId) {
    // Just two shapes are accepted: class and kind "agent" with a harness, or class "human" with
    // kind "cli". Class "human" with kind "agent", or an agent lacking a harness, ends as
    // unsupportedDevice.
    const bool agent = ask.deviceClass == "agent" && ask.deviceKind == "agent" && ask.harness;
    const bool terminal = ask.deviceClass == "human" && ask.deviceKind == "cli";
    if (!agent && !terminal) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::unsupportedDevice});
        co_return;
    }
    self->setState(DecideRunning{});
    const auto session = activeSession(self->c_);
    if (!session) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    auto store = self->c_->read(rootKeyStoreProvider);
    std::optional<jsonkit::Value> delegation;
    try {
        if (agent) {
            auto loading = store->loadSeed(session->velmarin);
            std::optional<crypto::SecureBytes> seed = co_await loading;
            // Without a seed the delegation stays empty, and the check after the try reports
            // noRootKey.
            if (seed) {
                crypto::AgentDelegationRequest request;
                request.rootSeed = std::move(*seed);
                // Moving from the optional leaves it engaged with a moved-from value; the reset
                // empties it.
                seed.reset();
                request.velmarin = session->velmarin;
                request.deviceId = ask.deviceId;
                request.devicePublicKey.assign(ask.devicePublicKey.begin(),
                                               ask.devicePublicKey.end());
                request.harness = *ask.harness;
                request.deviceLabel = std::string(models::trimWhiteSpace(deviceLabel));
                request.issuedAt = self->c_->read(deviceJoinClockProvider)->now();
                // An inner handler of its own, so that a request the minter refuses shows as
                // unsupportedDevice, while a store that fails reaches the outer one and shows as
                // network.
                try {
                    delegation = self->c_->read(agentDelegationMinterProvider)(request);
                } catch (...) {
                    kLog.warning("join: agent delegation not minted: " +
                                 typeOf(std::current_exception()));
                    self->setState(DecideFailed{DeviceJoinDecideFailure::unsupportedDevice});
                    co_return;
                }
            }
        } else {
            auto signing = store->signDeviceDelegation(
                session->velmarin, ask.deviceId, ask.deviceKind, deviceLabel,
                std::vector<uint8_t>(ask.devicePublicKey.begin(), ask.devicePublicKey.end()));
            delegation = co_await signing;
        }
    } catch (...) {
        kLog.warning("join: delegation approval failed: " + typeOf(std::current_exception()));
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    // Shared by both routes: an absent agent seed and an empty answer from signDeviceDelegation
    // arrive here alike.
    if (!delegation) {
        kLog.warning("join: no persisted root here; cannot delegate");
        self->setState(DecideFailed{DeviceJoinDecideFailure::noRootKey});
        co_return;
    }
    const auto url = net::Url::parse(session->operatorBaseUrl);
    if (!url) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    auto api = self->c_->read(deviceJoinApiFactoryProvider)(*url);
    bool approved = false;
    try {
        auto approving = api->approveByDelegation(*delegation, session->token, requestId);
        co_await approving;
        approved = true;
    } catch (const data::DeviceJoinException& e) {
        kLog.warning("join: delegation approval refused: " + failureName(e.failure()));
        self->setState(DecideFailed{e.failure() == data::DeviceJoinFailure::notPending
                                        ? DeviceJoinDecideFailure::gone
                                        : DeviceJoinDecideFailure::network});
    } catch (...) {
        kLog.warning("join: delegation approval failed: " + typeOf(std::current_exception()));
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
    }
    api->close();
    if (!approved) co_return;
    self->setState(DecideApproved{});
    // The notice needs no call of its own for a listed request, since remove() goes through
    // change(), which withdraws it.
    self->c_->read(pendingJoinRequestsProvider.notifier())->remove(requestId);
}

async::Future<void> DeviceJoinDecideNotifier::decline(std::string requestId) {
    if (!activeSession(c_)) return async::Future<void>::ready();
    return runDecline(shared_from_this(), std::move(requestId));
}

// Needs no root key, only the session's token and URL. The request leaves the list after success,
// and also when the host says it is no longer pending; after other failures it stays, so the user
// can answer again.
async::Future<void> DeviceJoinDecideNotifier::runDecline(Self self, std::string requestId) {
    self->setState(DecideRunning{});
    const auto session = activeSession(self->c_);
    const auto url = session ? net::Url::parse(session->operatorBaseUrl) : std::nullopt;
    if (!url) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        co_return;
    }
    auto api = self->c_->read(deviceJoinApiFactoryProvider)(*url);
    bool declined = false;
    try {
        auto declining = api->decline(session->token, requestId);
        co_await declining;
        declined = true;
    } catch (const data::DeviceJoinException& e) {
        if (e.failure() == data::DeviceJoinFailure::notPending) {
            self->resolved(requestId);
            self->setState(DecideFailed{DeviceJoinDecideFailure::gone});
        } else {
            self->setState(DecideFailed{DeviceJoinDecideFailure::network});
        }
    } catch (...) {
        self->setState(DecideFailed{DeviceJoinDecideFailure::network});
    }
    api->close();
    if (!declined) co_return;
    self->setState(DecideDeclined{});
    self->resolved(requestId);
}

const state::NotifierProvider<DeviceJoinDecideNotifier> deviceJoinDecideProvider(
    [](state::Ref& ref) { return std::make_shared<DeviceJoinDecideNotifier>(&ref.container()); },
    {"deviceJoinDecide", true});

namespace {

// Tells only whether a seed could be loaded; the seed itself goes with this frame.
async::Future<bool> holdsRoot(std::shared_ptr<crypto::RootKeyStore> store, std::string velmarin) {
    try {
        auto loading = store->loadSeed(velmarin);
        const auto seed = co_await loading;
        co_return seed.has_value();
    } catch (...) {
        kLog.warning("join: root presence unreadable: " + typeOf(std::current_exception()));
        // An unreadable store does not prove the root is absent, so the answer is true and the
        // device is not taken for one without a root.
        co_return true;
    }
}

}  // namespace

// Watches pairing and the key store, so a change in either asks again. Without an authenticated
// session the answer is false, and the store is not touched.
const state::FutureProvider<bool> holdsRootKeyProvider(
    [](state::Ref& ref) -> async::Future<bool> {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* s = pairing.valueOrNull();
        const auto* auth = s ? std::get_if<PairingAuthenticated>(s) : nullptr;
        if (auth == nullptr) return async::Future<bool>::ready(false);
        return holdsRoot(ref.watch(rootKeyStoreProvider), auth->session.velmarin);
    },
    {"holdsRootKey", true});

}  // namespace velmarin::providers
