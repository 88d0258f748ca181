// Taps on notifications and opened pushes: routed once the app is Ready;
// the last tap before that waits. The first Ready also runs the
// notification start-up.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/router/router.h"
#include "toolkit/state/providers.h"

namespace velmarin::routing {

class NotificationTapRouter : public std::enable_shared_from_this<NotificationTapRouter> {
public:
    struct Callbacks {
        async::Stream<std::string> taps;
        std::function<async::Future<std::optional<std::string>>()> launchConversationId;
        std::function<bool()> isReady;
        std::function<async::Future<bool>(std::string conversationId)> conversationExists;
        std::function<void(std::string conversationId)> openConversation;
        std::function<void()> openList;
        std::function<void()> openDevices;
        std::function<void()> openShells;
        std::function<void(std::string host, std::optional<std::string> profile)>
            openShellsAttention;
        std::function<async::Future<void>()> onStart;
    };

    explicit NotificationTapRouter(Callbacks callbacks) : cb_(std::move(callbacks)) {}

    void start();
    async::Future<void> phaseBecameReady();
    async::Future<void> dispose();

    const std::optional<std::string>& pendingPayload() const { return pending_; }
    bool started() const { return started_; }

private:
    void onTap(const std::string& payload);
    static async::Future<void> route(std::shared_ptr<NotificationTapRouter> self,
                                     std::string payload);
    static async::Future<void> becameReady(std::shared_ptr<NotificationTapRouter> self);
    void routePlace(const std::string& payload);

    Callbacks cb_;
    async::Subscription tapSubscription_;
    bool subscribed_ = false;
    std::optional<std::string> pending_;
    bool started_ = false;
};

// Whether a tapped conversation can be opened: it belongs to another
// profile and the switch to that profile succeeded, or the message database
// holds it, or a notification state is stored for it. The loaded
// conversation list comes second once it exists.
extern const state::Provider<std::function<async::Future<bool>(std::string)>>
    conversationExistsProvider;

// Wires the renderer's taps and opened pushes to the router for as long as
// the entry of `ref` lives.
void attachNotifications(state::Ref ref, std::shared_ptr<router::Router> router);

}  // namespace velmarin::routing
