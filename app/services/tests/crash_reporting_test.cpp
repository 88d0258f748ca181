#include "app/services/crash_reporting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/analytics.h"
#include "toolkit/async/microtask.h"

namespace velmarin::services {
namespace {

TEST(CrashScrubbing, MapsLoseEveryKeyWithASensitiveWord) {
    CrashData data = {
        {"Authorization-Key", "k"}, {"user_email", "a@b"}, {"monkey", 1},
        {"PEER_ADDR", "x"},         {"messageCount", 4},   {"Velmarin.Host", "h"},
        {"screen", "chat"},         {"build", 42},         {"locale", "de"},
    };
    auto scrubbed = _scrubMap(data);
    ASSERT_TRUE(scrubbed);
    EXPECT_EQ(*scrubbed, (CrashData{{"build", 42}, {"locale", "de"}, {"screen", "chat"}}));
    EXPECT_FALSE(_scrubMap(std::nullopt));
}

TEST(CrashScrubbing, HostOfKeepsOnlyTheHost) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://ops.example.org:8443/v1/chat?token=abc#frag", "ops.example.org"},
        {"https://user:secret@host.example/path", "host.example"},
        {"relay.example.net:8080", "relay.example.net:8080"},
        {"localhost", "localhost"},
        {"not a host", "<redacted>"},
        {"/v1/chat/conversations", "<redacted>"},
        {"", "<redacted>"},
        {"mailto:someone@example.org", "<redacted>"},
    };
    for (const auto& [text, host] : cases)
        EXPECT_EQ(_hostOf(text), host) << text;
}

TEST(CrashScrubbing, HttpBreadcrumbsAndEvents) {
    Breadcrumb http;
    http.message = "GET done";
    http.type = "http";
    http.category = "net";
    http.data = CrashData{{"url", "https://ops.example.org/v1/x?y=1"},
                          {"http.query", "y=1"},
                          {"http.fragment", "f"},
                          {"status_code", 200},
                          {"token", "t"}};
    Breadcrumb out = scrubBreadcrumb(http);
    EXPECT_EQ(out.message, "GET done");
    EXPECT_EQ(out.category, "net");
    EXPECT_EQ(*out.data, (CrashData{{"url", "ops.example.org"}, {"status_code", 200}}));

    Breadcrumb nav;
    nav.type = "navigation";
    nav.data = CrashData{{"url", "https://ops.example.org/a?b"}};
    EXPECT_EQ(scrubBreadcrumb(nav).data->at("url"), "https://ops.example.org/a?b");

    CrashEvent event;
    event.message = "crash";
    event.user = CrashData{{"id", "u1"}};
    event.request = CrashData{{"url", "x"}};
    event.tags = CrashData{{"screen", "chat"}, {"peer", "p"}};
    event.breadcrumbs = std::vector<Breadcrumb>{http};
    CrashEvent scrubbed = crashReporterOptions().eventFilter(event).value();
    EXPECT_FALSE(scrubbed.user);
    EXPECT_FALSE(scrubbed.request);
    EXPECT_EQ(*scrubbed.tags, (CrashData{{"screen", "chat"}}));
    EXPECT_FALSE(scrubbed.extra);
    ASSERT_EQ(scrubbed.breadcrumbs->size(), 1u);
    EXPECT_EQ(scrubbed.breadcrumbs->at(0).data->at("url"), "ops.example.org");
    EXPECT_EQ(scrubbed.message, "crash");
}

TEST(SwitchedOffReporting, BodyRunsAndEventsAreDropped) {
    bool ran = false;
    auto done = runWithCrashReporting([&]() -> async::Future<void> {
        ran = true;
        return async::Future<void>::ready();
    });
    state::ProviderContainer container;
    auto analytics = container.read(analyticsProvider);
    auto tracked = analytics->track(MessageSent(CounterpartyKind::agent, 2));
    auto setup = setupAnalytics();
    async::runUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(done.hasValue());
    EXPECT_TRUE(tracked.hasValue());
    EXPECT_TRUE(setup.hasValue());
    EXPECT_EQ(MessageSent(CounterpartyKind::self, 1).name(), "message_sent");
    EXPECT_EQ(ThreadCreated(CounterpartyKind::velmarin).name(), "thread_created");
    EXPECT_EQ(PairingCompleted(true).name(), "pairing_completed");
    EXPECT_EQ(ListViewChanged(false).name(), "list_view_changed");
}

}  // namespace
}  // namespace velmarin::services
