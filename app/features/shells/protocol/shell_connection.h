// Keeps one shell session alive for the session screen: opens or attaches it
// through the REST API, runs each leg, feeds records to the ShellSession,
// unlocks each new channel with the presence key, sends acknowledgements and
// rekeys on a 200 ms tick, and resumes or re-attaches with backoff after a
// loss until it is live again, the server refuses for good, or 900 s pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/shells/data/shells_api.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/features/shells/protocol/observable.h"
#include "app/features/shells/protocol/shell_event.h"
#include "app/features/shells/protocol/shell_session.h"
#include "app/features/shells/protocol/websocket_leg.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::shells {

enum class ShellLinkState { connecting, unlocking, live, reconnecting, detached, ended };
enum class ShellEndReason {
    deviceRevoked,
    hostStopped,
    hostRevoked,
    hostDisabled,
    exited,
    sessionEnded,
    unlockDeclined,
    refused,
    unreachable,
};
std::string_view nameOf(ShellLinkState state);
std::string_view nameOf(ShellEndReason reason);
// The end reason a refusal code or close reason means, or none.
std::optional<ShellEndReason> finalReasonOf(std::string_view code);

// A new session id for an open: a random UUID version 4.
std::string newShellSessionId();

inline constexpr auto kShellTick = std::chrono::milliseconds(200);
inline constexpr auto kKnownBackoffStart = std::chrono::milliseconds(100);
inline constexpr auto kKnownBackoffCap = std::chrono::milliseconds(5000);
inline constexpr auto kUnknownBackoffStart = std::chrono::milliseconds(1000);
inline constexpr auto kUnknownBackoffCap = std::chrono::milliseconds(60000);
inline constexpr auto kThrottledWait = std::chrono::seconds(30);
inline constexpr auto kGiveUpAfter = std::chrono::seconds(900);

class ShellConnection : public std::enable_shared_from_this<ShellConnection> {
public:
    // True, false or not known (a failing probe counts as not known).
    using HostEnabledProbe = std::function<async::Future<std::optional<bool>>()>;
    using PromptBuilder = std::function<PresencePrompt(const std::string& action)>;

    struct Options {
        std::shared_ptr<ShellsApi> api;
        LegFactory legs;
        std::string hostName;  // the shell host's name in REST paths
        HostEnabledProbe hostEnabled;
        std::shared_ptr<PresenceSigner> signer;
        std::string presenceScope;
        PromptBuilder prompt;
        std::unique_ptr<ShellSession> session;
        std::shared_ptr<async::Clock> clock;  // none: the system clock
    };
    static std::shared_ptr<ShellConnection> create(Options options);
    ~ShellConnection();

    // Message 1 errors propagate; refusals end or retry the link.
    async::Future<void> open(int cols, int rows);
    async::Future<void> attach(int cols, int rows);
    void detach();
    // Only from detached: attach again with the remembered size.
    async::Future<void> reattach();
    async::Future<void> closeSession();
    void networkChanged();

    // Sent only while live, with a leg, as the typist.
    bool input(const Bytes& bytes);
    bool signal();
    bool structured(const jsonkit::Value& body);
    void resize(int cols, int rows);
    async::Future<void> takeInput();
    void dispose();

    Observable<ShellLinkState>& state() { return state_; }
    Observable<std::optional<ShellRoles>>& roles() { return roles_; }
    Observable<bool>& hostOffline() { return hostOffline_; }
    std::optional<ShellEndReason> endReason() const { return endReason_; }
    const std::optional<std::string>& endDetail() const { return endDetail_; }
    async::Stream<ShellEvent> events() const { return events_.stream(); }
    bool isTypist() const;
    // A retry waits on its timer.
    bool retryScheduled() const { return retry_.isActive(); }
    ShellSession& session() { return *session_; }
    // The connection's millisecond clock (monotonic, from its creation).
    uint64_t nowMs();

    struct Private {};
    ShellConnection(Private, Options options);

private:
    enum class Mode { open, reattach, resume, fallback };

    async::Future<void> start(std::string action, int cols, int rows);
    void attachLeg(const std::string& legId);
    void closeLeg();
    void onLegEvent(const LegEvent& event);
    void onRecord(const Bytes& record);
    async::Future<void> unlock(uint64_t generation);
    void becomeLive();
    void tick();
    void loss(const std::string& reason, bool saidDisabled, bool unknown);
    void markLost();
    void scheduleRetry(Mode mode, std::optional<async::Duration> delay, bool atOnce, bool unknown);
    async::Future<void> reestablish(Mode mode);
    void refusal(const ShellsApiException& e, Mode mode, bool atRoute);
    async::Future<void> disabledCheck(Mode mode, std::string detail);
    void end(ShellEndReason reason, std::optional<std::string> detail = std::nullopt);
    bool stopped() const;
    bool sendMessages(const std::vector<jsonkit::Value>& messages);

    std::shared_ptr<ShellsApi> api_;
    LegFactory legs_;
    std::string hostName_;
    HostEnabledProbe hostEnabled_;
    std::shared_ptr<PresenceSigner> signer_;
    std::string presenceScope_;
    PromptBuilder prompt_;
    std::unique_ptr<ShellSession> session_;
    std::shared_ptr<async::Clock> clock_;

    Observable<ShellLinkState> state_{ShellLinkState::connecting};
    Observable<std::optional<ShellRoles>> roles_{std::nullopt};
    Observable<bool> hostOffline_{false};
    std::optional<ShellEndReason> endReason_;
    std::optional<std::string> endDetail_;
    async::StreamController<ShellEvent> events_{true};

    std::shared_ptr<WebSocketLeg> leg_;
    std::optional<std::string> legId_;
    async::Subscription legEvents_;
    async::Timer tick_;
    async::Timer retry_;
    std::optional<uint64_t> lostSince_;
    async::Duration knownBackoff_ = kKnownBackoffStart;
    async::Duration unknownBackoff_ = kUnknownBackoffStart;
    bool hostStopping_ = false;
    int cols_ = 80;
    int rows_ = 24;
    async::WallTime started_;
    uint64_t lastMs_ = 0;
    uint64_t unlockGeneration_ = 0;
    bool disposed_ = false;
};

}  // namespace velmarin::shells
