// The desktop's notifications service: posts and withdraws notifications by
// id and reports taps with the payload they were posted with. The desktop
// form goes through GNotification on the runner's GApplication.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/future.h"

namespace velmarin::platform {

// Notifications cannot be posted on this desktop.
class NotificationsUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DesktopNotifications {
public:
    // Receives the payload of a tapped notification (none when it had none).
    using TapHandler = std::function<void(std::optional<std::string> payload)>;

    virtual ~DesktopNotifications() = default;
    // Fails with NotificationsUnavailable when nothing can be posted.
    virtual async::Future<void> initialize(TapHandler onTap) = 0;
    // Posts, or replaces the notification already posted under `id`.
    virtual async::Future<void> show(int32_t id, std::string title, std::string body,
                                     std::string payload) = 0;
    virtual async::Future<void> cancel(int32_t id) = 0;
    // The payload of the notification that launched the application.
    virtual async::Future<std::optional<std::string>> launchDetails() = 0;
};

// Over GNotification: the action "app.notification-tap" (a string
// parameter) carries the payload; a tap also presents the window.
class GioDesktopNotifications : public DesktopNotifications {
public:
    static constexpr const char* kTapAction = "notification-tap";

    // `application` may be null: then initialization fails.
    explicit GioDesktopNotifications(GApplication* application);
    ~GioDesktopNotifications() override;
    GioDesktopNotifications(const GioDesktopNotifications&) = delete;
    GioDesktopNotifications& operator=(const GioDesktopNotifications&) = delete;

    async::Future<void> initialize(TapHandler onTap) override;
    async::Future<void> show(int32_t id, std::string title, std::string body,
                             std::string payload) override;
    async::Future<void> cancel(int32_t id) override;
    async::Future<std::optional<std::string>> launchDetails() override;

    // Whether bodies are escaped: GLib hands them to a
    // org.freedesktop.Notifications server that reads markup.
    bool escapesBodies() const { return escapeBodies_; }

private:
    struct Tap;
    static async::Future<void> prepare(GioDesktopNotifications* self, std::shared_ptr<bool> alive);

    GApplication* application_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    GSimpleAction* action_ = nullptr;
    bool escapeBodies_ = false;
};

// Whether GLib posts through org.freedesktop.Notifications for `connection`:
// GNOTIFICATION_BACKEND decides when set, else nobody owning
// org.gtk.Notifications (the GNOME Shell interface) does.
async::Future<bool> usesFreedesktopNotifications(GDBusConnection* connection);

}  // namespace velmarin::platform
