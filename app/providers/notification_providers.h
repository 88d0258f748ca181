// The state entries of message delivery and desktop notifications.
#pragma once

#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/platform/desktop_notifications.h"
#include "app/platform/screen_lock.h"
#include "app/push/conversation_notifier.h"
#include "app/push/device_notice_notifier.h"
#include "app/push/local_notification_renderer.h"
#include "app/push/notification_stores.h"
#include "app/push/notification_strings.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The desktop's notifications service: GNotification on the runner's
// application (start-up overrides it with the record's), none without one.
extern const state::Provider<std::shared_ptr<platform::DesktopNotifications>>
    desktopNotificationsProvider;
// The catalogue of the desktop's language, read once.
extern const state::Provider<l10n::AppLocalizations> notificationLocalizationsProvider;
extern const state::Provider<push::NotificationStrings> notificationStringsProvider;
// Whether this login session is locked (logind); tests override it.
extern const state::Provider<std::shared_ptr<platform::ScreenLock>> screenLockProvider;
// One renderer for the application; its taps stream closes with the entry.
extern const state::Provider<std::shared_ptr<push::NotificationRenderer>>
    notificationRendererProvider;

extern const state::Provider<std::shared_ptr<push::NotificationStateStore>>
    notificationStateStoreProvider;
extern const state::Provider<std::shared_ptr<push::NotificationPrefsStore>>
    notificationPrefsStoreProvider;
// Rebuilt (and reloaded) with the active profile's account database.
extern const state::AsyncNotifierProvider<push::NotificationPrefsNotifier>
    notificationPrefsProvider;

// The conversation on screen; a profile switch replaces the holder.
extern const state::Provider<std::shared_ptr<push::ActiveConversation>> activeConversationProvider;
extern const state::Provider<std::shared_ptr<push::ConversationNotifier>>
    conversationNotifierProvider;
extern const state::Provider<std::shared_ptr<push::MessageDelivery>> messageDeliveryProvider;
// One for the application: it outlives the deliveries of each profile.
extern const state::Provider<std::shared_ptr<push::DeliveryNews>> deliveryNewsProvider;
// One for the application, shared by every profile.
extern const state::Provider<std::shared_ptr<push::DeviceNoticeNotifier>>
    deviceNoticeNotifierProvider;

// The preferences once loaded, with every change applied so far.
async::Future<push::NotificationPrefs> currentNotificationPrefs(state::Ref ref);

}  // namespace velmarin::providers
