// The host record the app receives: events queued until a receiver is set,
// links only once the application bridge is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe_harness.h"

extern "C" {
#include "runner/generated_plugin_registrant.h"
}

namespace {

std::vector<std::string> received;

void receive(void*, const char* channel, GVariant* event) {
    received.push_back(std::string(channel) + " " + g_variant_get_string(event, nullptr));
}

}  // namespace

TEST(AppHost, LinksWaitForTheReceiverAndArriveInOrder) {
    ProbeHarness h;
    received.clear();
    app_host_send_link(h.host(), "velmarin-chat://ignored-before-bridge");
    fl_register_plugins(h.host());
    app_host_send_link(h.host(), "velmarin-chat://pair?a=1");
    app_host_send_link(h.host(), "velmarin-pair://x");
    const VelmarinAppHost* record = app_host_record(h.host());
    EXPECT_TRUE(received.empty());
    record->set_event_receiver(record->host_data, receive, nullptr);
    app_host_send_link(h.host(), "velmarin-chat://join?a=b");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "co.velmarin.chat/app_links velmarin-chat://pair?a=1");
    EXPECT_EQ(received[1], "co.velmarin.chat/app_links velmarin-pair://x");
    EXPECT_EQ(received[2], "co.velmarin.chat/app_links velmarin-chat://join?a=b");
}

TEST(AppHost, ALinkThatIsNotUtf8CrossesAsItsSchemeAlone) {
    // A critical would end the running instance under G_DEBUG=fatal-criticals.
    const GLogLevelFlags fatal = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    ProbeHarness h;
    received.clear();
    fl_register_plugins(h.host());
    const VelmarinAppHost* record = app_host_record(h.host());
    record->set_event_receiver(record->host_data, receive, nullptr);
    struct Case {
        const char* link;
        const char* crossed;  // none: nothing crosses
    };
    const Case cases[] = {
        {"velmarin-pair://host.example/p?s=sec\xff", "velmarin-pair:"},
        {"velmarin-chat://pair?u=https://h\xc3&a=x", "velmarin-chat:"},
        {"\xfe\xff", nullptr},
        {"-x:\xff", nullptr},
        {"velmarin-pair://host.example/p?s=sécret", "velmarin-pair://host.example/p?s=sécret"},
    };
    for (const Case& c : cases) {
        received.clear();
        app_host_send_link(h.host(), c.link);
        if (c.crossed == nullptr) {
            EXPECT_TRUE(received.empty()) << c.link;
        } else {
            ASSERT_EQ(received.size(), 1u) << c.link;
            EXPECT_EQ(received[0], std::string("co.velmarin.chat/app_links ") + c.crossed);
        }
    }
    g_log_set_always_fatal(fatal);
}
