/*
 * Keeps notification preferences and per-conversation notification state in step with two
 * databases. A preference change takes one path: wait for the stored value, copy it with the
 * change, publish the copy, write it through the store, then run the refresh function. That wait
 * is on the future that build() sets, so build() has to run before current() or a change. The
 * message database side keeps a cache of decoded lines, shared by its reads, saves and removals
 * and checked against the stored text on every read.
 */
#include "app/push/notification_stores.h"

#include "app/push/notification_records.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.notifications");

}  // namespace

// The settings row is read first, then the mutes. Coroutine steps after a wait use the local copy
// of the repository pointer, not the member.
async::Future<NotificationPrefs> AccountNotificationPrefsStore::load() {
    auto repository = repository_;
    async::Future<std::optional<data::ColumnMap>> reading = repository->notificationPrefsRow();
    const std::optional<data::ColumnMap> row = co_await reading;
    std::map<std::string, DateTime> mutes;
    // Only the mutes are guarded. A failed read of the settings row goes to the caller as an
    // exception, while a failed read of the mutes counts as no mutes.
    try {
        async::Future<std::map<std::string, DateTime>> muting = repository->conversationMutes();
        mutes = co_await muting;
    } catch (const std::exception&) {
        mutes.clear();
    }
    co_return notificationPrefsFromRow(row, std::move(mutes));
}

// The mutes inside `prefs` are not written here; they reach the database one conversation at a
// time through setMute(). The preview level is stored by its name.
async::Future<void> AccountNotificationPrefsStore::saveSettings(NotificationPrefs prefs) {
    return repository_->saveNotificationPrefsRow(prefs.enabled, prefs.hideOnLockScreen,
                                                 std::string(nameOf(prefs.preview)));
}

async::Future<void> AccountNotificationPrefsStore::setMute(std::string conversationId,
                                                           std::optional<DateTime> until) {
    return repository_->setConversationMute(std::move(conversationId), until);
}

// The cached lines are used only when the conversation is known and its stored text equals the
// cached text exactly. If the cache holds text A for a conversation and the row now carries text
// B, the row is decoded and B replaces A. So a stale entry costs one decode and never yields old
// lines.
NotificationState MessageDbNotificationStateStore::read(const data::ColumnMap& row) {
    auto text = row.find("lines_json");
    const bool isText = text != row.end() && text->second.is_string();
    auto id = row.find("conversation_id");
    if (isText && id != row.end() && id->second.is_string()) {
        auto known = decoded_.find(id->second.get_ref<const std::string&>());
        if (known != decoded_.end() &&
            known->second.linesJson == text->second.get_ref<const std::string&>()) {
            return notificationStateFromRow(row, &known->second.lines);
        }
    }
    NotificationState state = notificationStateFromRow(row);
    // Reached only after a successful decode, so a row that throws leaves the cache as it was. A
    // row without text is not cached, since there would be nothing to compare the next time.
    if (isText) decoded_[state.conversationId] = {text->second.get<std::string>(), state.lines};
    return state;
}

async::Future<std::optional<NotificationState>> MessageDbNotificationStateStore::load(
    std::string conversationId) {
    // Keeps the store alive over the wait, because read() uses the cache afterwards.
    auto self = shared_from_this();
    async::Future<std::optional<data::ColumnMap>> reading =
        db_->notificationStateRow(std::move(conversationId));
    const std::optional<data::ColumnMap> row = co_await reading;
    if (!row) co_return std::nullopt;
    // Unlike all(), this lets the exception for an unreadable row reach the caller.
    co_return read(*row);
}

async::Future<std::vector<NotificationState>> MessageDbNotificationStateStore::all() {
    auto self = shared_from_this();
    async::Future<std::vector<data::ColumnMap>> reading = db_->notificationStateRows();
    const std::vector<data::ColumnMap> rows = co_await reading;
    std::vector<NotificationState> states;
    states.reserve(rows.size());
    for (const auto& row : rows) {
        try {
            states.push_back(read(row));
        } catch (const UnreadableStateRow&) {
            // That row alone is lost to the notifications.
        }
    }
    co_return states;
}

async::Future<void> MessageDbNotificationStateStore::save(NotificationState state) {
    std::string json = linesToJson(state.lines);
    // What a later read of this text gives.
    const Value text(json);
    // The text is copied here because the next statement moves it away. The entry is set before
    // the write is known to succeed; if the write fails, the row keeps its old text, the
    // comparison in read() fails and the row is decoded again.
    decoded_[state.conversationId] = {json, linesFromJson(&text)};
    return db_->putNotificationState(state.conversationId, std::move(json), state.unread);
}

async::Future<void> MessageDbNotificationStateStore::remove(std::string conversationId) {
    // Has to come before the delete call, which moves the id away.
    decoded_.erase(conversationId);
    return db_->deleteNotificationState(std::move(conversationId));
}

NotificationPrefsNotifier::NotificationPrefsNotifier(std::shared_ptr<NotificationPrefsStore> store,
                                                     RefreshAll refreshAll,
                                                     std::shared_ptr<async::Clock> clock)
    : store_(std::move(store)), refreshAll_(std::move(refreshAll)), clock_(std::move(clock)) {}

// Catches everything, so a store that cannot be read still gives a value, and the changes that
// wait on this future can go on.
async::Future<NotificationPrefs> NotificationPrefsNotifier::loadOrDefaults(
    std::shared_ptr<NotificationPrefsStore> store) {
    try {
        async::Future<NotificationPrefs> loading = store->load();
        NotificationPrefs prefs = co_await loading;
        co_return prefs;
    } catch (...) {
        co_return NotificationPrefs{};
    }
}

async::Future<NotificationPrefs> NotificationPrefsNotifier::build() {
    // The future is kept so that current() waits on this same load instead of reading the store
    // again.
    loaded_ = loadOrDefaults(store_);
    return loaded_;
}

async::Future<NotificationPrefs> NotificationPrefsNotifier::current() {
    auto self = shared_from_this();
    async::Future<NotificationPrefs> loading = loaded_;
    NotificationPrefs value = co_await loading;
    // Applied changes live in the notifier's state, not in the loaded future, so the state wins
    // when it has a value. If the store gave enabled = true and setEnabled(false) was applied
    // since, the future still says true and the state says false.
    if (const NotificationPrefs* now = state().valueOrNull()) value = *now;
    co_return value;
}

async::Future<void> NotificationPrefsNotifier::change(NotificationPrefs::Changes changes) {
    auto self = shared_from_this();
    async::Future<NotificationPrefs> reading = current();
    // The change is built on the value after loading. Built any earlier, it could overwrite stored
    // settings with defaults.
    const NotificationPrefs before = co_await reading;
    NotificationPrefs next = before.copyWith(changes);
    auto store = store_;
    // The write gets the whole of `next`, so the settings that did not change are stored again
    // along with the one that did.
    async::Future<void> applying =
        apply(before, next, [store, next] { return store->saveSettings(next); });
    co_await applying;
}

async::Future<void> NotificationPrefsNotifier::setEnabled(bool enabled) {
    return change({.enabled = enabled});
}

async::Future<void> NotificationPrefsNotifier::setPreview(PreviewLevel preview) {
    return change({.preview = preview});
}

async::Future<void> NotificationPrefsNotifier::setHideOnLockScreen(bool hide) {
    return change({.hideOnLockScreen = hide});
}

async::Future<void> NotificationPrefsNotifier::mute(std::string conversationId,
                                                    std::optional<async::Duration> duration) {
    auto self = shared_from_this();
    DateTime until = NotificationPrefs::indefinitely();
    // The end is fixed before the wait for the preferences, so a slow load does not lengthen the
    // mute: one hour asked for at 10:00 ends at 11:00 even if loading takes a minute.
    if (duration) until = DateTime::fromSystemTime(clock_->now() + *duration);
    async::Future<NotificationPrefs> reading = current();
    const NotificationPrefs before = co_await reading;
    auto mutes = before.mutes;
    // Muting a conversation again replaces its end, whether the new one is earlier or later.
    mutes.insert_or_assign(conversationId, until);
    NotificationPrefs next = before.copyWith({.mutes = std::move(mutes)});
    auto store = store_;
    async::Future<void> applying = apply(before, next, [store, conversationId, until] {
        return store->setMute(conversationId, until);
    });
    co_await applying;
}

async::Future<void> NotificationPrefsNotifier::liftMute(std::string conversationId) {
    auto self = shared_from_this();
    async::Future<NotificationPrefs> reading = current();
    const NotificationPrefs before = co_await reading;
    auto mutes = before.mutes;
    // Erasing a conversation that is not muted changes nothing in the map, but the store is still
    // written and the refresh still runs.
    mutes.erase(conversationId);
    NotificationPrefs next = before.copyWith({.mutes = std::move(mutes)});
    auto store = store_;
    async::Future<void> applying = apply(before, next, [store, conversationId] {
        return store->setMute(conversationId, std::nullopt);
    });
    co_await applying;
}

async::Future<void> NotificationPrefsNotifier::apply(NotificationPrefs before,
                                                     NotificationPrefs next,
                                                     std::function<async::Future<void>()> write) {
    auto self = shared_from_this();
    // Numbers this change so that a failed write can tell whether it is still the latest. If
    // change 1 fails after change 2 was applied, `applied_` is 2 and the value of change 2 stays;
    // if nothing followed, it is still 1 and `before` comes back.
    const uint64_t mine = ++applied_;
    setState(state::AsyncValue<NotificationPrefs>::data(next));
    // A failed write is logged and rolled back but not rethrown, so whoever awaits a setter does
    // not learn of it from the future.
    try {
        async::Future<void> writing = write();
        co_await writing;
    } catch (...) {
        kLog.warning("notification preferences not saved (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
        // A change applied after this one already holds the screen.
        if (applied_ == mine) setState(state::AsyncValue<NotificationPrefs>::data(before));
    }
    // Runs after a failed write too, so that notifications follow the restored value. An empty
    // function means there is nothing to refresh.
    if (!refreshAll_) co_return;
    try {
        async::Future<void> refreshing = refreshAll_();
        co_await refreshing;
    } catch (...) {
        // The next change or start draws again.
    }
}

}  // namespace velmarin::push
