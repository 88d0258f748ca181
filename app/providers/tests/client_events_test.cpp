/*
 * Drives the client-event stream against the loopback host and checks what follows from it: the
 * stored cursor, reconnect delays, connection status, sibling notices and sign-out. A test seeds
 * the keyring, signs in, listens, and then writes frames into the channel the host opened; each
 * accepted connection adds one channel to `fake.clientEventStreams`. Delays run on the fake clock,
 * so a reconnect happens only after `advance`. The last tests check the status and wording rules
 * without a host.
 */
#include "app/providers/client_events.h"

#include <gtest/gtest.h>

#include "app/providers/connection_status.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/tests/chat_world.h"

using namespace velmarin;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using state::AsyncValue;

namespace {

using namespace std::chrono_literals;

struct ClientEventsTest : ChatWorld {
    std::vector<data::ClientEvent> heard;
    std::optional<state::ProviderSubscription> listening;

    // The address is the loopback host's, so the stream opens there, and the token is the one
    // expected back in the Authorization header.
    models::Session session(const std::string& enrollment) {
        models::Session s;
        s.enrollmentId = enrollment;
        s.velmarin = owner;
        s.token = "tok";
        s.operatorBaseUrl = host.baseUrl();
        s.keyCustody = "operator_held";
        return s;
    }
    // Puts the pairing state in place directly, with no pairing exchange. Calling it again with
    // another id is a session switch.
    void signIn(const std::string& enrollment) {
        container->read(chatPairingProvider.notifier())
            ->setForTest(
                AsyncValue<ChatPairingState>::data(PairingAuthenticated{session(enrollment)}));
        async::runUntilIdle();
    }
    void listen() {
        // Only values are recorded; loading and error states are skipped. A keep-alive comment
        // counts as a value too, which the backoff test relies on.
        listening.emplace(container->listen(clientEventStreamProvider,
                                            [this](const AsyncValue<data::ClientEvent>*,
                                                   const AsyncValue<data::ClientEvent>& next) {
                                                if (const auto* e = next.valueOrNull())
                                                    heard.push_back(*e);
                                            }));
    }
    // Requests in the order they came. Index n - 1 belongs to stream(n) as long as the host has
    // refused none.
    std::vector<test::RecordedRequest> opened() {
        return host.requests("GET", "/v1/chat/clients/events");
    }
    std::shared_ptr<ConnectionLiveness> liveness() {
        return container->read(connectionLivenessProvider);
    }
    // Reads the keyring entry itself, past the typed readers, so a test sees the exact text. A
    // missing key gives nullopt, unlike a stored empty string.
    std::optional<std::string> stored(const std::string& key) {
        auto it = stores.keyring->entries().find(key);
        if (it == stores.keyring->entries().end()) return std::nullopt;
        return it->second;
    }
    // The latest stream, once it has opened.
    test::EventChannel& stream(std::size_t n) {
        // Counts from one: stream(2) waits for two channels and returns the second. The fake clock
        // stands still while waiting, so a reconnect delay has to be advanced beforehand.
        until([&] { return fake.clientEventStreams.size() >= n; }, "stream opened");
        return *fake.clientEventStreams[n - 1];
    }
    // After ending the channel the loop gets some real time, so the client notices the end and
    // arms its delay before the caller moves the fake clock. Advancing too early would pass the
    // time before the timer exists.
    void ended(test::EventChannel& channel) {
        channel.end();
        test::spinUntil([] { return false; }, 60);
    }
    // The subscription is dropped here because the base destructor, which runs next, destroys the
    // container it belongs to.
    ~ClientEventsTest() override { listening.reset(); }
};

jsonkit::Value revokedEvent(const char* enrollment, const char* reason = nullptr) {
    jsonkit::Value v = jsonOf(R"({"type":"sibling_revoked","revoked_device_label":"Laptop",
        "revoked_at":"2026-03-05T12:00:00Z"})");
    v["revoked_enrollment_id"] = enrollment;
    // Without a reason the field is left out altogether, not sent as null.
    if (reason) v["reason"] = reason;
    return v;
}

// Raw stream text, closed by the blank line that ends an event. Tests can put an id line in front,
// giving `id: 42`, then the data line.
const char* kDomainEvent =
    R"(data: {"type":"delivery_status","message_id":"m","status":"read","updated_at":"x"})"
    "\n\n";

jsonkit::Value enrolledEvent(const char* enrollment) {
    jsonkit::Value v = jsonOf(R"({"type":"sibling_enrolled","enrolled_device_label":"Laptop",
        "enrolled_at":"2026-03-05T12:00:00Z"})");
    v["enrolled_enrollment_id"] = enrollment;
    return v;
}

}  // namespace

TEST_F(ClientEventsTest, ResumesFromTheStoredCursorAndStoresIdsAndTheLastSeenTimeOnce) {
    // Stored before the sign-in, since the first request already has to carry it.
    stores.keyring->put("client_events_cursor_e1", "41");
    signIn("e1");
    listen();
    auto& first = stream(1);
    EXPECT_EQ(*opened()[0].header("Last-Event-ID"), "41");
    EXPECT_EQ(*opened()[0].header("Authorization"), "Bearer tok");
    first.write(std::string("id: 42\n") + kDomainEvent);
    until([&] { return stored("client_events_cursor_e1") == "42"; }, "cursor stored");
    const auto seen = stored("client_events_last_seen_e1");
    ASSERT_TRUE(seen);
    // Moves the clock so that a second write of the last-seen time would store a different text;
    // without this the comparison below would pass either way.
    clock->advance(5s);
    first.write(std::string("id: 43\n") + kDomainEvent);
    until([&] { return stored("client_events_cursor_e1") == "43"; }, "second id");
    EXPECT_EQ(stored("client_events_last_seen_e1"), seen);  // once per connection
    EXPECT_EQ(liveness()->status(), ConnectionStatus::connected);
    EXPECT_EQ(async::waitFor(readClientEventCursor(stores.keyring, "e1")), 43);

    // A new connection writes it again, resuming from the id it holds.
    ended(first);
    // Just over 1.2 s, the longest first delay.
    advance(1210ms);
    // This event has no id, so it renews the last-seen time and leaves the cursor at 43.
    stream(2).write(kDomainEvent);
    until([&] { return stored("client_events_last_seen_e1") != seen; }, "written again");
    EXPECT_EQ(*opened()[1].header("Last-Event-ID"), "43");
}

TEST_F(ClientEventsTest, AStoredCursorThatIsNoNumberIsIgnored) {
    // No digits at all, digits with a tail, an empty text, and a number too large for 64 bits.
    for (const char* bad : {"abc", "41x", "", "9999999999999999999999"}) {
        SCOPED_TRACE(bad);
        stores.keyring->put("client_events_cursor_e1", bad);
        EXPECT_EQ(async::waitFor(readClientEventCursor(stores.keyring, "e1")), std::nullopt);
    }
    stores.keyring->put("client_events_last_seen_e1", "yesterday");
    EXPECT_EQ(async::waitFor(readLastSeen(stores.keyring, "e1")), std::nullopt);
    // The loop leaves the oversized number stored, so the stream starts over a bad cursor and must
    // send no Last-Event-ID header at all.
    signIn("e1");
    listen();
    stream(1);
    EXPECT_EQ(opened()[0].header("Last-Event-ID"), nullptr);
}

TEST_F(ClientEventsTest, AKeepAliveResetsTheBackoffOnlyAfterNinetySeconds) {
    signIn("e1");
    listen();
    ended(stream(1));
    advance(1210ms);  // attempt 0: at most 1.2 s
    auto& second = stream(2);
    // The connection is only 60 s old when its keep-alive arrives, so the attempt count must stay
    // as it is.
    advance(60s);
    second.comment("ka");
    until([&] { return heard.size() == 1; }, "keep-alive");
    ended(second);
    advance(1500ms);  // attempt 1 waits at least 1.6 s
    EXPECT_EQ(fake.clientEventStreams.size(), 2u);
    // Together with the 1.5 s above this makes 2.5 s, enough for the second delay.
    advance(1000ms);
    auto& third = stream(3);
    // Keep-alives every 30 s keep the connection; the one after 90 s resets.
    for (int i = 1; i <= 3; ++i) {
        // The keep-alives come at 30, 60 and 91 s of the connection's life, so only the last is
        // past the 90 s mark.
        advance(i < 3 ? 30s : 31s);
        third.comment("ka");
        // A frame time equal to the fake clock's shows that this keep-alive was handled before the
        // clock moves on.
        until([&] { return liveness()->lastFrame() == clock->now(); }, "late keep-alive");
    }
    ended(third);
    // Without the reset the next wait would be at least 1.6 s, so a stream opening within 1.21 s
    // proves it.
    advance(1210ms);  // back to the first delay
    stream(4);
}

TEST_F(ClientEventsTest, RefusalsTurnTheStatusOfflineThenSignedOutAndAFrameConnectsAgain) {
    // Takes the place of the fake's own handler, so every attempt is refused until the handler is
    // replaced below.
    host.on("GET", "/v1/chat/clients/events", test::Reply::status(401));
    signIn("e1");
    listen();
    until([&] { return liveness()->status() == ConnectionStatus::offline; }, "one refusal");
    EXPECT_EQ(liveness()->refusals(), 1);
    advance(1210ms);
    until([&] { return liveness()->status() == ConnectionStatus::signedOut; }, "two refusals");
    // Accepts from now on and files the channel where stream() looks. The refused requests added
    // none, so the third request gets stream(1).
    host.on("GET", "/v1/chat/clients/events", [&](const test::HandlerRequest&) {
        auto channel = std::make_shared<test::EventChannel>();
        fake.clientEventStreams.push_back(channel);
        return test::Reply::events(channel);
    });
    // Two attempts have failed by now, so the wait is the longer second delay.
    advance(2410ms);
    stream(1).comment("ka");
    until([&] { return liveness()->status() == ConnectionStatus::connected; }, "connected");
}

TEST_F(ClientEventsTest, SiblingEventsAnnounceWithdrawAndSignTheRevokedDeviceOut) {
    signIn("e1");
    listen();
    auto& events = stream(1);
    events.send("", enrolledEvent("e1"));  // this device: the listeners only
    events.send("", enrolledEvent("e2"));
    // Both events reach the listener, though only the one about another device becomes a notice.
    until([&] { return heard.size() == 2; }, "enrolled");
    auto recent = container->read(recentDeviceJoinedProvider);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->enrollmentId, "e2");
    until([&] { return renderer->notices.size() == 1; }, "announced once");

    events.send("", revokedEvent("e2"));
    until([&] { return heard.size() == 3; }, "revoked");
    EXPECT_FALSE(container->read(recentDeviceJoinedProvider));
    until([&] { return !renderer->withdrawn.empty(); }, "withdrawn");
    EXPECT_EQ(renderer->withdrawn.back().second, "e2");
    // Revoking a sibling leaves this session alone; only the event naming e1 below signs it out.
    EXPECT_FALSE(container->read(idleSignedOutProvider));

    events.send("", revokedEvent("e1", "idle"));
    until([&] { return container->read(idleSignedOutProvider).has_value(); }, "idle sign-out");
    // The notice keeps the owner and address of the session that ended, so they can still be shown
    // after it is gone.
    EXPECT_EQ(container->read(idleSignedOutProvider)->velmarin, owner);
    EXPECT_EQ(container->read(idleSignedOutProvider)->operatorUrl, host.baseUrl());
}

TEST_F(ClientEventsTest, ASessionSwitchWaitsAtMostTwoSecondsForTheOldStream) {
    stores.keyring->put("client_events_cursor_e2", "7");
    signIn("e1");
    listen();
    stream(1).comment("ka");
    until([&] { return liveness()->lastFrame().has_value(); }, "connected");
    signIn("e2");
    // The test never ends the first channel, so the switch has to run into its limit: nothing new
    // at 1.9 s, a second stream by 2.1 s.
    advance(1900ms);
    EXPECT_EQ(fake.clientEventStreams.size(), 1u);
    advance(200ms);
    stream(2);
    // The cursor is kept per enrollment, so the new session resumes from its own stored 7.
    EXPECT_EQ(*opened()[1].header("Last-Event-ID"), "7");
}

TEST_F(ClientEventsTest, ShellPushesInOneSlotShareANoticeKey) {
    auto notices = container->read(deviceNoticeNotifierProvider);
    push::ShellPush p{"box", std::nullopt, "needs_you"};
    // An exact multiple of 30 s, so offsets of 1 s and 29 s share a slot and 30 s begins the next.
    // The LL suffix keeps the product from overflowing an int.
    const auto slot = async::WallTime(std::chrono::milliseconds(30000LL * 58000000));
    async::waitFor(announceShellPush(notices, owner, p, slot + 1s));
    async::waitFor(announceShellPush(notices, owner, p, slot + 29s));
    EXPECT_EQ(renderer->notices.size(), 1u);
    async::waitFor(announceShellPush(notices, owner, p, slot + 30s));
    EXPECT_EQ(renderer->notices.size(), 2u);
}

TEST(ConnectionStatusRules, StatusForFirstMatchWins) {
    const auto t0 = async::WallTime(std::chrono::seconds(1767225600));
    struct Case {
        const char* what;
        bool failing;
        std::optional<async::Duration> frameAgo;
        async::Duration sinceAgo;
        bool refusedTwice;
        ConnectionStatus expected;
    };
    // The rows pin the order of the rules. A frame 75 s old still counts and one microsecond more
    // does not; failing outranks a frame from 1 s ago, and two refusals outrank failing.
    const Case cases[] = {
        {"just started", false, std::nullopt, 0s, false, ConnectionStatus::connecting},
        {"76 s without a frame", false, std::nullopt, 76s, false, ConnectionStatus::stale},
        {"a frame 75 s ago", false, 75s, 100s, false, ConnectionStatus::connected},
        {"a frame 75 s and 1 us ago", false, 75s + 1us, 100s, false, ConnectionStatus::stale},
        {"failing", true, 1s, 1s, false, ConnectionStatus::offline},
        {"refused twice", true, std::nullopt, 1s, true, ConnectionStatus::signedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<async::WallTime> frame;
        // `t0` serves as now, so both ages are subtracted from it. A row without an age means no
        // frame ever came.
        if (c.frameAgo) frame = t0 - *c.frameAgo;
        EXPECT_EQ(statusFor(c.failing, frame, t0, t0 - c.sinceAgo, c.refusedTwice), c.expected);
    }
}

TEST(ConnectionStatusRules, DescribeConnectingInBothLanguages) {
    const auto now = async::WallTime(std::chrono::seconds(1767225600));
    const l10n::AppLocalizations en(l10n::Language::en);
    const l10n::AppLocalizations de(l10n::Language::de);
    // An age is shown only when it helps: 59 s is "moments ago" and 150 s is cut down to 2
    // minutes. No time, one over an hour old, or one in the future leaves the plain text.
    EXPECT_EQ(describeConnecting(std::nullopt, now, en), "Connecting…");
    EXPECT_EQ(describeConnecting(now - 59s, now, en), "Connecting… (seen moments ago)");
    EXPECT_EQ(describeConnecting(now - 150s, now, en), "Connecting… (seen 2m ago)");
    EXPECT_EQ(describeConnecting(now - 61min, now, en), "Connecting…");
    EXPECT_EQ(describeConnecting(now + 5s, now, en), "Connecting…");
    EXPECT_EQ(describeConnecting(now - 150s, now, de), "Verbinde… (vor 2 Min. erreichbar)");
    EXPECT_EQ(describeConnecting(now - 10s, now, de), "Verbinde… (vor Kurzem erreichbar)");
}

TEST(ConnectionStatusRules, TheLivenessWindowOnTheClock) {
    auto clock = std::make_shared<async::FakeClock>();
    ConnectionLiveness live(clock);
    int changes = 0;
    auto sub = live.changes().listen([&](bool) { ++changes; });
    EXPECT_EQ(live.status(), ConnectionStatus::connecting);
    clock->advance(76s);
    EXPECT_EQ(live.status(), ConnectionStatus::stale);
    live.onFrame();
    clock->advance(75s);
    EXPECT_EQ(live.status(), ConnectionStatus::connected);
    // The 75 s window includes its end, so a single microsecond past it turns the status stale.
    clock->advance(1us);
    EXPECT_EQ(live.status(), ConnectionStatus::stale);
    live.onError();
    EXPECT_EQ(live.status(), ConnectionStatus::offline);
    live.onFrame();
    EXPECT_EQ(live.status(), ConnectionStatus::connected);
    // Changes are delivered through the loop, so it has to drain before the count is checked.
    async::runUntilIdle();
    // One for each call to onFrame or onError. Going stale comes from the clock alone and
    // announces nothing.
    EXPECT_EQ(changes, 3);
}
