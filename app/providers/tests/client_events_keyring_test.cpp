/*
 * Saves an enrollment's event cursor and last-seen time in the desktop's Secret Service, reads
 * both back and clears them. It talks to the real service, so one must be running on the session
 * bus.
 */
#include <gtest/gtest.h>

#include "app/providers/client_events.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::providers;

// The client-event cursor and last-seen time through a real Secret Service,
// then cleared as a removed session clears them.
TEST(ClientEventsKeyring, TheCursorRoundTripsAndIsCleared) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.ClientEventsTest", "session", "Test"});
    const auto at = *jsonkit::DateTime::parse("2026-03-05T12:00:00.000Z");
    async::waitFor(writeClientEventCursor(store, "e1", 41));
    async::waitFor(writeLastSeen(store, "e1", at));
    // The raw read pins the stored form, decimal text under a key ending in the enrollment id. The
    // typed read alone would pass with any form that round-trips.
    EXPECT_EQ(async::waitFor(store->read("client_events_cursor_e1")), "41");
    EXPECT_EQ(async::waitFor(readClientEventCursor(store, "e1")), 41);
    EXPECT_EQ(async::waitFor(readLastSeen(store, "e1")), at);
    // An enrollment that was never written reads as empty, not as an error.
    EXPECT_EQ(async::waitFor(readClientEventCursor(store, "e2")), std::nullopt);
    async::waitFor(clearClientEventState(store, "e1"));
    EXPECT_EQ(async::waitFor(readClientEventCursor(store, "e1")), std::nullopt);
    EXPECT_EQ(async::waitFor(readLastSeen(store, "e1")), std::nullopt);
}
