// The one place that talks to the desktop's notifications: draws
// conversation notifications and device notices, withdraws them by id,
// keeps the badge count and turns taps into a stream of payloads. It never
// fails towards its callers; the service's failures are logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/desktop_notifications.h"
#include "app/push/notification_models.h"
#include "app/push/notification_strings.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/channels.h"

namespace velmarin::push {

enum class NotificationAvailability { notInitialized, available, unavailable };

// What is posted.
struct RenderedNotification {
    int32_t id = 0;
    std::string title;
    std::string body;
    std::string payload;
    friend bool operator==(const RenderedNotification&, const RenderedNotification&) = default;
};

RenderedNotification renderConversationNotification(const ConversationNotification& notification,
                                                    const NotificationPrefs& prefs,
                                                    const NotificationStrings& strings);
RenderedNotification renderDeviceNotice(const DeviceNotice& notice,
                                        const NotificationStrings& strings);

class NotificationRenderer {
public:
    virtual ~NotificationRenderer() = default;

    virtual async::Future<void> initialize() = 0;
    // Draws under `prefs` whatever `prefs.enabled` says; callers decide that.
    virtual async::Future<void> show(ConversationNotification notification, NotificationPrefs prefs,
                                     bool alert) = 0;
    // Nothing while notifications are disabled.
    virtual async::Future<void> showDeviceNotice(DeviceNotice notice, NotificationPrefs prefs) = 0;
    virtual async::Future<void> cancel(std::string conversationId) = 0;
    virtual async::Future<void> withdrawDeviceNotice(DeviceNoticeKind kind, std::string key) = 0;
    virtual async::Future<void> withdrawLegacyDeviceNotice(DeviceNoticeKind kind) = 0;
    // This desktop draws no badge and no summary.
    virtual void setBadge(int64_t count) = 0;
    virtual async::Future<void> showSummary(int64_t activeCount) = 0;
    // Payloads of tapped notifications (broadcast).
    virtual async::Stream<std::string> taps() = 0;
    virtual async::Future<std::optional<std::string>> launchConversationId() = 0;
    virtual void dispose() = 0;
};

// Asks the native side, over "co.velmarin.chat/notifications", to remove
// delivered notifications that show a body. A missing handler is ignored.
class NativeNotificationBridge {
public:
    static constexpr const char* kChannel = "co.velmarin.chat/notifications";

    explicit NativeNotificationBridge(channels::Channels& channels) : channels_(&channels) {}
    async::Future<void> removeDeliveredWithBody(std::string body) const;

private:
    channels::Channels* channels_;
};

class LocalNotificationRenderer : public NotificationRenderer,
                                  public std::enable_shared_from_this<LocalNotificationRenderer> {
public:
    LocalNotificationRenderer(std::shared_ptr<platform::DesktopNotifications> service,
                              NotificationStrings strings, NativeNotificationBridge bridge);

    async::Future<void> initialize() override;
    async::Future<void> show(ConversationNotification notification, NotificationPrefs prefs,
                             bool alert) override;
    async::Future<void> showDeviceNotice(DeviceNotice notice, NotificationPrefs prefs) override;
    async::Future<void> cancel(std::string conversationId) override;
    async::Future<void> withdrawDeviceNotice(DeviceNoticeKind kind, std::string key) override;
    async::Future<void> withdrawLegacyDeviceNotice(DeviceNoticeKind kind) override;
    void setBadge(int64_t count) override { badge_ = count; }
    async::Future<void> showSummary(int64_t activeCount) override;
    async::Stream<std::string> taps() override { return taps_.stream(); }
    async::Future<std::optional<std::string>> launchConversationId() override;
    void dispose() override;

    // While it answers true and the preferences hide text on the lock
    // screen, a conversation shows its name and count, not its text.
    void setScreenLocked(std::function<bool()> locked) { screenLocked_ = std::move(locked); }

    int64_t badge() const { return badge_; }
    NotificationAvailability availability() const { return availability_; }
    const NotificationStrings& strings() const { return strings_; }
    const NativeNotificationBridge& bridge() const { return bridge_; }

private:
    static async::Future<void> runInitialize(std::shared_ptr<LocalNotificationRenderer> self);
    static async::Future<void> post(std::shared_ptr<LocalNotificationRenderer> self,
                                    RenderedNotification rendered);
    static async::Future<void> withdraw(std::shared_ptr<LocalNotificationRenderer> self,
                                        int32_t id);
    static async::Future<std::optional<std::string>> askLaunch(
        std::shared_ptr<LocalNotificationRenderer> self);

    std::shared_ptr<platform::DesktopNotifications> service_;
    NotificationStrings strings_;
    NativeNotificationBridge bridge_;
    async::StreamController<std::string> taps_ = async::StreamController<std::string>::broadcast();
    std::optional<async::Future<void>> initialized_;
    int64_t badge_ = 0;
    bool launchAsked_ = false;
    NotificationAvailability availability_ = NotificationAvailability::notInitialized;
    std::function<bool()> screenLocked_;
};

}  // namespace velmarin::push
