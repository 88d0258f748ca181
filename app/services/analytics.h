#pragma once

#include <memory>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::services {

// Build switch: product analytics are off in this program.
inline constexpr bool kAnalyticsEnabled = false;

enum class CounterpartyKind { self, principal, agent, velmarin };

class AnalyticsEvent {
public:
    virtual ~AnalyticsEvent() = default;
    virtual std::string name() const = 0;
};

struct MessageSent final : AnalyticsEvent {
    MessageSent(CounterpartyKind k, int blocks) : kind(k), blockCount(blocks) {}
    CounterpartyKind kind;
    int blockCount;
    std::string name() const override { return "message_sent"; }
};

struct ThreadCreated final : AnalyticsEvent {
    explicit ThreadCreated(CounterpartyKind k) : kind(k) {}
    CounterpartyKind kind;
    std::string name() const override { return "thread_created"; }
};

struct PairingCompleted final : AnalyticsEvent {
    explicit PairingCompleted(bool deepLink) : fromDeepLink(deepLink) {}
    bool fromDeepLink;
    std::string name() const override { return "pairing_completed"; }
};

struct ListViewChanged final : AnalyticsEvent {
    explicit ListViewChanged(bool chats) : chatsView(chats) {}
    bool chatsView;
    std::string name() const override { return "list_view_changed"; }
};

// The analytics facade; with the switch off every event is dropped.
class Analytics {
public:
    explicit Analytics(state::Ref ref) : ref_(std::move(ref)) {}
    async::Future<void> track(const AnalyticsEvent& event);

private:
    state::Ref ref_;
};

extern const state::Provider<std::shared_ptr<Analytics>> analyticsProvider;

// Configures the outside analytics client; with the switch off, nothing.
async::Future<void> setupAnalytics();

}  // namespace velmarin::services
