// The announced device notices in a real Secret Service, across two runs.
#include <gtest/gtest.h>

#include "app/push/device_notice_notifier.h"
#include "app/push/tests/notification_fixture.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;

// Runs two notifiers in turn over one Secret Service store, so that the second can only know what
// the first left in the keyring. The first announces a sibling and a join request, then withdraws
// the request, and the second is given the same two events. The renderer is shared by both runs,
// so its total of two notices means the second run drew nothing.
TEST(DeviceNoticesKeyring, ARestartAnnouncesNothingAgain) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.NotificationsTest", "session", "Test"});
    auto renderer = std::make_shared<RecordingRenderer>();
    auto prefs = [] { return async::Future<NotificationPrefs>::ready(NotificationPrefs{}); };
    const auto at = *jsonkit::DateTime::parse("2026-03-05T10:00:00Z");
    {
        auto first = std::make_shared<DeviceNoticeNotifier>(renderer, prefs, store);
        async::waitFor(first->onSiblingEnrolled("ann.example", "Laptop", at, "e1", "me"));
        async::waitFor(first->onJoinRequested("ann.example", "Phone", at, "r1", "agent"));
        async::waitFor(first->withdraw(DeviceNoticeKind::joinRequested, "r1"));
    }
    // True marks a key announced and not withdrawn, false one that was withdrawn. The withdrawn r1
    // stays in the map, which keeps the second run from drawing it again.
    EXPECT_EQ(async::waitFor(store->read(DeviceNoticeNotifier::kStoreKey)),
              R"({"deviceJoined":{"e1":true},"joinRequested":{"r1":false}})");
    auto second = std::make_shared<DeviceNoticeNotifier>(renderer, prefs, store);
    async::waitFor(second->onSiblingEnrolled("ann.example", "Laptop", at, "e1", "me"));
    async::waitFor(second->onJoinRequested("ann.example", "Phone", at, "r1", "agent"));
    EXPECT_EQ(renderer->notices.size(), 2u);
    async::waitFor(store->remove(DeviceNoticeNotifier::kStoreKey));
}
