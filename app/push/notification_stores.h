// The notification preferences of a profile (account database) with the
// notifier every screen and service reads them from, and the per-conversation
// notification state (message database).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/account/account_repository.h"
#include "app/data/local/message_db.h"
#include "app/push/notification_models.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::push {

class NotificationPrefsStore {
public:
    virtual ~NotificationPrefsStore() = default;
    virtual async::Future<NotificationPrefs> load() = 0;
    // Writes enabled, hideOnLockScreen and the preview level.
    virtual async::Future<void> saveSettings(NotificationPrefs prefs) = 0;
    // None lifts the conversation's mute.
    virtual async::Future<void> setMute(std::string conversationId,
                                        std::optional<DateTime> until) = 0;
};

class AccountNotificationPrefsStore : public NotificationPrefsStore {
public:
    explicit AccountNotificationPrefsStore(std::shared_ptr<data::AccountRepository> repository)
        : repository_(std::move(repository)) {}
    // Mutes that cannot be read leave the settings row in force.
    async::Future<NotificationPrefs> load() override;
    async::Future<void> saveSettings(NotificationPrefs prefs) override;
    async::Future<void> setMute(std::string conversationId, std::optional<DateTime> until) override;

private:
    std::shared_ptr<data::AccountRepository> repository_;
};

class NotificationStateStore {
public:
    virtual ~NotificationStateStore() = default;
    virtual async::Future<std::optional<NotificationState>> load(std::string conversationId) = 0;
    // Every readable state, in the store's order.
    virtual async::Future<std::vector<NotificationState>> all() = 0;
    virtual async::Future<void> save(NotificationState state) = 0;
    virtual async::Future<void> remove(std::string conversationId) = 0;
};

// Every job of the conversation notifier reads all states; the lines of a
// row whose text has not changed are taken from the last read instead of
// being decoded again.
class MessageDbNotificationStateStore
    : public NotificationStateStore,
      public std::enable_shared_from_this<MessageDbNotificationStateStore> {
public:
    explicit MessageDbNotificationStateStore(std::shared_ptr<data::MessageDb> db)
        : db_(std::move(db)) {}
    async::Future<std::optional<NotificationState>> load(std::string conversationId) override;
    async::Future<std::vector<NotificationState>> all() override;
    async::Future<void> save(NotificationState state) override;
    async::Future<void> remove(std::string conversationId) override;

private:
    struct Decoded {
        std::string linesJson;
        std::vector<NotificationLine> lines;
    };
    NotificationState read(const data::ColumnMap& row);

    std::shared_ptr<data::MessageDb> db_;
    std::map<std::string, Decoded> decoded_;
};

// Holds the preferences: every change shows at once, is stored, and then
// every conversation notification is redrawn or withdrawn to match. A write
// that fails puts the value from before it back, unless a later change has
// been applied meanwhile.
class NotificationPrefsNotifier : public state::AsyncNotifier<NotificationPrefs>,
                                  public std::enable_shared_from_this<NotificationPrefsNotifier> {
public:
    using RefreshAll = std::function<async::Future<void>()>;

    NotificationPrefsNotifier(std::shared_ptr<NotificationPrefsStore> store, RefreshAll refreshAll,
                              std::shared_ptr<async::Clock> clock);

    // The stored preferences; the defaults when they cannot be read.
    async::Future<NotificationPrefs> build() override;
    // The value once loaded, with every change applied so far.
    async::Future<NotificationPrefs> current();

    async::Future<void> setEnabled(bool enabled);
    async::Future<void> setPreview(PreviewLevel preview);
    async::Future<void> setHideOnLockScreen(bool hide);
    // Without a duration the mute has no end.
    async::Future<void> mute(std::string conversationId, std::optional<async::Duration> duration);
    async::Future<void> liftMute(std::string conversationId);

private:
    static async::Future<NotificationPrefs> loadOrDefaults(
        std::shared_ptr<NotificationPrefsStore> store);
    async::Future<void> change(NotificationPrefs::Changes changes);
    async::Future<void> apply(NotificationPrefs before, NotificationPrefs next,
                              std::function<async::Future<void>()> write);

    std::shared_ptr<NotificationPrefsStore> store_;
    RefreshAll refreshAll_;
    std::shared_ptr<async::Clock> clock_;
    async::Future<NotificationPrefs> loaded_;
    uint64_t applied_ = 0;
};

}  // namespace velmarin::push
