// Device notices over an in-memory keyring: announced once, withdrawn,
// reconciled, remembered across notifiers.
#include <gtest/gtest.h>

#include "app/push/device_notice_notifier.h"
#include "app/push/tests/notification_fixture.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

// Feeds device events to a notifier and compares three outcomes: what the renderer drew, what it
// withdrew and what JSON the keyring holds. The Notices fixture owns all three sides, and its
// helpers wait for each job, so the effects can be checked as soon as they return. Keyring and
// renderer outlive a replaced notifier, which lets a test play a restart by assigning fresh().
// Keys carry the whole story: a key is recorded as true when announced and turned to false when
// withdrawn, and either value stops a second drawing.
const auto kAt = *jsonkit::DateTime::parse("2026-03-05T10:00:00Z");

struct Notices {
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<RecordingRenderer> renderer = std::make_shared<RecordingRenderer>();
    NotificationPrefs prefs;
    // Must stay below keyring and renderer: members are initialized in declaration order, and
    // fresh() reads both pointers.
    std::shared_ptr<DeviceNoticeNotifier> notifier = fresh();

    // The callback captures this and reads prefs on every call, so a test can change them between
    // events without making a new notifier. It also means the notifier must not ask for prefs once
    // this Notices is gone.
    std::shared_ptr<DeviceNoticeNotifier> fresh() {
        return std::make_shared<DeviceNoticeNotifier>(
            renderer, [this] { return async::Future<NotificationPrefs>::ready(prefs); }, keyring);
    }
    // Only the enrollment varies. The last argument is this device's own enrollment, so passing
    // "me" plays an event about the device itself.
    void sibling(const std::string& enrollment) {
        async::waitFor(notifier->onSiblingEnrolled("ann.example", "Laptop", kAt, enrollment, "me"));
    }
    void join(const std::string& request) {
        async::waitFor(
            notifier->onJoinRequested("ann.example", "Phone", kAt, request, std::nullopt));
    }
    // Keys in drawing order; a notice withdrawn later is still listed, because withdrawals are
    // recorded separately.
    std::vector<std::string> drawnKeys() const {
        std::vector<std::string> out;
        for (const auto& n : renderer->notices)
            out.push_back(n.key());
        return out;
    }
    // Looks into the entries directly rather than through a read, so it still works while failOn
    // makes reads fail.
    std::string stored() const {
        auto it = keyring->entries().find(DeviceNoticeNotifier::kStoreKey);
        return it == keyring->entries().end() ? "" : it->second;
    }
};

}  // namespace

TEST(DeviceNoticeNotifier, EachEventIsAnnouncedOnce) {
    Notices n;
    n.sibling("e1");
    n.sibling("e1");
    n.sibling("me");  // this device's own enrollment
    EXPECT_EQ(n.drawnKeys(), std::vector<std::string>{"e1"});
    // The device's own enrollment is missing here too: it is skipped outright, not recorded as
    // announced.
    EXPECT_EQ(n.stored(), R"({"deviceJoined":{"e1":true}})");

    // Withdrawn, then reported again by a refresh: not drawn again.
    n.join("r1");
    async::waitFor(n.notifier->withdraw(DeviceNoticeKind::joinRequested, "r1"));
    n.join("r1");
    EXPECT_EQ(n.drawnKeys(), (std::vector<std::string>{"e1", "r1"}));
    // One withdrawal only: the repeated join found r1 in the map as false and ended there.
    EXPECT_EQ(n.renderer->withdrawn, (std::vector<std::pair<DeviceNoticeKind, std::string>>{
                                         {DeviceNoticeKind::joinRequested, "r1"}}));
    // A second withdraw of a key already false saves nothing.
    const int writes = n.keyring->calls(Op::write, DeviceNoticeNotifier::kStoreKey);
    async::waitFor(n.notifier->withdraw(DeviceNoticeKind::joinRequested, "r1"));
    EXPECT_EQ(n.keyring->calls(Op::write, DeviceNoticeNotifier::kStoreKey), writes);

    // A new notifier over the same keyring announces nothing again.
    n.notifier = n.fresh();
    n.sibling("e1");
    n.join("r1");
    EXPECT_EQ(n.drawnKeys().size(), 2u);

    // The key an earlier version announced last.
    n.keyring->put(DeviceNoticeNotifier::kLegacyResetKey, "rs1");
    // The stored legacy key equals rs1, so the notice counts as already announced. Nothing is
    // added under resetScheduled, while rs2 differs from the legacy key and is drawn.
    async::waitFor(n.notifier->onResetScheduled("ann.example", "rs1", kAt));
    EXPECT_EQ(n.drawnKeys().size(), 2u);
    EXPECT_TRUE(n.notifier->announced().of(DeviceNoticeKind::resetScheduled).empty());
    async::waitFor(n.notifier->onResetScheduled("ann.example", "rs2", kAt));
    EXPECT_EQ(n.drawnKeys().back(), "rs2");
    EXPECT_EQ(n.renderer->notices.back().subject, "ann.example");
}

TEST(DeviceNoticeNotifier, KeepsThirtyTwoKeysPerKind) {
    Notices n;
    // One key more than the limit of 32: e1, the oldest, is dropped, and e2 to e33 remain in the
    // order they came.
    for (int i = 1; i <= 33; ++i)
        n.sibling("e" + std::to_string(i));
    const auto& keys = n.notifier->announced().of(DeviceNoticeKind::deviceJoined);
    ASSERT_EQ(keys.size(), 32u);
    EXPECT_EQ(keys.front().first, "e2");
    EXPECT_EQ(keys.back().first, "e33");
    // The saved copy is trimmed as well, and the order of the keys survives the trip through JSON.
    EXPECT_EQ(decodeDeviceNotices(n.stored()).of(DeviceNoticeKind::deviceJoined), keys);
}

TEST(DeviceNoticeNotifier, ReconcileWithdrawsWhatIsNoLongerPending) {
    Notices n;
    n.join("r1");
    n.join("r2");
    const int writes = n.keyring->calls(Op::write, DeviceNoticeNotifier::kStoreKey);
    // Both requests are still pending, so nothing is withdrawn, the legacy notice is left alone
    // and no write is spent.
    async::waitFor(n.notifier->reconcile(DeviceNoticeKind::joinRequested, {"r1", "r2"}));
    EXPECT_TRUE(n.renderer->withdrawn.empty());
    EXPECT_TRUE(n.renderer->legacyWithdrawn.empty());
    EXPECT_EQ(n.keyring->calls(Op::write, DeviceNoticeNotifier::kStoreKey), writes);

    // With nothing pending, r1 and r2 are withdrawn in the order they were announced, along with
    // the legacy notice of that kind. Their keys turn false instead of being erased, so a late
    // report cannot draw them again.
    async::waitFor(n.notifier->reconcile(DeviceNoticeKind::joinRequested, {}));
    EXPECT_EQ(n.renderer->withdrawn, (std::vector<std::pair<DeviceNoticeKind, std::string>>{
                                         {DeviceNoticeKind::joinRequested, "r1"},
                                         {DeviceNoticeKind::joinRequested, "r2"}}));
    EXPECT_EQ(n.renderer->legacyWithdrawn,
              std::vector<DeviceNoticeKind>{DeviceNoticeKind::joinRequested});
    EXPECT_EQ(n.stored(), R"({"joinRequested":{"r1":false,"r2":false}})");

    n.sibling("e1");
    // Takes in the other kinds too: the join requests are already false, and e1 is the last notice
    // withdrawn.
    async::waitFor(n.notifier->withdrawAll());
    EXPECT_EQ(n.renderer->withdrawn.back(),
              (std::pair<DeviceNoticeKind, std::string>{DeviceNoticeKind::deviceJoined, "e1"}));
}

TEST(DeviceNoticeNotifier, ShellAttentionOfOneHostReplacesItself) {
    Notices n;
    async::waitFor(n.notifier->onShellAttention("ann.example", "t1", kAt, "box", "work", "done"));
    async::waitFor(n.notifier->onShellAttention("ann.example", "t1", kAt, "box", "work", "bell"));
    ASSERT_EQ(n.renderer->notices.size(), 2u);
    // The key joins host, state and event, so "done" and "bell" on the same host are two events
    // and both are drawn. The profile "work" is not part of it.
    EXPECT_EQ(n.renderer->notices[0].key(), "box|done|t1");
    EXPECT_EQ(n.renderer->notices[1].key(), "box|bell|t1");
    const auto strings = notificationStringsFrom(l10n::AppLocalizations(l10n::Language::en));
    // The ids agree although the keys differ, which is what makes the second notice take the place
    // of the first on screen.
    EXPECT_EQ(renderDeviceNotice(n.renderer->notices[0], strings).id,
              renderDeviceNotice(n.renderer->notices[1], strings).id);

    // Pushes within one 30-second period share their event key.
    const async::WallTime t(std::chrono::seconds(1772704800));
    // The number is the count of whole 30-second periods: 1772704800 / 30 = 59090160 exactly, so
    // 29 seconds later is still the same period and 30 seconds later is the next.
    EXPECT_EQ(DeviceNoticeNotifier::shellPushEventKey(t), "push:59090160");
    EXPECT_EQ(DeviceNoticeNotifier::shellPushEventKey(t + std::chrono::seconds(29)),
              "push:59090160");
    EXPECT_EQ(DeviceNoticeNotifier::shellPushEventKey(t + std::chrono::seconds(30)),
              "push:59090161");
}

TEST(DeviceNoticeNotifier, ANoticeWhileDisabledIsRecordedNotDrawn) {
    Notices n;
    // The key is recorded even though nothing is drawn. Otherwise turning notifications back on
    // would bring up an old event on its next report.
    n.prefs.enabled = false;
    n.sibling("e1");
    n.prefs.enabled = true;
    n.sibling("e1");
    EXPECT_TRUE(n.renderer->notices.empty());
    EXPECT_EQ(n.stored(), R"({"deviceJoined":{"e1":true}})");
}

TEST(DeviceNoticeNotifier, AFailedReadLeavesTheStoredMapAlone) {
    Notices n;
    n.keyring->put(DeviceNoticeNotifier::kStoreKey, R"({"deviceJoined":{"e1":true}})");
    // After a failed read the notifier does not know what is stored. It still draws e2 but holds
    // back the write, since saving a map with only e2 would wipe out e1.
    n.keyring->failOn(Op::read, DeviceNoticeNotifier::kStoreKey);
    n.sibling("e2");
    EXPECT_EQ(n.drawnKeys(), std::vector<std::string>{"e2"});
    EXPECT_EQ(n.keyring->calls(Op::write, DeviceNoticeNotifier::kStoreKey), 0);
    EXPECT_EQ(n.stored(), R"({"deviceJoined":{"e1":true}})");

    // The next job reads again and keeps both what was stored and what this
    // run announced meanwhile.
    n.keyring->clearFailures();
    n.sibling("e1");
    n.sibling("e3");
    EXPECT_EQ(n.drawnKeys(), (std::vector<std::string>{"e2", "e3"}));
    // The stored e1 comes first, then e2, which was held in memory since the failed read, then the
    // new e3.
    EXPECT_EQ(n.stored(), R"({"deviceJoined":{"e1":true,"e2":true,"e3":true}})");

    // An unreadable value counts as read: it is replaced.
    Notices damaged;
    // The read itself succeeds here and the text decodes to an empty map, so unlike after a failed
    // read the write goes ahead.
    damaged.keyring->put(DeviceNoticeNotifier::kStoreKey, "{not json");
    damaged.sibling("e9");
    EXPECT_EQ(damaged.stored(), R"({"deviceJoined":{"e9":true}})");
}
