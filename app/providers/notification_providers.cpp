/*
 * Wires desktop notifications to message delivery as a chain of entries. The desktop service, the
 * texts and the screen lock go into one renderer; the renderer, the state store and the
 * preferences go into the conversation notifier, which message delivery receives together with the
 * database and the owner. What an entry watches is a dependency it is rebuilt with, while
 * callbacks that run later read through a copied Ref at the moment of the call. This late reading
 * lets the preferences and the conversation notifier reach each other without a dependency cycle.
 */
#include "app/providers/notification_providers.h"

#include "app/platform/app_channels.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"

namespace velmarin::providers {

const state::Provider<std::shared_ptr<platform::DesktopNotifications>> desktopNotificationsProvider(
    [](state::Ref&) -> std::shared_ptr<platform::DesktopNotifications> {
        return std::make_shared<platform::GioDesktopNotifications>(nullptr);
    },
    {"desktopNotifications"});

const state::Provider<l10n::AppLocalizations> notificationLocalizationsProvider(
    [](state::Ref&) { return push::platformLocalizations(); }, {"notificationLocalizations"});

// Derived from the catalogue entry, so overriding the catalogue alone changes both these strings
// and the titles given to the conversation notifier.
const state::Provider<push::NotificationStrings> notificationStringsProvider(
    [](state::Ref& ref) {
        return push::notificationStringsFrom(ref.watch(notificationLocalizationsProvider));
    },
    {"notificationStrings"});

const state::Provider<std::shared_ptr<platform::ScreenLock>> screenLockProvider(
    [](state::Ref&) { return platform::logindScreenLock(); }, {"screenLock"});

const state::Provider<std::shared_ptr<push::NotificationRenderer>> notificationRendererProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::NotificationRenderer> {
        auto renderer = std::make_shared<push::LocalNotificationRenderer>(
            ref.watch(desktopNotificationsProvider), ref.watch(notificationStringsProvider),
            push::NativeNotificationBridge(platform::appChannels()));
        // Held weakly so that the renderer does not keep the lock object alive. Once that object
        // is gone, the callback answers false, the same as for an unlocked session.
        std::weak_ptr<platform::ScreenLock> lock = ref.watch(screenLockProvider);
        renderer->setScreenLocked([lock] {
            auto l = lock.lock();
            return l && l->locked();
        });
        // The callback owns a reference, so the renderer still exists when the entry is disposed,
        // and dispose() runs then even if other holders keep the object.
        ref.onDispose([renderer] { renderer->dispose(); });
        return renderer;
    },
    {"notificationRenderer"});

const state::Provider<std::shared_ptr<push::NotificationStateStore>> notificationStateStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::NotificationStateStore> {
        return std::make_shared<push::MessageDbNotificationStateStore>(
            ref.watch(messageDbProvider));
    },
    {"notificationStateStore"});

const state::Provider<std::shared_ptr<push::NotificationPrefsStore>> notificationPrefsStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::NotificationPrefsStore> {
        return std::make_shared<push::AccountNotificationPrefsStore>(
            ref.watch(accountRepositoryProvider));
    },
    {"notificationPrefsStore"});

const state::AsyncNotifierProvider<push::NotificationPrefsNotifier> notificationPrefsProvider(
    [](state::Ref& ref) {
        // The callback outlives this build, whose `ref` is only a reference parameter, so it
        // captures a copy.
        state::Ref reader = ref;
        auto refreshAll = [reader]() mutable -> async::Future<void> {
            if (!reader.mounted()) return async::Future<void>::ready();
            // Read at call time and not watched: the conversation notifier asks for these
            // preferences itself through currentNotificationPrefs, and watching here would close a
            // cycle. After the entry is disposed, the check above makes a refresh a completed
            // no-op.
            return reader.read(conversationNotifierProvider)->refreshAll();
        };
        return std::make_shared<push::NotificationPrefsNotifier>(
            ref.watch(notificationPrefsStoreProvider), refreshAll,
            ref.watch(startup::appClockProvider));
    },
    {"notificationPrefs"});

// Goes through the notifier and not the entry's value, so callers await current(). A Ref whose
// entry is already disposed gets default-constructed preferences at once, because reading through
// it is no longer possible.
async::Future<push::NotificationPrefs> currentNotificationPrefs(state::Ref ref) {
    if (!ref.mounted()) return async::Future<push::NotificationPrefs>::ready({});
    return ref.read(notificationPrefsProvider.notifier())->current();
}

const state::Provider<std::shared_ptr<push::ActiveConversation>> activeConversationProvider(
    [](state::Ref& ref) {
        // The value is dropped on purpose; the watch alone ties the holder to the profile id, so a
        // switch starts with a fresh ActiveConversation.
        ref.watch(activeProfileIdProvider);
        return std::make_shared<push::ActiveConversation>();
    },
    {"activeConversation"});

const state::Provider<std::shared_ptr<push::ConversationNotifier>> conversationNotifierProvider(
    [](state::Ref& ref) {
        const l10n::AppLocalizations texts = ref.watch(notificationLocalizationsProvider);
        auto db = ref.watch(messageDbProvider);
        // Until the conversation list exists, the stored conversation alone.
        push::ConversationNotifier::Lookup lookup = [db](std::string id) {
            // The look-up keeps its own copy of the database handle from this build; another
            // database means a rebuilt notifier with a new look-up.
            return db->loadConversation(std::move(id));
        };
        state::Ref reader = ref;
        auto notifier = std::make_shared<push::ConversationNotifier>(
            ref.watch(notificationRendererProvider), ref.watch(notificationStateStoreProvider),
            lookup, [reader] { return currentNotificationPrefs(reader); },
            texts.notificationNewMessageTitle(), texts.messageRequestNotification(),
            ref.watch(startup::appClockProvider));
        // A lock or unlock redraws what is shown, without an alert.
        std::weak_ptr<push::ConversationNotifier> weak = notifier;
        // The lock entry has its own lifetime, so the listener holds the notifier weakly and does
        // nothing once it is gone. The bool is ignored because the renderer asks the lock itself.
        // The lock is dereferenced here without a check, so an override of screenLockProvider must
        // supply an object.
        ref.watch(screenLockProvider)->setListener([weak](bool) {
            if (auto n = weak.lock()) async::detach(n->refreshAll(), "lock change redraw");
        });
        return notifier;
    },
    {"conversationNotifier"});

const state::Provider<std::shared_ptr<push::DeliveryNews>> deliveryNewsProvider(
    [](state::Ref&) { return std::make_shared<push::DeliveryNews>(); }, {"deliveryNews"});

const state::Provider<std::shared_ptr<push::MessageDelivery>> messageDeliveryProvider(
    [](state::Ref& ref) {
        state::Ref reader = ref;
        // Asked at each call, so a holder replaced by a profile switch is found without rebuilding
        // the delivery. A disposed entry answers that no conversation is active.
        push::MessageDelivery::ActiveReader active =
            [reader]() mutable -> std::optional<std::string> {
            if (!reader.mounted()) return std::nullopt;
            return reader.read(activeConversationProvider)->conversationId();
        };
        // The news entry is read, not watched: it is no reason to rebuild the delivery, and each
        // rebuilt delivery gets the same object from it.
        return std::make_shared<push::MessageDelivery>(
            ref.watch(messageDbProvider), ref.watch(conversationNotifierProvider),
            ref.watch(ownerVelmarinProvider), active, ref.read(deliveryNewsProvider));
    },
    {"messageDelivery"});

const state::Provider<std::shared_ptr<push::DeviceNoticeNotifier>> deviceNoticeNotifierProvider(
    [](state::Ref& ref) {
        state::Ref reader = ref;
        // Neither the renderer nor the keyring store depends on the profile, so a switch leaves
        // this object in place. The preferences do depend on it and are therefore fetched through
        // the callback when needed.
        return std::make_shared<push::DeviceNoticeNotifier>(
            ref.watch(notificationRendererProvider),
            [reader] { return currentNotificationPrefs(reader); },
            ref.watch(secureStorageProvider));
    },
    {"deviceNoticeNotifier"});

}  // namespace velmarin::providers
