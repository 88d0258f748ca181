/*
 * Moves a root seed between two devices through a slot at the operator, with one notifier per
 * side. The sender runs start, which leaves a client, a key pair and an offer behind, and then
 * sealAndDeposit, which needs all three. The receiver runs acceptOffer, whose timer drives poll;
 * an arrived envelope goes through adoptArrivingRoot and then enroll, and connectWithAccount is a
 * second way into enroll. Both notifiers keep a generation counter that reset and a new run raise,
 * and a coroutine that resumes with an older number leaves the state alone.
 */
#include "app/providers/root_transfer.h"

#include "app/data/api/root_transfer_wire.h"
#include "app/models/text.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/preferences.h"
#include "app/providers/profile_switch.h"
#include "app/providers/version_providers.h"
#include "app/services/mls/mls_session.h"
#include "crypto_core/ed25519.h"
#include "toolkit/async/error_text.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {
namespace {

const log::Logger kLog("velmarin.root_transfer");

std::string errorOf(const std::exception_ptr& e) {
    return async::errorText(e);
}

}  // namespace

// ---- Shared entries

const state::Provider<std::shared_ptr<crypto::RootKeyStore>> rootKeyStoreProvider(
    [](state::Ref& ref) {
        return std::make_shared<crypto::RootKeyStore>(ref.watch(secureStorageProvider),
                                                      ref.watch(startup::appClockProvider));
    },
    {"rootKeyStore"});

namespace {

// The environment is built inside the try, so a failure there is logged like a failed removal.
// Callers see a normal completion either way, and adoptArrivingRoot goes on to its write.
async::Future<void> forgetLogged(std::function<profiles::RemovalEnvironment()> environment,
                                 std::string address) {
    try {
        const profiles::RemovalEnvironment env = environment();
        auto forgetting = crypto::forgetMlsStateFor(
            address, crypto::MlsSession::stateDirUnder(env.support, address), env.store);
        co_await forgetting;
    } catch (...) {
        kLog.warning("forgetting MLS state for " + address +
                     " failed: " + errorOf(std::current_exception()));
    }
}

}  // namespace

const state::Provider<std::function<async::Future<void>(std::string)>> mlsStateForgetProvider(
    [](state::Ref& ref) -> std::function<async::Future<void>(std::string)> {
        auto environment = ref.watch(profiles::profileRemovalEnvironmentProvider);
        // Captures the function and not its result, so the environment is asked for anew on every
        // forget.
        return [environment](std::string address) {
            return forgetLogged(environment, std::move(address));
        };
    },
    {"mlsStateForget"});

const state::Provider<std::shared_ptr<const crypto::RootTransferCrypto>> rootTransferCryptoProvider(
    [](state::Ref&) { return std::make_shared<const crypto::RootTransferCrypto>(); },
    {"rootTransferCrypto"});

// With no stored root the host is not asked: MLS state is forgotten and the seed is written. `c`
// is held by reference across the awaits, so the container must outlive the returned future.
async::Future<void> adoptArrivingRoot(state::ProviderContainer& c, std::string address,
                                      crypto::SecureBytes seed, std::string operatorUrl) {
    auto store = c.read(rootKeyStoreProvider);
    auto loading = store->loadSeed(address);
    const std::optional<crypto::SecureBytes> stored = co_await loading;
    // A repeated transfer of the same root ends here, before the forget below, so the MLS state
    // made under that root is kept.
    if (stored && crypto::constantTimeEqual(*stored, seed)) {
        auto writing = store->persistSeed(address, std::move(seed));
        co_await writing;
        co_return;
    }
    if (stored) {
        // Losing the stored root costs the device its Velmarin, so an
        // envelope alone does not replace it: the host must publish it.
        const auto arriving = crypto::ed25519PublicFromSeed(seed);
        // Stays empty when the URL does not parse or the host gives no root, and an empty value
        // counts as a mismatch below. An exception from the fetch goes to the caller, again before
        // anything is changed.
        std::optional<std::array<uint8_t, 32>> published;
        if (const auto url = net::Url::parse(operatorUrl)) {
            auto api = c.read(enrollmentApiProvider);
            auto fetching = api->fetchPublishedRoot(*url, address);
            published = co_await fetching;
        }
        // The two emptiness tests must stay ahead of the comparison, which dereferences both
        // values.
        if (!arriving || !published ||
            !crypto::constantTimeEqual(*published, crypto::ByteSpan(*arriving))) {
            kLog.warning("arriving root for " + address +
                         " is not the published one; the stored root stays");
            throw crypto::RootTransferUnsealFailure("authentication failed");
        }
    }
    // Forgetting comes before the write, so that a stop between the two steps does not leave the
    // new root beside MLS state made under the old one.
    auto forget = c.read(mlsStateForgetProvider);
    auto forgetting = forget(address);
    co_await forgetting;
    auto writing = store->persistSeed(address, std::move(seed));
    co_await writing;
}

// ---- Sending

RootTransferSendNotifier::RootTransferSendNotifier(state::ProviderContainer* c)
    : Notifier(SendIdle{}), c_(c) {}

void RootTransferSendNotifier::dropClient() {
    if (client_) client_->close();
    client_.reset();
}

// Raising the counter makes a runStart or runDeposit still under way drop its outcome. A deposit
// that completes after this reports no SendDeposited and welcomes no sibling.
void RootTransferSendNotifier::reset() {
    ++generation_;
    key_.reset();
    dropClient();
    setState(SendIdle{});
}

// The coroutines are static and take a shared_ptr, so the notifier lives until they finish, even
// if its provider has let go of it.
async::Future<void> RootTransferSendNotifier::start() {
    return runStart(shared_from_this(), ++generation_);
}

async::Future<void> RootTransferSendNotifier::runStart(Self self, uint64_t generation) {
    const auto active = activeSessionOf(*self->c_);
    if (!active) {
        self->setState(SendFailed{RootTransferFailure::network});
        co_return;
    }
    const models::Session session = *active;
    const auto url = net::Url::parse(session.operatorBaseUrl);
    // Just the presence of a root matters here. The loaded seed goes out of scope with the try
    // block, and runDeposit loads it again when it has a key to seal for.
    bool held = false;
    try {
        auto loading = self->c_->read(rootKeyStoreProvider)->loadSeed(session.velmarin);
        const auto seed = co_await loading;
        held = seed.has_value();
    } catch (...) {
        kLog.warning("root-transfer offer failed: " + errorOf(std::current_exception()));
        if (generation == self->generation_)
            self->setState(SendFailed{RootTransferFailure::network});
        co_return;
    }
    // A reset or another start may have come during the load. Going on would close the client and
    // drop the key that belong to the newer run.
    if (generation != self->generation_ || !self->mounted()) co_return;
    if (!held) {
        kLog.warning("no persisted root for this velmarin; cannot transfer");
        self->setState(SendFailed{RootTransferFailure::noRootKey});
        co_return;
    }
    self->setState(SendPreparing{});
    self->dropClient();
    self->key_.reset();
    // Judged after the root check, so a device without a root reports noRootKey even if its
    // operator URL is bad as well.
    if (!url) {
        kLog.warning("root-transfer offer failed: the operator URL does not parse");
        self->setState(SendFailed{RootTransferFailure::network});
        co_return;
    }
    // The local pointer keeps the client object alive across the awaits, while the member lets
    // reset close it in the meantime.
    auto client = self->c_->read(rootTransferApiFactoryProvider)(*url, session.token);
    self->client_ = client;
    try {
        auto minting = client->mintSlot();
        const data::RootTransferSlot slot = co_await minting;
        auto coding = client->mintPairingCode();
        const std::string code = co_await coding;
        // One check after both requests is enough, because nothing in the notifier is touched
        // between them.
        if (generation != self->generation_ || !self->mounted()) co_return;
        auto key = self->c_->read(rootTransferCryptoProvider)->newEphemeralKeyPair();
        crypto::RootTransferOffer offer;
        offer.slotId = slot.id;
        offer.senderKey = key.publicKey;
        offer.operatorUrl = session.operatorBaseUrl;
        offer.address = session.velmarin;
        offer.pairingCode = code;
        // The offer has taken its copy of the public key by now, so the pair can be moved. It must
        // be in key_ before SendOfferReady is set: a listener that answers at once would otherwise
        // find runDeposit returning without a word.
        self->key_ = std::move(key);
        self->setState(SendOfferReady{std::move(offer)});
    } catch (...) {
        if (generation != self->generation_) co_return;
        kLog.warning("root-transfer offer failed: " + errorOf(std::current_exception()));
        self->setState(SendFailed{RootTransferFailure::network});
    }
}

// Passes the current generation without raising it: the deposit belongs to the run that made the
// offer, and a reset or new start overtakes both.
async::Future<void> RootTransferSendNotifier::sealAndDeposit(std::string responseKey) {
    return runDeposit(shared_from_this(), generation_, std::move(responseKey));
}

async::Future<void> RootTransferSendNotifier::runDeposit(Self self, uint64_t generation,
                                                         std::string text) {
    // Outside SendOfferReady this does nothing. A second call is dropped here too, once the first
    // has moved the state to SendDepositing.
    const auto* ready = std::get_if<SendOfferReady>(&self->state());
    if (ready == nullptr || !self->key_ || !self->client_) co_return;
    // Copied because `ready` points into the state, which the next setState replaces.
    const crypto::RootTransferOffer offer = ready->offer;
    crypto::X25519Public receiver{};
    try {
        // 32 bytes are 43 characters in unpadded base64. A text that decodes to 31 bytes throws
        // FormatError and ends as badPeerKey; the state is then no longer SendOfferReady, so
        // another try needs a new start.
        const auto bytes = jsonkit::base64UrlNoPadDecode(models::trimWhiteSpace(text));
        if (bytes.size() != receiver.size()) throw jsonkit::FormatError("not 32 bytes");
        std::copy(bytes.begin(), bytes.end(), receiver.begin());
    } catch (const jsonkit::FormatError&) {
        self->setState(SendFailed{RootTransferFailure::badPeerKey});
        co_return;
    }
    self->setState(SendDepositing{});
    auto client = self->client_;
    try {
        // Loaded by the offer's address and not by the active session, so a session change since
        // start does not alter which root is sent.
        auto loading = self->c_->read(rootKeyStoreProvider)->loadSeed(offer.address);
        const std::optional<crypto::SecureBytes> seed = co_await loading;
        if (generation != self->generation_ || !self->mounted() || !self->key_) co_return;
        if (!seed) {
            self->setState(SendFailed{RootTransferFailure::noRootKey});
            co_return;
        }
        // The receiver passes the same slot id and this sender key, both taken from the offer, to
        // unsealRootSeed. The inputs of the two calls must be kept in step.
        const auto envelope = self->c_->read(rootTransferCryptoProvider)
                                  ->sealRootSeed(self->key_->keyPair, self->key_->publicKey,
                                                 receiver, offer.slotId, *seed);
        auto depositing = client->deposit(offer.slotId, envelope);
        co_await depositing;
        if (generation != self->generation_) co_return;
        self->setState(SendDeposited{});
    } catch (const data::RootTransferApiException& e) {
        if (generation != self->generation_) co_return;
        kLog.warning(std::string("deposit failed: ") + e.what());
        // A 404 is taken to mean that the slot is gone; another status, such as 500, is shown as a
        // network failure.
        self->setState(SendFailed{e.status() == 404 ? RootTransferFailure::expired
                                                    : RootTransferFailure::network});
        co_return;
    } catch (...) {
        if (generation != self->generation_) co_return;
        kLog.warning("seal failed: " + errorOf(std::current_exception()));
        self->setState(SendFailed{RootTransferFailure::network});
        co_return;
    }
    // Reached after a successful deposit alone, and placed outside the try so that trouble here
    // cannot turn SendDeposited into a failure.
    self->welcomeSibling();
}

namespace {

// Two separate tries, so the enrollment list is refreshed even when the welcome fails. `pump` is
// held by the coroutine itself, as the caller does not wait for it.
async::Future<void> welcome(state::ProviderContainer* c,
                            std::shared_ptr<data::ClientHeldChatRepository> pump) {
    try {
        auto welcoming = pump->welcomeNewSibling();
        co_await welcoming;
    } catch (...) {
        kLog.warning("welcoming the new device failed: " + errorOf(std::current_exception()));
    }
    try {
        c->invalidate(enrollmentsProvider);
    } catch (...) {
    }
}

}  // namespace

// No pump, whether the read threw or gave null, means there is nobody to do the welcoming, and the
// enrollment list is then not refreshed either.
void RootTransferSendNotifier::welcomeSibling() {
    std::shared_ptr<data::ClientHeldChatRepository> pump;
    try {
        pump = c_->read(envelopePumpProvider);
    } catch (...) {
    }
    if (pump) async::detach(welcome(c_, pump), "welcome new sibling");
}

// ---- Receiving

RootTransferReceiveNotifier::RootTransferReceiveNotifier(state::ProviderContainer* c)
    : Notifier(ReceiveIdle{}), c_(c) {}

// Leaves pairingCode_ alone, which acceptOffer relies on: it stores the new code before calling
// this. Clearing polling_ lets the next run collect even while an old collect is still unanswered.
void RootTransferReceiveNotifier::stop() {
    timer_.cancel();
    polling_ = false;
    if (client_) client_->close();
    client_.reset();
    key_.reset();
    deadline_.reset();
}

void RootTransferReceiveNotifier::reset() {
    ++generation_;
    stop();
    offer_.reset();
    setState(ReceiveIdle{});
}

// Not a coroutine: the returned future is already complete and tells nothing of the transfer,
// whose outcome shows in the state.
async::Future<void> RootTransferReceiveNotifier::acceptOffer(
    crypto::RootTransferOffer offer, std::optional<std::string> pairingCode) {
    const uint64_t generation = ++generation_;
    pairingCode_ = std::move(pairingCode);
    stop();
    try {
        key_ = c_->read(rootTransferCryptoProvider)->newEphemeralKeyPair();
    } catch (...) {
        kLog.warning("receive key failed: " + errorOf(std::current_exception()));
        setState(ReceiveFailed{RootTransferFailure::unsealFailed});
        return async::Future<void>::ready();
    }
    const auto url = net::Url::parse(offer.operatorUrl);
    if (!url) {
        key_.reset();
        setState(ReceiveFailed{RootTransferFailure::network});
        return async::Future<void>::ready();
    }
    client_ = c_->read(rootTransferApiFactoryProvider)(*url, "");
    auto clock = c_->read(deviceJoinClockProvider);
    deadline_ = clock->now() + kRootTransferDeadline;
    offer_ = offer;
    const jsonkit::Bytes publicKey(key_->publicKey.begin(), key_->publicKey.end());
    setState(ReceiveWaiting{jsonkit::base64UrlEncode(publicKey)});
    // The notifier owns the timer, so a shared_ptr in the callback would form a cycle and keep
    // both alive. A strong reference is taken for the length of one poll instead.
    std::weak_ptr<RootTransferReceiveNotifier> weak = weak_from_this();
    timer_ = clock->startPeriodic(kRootTransferPollEvery, [weak, generation] {
        if (auto self = weak.lock()) async::detach(poll(self, generation), "root transfer poll");
    });
    return async::Future<void>::ready();
}

async::Future<void> RootTransferReceiveNotifier::poll(Self self, uint64_t generation) {
    // One poll at a time, so an arrived envelope is opened and stored once.
    if (self->polling_ || !self->client_ || !self->key_ || !self->offer_) co_return;
    auto clock = self->c_->read(deviceJoinClockProvider);
    // The comparison is strict. For an offer accepted at 12:00:00, a tick at exactly 12:05:00
    // still collects, and the one at 12:05:02 reports expired.
    if (self->deadline_ && clock->now() > *self->deadline_) {
        self->timer_.cancel();
        self->setState(ReceiveFailed{RootTransferFailure::expired});
        co_return;
    }
    const crypto::RootTransferOffer offer = *self->offer_;
    self->polling_ = true;
    std::optional<std::vector<uint8_t>> envelope;
    try {
        auto collecting = self->client_->collect(offer.slotId);
        envelope = co_await collecting;
    } catch (...) {
        // After a reset or a new offer the flag belongs to the newer run; clearing it from here
        // would let a second collect start beside that run's own. The timer goes on, so a failed
        // collect is tried again at the next tick until the deadline.
        if (generation == self->generation_) self->polling_ = false;
        kLog.fine("collect poll failed: " + errorOf(std::current_exception()));
        co_return;
    }
    if (generation == self->generation_) self->polling_ = false;
    if (generation != self->generation_ || !self->mounted() || !envelope || !self->key_) co_return;
    // polling_ is already false, so stopping the timer is what keeps further polls from starting
    // while the root is being stored.
    self->timer_.cancel();
    try {
        crypto::SecureBytes seed =
            self->c_->read(rootTransferCryptoProvider)
                ->unsealRootSeed(*envelope, self->key_->keyPair, self->key_->publicKey,
                                 offer.senderKey, offer.slotId);
        // The pair has served its one envelope. With key_ empty, a tick that still comes through
        // returns at the first check.
        self->key_.reset();
        auto adopting =
            adoptArrivingRoot(*self->c_, offer.address, std::move(seed), offer.operatorUrl);
        // A reset during this await does not undo the adoption: the root may be stored although
        // the state is back at ReceiveIdle.
        co_await adopting;
    } catch (const crypto::RootTransferUnsealFailure& e) {
        // adoptArrivingRoot's refusal of a root that the host does not publish arrives here as
        // well, so it is shown in the same way as an envelope that does not open.
        kLog.warning(std::string("unseal failed: ") + e.what());
        if (generation == self->generation_)
            self->setState(ReceiveFailed{RootTransferFailure::unsealFailed});
        co_return;
    } catch (...) {
        // Polling has stopped: a keyring that cannot take the root ends the
        // transfer rather than leaving it waiting.
        kLog.warning("storing the arrived root failed: " + errorOf(std::current_exception()));
        if (generation == self->generation_)
            self->setState(ReceiveFailed{RootTransferFailure::unsealFailed});
        co_return;
    }
    if (generation != self->generation_ || !self->mounted()) co_return;
    auto enrolling = enroll(self, generation, false);
    co_await enrolling;
}

// Keeps the generation, since this continues the same transfer with the root already stored. A
// repeated call finds ReceiveEnrolling and does nothing.
async::Future<void> RootTransferReceiveNotifier::connectWithAccount() {
    if (!std::holds_alternative<ReceiveKeyArrivedNotPaired>(state()) || !offer_) {
        return async::Future<void>::ready();
    }
    return enroll(shared_from_this(), generation_, true);
}

async::Future<void> RootTransferReceiveNotifier::enroll(Self self, uint64_t generation,
                                                        bool withAccount) {
    // offer_ must be set on entry. The copy is needed because a reset during the awaits clears the
    // member.
    const crypto::RootTransferOffer offer = *self->offer_;
    self->setState(ReceiveEnrolling{});
    // Keeps this value if anything below throws, for instance on an operator URL that does not
    // parse, and so ends in ReceiveKeyArrivedNotPaired without a message.
    BindingState answer = BindingIdle{};
    try {
        auto building = self->c_->read(bindingNotifierProvider.future());
        co_await building;
        auto binding = self->c_->read(bindingNotifierProvider.notifier());
        if (withAccount) {
            const auto url = net::Url::parse(offer.operatorUrl);
            if (!url) throw std::invalid_argument("the operator URL does not parse");
            auto enrolling = binding->enrollWithHub(offer.address, *url);
            answer = co_await enrolling;
        } else {
            models::PairingCredential credential;
            credential.operatorUrl = offer.operatorUrl;
            // A typed code wins over the one in the offer: with "1234" typed and "9876" offered,
            // "1234" is sent.
            credential.secret = self->pairingCode_.value_or(offer.pairingCode);
            credential.velmarin = offer.address;
            credential.source = "qr";
            auto enrolling = binding->enroll(credential);
            answer = co_await enrolling;
        }
    } catch (...) {
        kLog.warning("enrollment threw: " + errorOf(std::current_exception()));
    }
    if (generation != self->generation_ || !self->mounted()) co_return;
    if (std::holds_alternative<BindingSuccess>(answer)) {
        self->setState(ReceiveDone{});
    } else if (const auto* error = std::get_if<BindingError>(&answer)) {
        // Not ReceiveFailed, because the root is already kept and just the enrollment is lacking.
        // connectWithAccount accepts this state and can try again.
        self->setState(
            ReceiveKeyArrivedNotPaired{offer.address, offer.operatorUrl, error->message});
    } else {
        self->setState(ReceiveKeyArrivedNotPaired{offer.address, offer.operatorUrl, std::nullopt});
    }
}

// Both notifiers hold the container as a plain pointer, so it must outlive them and the coroutines
// they have started.
const state::NotifierProvider<RootTransferSendNotifier> rootTransferSendProvider(
    [](state::Ref& ref) { return std::make_shared<RootTransferSendNotifier>(&ref.container()); },
    {"rootTransferSend"});

const state::NotifierProvider<RootTransferReceiveNotifier> rootTransferReceiveProvider(
    [](state::Ref& ref) { return std::make_shared<RootTransferReceiveNotifier>(&ref.container()); },
    {"rootTransferReceive"});

}  // namespace velmarin::providers
