/*
 * Turns conversation and device notices into an id, title, body and tap payload, and hands them to
 * the desktop notification service. The render functions work on their arguments alone; the class
 * adds the service, its state and the stream of taps. Showing and withdrawing first await one
 * shared initialization and do nothing if it failed. Service errors are logged by exception type
 * and swallowed, so a caller cannot tell from the future whether a notification appeared. Taps
 * travel the other way, from the service's callback into the `taps_` stream until dispose() closes
 * it.
 */
#include "app/push/local_notification_renderer.h"

#include <algorithm>

#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.notifications");

// Zero is treated like one, so a wake that brings no count still reads as one new message; 2 is
// the first value to use the counted text.
std::string countLine(int64_t count, const NotificationStrings& strings) {
    return count <= 1 ? strings.oneNewMessage : strings.newMessagesCount(count);
}

// Lines are joined without a trailing newline. With senders shown, two lines give "A: hi" and "B:
// ok" separated by a newline; no lines give an empty body.
std::string conversationBody(const ConversationNotification& n) {
    std::string body;
    for (std::size_t i = 0; i < n.lines.size(); ++i) {
        if (i > 0) body += '\n';
        if (n.showSenders) body += n.lines[i].senderName + ": ";
        body += n.lines[i].text;
    }
    return body;
}

}  // namespace

RenderedNotification renderConversationNotification(const ConversationNotification& n,
                                                    const NotificationPrefs& prefs,
                                                    const NotificationStrings& strings) {
    // The unread number can lag behind the lines at hand, so the larger wins: unread 0 with 2
    // lines counts as 2, unread 5 with 2 lines as 5.
    const int64_t count = std::max<int64_t>(n.unread, static_cast<int64_t>(n.lines.size()));
    RenderedNotification r;
    // Derived from the conversation id, so a later notification of that conversation has the same
    // id and cancel() can compute it again without any record of what was shown.
    r.id = conversationNotificationId(n.conversationId);
    r.payload = n.conversationId;
    // There is no default branch: a new preview level needs its own case, or title and body stay
    // empty.
    switch (prefs.preview) {
        case PreviewLevel::none:
            r.title = strings.appName;
            r.body = countLine(count, strings);
            break;
        case PreviewLevel::nameOnly:
            r.title = n.title;
            r.body = countLine(count, strings);
            break;
        case PreviewLevel::nameAndMessage:
            r.title = n.title;
            r.body = conversationBody(n);
            break;
    }
    return r;
}

// Sets the devices payload first and lets single kinds override it below, so a new kind without an
// override leads to the devices payload.
RenderedNotification renderDeviceNotice(const DeviceNotice& notice,
                                        const NotificationStrings& strings) {
    RenderedNotification r;
    // Made from kind and key, as in withdrawDeviceNotice(), so the id need not be stored;
    // shellAttention replaces it below.
    r.id = deviceNoticeNotificationId(notice.kind, notice.key());
    r.payload = std::string(NotificationPayloads::kDevices);
    switch (notice.kind) {
        case DeviceNoticeKind::deviceJoined:
            r.title = strings.deviceJoinedTitle;
            r.body = strings.deviceJoinedBody(notice.subject, notice.address);
            break;
        case DeviceNoticeKind::resetScheduled:
            r.title = strings.resetScheduledTitle;
            r.body = strings.resetScheduledBody(notice.address, strings.scheduledTime(notice.at));
            r.payload = std::string(NotificationPayloads::kConversations);
            break;
        case DeviceNoticeKind::joinRequested:
            // `state` is optional, and an empty optional equals no string, so a request without a
            // state falls through to the plain join text, as does an unknown state.
            if (notice.state == "agent_renewal") {
                r.title = strings.agentRenewalTitle(notice.subject);
                r.body = strings.agentRenewalBody;
            } else if (notice.state == "agent") {
                r.title = strings.agentJoinTitle;
                r.body = strings.agentJoinBody(notice.subject, notice.address);
            } else {
                r.title = strings.joinRequestedTitle;
                r.body = strings.joinRequestedBody(notice.subject, notice.address);
            }
            break;
        case DeviceNoticeKind::shellHostLinked:
            r.title = strings.machineLinkedTitle;
            r.body = strings.machineLinkedBody(notice.subject, notice.address);
            r.payload = std::string(NotificationPayloads::kShells);
            break;
        case DeviceNoticeKind::shellAttention:
            // Every attention notice of one host replaces the one before.
            r.id = deviceNoticeNotificationId(notice.kind, notice.subject);
            // A missing state reaches the title function as an empty string, so that function has
            // to accept one.
            r.title = strings.shellAttentionTitle(notice.subject, notice.state.value_or(""),
                                                  notice.profileLabel);
            r.body = strings.shellAttentionBody;
            r.payload = NotificationPayloads::shellsAttention(notice.subject, notice.profileLabel);
            break;
    }
    return r;
}

// A missing plugin is passed over silently, since a host need not implement this method; other
// failures leave a warning. The future completes normally in each of these cases.
async::Future<void> NativeNotificationBridge::removeDeliveredWithBody(std::string body) const {
    constexpr const char* method = "removeDeliveredWithBody";
    try {
        async::Future<channels::Value> call =
            channels_->invokeMethod(kChannel, method, channels::Value(std::move(body)));
        co_await call;
    } catch (const channels::MissingPluginException&) {
    } catch (...) {
        kLog.warning(std::string("native notification call ") + method + " failed (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

LocalNotificationRenderer::LocalNotificationRenderer(
    std::shared_ptr<platform::DesktopNotifications> service, NotificationStrings strings,
    NativeNotificationBridge bridge)
    : service_(std::move(service)), strings_(std::move(strings)), bridge_(bridge) {}

// The first call starts the work, and later or concurrent calls get the same future, so the
// service is initialized once. A failure is remembered too and not retried. As shared_from_this()
// is used, the renderer must be owned by a shared_ptr.
async::Future<void> LocalNotificationRenderer::initialize() {
    if (!initialized_) initialized_ = runInitialize(shared_from_this());
    return *initialized_;
}

// Static, with `self` as a parameter, so the coroutine frame keeps the renderer alive while it is
// suspended.
async::Future<void> LocalNotificationRenderer::runInitialize(
    std::shared_ptr<LocalNotificationRenderer> self) {
    // The renderer owns the service, which receives this handler; a strong pointer in it could
    // close a cycle and keep both alive.
    std::weak_ptr<LocalNotificationRenderer> weak = self;
    platform::DesktopNotifications::TapHandler onTap = [weak](std::optional<std::string> payload) {
        auto renderer = weak.lock();
        // Drops taps that carry nothing to open and taps that arrive after the renderer is gone or
        // disposed, as the stream is then closed.
        if (!renderer || !payload || payload->empty() || renderer->taps_.isClosed()) return;
        renderer->taps_.add(*payload);
    };
    try {
        async::Future<void> starting = self->service_->initialize(std::move(onTap));
        co_await starting;
        // Set only once the service has started. The other methods therefore read `availability_`
        // after awaiting initialize(), not before.
        self->availability_ = NotificationAvailability::available;
    } catch (...) {
        self->availability_ = NotificationAvailability::unavailable;
        kLog.warning("notification init unavailable (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

// Takes the rendered notification by value and moves its texts out. An error is logged by type and
// ends here, so show() and showDeviceNotice() complete normally.
async::Future<void> LocalNotificationRenderer::post(std::shared_ptr<LocalNotificationRenderer> self,
                                                    RenderedNotification r) {
    try {
        async::Future<void> shown =
            self->service_->show(r.id, std::move(r.title), std::move(r.body), std::move(r.payload));
        co_await shown;
    } catch (...) {
        kLog.warning("could not show notification (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

// The counterpart of post() for an id: a failed cancel is logged and not retried, and the
// notification may then stay on the desktop.
async::Future<void> LocalNotificationRenderer::withdraw(
    std::shared_ptr<LocalNotificationRenderer> self, int32_t id) {
    try {
        async::Future<void> cancelled = self->service_->cancel(id);
        co_await cancelled;
    } catch (...) {
        kLog.warning("could not cancel notification (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

// The unnamed bool has no effect in this renderer.
async::Future<void> LocalNotificationRenderer::show(ConversationNotification notification,
                                                    NotificationPrefs prefs, bool) {
    // Holds the renderer in the coroutine frame; members are read again after the suspension, when
    // the caller may have let go of it.
    auto self = shared_from_this();
    co_await initialize();
    if (availability_ != NotificationAvailability::available) co_return;
    // Checked after the wait for initialization, so the lock state is the one at drawing time. On
    // a locked screen nameAndMessage becomes nameOnly, which keeps the title but replaces the
    // message text by the count; the lower levels stay as they are. Without a `screenLocked_`
    // function the screen counts as unlocked. `prefs` is a copy, so the caller's preferences do
    // not change.
    if (prefs.hideOnLockScreen && prefs.preview == PreviewLevel::nameAndMessage && screenLocked_ &&
        screenLocked_())
        prefs.preview = PreviewLevel::nameOnly;
    async::Future<void> posting =
        post(self, renderConversationNotification(notification, prefs, strings_));
    co_await posting;
}

async::Future<void> LocalNotificationRenderer::showDeviceNotice(DeviceNotice notice,
                                                                NotificationPrefs prefs) {
    auto self = shared_from_this();
    // Tested before initialize(), so a notice that is switched off does not start the service.
    if (!prefs.enabled) co_return;
    co_await initialize();
    if (availability_ != NotificationAvailability::available) co_return;
    async::Future<void> posting = post(self, renderDeviceNotice(notice, strings_));
    co_await posting;
}

// Withdraws by the id that renderConversationNotification() computes. It waits for initialization
// like show(), so no cancel reaches a service that has not started.
async::Future<void> LocalNotificationRenderer::cancel(std::string conversationId) {
    auto self = shared_from_this();
    co_await initialize();
    if (availability_ != NotificationAvailability::available) co_return;
    co_await withdraw(self, conversationNotificationId(conversationId));
}

async::Future<void> LocalNotificationRenderer::withdrawDeviceNotice(DeviceNoticeKind kind,
                                                                    std::string key) {
    auto self = shared_from_this();
    co_await initialize();
    if (availability_ != NotificationAvailability::available) co_return;
    co_await withdraw(self, deviceNoticeNotificationId(kind, key));
}

async::Future<void> LocalNotificationRenderer::withdrawLegacyDeviceNotice(DeviceNoticeKind kind) {
    auto self = shared_from_this();
    co_await initialize();
    const auto legacy = legacyDeviceNoticeNotificationId(kind);
    // Not every kind need have a legacy id; without one there is nothing to withdraw.
    if (availability_ != NotificationAvailability::available || !legacy) co_return;
    co_await withdraw(self, *legacy);
}

// Draws no summary; the completed future lets callers await it like the other methods.
async::Future<void> LocalNotificationRenderer::showSummary(int64_t) {
    return async::Future<void>::ready();
}

async::Future<std::optional<std::string>> LocalNotificationRenderer::launchConversationId() {
    if (launchAsked_) return async::Future<std::optional<std::string>>::ready(std::nullopt);
    // Set before asking, so a second call gets nullopt even while the first is still waiting, and
    // one launch is not opened twice. A failed first attempt uses up the question as well.
    launchAsked_ = true;
    return askLaunch(shared_from_this());
}

// nullopt stands for an unavailable service, a failed query and a launch without a payload alike;
// the log tells the failures apart.
async::Future<std::optional<std::string>> LocalNotificationRenderer::askLaunch(
    std::shared_ptr<LocalNotificationRenderer> self) {
    co_await self->initialize();
    if (self->availability_ != NotificationAvailability::available) co_return std::nullopt;
    try {
        async::Future<std::optional<std::string>> details = self->service_->launchDetails();
        std::optional<std::string> payload = co_await details;
        co_return payload;
    } catch (...) {
        kLog.warning("launch details unavailable (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
        co_return std::nullopt;
    }
}

// May be called repeatedly, since a closed stream is not closed again. Notifications already on
// the desktop stay there, and taps on them are dropped by the check in the tap handler.
void LocalNotificationRenderer::dispose() {
    if (!taps_.isClosed()) taps_.close();
}

}  // namespace velmarin::push
