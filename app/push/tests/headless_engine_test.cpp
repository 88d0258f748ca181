// The headless engines in process: the push background channel played by
// the test, the floor notifications and shell notices they draw, and the
// envelope enricher's chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/push/headless_push.h"
#include "app/push/tests/notification_fixture.h"
#include "app/push/web_push.h"
#include "test_support/web_push_sender.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::push;

namespace {

// The native side's end of the channel: records what the app sends it.
class NativeSide : public channels::HostBridge {
public:
    std::vector<std::string> calls;
    // Notes channel and method joined by a space, ignores the arguments and replies at once with a
    // default reply, so no call from the app is left waiting.
    void invoke(const std::string& channel, const std::string& method, const channels::Value&,
                std::function<void(Reply)> reply) override {
        calls.push_back(channel + " " + method);
        reply({});
    }
};

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Starts the push background engine in process for each test. Bodies go in through push(), and
// results come out as drawn notifications and notices in renderer and as messages in lines.
struct PushBackground : ::testing::Test {
    channels::Channels channels;
    std::shared_ptr<NativeSide> native = std::make_shared<NativeSide>();
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::vector<std::string> lines;
    // Keeps only the push logger's messages, so other loggers cannot satisfy an expectation. The
    // callback writes to lines, which is therefore declared first.
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    // Runs before the members are destroyed, so the callback, which holds this, can never write to
    // a lines that is gone.
    ~PushBackground() override { log::unsubscribe(logId); }

    void SetUp() override {
        // The host has to be in place before the engine starts, because starting sends "ready" and
        // the first test expects the native side to have received it.
        channels.setHost(native);
        HeadlessOptions options;
        options.channels = &channels;
        options.keyring = keyring;
        options.renderer = renderer;
        async::waitFor(pushBackgroundMain(options));
        // Drains whatever the start left queued, so that tests begin with a settled engine.
        async::runUntilIdle();
    }
    // Waits for the engine's reply; by then the drawing and logging caused by the push have been
    // recorded, and tests check them without another wait.
    channels::Value push(channels::Value body) {
        return async::waitFor(
            channels.invokeMethod(kPushBackgroundChannel, "push", std::move(body)));
    }
    // Goes through the same keyring the engine was given, so sealed() encrypts to the keys the
    // engine decrypts with.
    WebPushKeys keys() { return async::waitFor(WebPushKeyStore(keyring).load()); }
    channels::Bytes sealed(const std::string& text) {
        const WebPushKeys k = keys();
        return test::webPushEncrypt(bytesOf(text), k.publicKey, k.authSecret);
    }
    // Compares whole messages, not parts of them.
    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

}  // namespace

TEST_F(PushBackground, SendsReadyAndDrawsAFloorForADoorbell) {
    EXPECT_EQ(native->calls, std::vector<std::string>{"co.velmarin.chat/push_background ready"});
    EXPECT_TRUE(push(sealed(R"({"conversation_id":"c1","seq":7})")).isNull());
    ASSERT_EQ(renderer->shown.size(), 1u);
    const auto& floor = renderer->shown[0].notification;
    EXPECT_EQ(floor.conversationId, "c1");
    // The decrypted push names only a conversation and a seq. The floor therefore shows the app's
    // name as title and as sender, leaves the sender id empty and uses the preview level none.
    EXPECT_EQ(floor.title, "Velmarin Chat");
    EXPECT_FALSE(floor.showSenders);
    EXPECT_EQ(floor.unread, 1);
    ASSERT_EQ(floor.lines.size(), 1u);
    // Conversation and seq joined by a colon: c1 and 7 give "c1:7".
    EXPECT_EQ(floor.lines[0].messageId, "c1:7");
    EXPECT_EQ(floor.lines[0].senderId, "");
    EXPECT_EQ(floor.lines[0].senderName, "Velmarin Chat");
    EXPECT_EQ(renderer->shown[0].prefs.preview, PreviewLevel::none);
    EXPECT_TRUE(logged("drew a notification from a background wake"));

    // An envelope wake as a list of integers.
    const auto body = sealed(R"({"conversation_id":"c2","cursor":12})");
    // One integer per byte, the other form in which a body is accepted besides a byte buffer.
    channels::ValueList list(body.begin(), body.end());
    EXPECT_TRUE(push(channels::Value(list)).isNull());
    ASSERT_EQ(renderer->shown.size(), 2u);
    // A cursor instead of a seq makes this an envelope wake. The word cursor in the id keeps
    // cursor 12 of a conversation apart from its seq 12.
    EXPECT_EQ(renderer->shown[1].notification.lines[0].messageId, "c2:cursor:12");
    EXPECT_TRUE(logged("drew a notification from a background envelope wake"));

    // The kind field sends this one to the notices instead of the conversation notifications, with
    // the host as subject.
    EXPECT_TRUE(push(sealed(R"({"kind":"shell","host":"build-box","state":"done"})")).isNull());
    ASSERT_EQ(renderer->notices.size(), 1u);
    EXPECT_EQ(renderer->notices[0].kind, DeviceNoticeKind::shellAttention);
    EXPECT_EQ(renderer->notices[0].subject, "build-box");
    EXPECT_TRUE(logged("drew a shell notice from a background wake"));
}

TEST_F(PushBackground, BodiesThatDrawNothing) {
    // A second key pair the engine does not hold: a body sealed for it is well formed but fails
    // authentication.
    const WebPushKeys other = WebPushKeys::generate();
    // The line is looked for as a part of a logged message. Two cases turn on a small detail: in
    // the list {1, 256} the 256 does not fit a byte, so the whole body is refused, and a seq of
    // 7.0 is not taken as an integer although its value is whole.
    struct Case {
        const char* name;
        channels::Value body;
        const char* line;
    } cases[] = {
        {"text", channels::Value("abc"), "background push carried no body"},
        {"list past 255", channels::Value(channels::ValueList{1, 256}),
         "background push carried no body"},
        {"other keys",
         test::webPushEncrypt(bytesOf(R"({"conversation_id":"c1","seq":7})"), other.publicKey,
                              other.authSecret),
         "discarded an unreadable background push: record failed authentication"},
        {"array", sealed("[1]"), "background push failed: push payload is not an object"},
        {"unknown kind", sealed(R"({"kind":"mail"})"),
         "ignored a background push of an unknown kind"},
        {"bad seq", sealed(R"({"conversation_id":"c1","seq":7.0})"),
         "background push failed: push payload: missing or non-integer seq"},
    };
    for (auto& c : cases) {
        // Cleared for each case, since the first two expect the same message and the second could
        // otherwise pass on the first one's.
        lines.clear();
        // The reply is null for failures too, so the native side gets an answer but no error; the
        // reason is only in the log.
        EXPECT_TRUE(push(c.body).isNull()) << c.name;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(c.line) != std::string::npos;
        })) << c.name;
    }
    EXPECT_TRUE(renderer->shown.empty());
    EXPECT_TRUE(renderer->notices.empty());
    // Other methods are answered and ignored.
    EXPECT_TRUE(async::waitFor(channels.invokeMethod(kPushBackgroundChannel, "other")).isNull());
}

TEST(HeadlessFloors, ShellNoticeKeysShareAThirtySecondWindow) {
    const ShellPush push{"build-box", std::nullopt, "needs_you"};
    // 30000 * 1000 milliseconds is the exact start of window 1000, hence "push:1000" in the key.
    // Adding 29999 ms stays inside that window, and 30 seconds reaches window 1001.
    const async::WallTime t0{std::chrono::milliseconds(30000 * 1000)};
    const DeviceNotice a = shellPushNotice(push, t0);
    EXPECT_EQ(a.machineKey, "build-box|needs_you|push:1000");
    EXPECT_EQ(a.address, "");
    // A shell push carries no address, request or enrollment, so those stay empty; a profile is
    // passed on as the label when there is one.
    EXPECT_FALSE(a.requestId || a.enrolledEnrollmentId || a.profileLabel);
    EXPECT_EQ(shellPushNotice(push, t0 + std::chrono::milliseconds(29999)).machineKey,
              a.machineKey);
    EXPECT_NE(shellPushNotice(push, t0 + std::chrono::seconds(30)).machineKey, a.machineKey);
    EXPECT_EQ(shellPushNotice({"h", "work", "bell"}, t0).profileLabel, "work");
}

TEST(HeadlessEnricher, WakesDrawInTurnAndAFailureDoesNotStopTheNext) {
    std::vector<std::string> lines;
    const auto logId = log::subscribe([&](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    std::vector<std::string> drawn;
    // Gets one entry per draw, even for the failing one, so the indexes 0, 1 and 2 match a, bad
    // and c.
    std::vector<async::Completer<void>> pending;
    HeadlessEnvelopeEnricher enricher([&](EnvelopeWake wake) {
        drawn.push_back(wake.conversationId);
        pending.emplace_back();
        if (wake.conversationId == "bad")
            return async::Future<void>::failedWith(std::runtime_error("renderer down"));
        return pending.back().future();
    });
    auto a = enricher.handle({"a", 1, std::nullopt});
    auto b = enricher.handle({"bad", 2, std::nullopt});
    auto c = enricher.handle({"c", 3, std::nullopt});
    async::runUntilIdle();
    // All three wakes are handed over, but only the first has begun to draw: each waits for the
    // one before it to finish.
    EXPECT_EQ(drawn, std::vector<std::string>{"a"});
    // Finishing a starts bad, which fails at once, and c begins right after it. The completer of
    // bad at index 1 is never used.
    pending[0].complete();
    async::runUntilIdle();
    EXPECT_EQ(drawn, (std::vector<std::string>{"a", "bad", "c"}));
    pending[2].complete();
    EXPECT_EQ(async::waitFor(c), HeadlessWakeStatus::floorOnly);
    // A failed draw does not fail the wake's future; it resolves with the same status as the
    // others.
    EXPECT_EQ(async::waitFor(b), HeadlessWakeStatus::floorOnly);
    // The draw error comes before the status line of the wake it belongs to, and the wakes report
    // in the order they were handed over.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "headless envelope wake for a at 1: floorOnly",
                         "the floor alert could not be drawn: renderer down",
                         "headless envelope wake for bad at 2: floorOnly",
                         "headless envelope wake for c at 3: floorOnly",
                     }));
    // The subscriber refers to the local lines, so it has to go before the test returns.
    log::unsubscribe(logId);
}

namespace {

// A connector whose distributor is the test.
class StubConnector : public platform::UnifiedPushConnector {
public:
    // Public so that the test can call onMessage itself. It is usable only after the engine has
    // called setCallbacks.
    Callbacks callbacks;
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    async::Future<void> initialize() override { return async::Future<void>::ready(); }
    // No saved distributor, none available and a registration that answers false: the engine still
    // has to handle the messages it is handed.
    async::Future<std::optional<std::string>> savedDistributor() override {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    async::Future<std::vector<std::string>> availableDistributors() override {
        return async::Future<std::vector<std::string>>::ready({});
    }
    async::Future<void> saveDistributor(std::string) override {
        return async::Future<void>::ready();
    }
    async::Future<bool> registerApp() override { return async::Future<bool>::ready(false); }
};

}  // namespace

TEST(UnifiedPushEngine, DrawsWhatReachesItIncludingWakesFromBeforeItStarted) {
    auto keyring = std::make_shared<keyring::MemoryKeyValueStore>();
    auto renderer = std::make_shared<push::testing::RecordingRenderer>();
    auto connector = std::make_shared<StubConnector>();
    // Published before any engine runs. The wake is kept until the engine starts and is then
    // drawn, as "early:cursor:1".
    publishEnvelopeWake({"early", 1, std::nullopt});

    HeadlessOptions options;
    options.keyring = keyring;
    options.renderer = renderer;
    options.connector = connector;
    async::waitFor(unifiedPushBackgroundMain(options));
    async::runUntilIdle();
    ASSERT_EQ(renderer->shown.size(), 1u);
    EXPECT_EQ(renderer->shown[0].notification.lines[0].messageId, "early:cursor:1");

    const WebPushKeys keys = async::waitFor(WebPushKeyStore(keyring).load());
    platform::UnifiedPushMessage doorbell;
    doorbell.body = test::webPushEncrypt(bytesOf(R"({"conversation_id":"c1","seq":7})"),
                                         keys.publicKey, keys.authSecret);
    connector->callbacks.onMessage(doorbell);
    platform::UnifiedPushMessage shell;
    shell.body = test::webPushEncrypt(bytesOf(R"({"kind":"shell","host":"h","state":"bell"})"),
                                      keys.publicKey, keys.authSecret);
    connector->callbacks.onMessage(shell);
    // Flagged as decrypted by a connector: still decrypted here, so dropped.
    platform::UnifiedPushMessage claimed;
    claimed.body = bytesOf(R"({"conversation_id":"c2","seq":1})");
    claimed.decrypted = true;
    connector->callbacks.onMessage(claimed);
    // onMessage gives nothing to wait on, so the loop first runs until both valid messages are
    // drawn. The idle run after it gives the plain-text one its chance too; without it, the count
    // of two could be checked before a wrong third draw.
    async::runUntil([&] { return renderer->shown.size() >= 2 && !renderer->notices.empty(); });
    async::runUntilIdle();
    ASSERT_EQ(renderer->shown.size(), 2u);
    EXPECT_EQ(renderer->shown[1].notification.lines[0].messageId, "c1:7");
    EXPECT_EQ(renderer->notices.at(0).subject, "h");
}
