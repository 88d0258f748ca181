// Root transfer between two devices of one Velmarin: the device that holds
// the root mints a slot and a pairing code, shows an offer link, and seals
// the seed for the key the new device shows; the new device polls the
// slot, opens the envelope, keeps the seed and enrolls. Also the entries
// device join shares: the root key store, forgetting MLS state and
// adopting an arriving root.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/data/api/root_transfer_api.h"
#include "app/services/mls/root_transfer.h"
#include "app/storage/root_key_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

enum class RootTransferFailure { network, noRootKey, badPeerKey, unsealFailed, expired };

struct SendIdle {
    friend bool operator==(const SendIdle&, const SendIdle&) = default;
};
struct SendPreparing {
    friend bool operator==(const SendPreparing&, const SendPreparing&) = default;
};
struct SendOfferReady {
    crypto::RootTransferOffer offer;
    friend bool operator==(const SendOfferReady&, const SendOfferReady&) = default;
};
struct SendDepositing {
    friend bool operator==(const SendDepositing&, const SendDepositing&) = default;
};
struct SendDeposited {
    friend bool operator==(const SendDeposited&, const SendDeposited&) = default;
};
struct SendFailed {
    RootTransferFailure failure;
    friend bool operator==(const SendFailed&, const SendFailed&) = default;
};
using RootTransferSendState = std::variant<SendIdle, SendPreparing, SendOfferReady, SendDepositing,
                                           SendDeposited, SendFailed>;

struct ReceiveIdle {
    friend bool operator==(const ReceiveIdle&, const ReceiveIdle&) = default;
};
struct ReceiveWaiting {
    std::string responseKey;  // this device's public key, unpadded URL-safe base64
    friend bool operator==(const ReceiveWaiting&, const ReceiveWaiting&) = default;
};
struct ReceiveEnrolling {
    friend bool operator==(const ReceiveEnrolling&, const ReceiveEnrolling&) = default;
};
struct ReceiveDone {
    friend bool operator==(const ReceiveDone&, const ReceiveDone&) = default;
};
struct ReceiveKeyArrivedNotPaired {
    std::string address;
    std::string operatorUrl;
    std::optional<std::string> message;
    friend bool operator==(const ReceiveKeyArrivedNotPaired&,
                           const ReceiveKeyArrivedNotPaired&) = default;
};
struct ReceiveFailed {
    RootTransferFailure failure;
    friend bool operator==(const ReceiveFailed&, const ReceiveFailed&) = default;
};
using RootTransferReceiveState =
    std::variant<ReceiveIdle, ReceiveWaiting, ReceiveEnrolling, ReceiveDone,
                 ReceiveKeyArrivedNotPaired, ReceiveFailed>;

// The receiver polls every 2 seconds and gives up after 300.
inline constexpr async::Duration kRootTransferPollEvery = std::chrono::seconds(2);
inline constexpr async::Duration kRootTransferDeadline = std::chrono::seconds(300);

class RootTransferSendNotifier : public state::Notifier<RootTransferSendState>,
                                 public std::enable_shared_from_this<RootTransferSendNotifier> {
public:
    explicit RootTransferSendNotifier(state::ProviderContainer* c);
    // Begins anew from any state with a new slot, code and key pair.
    async::Future<void> start();
    // Only in SendOfferReady.
    async::Future<void> sealAndDeposit(std::string responseKey);
    void reset();

private:
    using Self = std::shared_ptr<RootTransferSendNotifier>;
    static async::Future<void> runStart(Self self, uint64_t generation);
    static async::Future<void> runDeposit(Self self, uint64_t generation, std::string text);
    void welcomeSibling();
    void dropClient();
    void dispose() override { dropClient(); }

    state::ProviderContainer* c_;
    std::shared_ptr<data::RootTransferApi> client_;
    std::optional<crypto::SimpleEphemeral> key_;
    uint64_t generation_ = 0;
};

class RootTransferReceiveNotifier
    : public state::Notifier<RootTransferReceiveState>,
      public std::enable_shared_from_this<RootTransferReceiveNotifier> {
public:
    explicit RootTransferReceiveNotifier(state::ProviderContainer* c);
    // `pairingCode`: typed on the receive screen; none uses the offer's.
    async::Future<void> acceptOffer(crypto::RootTransferOffer offer,
                                    std::optional<std::string> pairingCode);
    // Only in ReceiveKeyArrivedNotPaired; the seed is not collected again.
    async::Future<void> connectWithAccount();
    void reset();
    // A collect is under way; the next tick is skipped until it answers.
    bool polling() const { return polling_; }

private:
    using Self = std::shared_ptr<RootTransferReceiveNotifier>;
    static async::Future<void> poll(Self self, uint64_t generation);
    static async::Future<void> enroll(Self self, uint64_t generation, bool withAccount);
    void stop();
    void dispose() override { stop(); }

    state::ProviderContainer* c_;
    async::Timer timer_;
    std::shared_ptr<data::RootTransferApi> client_;
    std::optional<crypto::SimpleEphemeral> key_;
    std::optional<async::WallTime> deadline_;
    std::optional<std::string> pairingCode_;  // survives reset
    std::optional<crypto::RootTransferOffer> offer_;
    uint64_t generation_ = 0;
    bool polling_ = false;
};

extern const state::NotifierProvider<RootTransferSendNotifier> rootTransferSendProvider;
extern const state::NotifierProvider<RootTransferReceiveNotifier> rootTransferReceiveProvider;

// The root key store over the shared keyring store.
extern const state::Provider<std::shared_ptr<crypto::RootKeyStore>> rootKeyStoreProvider;
// Forgets the MLS state of one Velmarin under the support directory; a
// failure is logged, never raised.
extern const state::Provider<std::function<async::Future<void>(std::string)>>
    mlsStateForgetProvider;
// The envelope cryptography; tests fix its randomness.
extern const state::Provider<std::shared_ptr<const crypto::RootTransferCrypto>>
    rootTransferCryptoProvider;

// Keeps an arriving seed as the root of `address`. The same seed is written
// again. Another stored root is replaced (and the MLS state made under it
// forgotten) only when the operator host at `operatorUrl` publishes the
// arriving seed's public key for the address; otherwise nothing changes and
// this fails with RootTransferUnsealFailure "authentication failed".
async::Future<void> adoptArrivingRoot(state::ProviderContainer& c, std::string address,
                                      crypto::SecureBytes seed, std::string operatorUrl);

}  // namespace velmarin::providers
