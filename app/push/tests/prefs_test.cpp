// Notification preferences in a real encrypted account database, and how a
// change redraws or withdraws the conversation notifications.
#include <gtest/gtest.h>

#include "app/push/tests/notification_fixture.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;

namespace {

// A store whose writes wait for the test to answer them.
class HeldPrefsStore : public NotificationPrefsStore {
public:
    explicit HeldPrefsStore(std::shared_ptr<NotificationPrefsStore> inner)
        : inner_(std::move(inner)) {}
    // Loads and mutes go straight to the real store; only the settings writes are held back.
    async::Future<NotificationPrefs> load() override { return inner_->load(); }
    async::Future<void> saveSettings(NotificationPrefs) override {
        // The n-th call, counted from 0, is answered through held[n], and its future stays pending
        // until then. The settings themselves are dropped, so even a completed write leaves the
        // inner store as it was.
        held.emplace_back();
        return held.back().future();
    }
    async::Future<void> setMute(std::string id, std::optional<DateTime> until) override {
        return inner_->setMute(std::move(id), until);
    }
    std::vector<async::Completer<void>> held;

private:
    std::shared_ptr<NotificationPrefsStore> inner_;
};

// Needs preferences that have finished loading, since it dereferences the value without waiting;
// tests await a setter or current() first.
NotificationPrefs valueOf(NotificationWorld& w) {
    return *w.container->read(providers::notificationPrefsProvider).valueOrNull();
}

}  // namespace

TEST(NotificationPrefs, DefaultsStoredValuesAndMutesSurviveAReopen) {
    NotificationWorld w;
    // A new profile has nothing stored, so loading gives the default-constructed preferences.
    EXPECT_EQ(async::waitFor(w.prefs()->current()), NotificationPrefs{});

    async::waitFor(w.prefs()->setPreview(PreviewLevel::nameOnly));
    async::waitFor(w.prefs()->setHideOnLockScreen(false));
    // A null duration means a mute without end. It is stored as a date in the year 9999, so the
    // same comparison serves both sorts of mute.
    async::waitFor(w.prefs()->mute("forever", std::nullopt));
    // The end is reckoned from the fake clock: 12:00 plus one hour is the 13:00 expected below.
    async::waitFor(w.prefs()->mute("hour", std::chrono::hours(1)));
    async::waitFor(w.prefs()->mute("gone", std::chrono::hours(1)));
    async::waitFor(w.prefs()->liftMute("gone"));
    async::waitFor(w.prefs()->liftMute("never-muted"));

    // From here on the values come from the files, because the container and the repository are
    // both new.
    w.open();
    const auto prefs = async::waitFor(w.prefs()->current());
    EXPECT_EQ(prefs.preview, PreviewLevel::nameOnly);
    EXPECT_FALSE(prefs.hideOnLockScreen);
    EXPECT_TRUE(prefs.enabled);
    // Of the three mutes set, "gone" was lifted again, and lifting "never-muted" added nothing.
    ASSERT_EQ(prefs.mutes.size(), 2u);
    EXPECT_EQ(prefs.mutes.at("forever").toIso8601(), "9999-12-31T00:00:00.000Z");
    EXPECT_EQ(prefs.mutes.at("hour").toIso8601(), "2026-03-05T13:00:00.000Z");

    const auto now = jsonkit::DateTime::fromSystemTime(w.clock->now());
    EXPECT_TRUE(prefs.isMuted("hour", now));
    // Brings the clock to exactly 13:00. The end is exclusive: at that instant the mute no longer
    // holds.
    w.clock->advance(std::chrono::hours(1));
    EXPECT_FALSE(prefs.isMuted("hour", jsonkit::DateTime::fromSystemTime(w.clock->now())));
    EXPECT_TRUE(prefs.isMuted("forever", jsonkit::DateTime::fromSystemTime(w.clock->now())));
    // Lifting a mute that was not there still refreshes every notification.
    w.renderer->clear();
    async::waitFor(w.prefs()->liftMute("never-muted"));
    // One refresh posts one summary, so the length of this list counts refreshes.
    EXPECT_EQ(w.renderer->summaries.size(), 1u);
}

TEST(NotificationPrefs, DisablingWithdrawsAllAndEnablingRedrawsSilently) {
    NotificationWorld w;
    w.deliver({message("m1", "c1", "hi"), message("m2", "c2", "yo")});
    async::waitFor(w.db->putNotificationState("c3", "[]", 4));  // counted, nothing to draw
    w.renderer->clear();

    async::waitFor(w.prefs()->setEnabled(false));
    EXPECT_FALSE(valueOf(w).enabled);
    EXPECT_EQ(w.renderer->cancelled, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_TRUE(w.renderer->shown.empty());
    // The badge counts conversations with stored state, not messages: c1, c2 and c3 make 3. It is
    // kept while notifications are disabled.
    EXPECT_EQ(w.renderer->badge, 3);
    // No notification remains on display, so the summary is told of 0 active ones.
    EXPECT_EQ(w.renderer->summaries, std::vector<int64_t>{0});

    w.renderer->clear();
    async::waitFor(w.prefs()->setEnabled(true));
    // c3 was withdrawn above but does not come back, because its stored list of lines is empty.
    EXPECT_EQ(w.renderer->shownIds(), (std::vector<std::string>{"c1", "c2"}));
    // A redraw repeats old messages, so it must not sound again.
    for (const auto& s : w.renderer->shown)
        EXPECT_FALSE(s.alert);
    EXPECT_TRUE(w.renderer->cancelled.empty());

    // A muted conversation is withdrawn, the others redrawn.
    w.renderer->clear();
    async::waitFor(w.prefs()->mute("c1", std::chrono::hours(8)));
    EXPECT_EQ(w.renderer->cancelled, std::vector<std::string>{"c1"});
    EXPECT_EQ(w.renderer->shownIds(), std::vector<std::string>{"c2"});
}

TEST(NotificationPrefs, AFailedWriteFlipsTheValueBackUnlessALaterChangeHolds) {
    Warnings warnings;
    NotificationWorld w;
    // Wraps the real store so that the first load works normally and only the writes are under the
    // test's control.
    auto held = std::make_shared<HeldPrefsStore>(
        std::make_shared<AccountNotificationPrefsStore>(w.account));
    // A separate container, since the one in the world would use its own preferences store. It
    // shares the world's database and renderer, so refreshes still land in w.renderer.
    state::ProviderContainer c({
        providers::notificationPrefsStoreProvider.overrideWithValue(
            std::static_pointer_cast<NotificationPrefsStore>(held)),
        providers::messageDbProvider.overrideWithValue(w.db),
        providers::notificationRendererProvider.overrideWithValue(
            std::static_pointer_cast<NotificationRenderer>(w.renderer)),
    });
    auto prefs = c.read(providers::notificationPrefsProvider.notifier());
    async::waitFor(prefs->current());

    auto off = prefs->setEnabled(false);
    // Runs the change as far as the held write. Waiting for off here would never end, because
    // nothing has answered that write yet.
    async::runUntilIdle();
    // Shown before it is stored.
    EXPECT_FALSE(c.read(providers::notificationPrefsProvider).valueOrNull()->enabled);
    ASSERT_EQ(held->held.size(), 1u);
    // The setter deals with the failure itself: the caller sees the value return to true and one
    // warning, not an exception.
    held->held[0].completeError(std::make_exception_ptr(std::runtime_error("disk full")));
    async::waitFor(off);
    EXPECT_TRUE(c.read(providers::notificationPrefsProvider).valueOrNull()->enabled);
    // The warning gives the type of the exception but not its text, so "disk full" does not
    // appear.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"notification preferences not saved (std::runtime_error)"});
    EXPECT_EQ(w.renderer->summaries.size(), 1u);  // refreshed all the same

    // The first write fails after a second change was applied: the second stays.
    auto preview = prefs->setPreview(PreviewLevel::none);
    async::runUntilIdle();
    auto hide = prefs->setHideOnLockScreen(false);
    async::runUntilIdle();
    // held[0] is the write of setEnabled, [1] that of setPreview and [2] that of
    // setHideOnLockScreen. Both later ones are pending together, so a write does not wait for the
    // one before it.
    ASSERT_EQ(held->held.size(), 3u);
    // Taken alone, this failure would put the old preview level back. The value has changed again
    // since it was applied, so it is left as it is.
    held->held[1].completeError(std::make_exception_ptr(std::runtime_error("disk full")));
    held->held[2].complete();
    async::waitFor(preview);
    async::waitFor(hide);
    const auto now = *c.read(providers::notificationPrefsProvider).valueOrNull();
    EXPECT_EQ(now.preview, PreviewLevel::none);
    EXPECT_FALSE(now.hideOnLockScreen);
}
