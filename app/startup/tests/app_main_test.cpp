#include "app/startup/app_main.h"

#include <gtest/gtest.h>

#include "app/providers/app_lifecycle.h"
#include "app/providers/app_phase.h"
#include "app/providers/preferences.h"
#include "app/routing/app_router.h"
#include "app/routing/deep_links.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::startup;
using namespace std::chrono_literals;

namespace {

struct Probe {
    int probes = 0, startups = 0, headless = 0;
    std::optional<AppRoot> root;
    AppMainHooks hooks(std::function<async::Future<void>()> answer) {
        AppMainHooks h;
        h.headlessMain = [this] {
            ++headless;
            return async::Future<void>::ready();
        };
        h.probe = [this, answer] {
            ++probes;
            return answer();
        };
        h.keyringStartup = [this] {
            ++startups;
            return async::Future<void>::ready();
        };
        // An empty keyring: no account session.
        h.overrides = {providers::secureStorageProvider.overrideWithValue(
            std::make_shared<keyring::MemoryKeyValueStore>())};
        return h;
    }
    StartInterface start() {
        return [this](AppRoot r) { root = std::move(r); };
    }
};

}  // namespace

TEST(AppMain, HeadlessArgumentAnywhereSkipsTheInterface) {
    Probe p;
    async::waitFor(appMain({"velmarin-pair://x", "--unifiedpush-bg"}, nullptr, p.start(),
                           p.hooks([] { return async::Future<void>::ready(); })));
    EXPECT_EQ(p.headless, 1);
    EXPECT_EQ(p.probes, 0);
    EXPECT_FALSE(p.root);
}

TEST(AppMain, UsableKeyringRunsTheStartUpAndStartsTheInterface) {
    Probe p;
    auto hooks = p.hooks([] { return async::Future<void>::ready(); });
    hooks.resolveVersion = [] { return async::Future<std::string>::ready(std::string("2.1.0+7")); };
    async::waitFor(appMain({}, nullptr, p.start(), hooks));
    ASSERT_TRUE(p.root);
    EXPECT_TRUE(routing::DeepLinkHandler::initialArgs.empty());
    EXPECT_EQ(p.probes, 1);
    EXPECT_EQ(p.startups, 1);
    auto& c = *p.root->container;
    EXPECT_EQ(c.read(providers::appVersionProvider), "2.1.0+7");
    EXPECT_EQ(c.read(keyringStatusProvider), KeyringStatus::available);
}

TEST(AppMain, AProbeThatNeverAnswersStartsBlockedAndRetryRecovers) {
    Probe p;
    auto clock = std::make_shared<async::FakeClock>();
    auto answer = std::make_shared<std::optional<async::Completer<void>>>();
    auto hooks = p.hooks([answer] {
        answer->emplace();
        return (*answer)->future();
    });
    hooks.clock = clock;
    hooks.resolveVersion = []() -> async::Future<std::string> {
        throw std::runtime_error("no package information");
    };
    auto done = appMain({"velmarin-pair://x"}, nullptr, p.start(), hooks);
    async::runUntilIdle();
    EXPECT_FALSE(done.isReady());
    clock->advance(3500ms);
    async::waitFor(done);
    ASSERT_TRUE(p.root);
    EXPECT_EQ(routing::DeepLinkHandler::initialArgs, std::vector<std::string>{"velmarin-pair://x"});
    EXPECT_EQ(p.startups, 0);
    auto& c = *p.root->container;
    EXPECT_EQ(c.read(providers::appVersionProvider), "unknown");
    EXPECT_EQ(providers::kindName(c.read(providers::appPhaseProvider)), "blocked");

    // The blocked screen's retry: this time the probe answers.
    auto retry = c.read(keyringStatusProvider.notifier())->retry();
    async::runUntilIdle();
    (*answer)->complete();
    async::waitFor(retry);
    EXPECT_EQ(p.startups, 1);
    (void)c.read(providers::appPhaseProvider);  // starts the identity inputs
    async::runUntilIdle();
    EXPECT_EQ(providers::kindName(c.read(providers::appPhaseProvider)), "signed-out");
}

TEST(AppLifecycle, OnlyResumedIsForegroundAndEqualStatesNotifyOnce) {
    state::ProviderContainer c;
    auto controller = c.read(appLifecycleControllerProvider);
    std::vector<AppVisibility> seen;
    auto sub = c.listen(appLifecycleProvider,
                        [&](const AppVisibility*, const AppVisibility& v) { seen.push_back(v); });
    EXPECT_EQ(c.read(appLifecycleProvider), AppVisibility::foreground);
    for (auto s :
         {AppLifecycleState::inactive, AppLifecycleState::hidden, AppLifecycleState::resumed,
          AppLifecycleState::resumed, AppLifecycleState::paused, AppLifecycleState::detached}) {
        controller->handleLifecycleState(s);
        async::runUntilIdle();
    }
    EXPECT_EQ(seen,
              (std::vector<AppVisibility>{AppVisibility::background, AppVisibility::foreground,
                                          AppVisibility::background}));
}

namespace {

// A runner record: it answers the keyring probe at once and, like the real
// runner, keeps the links of later launches until the app sets its receiver.
struct FakeRunner {
    VelmarinAppHost record{};
    bool keyringWorks = true;
    std::vector<std::string> queuedLinks;
    int probes = 0;
    FakeRunner() {
        record.version = VELMARIN_APP_HOST_VERSION;
        record.host_data = this;
        record.first_frame = [](void*) {};
        record.invoke_method = [](void* d, const char* channel, const char*, GVariant*,
                                  VelmarinReplyFn reply, void* replyData) {
            auto* self = static_cast<FakeRunner*>(d);
            if (std::string(channel) != "co.velmarin.chat/keyring") {
                reply(replyData, VELMARIN_REPLY_NOT_IMPLEMENTED, nullptr, nullptr, nullptr);
                return;
            }
            ++self->probes;
            if (self->keyringWorks) {
                reply(replyData, VELMARIN_REPLY_SUCCESS, nullptr, nullptr, nullptr);
            } else {
                reply(replyData, VELMARIN_REPLY_ERROR, nullptr, "unavailable", "no Secret Service");
            }
        };
        record.set_event_receiver = [](void* d, VelmarinEventFn fn, void* appData) {
            auto* self = static_cast<FakeRunner*>(d);
            if (fn == nullptr) return;
            for (const auto& link : self->queuedLinks)
                fn(appData, VELMARIN_APP_LINKS_CHANNEL, g_variant_new_string(link.c_str()));
            self->queuedLinks.clear();
        };
    }
};

}  // namespace

TEST(AppMain, ThroughTheRunnerRecord) {
    struct Case {
        bool keyringWorks;
        const char* phase;
    } cases[] = {{true, "signed-out"}, {false, "blocked"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        FakeRunner runner;
        runner.keyringWorks = c.keyringWorks;
        // A second launch's link, sent before the app listens.
        runner.queuedLinks = {"velmarin-pair://alice.example/p?s=second-launch"};
        std::optional<AppRoot> root;
        AppMainHooks hooks;
        hooks.keyringStartup = [] { return async::Future<void>::ready(); };
        hooks.overrides = {providers::secureStorageProvider.overrideWithValue(
            std::make_shared<keyring::MemoryKeyValueStore>())};
        async::waitFor(appMain(
            {}, &runner.record, [&](AppRoot r) { root = std::move(r); }, hooks));
        ASSERT_TRUE(root);
        ASSERT_TRUE(root->host);
        EXPECT_EQ(runner.probes, 1);
        auto& container = *root->container;
        auto router = container.read(routing::appRouterProvider);
        (void)container.read(providers::appPhaseProvider);
        async::runUntilIdle();
        EXPECT_EQ(providers::kindName(container.read(providers::appPhaseProvider)), c.phase);
        // The link reached the deep-link stream: it waits for the pairing
        // screen.
        if (c.keyringWorks) {
            const auto pending = container.read(routing::pendingPairingProvider);
            ASSERT_TRUE(pending);
            EXPECT_EQ(pending->secret, "second-launch");
        }
        container.dispose();
    }
}
