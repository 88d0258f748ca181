#include "app/startup/app_main.h"

#include <gtest/gtest.h>

#include "app/providers/app_phase.h"
#include "app/providers/preferences.h"
#include "app/routing/deep_links.h"
#include "app/startup/app_lifecycle.h"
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
