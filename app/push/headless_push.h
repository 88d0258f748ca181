#pragma once

// The two headless push engines: the push background engine, which takes
// encrypted bodies on "co.velmarin.chat/push_background", and the headless
// UnifiedPush engine ("--unifiedpush-bg"). Both only draw generic alerts:
// they open no conversation and fetch nothing.

#include <gio/gio.h>

#include <memory>
#include <vector>

#include "app/push/background_push.h"
#include "app/push/local_notification_renderer.h"
#include "app/push/notification_models.h"
#include "app/push/notification_strings.h"
#include "app/push/push_content.h"
#include "app/push/unified_push_connector.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::push {

inline constexpr const char* kPushBackgroundChannel = "co.velmarin.chat/push_background";

// Preview none, hidden on the lock screen, enabled, no mutes.
NotificationPrefs headlessPrefs();

enum class HeadlessWakeStatus { floorOnly };
const char* nameOf(HeadlessWakeStatus status);

// Envelope wakes of the headless engine, one at a time in arrival order.
// The decrypting path is off, so every wake ends in the floor alert.
class HeadlessEnvelopeEnricher {
public:
    using Floor = std::function<async::Future<void>(EnvelopeWake)>;
    static constexpr async::Duration kBudget = std::chrono::seconds(20);

    explicit HeadlessEnvelopeEnricher(Floor floor, std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<HeadlessWakeStatus> handle(EnvelopeWake wake);

private:
    struct State {
        Floor floor;
        bool decrypt = false;
        async::Duration budget = kBudget;
        std::shared_ptr<async::Clock> clock;
        async::Future<void> tail = async::Future<void>::ready();
    };
    std::shared_ptr<State> state_;
};

struct HeadlessOptions {
    // Empty members take the real ones: the Secret Service, GNotification on
    // `application`, the desktop's language, the session bus, app channels.
    std::shared_ptr<keyring::KeyValueStore> keyring;
    std::shared_ptr<NotificationRenderer> renderer;
    std::shared_ptr<platform::UnifiedPushConnector> connector;
    std::shared_ptr<async::Clock> clock;
    channels::Channels* channels = nullptr;
    GApplication* application = nullptr;
};

// Sets the handler of "push" and sends "ready" to the native side.
async::Future<void> pushBackgroundMain(HeadlessOptions options = {});

// Keeps a UnifiedPush distributor alive and draws what reaches it; completes
// once set up. The engine does not register.
async::Future<void> unifiedPushBackgroundMain(HeadlessOptions options = {});

}  // namespace velmarin::push
