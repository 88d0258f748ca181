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
