// The UnifiedPush distributor over the D-Bus connector, against a fake
// distributor on a private session bus: choosing and saving a distributor,
// registering with the stored keys, waits that end in none, and the message
// path (every body decrypted, calls of strangers dropped).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/push/push_distributors.h"
#include "app/push/unified_push_connector.h"
#include "app/push/web_push.h"
#include "json_core/json.h"
#include "test_support/fake_unified_push_distributor.h"
#include "test_support/private_session_bus.h"
#include "test_support/web_push_sender.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::push;
using test::FakeUnifiedPushDistributor;

namespace {

constexpr const char* kFake = "org.unifiedpush.Distributor.fake";

// Polls `done` while driving both queues the code under test uses: the toolkit's microtasks and
// the default GLib main context, where D-Bus replies arrive. The deadline is real monotonic time
// in microseconds, so advancing the FakeClock neither shortens nor lengthens it. Returns false on
// timeout instead of failing the test, so the caller has to check the result.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    const gint64 until = g_get_monotonic_time() + ms * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= until) return false;
        async::runUntilIdle();
        // FALSE keeps the iteration from blocking. A blocking one could sleep past the deadline
        // when no event arrives; the 1 ms sleep below keeps the loop from spinning instead.
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(1000);
    }
    return true;
}

// An empty result means the future did not finish in time, and a failed future rethrows its error
// here. When T is itself an optional, as with registerPush(), the two levels differ: outer empty
// is a timeout, inner empty is a registration that finished with none.
template <class T>
std::optional<T> settle(const async::Future<T>& f) {
    if (!waitUntil([&] { return f.isReady(); })) return std::nullopt;
    if (f.hasError()) std::rethrow_exception(f.error());
    return *f.peek();
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// One in-memory keyring holds both the Web Push keys and the saved distributor name, so the
// connector and the key store see the same state. Member order matters: `keyring` must exist
// before `keys` is built from it, and `lines` before the log subscription that appends to it.
struct UnifiedPush : ::testing::Test {
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<WebPushKeyStore> keys = std::make_shared<WebPushKeyStore>(keyring);
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    GDBusConnection* bus = test::connectPrivateSessionBus("connector");
    std::vector<std::string> lines;
    // The callback captures `this`, so the subscription has to end before `lines` is destroyed;
    // the destructor takes care of that.
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    std::shared_ptr<UnifiedPushDistributor> distributor;

    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a null
    // connection.
    void SetUp() override { ASSERT_NE(bus, nullptr); }
    ~UnifiedPush() override {
        // The distributor goes first, while the bus is still open and the log still subscribed;
        // the microtasks it leaves behind are then run before either is taken away.
        distributor.reset();
        async::runUntilIdle();
        log::unsubscribe(logId);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }

    // Kept out of SetUp so that a test can first put fakes on the bus and save a name, and only
    // then create the distributor that reads them.
    void start() {
        auto connector = std::make_shared<platform::DBusUnifiedPushConnector>(keyring, bus);
        distributor = UnifiedPushDistributor::create(std::make_shared<PluginUnifiedPush>(connector),
                                                     keys, clock);
    }
    void saveDistributor(const std::string& name) {
        async::waitFor(keyring->write(platform::kUnifiedPushKey,
                                      json::write(json::Value{{"distributor", name}})));
    }
    // Empty when the entry is missing, does not parse or has no "distributor" field, so a
    // comparison with a name fails in all three cases without throwing.
    std::optional<std::string> savedName() {
        auto it = keyring->entries().find(platform::kUnifiedPushKey);
        if (it == keyring->entries().end()) return std::nullopt;
        auto parsed = json::parse(it->second);
        if (!parsed.ok() || !json::find(*parsed, "distributor")) return std::nullopt;
        return json::find(*parsed, "distributor")->get<std::string>();
    }
    bool logged(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Registers through `fake` and answers the registration.
    std::optional<data::PushRegistration> registerWith(FakeUnifiedPushDistributor& fake) {
        auto registering = distributor->registerPush();
        auto outcome = settle(registering);
        EXPECT_TRUE(outcome.has_value()) << "register did not finish";
        // `fake` does not steer the call; it is only asked whether it has been reached.
        // Registrations add up over a test, so from the second call on this holds already, and
        // tests that care compare the exact count.
        EXPECT_FALSE(fake.registrations().empty());
        // Flattens the two optional levels. A timeout and a finished none both come back empty,
        // but the timeout has already been reported by the expectation above.
        return outcome.value_or(std::nullopt);
    }
};

}  // namespace

TEST_F(UnifiedPush, SavedDistributorIsKeptAndRegistrationCarriesTheStoredKeys) {
    // This name sorts before kFake and is also created first, so a choice by either order would
    // land here. Its empty registration list below shows that the saved name decides.
    FakeUnifiedPushDistributor other("org.unifiedpush.Distributor.aaa");
    FakeUnifiedPushDistributor fake(kFake);
    ASSERT_TRUE(other.ready() && fake.ready());
    fake.endpoint = "http://127.0.0.1:4321/push/abc";
    saveDistributor(kFake);
    start();

    auto registration = registerWith(fake);
    ASSERT_TRUE(registration.has_value());
    EXPECT_TRUE(other.registrations().empty());
    EXPECT_EQ(savedName(), kFake);
    // A saved distributor that is present must not go through selection again, which would log a
    // line starting with "selected".
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("selected"); }));

    // Taken by value, so the first call can still be compared after the second registration has
    // been recorded.
    const auto call = fake.registrations().front();
    EXPECT_EQ(call.service, "co.velmarin.chat.UnifiedPush");
    EXPECT_EQ(call.description, "Velmarin Chat");
    // The text form of a version 4 UUID: 36 characters in groups of 8-4-4-4-12, which puts the
    // version digit at index 14, right after the second hyphen.
    ASSERT_EQ(call.token.size(), 36u);
    EXPECT_EQ(call.token[14], '4');

    // Loaded through the same store the distributor was given, so these are the keys the
    // registration must carry, not a second pair.
    const WebPushKeys stored = *settle(keys->load());
    EXPECT_EQ(registration->endpoint, "http://127.0.0.1:4321/push/abc");
    EXPECT_EQ(registration->p256dh, StoredWebPushKeys::of(stored).p256dh);
    EXPECT_EQ(registration->auth, StoredWebPushKeys::of(stored).auth);
    // The keys travel as base64url without padding.
    EXPECT_EQ(registration->p256dh.find('='), std::string::npos);
    EXPECT_EQ(distributor->current(), registration);

    // The token is minted once: a second registration sends the same one.
    auto again = registerWith(fake);
    ASSERT_EQ(fake.registrations().size(), 2u);
    EXPECT_EQ(fake.registrations()[1].token, call.token);
}

// The fakes are created in the reverse of their name order: zz first, then aa. Picking aa
// therefore shows that names decide, not the order of arrival on the bus.
TEST_F(UnifiedPush, OfTwoAvailableTheFirstIsSavedAndLogged) {
    FakeUnifiedPushDistributor second("org.unifiedpush.Distributor.zz");
    FakeUnifiedPushDistributor first("org.unifiedpush.Distributor.aa");
    ASSERT_TRUE(second.ready() && first.ready());
    start();
    ASSERT_TRUE(registerWith(first).has_value());
    EXPECT_EQ(savedName(), "org.unifiedpush.Distributor.aa");
    EXPECT_TRUE(logged("selected UnifiedPush distributor: org.unifiedpush.Distributor.aa"));
    EXPECT_TRUE(second.registrations().empty());
}

// The blocks share one distributor and one fake, and the registration count runs on through them:
// the refused call is the first, the revoked wait the second, the timed-out wait the third. Adding
// or moving a block changes the counts the later ones wait for.
TEST_F(UnifiedPush, RegistrationsThatEndInNone) {
    {
        // No distributor on the bus.
        start();
        auto outcome = settle(distributor->registerPush());
        // The outer level says that the call finished, the inner one on the next line that it
        // finished without a registration.
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(*outcome);
        EXPECT_TRUE(logged("no UnifiedPush distributor installed; push unavailable"));
    }
    FakeUnifiedPushDistributor fake(kFake);
    ASSERT_TRUE(fake.ready());
    {
        fake.setRegisterSucceeds(false);
        EXPECT_FALSE(registerWith(fake));
    }
    fake.setRegisterSucceeds(true);
    // The fake now accepts the call but sends no endpoint, so a registration stays pending until
    // it is revoked or times out.
    fake.setSendEndpoint(false);
    {
        // Unregistered while waiting; an overlapping call shares the wait.
        auto a = distributor->registerPush();
        auto b = distributor->registerPush();
        // The call has to reach the fake before it can be revoked. Two calls are in flight here
        // but only one more registration arrives, 2 in total; the same count after both have
        // settled rules out a late second one.
        ASSERT_TRUE(waitUntil([&] { return fake.registrations().size() == 2; }));
        ASSERT_TRUE(fake.unregistered());
        EXPECT_FALSE(*settle(a));
        EXPECT_FALSE(*settle(b));
        EXPECT_EQ(fake.registrations().size(), 2u);
        EXPECT_TRUE(logged("UnifiedPush registration was revoked"));
    }
    {
        // No endpoint within 30 s.
        auto waiting = distributor->registerPush();
        ASSERT_TRUE(waitUntil([&] { return fake.registrations().size() == 3; }));
        // The timeout runs on the fake clock. After 29 s, waitUntil with a predicate that is never
        // true pumps both queues for 50 ms of real time, giving a timer that fires too early the
        // chance to show. One more second makes 30 and ends the wait.
        clock->advance(std::chrono::seconds(29));
        waitUntil([] { return false; }, 50);
        EXPECT_FALSE(waiting.isReady());
        clock->advance(std::chrono::seconds(1));
        EXPECT_FALSE(*settle(waiting));
    }
    {
        // A later endpoint nobody waits for is a rotation.
        ASSERT_TRUE(fake.newEndpoint("http://127.0.0.1:1/rotated"));
        EXPECT_TRUE(waitUntil([&] { return logged("UnifiedPush endpoint rotated"); }));
    }
}

TEST_F(UnifiedPush, MessagesAreDecryptedAndStrangersDropped) {
    FakeUnifiedPushDistributor fake(kFake);
    FakeUnifiedPushDistributor stranger("org.unifiedpush.Distributor.stranger");
    ASSERT_TRUE(fake.ready() && stranger.ready());
    saveDistributor(kFake);
    start();
    ASSERT_TRUE(registerWith(fake).has_value());
    // The stranger sends this genuine token below, so only the check of the sender can drop its
    // call.
    const std::string token = fake.registrations().front().token;

    // All three listeners are attached before the first message goes out. Doorbells come from the
    // distributor itself, envelope wakes and shell pushes from their own free functions.
    std::vector<PushPayload> doorbells;
    auto heard =
        distributor->messages().listen([&](const PushPayload& p) { doorbells.push_back(p); });
    std::vector<EnvelopeWake> wakes;
    auto wakeSub = envelopeWakes().listen([&](const EnvelopeWake& w) { wakes.push_back(w); });
    std::vector<ShellPush> shells;
    auto shellSub = shellPushes().listen([&](const ShellPush& s) { shells.push_back(s); });

    const WebPushKeys mine = *settle(keys->load());
    // Seals to the very keys that were registered, as an application server would.
    auto sealed = [&](const std::string& text) {
        return test::webPushEncrypt(bytesOf(text), mine.publicKey, mine.authSecret);
    };
    const WebPushKeys theirs = WebPushKeys::generate();

    // Dropped: another token, another sender, a text body, other keys.
    ASSERT_TRUE(fake.message(sealed(R"({"conversation_id":"x","seq":1})"), "another-token"));
    ASSERT_TRUE(stranger.message(sealed(R"({"conversation_id":"x","seq":2})"), token,
                                 "co.velmarin.chat.UnifiedPush"));
    ASSERT_TRUE(fake.textMessage(R"({"conversation_id":"x","seq":3})"));
    ASSERT_TRUE(fake.message(test::webPushEncrypt(bytesOf(R"({"conversation_id":"x","seq":4})"),
                                                  theirs.publicKey, theirs.authSecret)));
    // Plaintext on the bus is not push content either.
    ASSERT_TRUE(fake.message(bytesOf(R"({"conversation_id":"x","seq":5})")));

    // The decrypted JSON picks the route: "seq" gives a doorbell, "cursor" an envelope wake and
    // kind "shell" a shell push. The last one has its seq as a string, which decrypts but does not
    // decode.
    ASSERT_TRUE(fake.message(sealed(R"({"conversation_id":"c1","seq":7})")));
    ASSERT_TRUE(fake.message(sealed(R"({"conversation_id":"c2","cursor":9})")));
    ASSERT_TRUE(fake.message(sealed(R"({"kind":"shell","host":"build-box","state":"done"})")));
    ASSERT_TRUE(fake.message(sealed(R"({"conversation_id":"c1","seq":"7"})")));
    // The undecodable push reaches no listener, so its log line stands in for it in the wait
    // condition.
    ASSERT_TRUE(waitUntil([&] {
        return !doorbells.empty() && !wakes.empty() && !shells.empty() &&
               logged(
                   "ignored a push that does not decode: push payload: missing or "
                   "non-integer seq");
    }));
    // Exactly one doorbell: neither the five dropped calls nor the string seq may add another.
    ASSERT_EQ(doorbells.size(), 1u);
    EXPECT_EQ(doorbells[0], (PushPayload{"c1", 7, std::nullopt}));
    EXPECT_EQ(wakes, (std::vector<EnvelopeWake>{{"c2", 9, std::nullopt}}));
    EXPECT_EQ(shells, (std::vector<ShellPush>{{"build-box", std::nullopt, "done"}}));
    EXPECT_TRUE(logged("discarded an unreadable push: record failed authentication"));
    EXPECT_TRUE(logged("dropped a UnifiedPush call with another token"));
    EXPECT_TRUE(logged("dropped a UnifiedPush call from a sender that is not the distributor"));
    EXPECT_TRUE(logged("dropped a UnifiedPush message without a byte body"));
    // The registration token and the loopback address must stay out of every log line, whichever
    // path a message took, the drop messages included.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    }
}

TEST(FakePushDistributorTest, AnswersItsPresetEveryTime) {
    FakePushDistributor none;
    // Asked twice to show that the preset is not used up by the first answer.
    EXPECT_FALSE(async::waitFor(none.registerPush()).has_value());
    EXPECT_FALSE(async::waitFor(none.registerPush()).has_value());
    data::PushRegistration preset{"https://push.example/e", "p", "a"};
    FakePushDistributor given(preset);
    EXPECT_EQ(*async::waitFor(given.registerPush()), preset);
    bool done = false;
    // The third argument runs when the stream closes. dispose() closes it, and the microtasks are
    // run before the flag is checked because the notice may be queued.
    auto sub = none.messages().listen([](const PushPayload&) {}, {}, [&] { done = true; });
    none.dispose();
    async::runUntilIdle();
    EXPECT_TRUE(done);
}
