#include "app/features/shells/model/shells_overview.h"

#include <gtest/gtest.h>

#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/tests/shells_world.h"
#include "app/platform/app_channels.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "crypto_core/encoding.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;
using state::AsyncValue;

namespace {

ShellHostView host(const std::string& json) {
    return ShellHostView::fromJson(*jsonkit::parse(json));
}

TEST(ShellsOverviewModel, HostsReadStrictlyAndTolerantly) {
    auto h = host(R"({"name":"studio","enabled":"true","connected":true,"ready":1,
        "profiles":[{"id":"sh"},7,{"id":"agent","label":"Agent","kind":"harness:codex",
                    "structured":"codex-app-server","harness":{"name":"Codex","signedIn":"no"}}],
        "sessions":[{"id":"s1","attached":2.9,"state":"needsYou"},{"id":"s2","state":"needs_you"}]})");
    EXPECT_EQ(h.enabled, std::nullopt);
    EXPECT_EQ(conditionOf(h), ShellHostCondition::unknown);
    EXPECT_FALSE(h.ready);
    ASSERT_EQ(h.profiles.size(), 2u);
    EXPECT_EQ(h.profiles[0].label, "sh");
    EXPECT_EQ(h.profiles[0].kind, "shell");
    EXPECT_EQ(h.profiles[0].state, "unknown");
    EXPECT_TRUE(h.profiles[1].isHarness());
    EXPECT_EQ(h.profiles[1].harnessKind(), "codex");
    EXPECT_TRUE(h.profiles[1].offersStructured());
    EXPECT_FALSE(h.profiles[1].structuredHasTerminal());
    EXPECT_EQ(h.profiles[1].harnessName, "Codex");
    EXPECT_EQ(h.profiles[1].signedIn, "no");
    EXPECT_EQ(h.profile("agent"), &h.profiles[1]);
    EXPECT_EQ(h.sessions[0].attached, 2);
    EXPECT_EQ(h.sessions[0].state, ShellSessionState::unknown);
    EXPECT_EQ(h.sessions[1].state, ShellSessionState::needsYou);

    auto p = ShellProfileView::fromJson(
        *jsonkit::parse(R"({"id":"g","kind":"harness:gemini","structured":"acp"})"));
    EXPECT_FALSE(p.offersStructured());
    p = ShellProfileView::fromJson(*jsonkit::parse(R"({"id":"o","structured":"opencode-server"})"));
    EXPECT_TRUE(p.offersStructured());
    EXPECT_TRUE(p.structuredHasTerminal());
    EXPECT_EQ(ShellProfileView::fromJson(jsonkit::Value::object()).label, "");

    for (const char* bad :
         {R"({"name":5})", R"({"machine":true})", R"({"os":1})", R"({"hostVersion":[]})",
          R"({"lastSeen":3})", R"({"shellKey":{}})", R"({"profiles":{}})", R"({"sessions":"x"})",
          R"({"sessions":[{"attached":"2"}]})", R"({"sessions":[{"typist":1}]})",
          R"({"profiles":[{"harness":"x"}]})"})
        EXPECT_THROW(host(bad), jsonkit::TypeError) << bad;
    EXPECT_NO_THROW(host(R"({"name":null,"lastSeen":"yesterday","sessionsStale":true})"));
}

TEST(ShellsOverviewModel, ConditionsAndHostKeys) {
    EXPECT_EQ(conditionOf(host(R"({"enabled":false,"connected":false})")),
              ShellHostCondition::disabled);
    EXPECT_EQ(conditionOf(host(R"({"enabled":true})")), ShellHostCondition::offline);
    EXPECT_EQ(conditionOf(host(R"({"enabled":true,"connected":true})")),
              ShellHostCondition::starting);
    EXPECT_EQ(conditionOf(host(R"({"enabled":true,"connected":true,"ready":true})")),
              ShellHostCondition::ready);

    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i * 9 + 250);
    const std::string standard = crypto::base64Encode(key);
    EXPECT_EQ(readShellHostKey(standard), key);
    EXPECT_EQ(readShellHostKey(crypto::base64UrlEncode(key)), key);
    std::string escaped;
    for (char c : standard)
        escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : std::string(1, c);
    EXPECT_EQ(readShellHostKey(escaped), key);
    EXPECT_EQ(readShellHostKey(crypto::base64Encode(Bytes(31, 1))), std::nullopt);
    EXPECT_EQ(readShellHostKey(crypto::base64Encode(Bytes(33, 1))), std::nullopt);
    EXPECT_EQ(readShellHostKey("not base64!"), std::nullopt);
    EXPECT_EQ(readShellHostKey(""), std::nullopt);
    EXPECT_EQ(host(R"({"shellKeyPublic":7})").hostKey, std::nullopt);

    ShellsOverview o{{host(R"({"name":"a"})"), host(R"({"name":"b"})"), host(R"({"name":"b"})")},
                     false};
    EXPECT_EQ(o.byName("b"), &o.hosts[1]);
    EXPECT_EQ(o.byName("c"), nullptr);
}

TEST(EndedShellSessionsTest, MarksSurviveTheLoadThatWasRunning) {
    auto clock = std::make_shared<async::FakeClock>();
    EndedShellSessions ended(clock);
    const auto loadStart = clock->now();
    clock->advance(5s);
    ended.mark("s1");
    ended.mark("s1");
    EXPECT_EQ(ended.state(), std::set<std::string>{"s1"});
    ended.settle(loadStart);
    EXPECT_EQ(ended.state(), std::set<std::string>{"s1"});
    clock->advance(1s);
    ended.settle(clock->now());
    EXPECT_TRUE(ended.state().empty());
}

// The entries over a signed-in session against the loopback shell host.
class ShellsProvidersTest : public ::testing::Test {
protected:
    ShellWorld w;
    std::shared_ptr<state::ProviderContainer> c = std::make_shared<state::ProviderContainer>(
        std::vector<state::Override>{startup::appClockProvider.overrideWithValue(w.clock),
                                     providers::secureStorageProvider.overrideWithValue(w.store)});

    void signIn(const std::string& token = "tok") {
        models::Session session;
        session.enrollmentId = kEnrollment;
        session.token = token;
        session.operatorBaseUrl = w.host.baseUrl();
        auto pairing = c->read(providers::chatPairingProvider.notifier());
        async::runUntilIdle();  // its own first build answers first
        pairing->setForTest(AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{session}));
        async::runUntilIdle();
    }
    std::size_t overviewRequests() { return w.host.requests("GET", "/v1/shells").size(); }
    const AsyncValue<ShellsOverview>& overview() { return *current; }

    std::optional<AsyncValue<ShellsOverview>> current;
    state::ProviderSubscription watch() {
        return c->listen(
            shellsOverviewProvider,
            [this](const AsyncValue<ShellsOverview>*, const AsyncValue<ShellsOverview>& v) {
                current = v;
            },
            true);
    }
};

TEST_F(ShellsProvidersTest, WithoutASessionThereIsNoApiAndAnEmptyOverview) {
    EXPECT_EQ(c->read(shellsSessionProvider), std::nullopt);
    EXPECT_EQ(c->read(shellsApiProvider), nullptr);
    auto sub = watch();
    ASSERT_TRUE(w.spin([&] { return current && current->hasValue(); }));
    EXPECT_EQ(current->value(), ShellsOverview::none());
    EXPECT_FALSE(c->read(shellsAvailableProvider));
    EXPECT_FALSE(c->read(dictationProvider)->available());
}

TEST_F(ShellsProvidersTest, TheOverviewPollsEveryTenSecondsInTheForeground) {
    signIn();
    auto api = c->read(shellsApiProvider);
    ASSERT_NE(api, nullptr);
    auto sub = watch();
    ASSERT_TRUE(w.spin([&] { return current && current->hasValue(); }));
    EXPECT_EQ(current->value().hosts.size(), 1u);
    EXPECT_EQ(current->value().hosts[0].hostKey, w.machine.hostPublic);
    EXPECT_EQ(overviewRequests(), 1u);
    w.advance(10s);
    ASSERT_TRUE(w.spin([&] { return overviewRequests() == 2; }));
    // A failing poll keeps the list and says nothing.
    w.fake.refuseNext("overview", {500, "busy"});
    ASSERT_TRUE(w.spin([&] { return w.clock->pendingTimers() > 0; }));
    w.advance(10s);
    ASSERT_TRUE(w.spin([&] { return overviewRequests() == 3; }));
    w.advance(0s);
    EXPECT_TRUE(current->hasValue());
    EXPECT_FALSE(current->hasError());

    // Paused: no polling; resumed: a reload at once.
    auto lifecycle = c->read(startup::appLifecycleControllerProvider);
    ASSERT_TRUE(w.spin([&] { return overviewRequests() == 3; }));
    w.spin([] { return false; }, 50);
    lifecycle->handleLifecycleState(startup::AppLifecycleState::paused);
    w.advance(60s);
    w.spin([] { return false; }, 50);
    EXPECT_EQ(overviewRequests(), 3u);
    lifecycle->handleLifecycleState(startup::AppLifecycleState::resumed);
    ASSERT_TRUE(w.spin([&] { return overviewRequests() == 4; }));
    // The session changes: a new client, the old one closed.
    signIn("tok-2");
    EXPECT_NE(c->read(shellsApiProvider), api);
    EXPECT_TRUE(api->httpSession()->isClosed());
}

TEST_F(ShellsProvidersTest, AFailedFirstLoadWaitsForRefresh) {
    signIn();
    // An overview of the wrong types is unreadable: the first load fails.
    w.host.on("GET", "/v1/shells",
              test::Reply::json(200, *jsonkit::parse(R"({"hosts":[{"name":5}]})")));
    auto sub = watch();
    ASSERT_TRUE(w.spin([&] { return current && current->hasError(); }));
    w.advance(60s);
    w.spin([] { return false; }, 50);
    EXPECT_EQ(overviewRequests(), 1u);
    test::installShells(w.host);  // its own overview again
    auto refreshing = c->read(shellsOverviewProvider.notifier())->refresh();
    async::waitFor(refreshing);
    EXPECT_TRUE(current->hasValue());
    EXPECT_FALSE(current->hasError());
    // A refresh that fails shows its error.
    w.fake.refuseNext("overview", {500, "busy"});
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    EXPECT_TRUE(current->hasError());

    w.host.on("GET", "/v1/shells",
              test::Reply::json(404, *jsonkit::parse(R"({"error":{"code":"not_enabled"}})")));
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    EXPECT_EQ(current->value(), ShellsOverview::absent());
}

TEST_F(ShellsProvidersTest, EndedSessionsSettleAgainstTheLoadThatStartedAfterThem) {
    signIn();
    auto ended = c->read(endedShellSessionsProvider.notifier());
    ended->mark("s1");
    auto sub = watch();
    ASSERT_TRUE(w.spin([&] { return current && current->hasValue(); }));
    EXPECT_EQ(c->read(endedShellSessionsProvider), std::set<std::string>{"s1"});
    w.advance(1s);
    async::waitFor(c->read(shellsOverviewProvider.notifier())->refresh());
    EXPECT_TRUE(c->read(endedShellSessionsProvider).empty());
}

TEST_F(ShellsProvidersTest, AMissingLibraryOrNameFailsItsEntry) {
    setenv("VELMARIN_SHELL_PROTO_LIB", "/nonexistent/libvelmarin_shell_proto.so", 1);
    EXPECT_THROW(c->read(shellProtoProvider), ffi::LibraryLoadError);
    EXPECT_THROW(c->read(shellFingerprintProvider), ffi::LibraryLoadError);
    setenv("VELMARIN_SHELL_PROTO_LIB", SHELL_PROTO_LIBRARY, 1);
    setenv("VELMARIN_TERM_LIB", TERM_LIBRARY "-missing", 1);
    EXPECT_THROW(c->read(termLibraryProvider), ffi::LibraryLoadError);
    setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 1);

    state::ProviderContainer fresh({providers::secureStorageProvider.overrideWithValue(w.store)});
    EXPECT_NE(fresh.read(termLibraryProvider), nullptr);
    const auto fingerprint = fresh.read(shellFingerprintProvider);
    EXPECT_EQ(fingerprint(w.machine.hostPublic), w.proto->fingerprint(w.machine.hostPublic));
}

TEST_F(ShellsProvidersTest, TheRegistrarRegistersThroughTheSessionsApi) {
    signIn();
    w.enroll();
    // The platform signer of the app's own channels answers nothing here.
    platform::installShellPresenceHandler(
        platform::appChannels(),
        std::make_shared<platform::ShellPresenceHandler>(w.store, platform::PresenceVerifier{}));
    auto registrar = c->read(shellKeyRegistrarProvider);
    async::waitFor(registrar(c->read(shellsApiProvider), kEnrollment));
    EXPECT_EQ(w.fake.registrations, 1);
    platform::appChannels().setMethodHandler(kShellPresenceChannel, nullptr);
}

}  // namespace
