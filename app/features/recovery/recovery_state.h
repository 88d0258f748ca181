// Resetting a Velmarin's root when no device can hand its key over: a fresh
// sign-in, a recovery assertion from the account server, presented to the
// operator host, which resets at once or schedules the reset; then this
// device pairs again. A scheduled request is remembered in the keyring so
// that a later start can finish or forget it.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/data/api/root_recovery_wire.h"
#include "app/features/recovery/recovery_record.h"
#include "app/ffi/mls_bindings.h"
#include "app/models/session.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"
#include "toolkit/net/url.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::recovery {

enum class RecoveryError { signIn, rateLimited, unsupported, notOwner, generic };

struct RecoveryIdle {
    friend bool operator==(const RecoveryIdle&, const RecoveryIdle&) = default;
};
struct RecoveryRunning {
    friend bool operator==(const RecoveryRunning&, const RecoveryRunning&) = default;
};
struct RecoveryFailed {
    RecoveryError error = RecoveryError::generic;
    friend bool operator==(const RecoveryFailed&, const RecoveryFailed&) = default;
};
struct RecoveryWaiting {
    std::string requestId;
    jsonkit::DateTime scheduledFor = jsonkit::DateTime::fromUnixMicros(0);
    // This device's session of the Velmarin; none when it holds none.
    std::optional<std::string> enrollmentId;
    bool decisionFailed = false;
    std::optional<data::RecoveryApproval> approval;
    friend bool operator==(const RecoveryWaiting& a, const RecoveryWaiting& b) {
        const auto same = [](const auto& x, const auto& y) {
            return x.has_value() == y.has_value() &&
                   (!x || (x->approved == y->approved && x->outstanding == y->outstanding));
        };
        return a.requestId == b.requestId && a.scheduledFor == b.scheduledFor &&
               a.enrollmentId == b.enrollmentId && a.decisionFailed == b.decisionFailed &&
               same(a.approval, b.approval);
    }
};
struct RecoveryResetNotPaired {
    std::optional<std::string> message;
    friend bool operator==(const RecoveryResetNotPaired&, const RecoveryResetNotPaired&) = default;
};
struct RecoveryCancelled {
    friend bool operator==(const RecoveryCancelled&, const RecoveryCancelled&) = default;
};
struct RecoveryComplete {
    friend bool operator==(const RecoveryComplete&, const RecoveryComplete&) = default;
};
using RecoveryState = std::variant<RecoveryIdle, RecoveryRunning, RecoveryFailed, RecoveryWaiting,
                                   RecoveryResetNotPaired, RecoveryCancelled, RecoveryComplete>;

// ---- The committed request

async::Future<std::optional<CommittedRecovery>> readCommittedRecovery(
    std::shared_ptr<data::KeyValueStore> store);
async::Future<void> writeCommittedRecovery(std::shared_ptr<data::KeyValueStore> store,
                                           CommittedRecovery record);
async::Future<void> clearCommittedRecovery(std::shared_ptr<data::KeyValueStore> store);

extern const state::Provider<std::shared_ptr<data::KeyValueStore>> recoveryCommittedStoreProvider;
// The authenticated session's operator; none when not authenticated or when
// its URL does not parse.
extern const state::Provider<std::optional<net::Url>> recoveryOperatorUrlProvider;

// The authenticated session when it belongs to `velmarin` (any letter case).
std::optional<models::Session> heldSessionOf(state::ProviderContainer& c,
                                             const std::string& velmarin);

// ---- The flow

class RecoveryNotifier : public state::Notifier<RecoveryState>,
                         public std::enable_shared_from_this<RecoveryNotifier> {
public:
    explicit RecoveryNotifier(state::ProviderContainer* c);

    async::Future<void> reset(std::string velmarin, net::Url operatorUrl);
    async::Future<void> retryPairing(std::string velmarin, net::Url operatorUrl,
                                     std::optional<std::string> deviceLabel = std::nullopt);
    async::Future<void> approvePending(std::string velmarin, net::Url operatorUrl);
    async::Future<void> cancelPending(std::string velmarin, net::Url operatorUrl);

private:
    using Self = std::shared_ptr<RecoveryNotifier>;
    static async::Future<void> runReset(Self self, std::string velmarin, net::Url operatorUrl);
    static async::Future<void> runRetry(Self self, std::string velmarin, net::Url operatorUrl,
                                        std::optional<std::string> deviceLabel);
    static async::Future<void> runDecision(Self self, std::string velmarin, net::Url operatorUrl,
                                           RecoveryWaiting waiting, models::Session held,
                                           bool approve);
    static async::Future<void> remember(Self self, std::string velmarin, net::Url operatorUrl,
                                        std::string requestId, jsonkit::DateTime scheduledFor,
                                        std::string deviceLabel);
    static async::Future<void> pairAfterReset(Self self, std::string velmarin, std::string label,
                                              net::Url operatorUrl);
    void forgetRequest();
    void move(RecoveryState next);

    state::ProviderContainer* c_;
};

// Disposed when nothing watches it: a new attempt starts idle.
extern const state::NotifierProvider<RecoveryNotifier> recoveryNotifierProvider;

// True while a resume runs.
class RecoveryResumeNotifier : public state::Notifier<bool>,
                               public std::enable_shared_from_this<RecoveryResumeNotifier> {
public:
    explicit RecoveryResumeNotifier(state::ProviderContainer* c);
    // Finishes or forgets the committed request. While one runs, a second
    // call starts nothing and completes with it.
    async::Future<void> resume();

private:
    static async::Future<void> run(std::shared_ptr<RecoveryResumeNotifier> self);
    state::ProviderContainer* c_;
    bool running_ = false;
    std::optional<async::Future<void>> current_;
};

// Kept alive once built; the pairing screen watches it, which starts it.
extern const state::NotifierProvider<RecoveryResumeNotifier> recoveryResumeProvider;

// ---- Rules of the banners and screens

enum class MlsDegradedAction { retry, repair };
std::set<MlsDegradedAction> mlsDegradedActions(ffi::MlsUnavailableKind kind);

// True when either is none, else when an owned Velmarin is this one
// (trimmed, lower-cased, one trailing "." removed on both sides).
bool mayOfferReset(const std::optional<std::string>& velmarin,
                   const std::optional<std::vector<std::string>>& owned);

}  // namespace velmarin::recovery
