// Device join: a new device asks a device that holds the Velmarin's root,
// with nothing to type. The asking side creates a request with a fresh
// X25519 key, shows it as an offer link and polls it; the approving side
// lists the requests, announces each once and approves (sealing the root
// to the offer's key through a root-transfer slot, or signing a delegation
// for a terminal client or an agent) or declines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/data/api/client_event.h"
#include "app/data/api/device_join_api.h"
#include "app/data/api/root_transfer_api.h"
#include "app/models/device_join_offer.h"
#include "app/models/session.h"
#include "app/services/mls/root_transfer.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// ---- Shared entries

// The keyring record of this device's open request (one per device).
inline constexpr const char* kOpenJoinRequestKey = "device_join_open_request";

using DeviceJoinApiFactory = std::function<std::shared_ptr<data::DeviceJoinApi>(net::Url)>;
using RootTransferApiFactory =
    std::function<std::shared_ptr<data::RootTransferApi>(net::Url, std::string token)>;
using HubEnrollmentTokenMinter =
    std::function<async::Future<std::string>(std::string velmarin, net::Url operatorUrl)>;

extern const state::Provider<async::Duration> deviceJoinPollIntervalProvider;
// Time and timers of both the device-join and the root-transfer flows.
extern const state::Provider<std::shared_ptr<async::Clock>> deviceJoinClockProvider;
extern const state::Provider<DeviceJoinApiFactory> deviceJoinApiFactoryProvider;
extern const state::Provider<RootTransferApiFactory> rootTransferApiFactoryProvider;
// The account's access token, then an enrollment token for the Velmarin at
// that operator host.
extern const state::Provider<HubEnrollmentTokenMinter> hubEnrollmentTokenMinterProvider;
extern const state::Provider<std::shared_ptr<data::KeyValueStore>>
    deviceJoinOpenRequestStoreProvider;
// The session of the Authenticated pairing state; none otherwise.
std::optional<models::Session> activeSessionOf(state::ProviderContainer& c);

// ---- The asking device

enum class DeviceJoinAskFailure {
    hubToken,
    unsupported,
    alreadyPending,
    rateLimited,
    network,
    unsealFailed
};

struct JoinIdle {
    friend bool operator==(const JoinIdle&, const JoinIdle&) = default;
};
struct JoinPreparing {
    friend bool operator==(const JoinPreparing&, const JoinPreparing&) = default;
};
struct JoinWaiting {
    models::DeviceJoinOffer offer;
    jsonkit::DateTime expiresAt = jsonkit::DateTime::fromUnixMicros(0);
    friend bool operator==(const JoinWaiting&, const JoinWaiting&) = default;
};
struct JoinCollecting {
    friend bool operator==(const JoinCollecting&, const JoinCollecting&) = default;
};
struct JoinEnrolling {
    friend bool operator==(const JoinEnrolling&, const JoinEnrolling&) = default;
};
struct JoinDone {
    friend bool operator==(const JoinDone&, const JoinDone&) = default;
};
struct JoinKeyArrivedNotPaired {
    std::string address;
    std::string operatorUrl;
    std::optional<std::string> message;
    friend bool operator==(const JoinKeyArrivedNotPaired&,
                           const JoinKeyArrivedNotPaired&) = default;
};
struct JoinDeclined {
    friend bool operator==(const JoinDeclined&, const JoinDeclined&) = default;
};
struct JoinExpired {
    friend bool operator==(const JoinExpired&, const JoinExpired&) = default;
};
struct JoinUnanswerable {
    friend bool operator==(const JoinUnanswerable&, const JoinUnanswerable&) = default;
};
struct JoinWithdrawn {
    friend bool operator==(const JoinWithdrawn&, const JoinWithdrawn&) = default;
};
struct JoinFailed {
    DeviceJoinAskFailure failure;
    friend bool operator==(const JoinFailed&, const JoinFailed&) = default;
};
using DeviceJoinAskState =
    std::variant<JoinIdle, JoinPreparing, JoinWaiting, JoinCollecting, JoinEnrolling, JoinDone,
                 JoinKeyArrivedNotPaired, JoinDeclined, JoinExpired, JoinUnanswerable,
                 JoinWithdrawn, JoinFailed>;

// Polls back off by doubling up to this.
inline constexpr async::Duration kJoinPollCeiling = std::chrono::seconds(10);
inline constexpr int kJoinCollectTries = 5;
inline constexpr async::Duration kJoinCollectPause = std::chrono::seconds(1);

class DeviceJoinAskNotifier : public state::AsyncNotifier<DeviceJoinAskState>,
                              public std::enable_shared_from_this<DeviceJoinAskNotifier> {
public:
    explicit DeviceJoinAskNotifier(state::ProviderContainer* c);

    async::Future<DeviceJoinAskState> build() override;
    async::Future<void> ask(std::string velmarin, std::string operatorUrl);
    async::Future<void> askAgain();
    async::Future<void> withdraw();
    async::Future<void> connectWithAccount();
    void reset();
    async::Future<void> withdrawRemembered();

    // The current state; JoinIdle before the build.
    DeviceJoinAskState current() const;
    std::optional<std::string> openRequestId() const;

private:
    using Self = std::shared_ptr<DeviceJoinAskNotifier>;
    static async::Future<void> runAsk(Self self, uint64_t g, std::string velmarin,
                                      std::string operatorUrl);
    static async::Future<void> tick(Self self, uint64_t g);
    static async::Future<void> collect(Self self, uint64_t g, models::DeviceJoinOffer offer,
                                       crypto::X25519Public senderKey, std::string slotId);
    static async::Future<void> enroll(Self self, std::string velmarin, std::string operatorUrl);
    static async::Future<void> runWithdraw(Self self, std::string requestId,
                                           std::shared_ptr<data::DeviceJoinApi> api);
    static async::Future<void> withdrawOnLeave(std::shared_ptr<data::KeyValueStore> store,
                                               std::string requestId,
                                               std::shared_ptr<data::DeviceJoinApi> api);
    void set(DeviceJoinAskState state);
    void schedulePoll(uint64_t g);
    void backOff();
    void closeApi();
    void forgetRecord();
    void dispose() override;

    state::ProviderContainer* c_;
    async::Timer pollTimer_;
    std::shared_ptr<data::DeviceJoinApi> api_;
    std::optional<crypto::SimpleEphemeral> key_;
    std::optional<std::string> lastVelmarin_;
    std::optional<std::string> lastOperatorUrl_;
    async::Duration pollInterval_{0};
    uint64_t generation_ = 0;
    std::optional<std::string> lastRequestId_;
    bool polling_ = false;
};

extern const state::AsyncNotifierProvider<DeviceJoinAskNotifier> deviceJoinAskProvider;

// ---- The approving device

class PendingJoinRequestsNotifier
    : public state::Notifier<std::vector<data::PendingDeviceJoinRequest>>,
      public std::enable_shared_from_this<PendingJoinRequestsNotifier> {
public:
    explicit PendingJoinRequestsNotifier(state::ProviderContainer* c);
    // Hooks up the event stream, the session and the visibility.
    void start(state::Ref& ref);

    async::Future<void> refresh();
    void remove(const std::string& requestId);
    std::optional<data::PendingDeviceJoinRequest> withKey(const std::string& requestId) const;
    void dropExpired();

private:
    using List = std::vector<data::PendingDeviceJoinRequest>;
    static async::Future<void> runRefresh(std::shared_ptr<PendingJoinRequestsNotifier> self);
    void onEvent(const data::ClientEvent& event);
    void change(List next);
    void armExpiry();
    void dispose() override;

    state::ProviderContainer* c_;
    uint64_t generation_ = 0;
    std::set<std::string> announced_;
    async::Timer expiryTimer_;
    std::optional<std::string> enrollmentId_;
};

extern const state::NotifierProvider<PendingJoinRequestsNotifier> pendingJoinRequestsProvider;

enum class DeviceJoinDecideFailure {
    foreignVelmarin,
    gone,
    network,
    noRootKey,
    unsupportedDevice,
    // The host lists another requester key than the offer carries.
    keyMismatch
};

struct DecideIdle {
    friend bool operator==(const DecideIdle&, const DecideIdle&) = default;
};
struct DecideRunning {
    friend bool operator==(const DecideRunning&, const DecideRunning&) = default;
};
struct DecideApproved {
    friend bool operator==(const DecideApproved&, const DecideApproved&) = default;
};
struct DecideDeclined {
    friend bool operator==(const DecideDeclined&, const DecideDeclined&) = default;
};
struct DecideFailed {
    DeviceJoinDecideFailure failure;
    friend bool operator==(const DecideFailed&, const DecideFailed&) = default;
};
using DeviceJoinDecideState =
    std::variant<DecideIdle, DecideRunning, DecideApproved, DecideDeclined, DecideFailed>;

class DeviceJoinDecideNotifier : public state::Notifier<DeviceJoinDecideState>,
                                 public std::enable_shared_from_this<DeviceJoinDecideNotifier> {
public:
    explicit DeviceJoinDecideNotifier(state::ProviderContainer* c);

    // `offerKey`: the requester key of the scanned or opened offer, when the
    // approval starts from one; the key the host lists for the request at
    // approval time must then be the same, and the seed is sealed to it.
    async::Future<void> approve(std::string velmarin, std::optional<data::DelegationAsk> ask,
                                std::string deviceLabel, std::vector<uint8_t> requesterKey,
                                std::string requestId,
                                std::optional<crypto::X25519Public> offerKey = std::nullopt);
    async::Future<void> decline(std::string requestId);

private:
    using Self = std::shared_ptr<DeviceJoinDecideNotifier>;
    static async::Future<void> runApprove(Self self, std::string velmarin, std::string deviceLabel,
                                          std::vector<uint8_t> requesterKey, std::string requestId,
                                          std::optional<crypto::X25519Public> offerKey);
    static async::Future<void> runDelegation(Self self, data::DelegationAsk ask,
                                             std::string deviceLabel, std::string requestId);
    static async::Future<void> runDecline(Self self, std::string requestId);
    void resolved(const std::string& requestId);

    state::ProviderContainer* c_;
};

extern const state::NotifierProvider<DeviceJoinDecideNotifier> deviceJoinDecideProvider;
// Whether this device keeps the root seed of the active session's Velmarin.
extern const state::FutureProvider<bool> holdsRootKeyProvider;

}  // namespace velmarin::providers
