/*
 * Stands in for both ends of notification delivery, so that tests can read back what was asked and
 * assert on it. The two recorders answer with futures that are already complete, and the desktop
 * one can be told to refuse. NotificationWorld keeps the profile's files and fakes as members and
 * puts a provider container over them; its helpers fetch the notifiers from that container and
 * wait for their futures. Calling open() again swaps the container and database objects but keeps
 * the files, clock and recording renderer, which is how tests check what survives a restart.
 * quietNotificationStartup() gives tests of other areas a similar set of overrides without a world
 * around it.
 */
#pragma once

// Doubles for the notification tests: a desktop service and a renderer that
// record what they are asked, and a profile whose real encrypted databases
// lie in a temporary directory, wired through the real state entries.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/local/tests/store_fixture.h"
#include "app/models/chat_message.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/clock.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"
#include "toolkit/state/container.h"

namespace velmarin::push::testing {

// Records posts and withdrawals by id.
class RecordingDesktop : public platform::DesktopNotifications {
public:
    struct Post {
        int32_t id;
        std::string title, body, payload;
    };
    std::vector<Post> posts;
    std::vector<int32_t> cancels;
    int initCalls = 0;
    int launchCalls = 0;
    // Both switches are read when the call arrives, so a test may set them after the renderer has
    // been built but before its first use.
    bool failInit = false;
    bool failShow = false;
    // Empty until initialize() has run; tests then call it themselves to play a user's tap.
    TapHandler tap;

    async::Future<void> initialize(TapHandler onTap) override {
        // The count and the handler are recorded before the failure check, so a refused start is
        // still visible in initCalls.
        ++initCalls;
        tap = std::move(onTap);
        if (failInit)
            return async::Future<void>::failedWith(platform::NotificationsUnavailable("none"));
        return async::Future<void>::ready();
    }
    async::Future<void> show(int32_t id, std::string title, std::string body,
                             std::string payload) override {
        // A refused post leaves no entry in posts.
        if (failShow) return async::Future<void>::failedWith(std::runtime_error("refused"));
        posts.push_back({id, std::move(title), std::move(body), std::move(payload)});
        return async::Future<void>::ready();
    }
    async::Future<void> cancel(int32_t id) override {
        cancels.push_back(id);
        return async::Future<void>::ready();
    }
    async::Future<std::optional<std::string>> launchDetails() override {
        ++launchCalls;
        // Null means that no notification launched the application.
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
};

// Records what the notifiers ask of the renderer.
class RecordingRenderer : public NotificationRenderer {
public:
    struct Shown {
        ConversationNotification notification;
        NotificationPrefs prefs;
        bool alert;
    };
    std::vector<Shown> shown;
    std::vector<std::string> cancelled;
    std::vector<DeviceNotice> notices;
    std::vector<std::pair<DeviceNoticeKind, std::string>> withdrawn;
    std::vector<DeviceNoticeKind> legacyWithdrawn;
    // Starts at -1, which no count of conversations can be, so a badge that was never set differs
    // from one set to 0.
    int64_t badge = -1;
    std::vector<int64_t> summaries;

    async::Future<void> initialize() override { return async::Future<void>::ready(); }
    async::Future<void> show(ConversationNotification n, NotificationPrefs prefs,
                             bool alert) override {
        // Recorded whatever the preferences say, so a test sees it if a caller asks for a
        // notification while they are disabled.
        shown.push_back({std::move(n), std::move(prefs), alert});
        return async::Future<void>::ready();
    }
    async::Future<void> showDeviceNotice(DeviceNotice notice, NotificationPrefs prefs) override {
        // Unlike show(), this drops the notice when notifications are disabled, as the real
        // renderer does, so notices holds just what a user would have seen.
        if (prefs.enabled) notices.push_back(std::move(notice));
        return async::Future<void>::ready();
    }
    async::Future<void> cancel(std::string conversationId) override {
        cancelled.push_back(std::move(conversationId));
        return async::Future<void>::ready();
    }
    async::Future<void> withdrawDeviceNotice(DeviceNoticeKind kind, std::string key) override {
        withdrawn.emplace_back(kind, std::move(key));
        return async::Future<void>::ready();
    }
    async::Future<void> withdrawLegacyDeviceNotice(DeviceNoticeKind kind) override {
        legacyWithdrawn.push_back(kind);
        return async::Future<void>::ready();
    }
    void setBadge(int64_t count) override { badge = count; }
    async::Future<void> showSummary(int64_t activeCount) override {
        summaries.push_back(activeCount);
        return async::Future<void>::ready();
    }
    async::Stream<std::string> taps() override { return taps_.stream(); }
    async::Future<std::optional<std::string>> launchConversationId() override {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    void dispose() override {}

    // Keeps the order of the calls and any repeats, so a conversation drawn twice appears twice.
    std::vector<std::string> shownIds() const {
        std::vector<std::string> out;
        for (const auto& s : shown)
            out.push_back(s.notification.conversationId);
        return out;
    }
    // Forgets the recorded calls between two steps of a test. The badge is a current value rather
    // than a list of calls, and it keeps its last count.
    void clear() {
        shown.clear();
        cancelled.clear();
        notices.clear();
        withdrawn.clear();
        legacyWithdrawn.clear();
        summaries.clear();
    }

private:
    async::StreamController<std::string> taps_ = async::StreamController<std::string>::broadcast();
};

// Warnings of one logger while it lives.
class Warnings {
public:
    // The logger name is captured by value because the callback runs long after the constructor's
    // parameter is gone. The callback also holds this, so the object has to stay where it was
    // built.
    explicit Warnings(std::string logger = "velmarin.notifications") {
        id_ = log::subscribe([this, logger](const log::LogRecord& r) {
            if (r.loggerName == logger && r.level == log::Level::warning)
                lines.push_back(r.message);
        });
    }
    // Unsubscribing in the destructor body ends the callback before lines is destroyed.
    ~Warnings() { log::unsubscribe(id_); }
    std::vector<std::string> lines;

private:
    std::uint64_t id_ = 0;
};

// Builds a message with a single text block. All messages share one creation time, two hours
// before the world's clock starts (10:00 against 12:00 UTC), so tests cannot tell them apart by
// time.
inline models::ChatMessage message(std::string id, std::string conversation, std::string text,
                                   std::optional<std::string> sender = std::nullopt) {
    models::ChatMessage m;
    m.id = std::move(id);
    m.conversationId = std::move(conversation);
    models::TextBlock block;
    block.text = std::move(text);
    m.blocks.push_back(std::move(block));
    m.senderPrincipalId = std::move(sender);
    m.createdAt = *jsonkit::DateTime::parse("2026-03-05T10:00:00Z");
    return m;
}

// Builds a conversation whose counterpart is fixed; title, kind and request state stay null unless
// given.
inline models::Conversation listedConversation(
    std::string id, std::optional<std::string> title,
    std::optional<std::string> kind = std::nullopt,
    std::optional<std::string> requestState = std::nullopt) {
    models::Conversation c;
    c.id = std::move(id);
    c.targetVelmarin = "bob.example";
    c.title = std::move(title);
    c.counterpartyKind = std::move(kind);
    c.requestState = std::move(requestState);
    return c;
}

// One profile: its databases in a temporary directory over an in-memory
// keyring, the state entries of delivery over them, a fake clock and a
// recording renderer (or the real one over a recording desktop).
struct NotificationWorld {
    // Declared first and therefore destroyed last: the databases and the container above them go
    // before the directory and keyring they use.
    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db;
    std::shared_ptr<data::AccountRepository> account;
    // Time moves only when a test advances it, so the end of a mute can be checked to the exact
    // second.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>(
        jsonkit::DateTime::parse("2026-03-05T12:00:00Z")->toSystemTime());
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    // The override in open() reads this member through this when the entry is built, so a test
    // that wants another owner sets it before the first read.
    std::string owner = "ann.example";
    std::unique_ptr<state::ProviderContainer> container;

    NotificationWorld() { open(); }

    // (Re)builds the container over the profile's files. With `desktop`
    // the real renderer draws on it instead of the recording one.
    void open(std::shared_ptr<platform::DesktopNotifications> desktop = nullptr) {
        // The old container goes first and drops its references to the previous database objects
        // before new ones are made over the same files.
        container.reset();
        db = std::make_shared<data::MessageDb>(stores.environment());
        account = std::make_shared<data::AccountRepository>(stores.environment());
        // One of two entries is overridden, never both. Given a desktop, the renderer entry keeps
        // its own definition and builds on that desktop; otherwise the recording renderer replaces
        // it and the desktop entry is left alone.
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            providers::messageDbProvider.overrideWithValue(db),
            providers::accountRepositoryProvider.overrideWithValue(account),
            desktop ? providers::desktopNotificationsProvider.overrideWithValue(desktop)
                    : providers::notificationRendererProvider.overrideWithValue(
                          std::static_pointer_cast<NotificationRenderer>(renderer)),
            providers::notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            providers::ownerVelmarinProvider.overrideWith([this](state::Ref&) { return owner; }),
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(stores.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock)),
        });
    }

    // Reads from the current container at each call. After open(), call it again instead of
    // keeping an earlier pointer, which belongs to the container that was dropped.
    std::shared_ptr<MessageDelivery> delivery() {
        return container->read(providers::messageDeliveryProvider);
    }
    std::shared_ptr<ConversationNotifier> notifier() {
        return container->read(providers::conversationNotifierProvider);
    }
    // Returns the object with the setters; reading the provider itself gives the present value
    // instead.
    std::shared_ptr<NotificationPrefsNotifier> prefs() {
        return container->read(providers::notificationPrefsProvider.notifier());
    }
    std::vector<models::ChatMessage> deliver(std::vector<models::ChatMessage> messages,
                                             DeliverOptions options = {}) {
        // Waits for the whole delivery, so the renderer's records can be checked on the next line.
        return async::waitFor(delivery()->deliver(std::move(messages), options));
    }
    std::optional<NotificationState> stateOf(const std::string& conversationId) {
        // Makes a new store over the database for each call, so the answer comes from what was
        // saved and not from anything a notifier remembers.
        auto store = std::make_shared<MessageDbNotificationStateStore>(db);
        return async::waitFor(store->load(conversationId));
    }
    void saveConversation(models::Conversation c) {
        async::waitFor(db->saveConversations({std::move(c)}, false));
    }
};

// For tests that reach the Ready phase through the router: the notification
// start-up then syncs the badge, which opens the profile's databases; these
// keep them in a temporary directory over an in-memory keyring, and the
// application's secure storage (pairing, profiles, preferences) is in memory
// too, never the desktop's keyring. Appended entries only: callers drop one
// by index.
inline std::vector<state::Override> quietNotificationStartup() {
    // Static, so the lambdas below can use it without a capture and the directory stays until the
    // program ends. Every call shares it, which means that containers built from different calls
    // open the same files.
    static data::testing::StoreFixture stores;
    return {
        providers::messageDbProvider.overrideWith(
            [](state::Ref&) { return std::make_shared<data::MessageDb>(stores.environment()); }),
        providers::accountRepositoryProvider.overrideWith([](state::Ref&) {
            return std::make_shared<data::AccountRepository>(stores.environment());
        }),
        providers::desktopNotificationsProvider.overrideWith(
            [](state::Ref&) -> std::shared_ptr<platform::DesktopNotifications> {
                // Each container gets a desktop of its own that no test holds: posts are
                // swallowed, not inspected.
                return std::make_shared<RecordingDesktop>();
            }),
        providers::secureStorageProvider.overrideWithValue(
            std::make_shared<keyring::MemoryKeyValueStore>()),
    };
}

}  // namespace velmarin::push::testing
