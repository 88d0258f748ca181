// The host record the app receives: events queued until a receiver is set,
// links only once the application bridge is registered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "probe_harness.h"

extern "C" {
#include "runner/generated_plugin_registrant.h"
}

namespace {

// Shared by the link tests and outliving each of them, so a test clears it before use. An entry is
// the channel, one space, then the event's text.
std::vector<std::string> received;

// Fits string events only, since g_variant_get_string rejects other types. The text is copied, so
// an entry outlasts the variant.
void receive(void*, const char* channel, GVariant* event) {
    received.push_back(std::string(channel) + " " + g_variant_get_string(event, nullptr));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Copies the value, because a later g_setenv may invalidate the pointer g_getenv gave. Nullopt
// keeps an unset variable apart from an empty one.
std::optional<std::string> savedEnv(const char* name) {
    const char* value = g_getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value)
        g_setenv(name, value->c_str(), TRUE);
    else
        g_unsetenv(name);
}

}  // namespace

// The app's libraries bind their own names first only when nothing else in
// the process may define them again: an allocator or an audit module given
// to the loader (or a sanitizer's runtime) keeps the loader's usual order.
TEST(AppHost, BindsDeepOnlyWhenNothingIsPreloaded) {
    const std::optional<std::string> preload = savedEnv("LD_PRELOAD");
    const std::optional<std::string> audit = savedEnv("LD_AUDIT");
    // The loader reads this file whatever the environment says. The test cannot switch it off, so
    // on a machine that has it no case expects deep binding.
    const bool systemPreload = access("/etc/ld.so.preload", F_OK) == 0;
    struct Case {
        const char* preload;  // none: unset
        const char* audit;
        bool deep;
    };
    // Spaces and colons only separate names in LD_PRELOAD, so " : " names no library and counts
    // like an unset variable.
    const Case cases[] = {
        {nullptr, nullptr, true},
        {"", nullptr, true},
        {" : ", nullptr, true},
        {"libjemalloc.so.2", nullptr, false},
        {"/opt/a.so:/opt/b.so", nullptr, false},
        {nullptr, "/opt/audit.so", false},
    };
    for (const Case& c : cases) {
        restoreEnv("LD_PRELOAD", c.preload ? std::optional<std::string>(c.preload) : std::nullopt);
        restoreEnv("LD_AUDIT", c.audit ? std::optional<std::string>(c.audit) : std::nullopt);
        // EXPECT rather than ASSERT: a failing case must not leave the test before the two
        // variables are put back.
        EXPECT_EQ(app_host_bind_deep() != FALSE, c.deep && !kSanitized && !systemPreload)
            << (c.preload ? c.preload : "(no preload)") << " " << (c.audit ? c.audit : "");
    }
    restoreEnv("LD_PRELOAD", preload);
    restoreEnv("LD_AUDIT", audit);
}

TEST(AppHost, LinksWaitForTheReceiverAndArriveInOrder) {
    ProbeHarness h;
    received.clear();
    // Sent before the plugins are registered, this link is dropped, not queued: the count of three
    // and the first entry below show it.
    app_host_send_link(h.host(), "velmarin-chat://ignored-before-bridge");
    fl_register_plugins(h.host());
    app_host_send_link(h.host(), "velmarin-chat://pair?a=1");
    app_host_send_link(h.host(), "velmarin-pair://x");
    const VelmarinAppHost* record = app_host_record(h.host());
    EXPECT_TRUE(received.empty());
    // The test turns no main loop before it counts, so the two queued links must be delivered
    // within these calls, ahead of the third.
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
    // The byte 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte, which "&" is not.
    // Such a link is cut after its scheme's colon, so its query does not cross. With no scheme, or
    // one starting with "-", nothing is left to send. The last link is valid UTF-8 despite its
    // accent and crosses whole.
    const Case cases[] = {
        {"velmarin-pair://host.example/p?s=sec\xff", "velmarin-pair:"},
        {"velmarin-chat://pair?u=https://h\xc3&a=x", "velmarin-chat:"},
        {"\xfe\xff", nullptr},
        {"-x:\xff", nullptr},
        {"velmarin-pair://host.example/p?s=sécret", "velmarin-pair://host.example/p?s=sécret"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the size below counts this link's events alone.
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
