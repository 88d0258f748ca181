// The app side of the runner boundary against a host record written here.
#include <gtest/gtest.h>

#include "app/platform/runner_host.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;

namespace {

// The callbacks are lambdas without captures, as C function pointers require, and find their state
// through host_data. That pointer is the object's own address, so a FakeRunner must stay where it
// was constructed.
struct FakeRunner {
    VelmarinAppHost record{};
    VelmarinEventFn receiver = nullptr;
    void* receiverData = nullptr;
    int frames = 0;
    std::vector<std::string> calls;
    // Replies that the test answers later, like the runner's async probe.
    std::vector<std::pair<VelmarinReplyFn, void*>> held;

    FakeRunner() {
        record.version = VELMARIN_APP_HOST_VERSION;
        record.host_data = this;
        record.first_frame = [](void* d) { static_cast<FakeRunner*>(d)->frames++; };
        record.invoke_method = [](void* d, const char* channel, const char* method, GVariant* args,
                                  VelmarinReplyFn reply, void* replyData) {
            auto* self = static_cast<FakeRunner*>(d);
            std::string call = std::string(channel) + "#" + method;
            if (args != nullptr) {
                // Types are not annotated at the outer level, but GLib still annotates values
                // nested in a variant, so the integer 1 in a map prints as <int64 1>. The printed
                // text belongs to the caller and is released with g_free.
                gchar* printed = g_variant_print(args, FALSE);
                call += std::string(" ") + printed;
                g_free(printed);
            }
            self->calls.push_back(call);
            // Other channels are answered before invoke_method returns, keyring calls only when
            // the test does so. Both reply timings are covered this way.
            if (std::string(channel) != "co.velmarin.chat/keyring") {
                reply(replyData, VELMARIN_REPLY_NOT_IMPLEMENTED, nullptr, nullptr, nullptr);
            } else {
                self->held.emplace_back(reply, replyData);
            }
        };
        record.set_event_receiver = [](void* d, VelmarinEventFn fn, void* appData) {
            auto* self = static_cast<FakeRunner*>(d);
            self->receiver = fn;
            self->receiverData = appData;
        };
    }
};

}  // namespace

TEST(RunnerHost, CarriesCallsRepliesAndEvents) {
    FakeRunner runner;
    channels::Channels registry;
    {
        // The inner scope ends the bridge before the runner and the registry, so the receiver can
        // be checked after its destruction.
        auto bridge = platform::RunnerHost::attach(&runner.record, registry);
        ASSERT_NE(runner.receiver, nullptr);

        auto probe = registry.invokeMethod("co.velmarin.chat/keyring", "probe");
        auto error = registry.invokeMethod("co.velmarin.chat/keyring", "probe",
                                           channels::Value(channels::ValueMap{{"n", 1}}));
        auto missing = registry.invokeMethod("co.velmarin.chat/location", "start");
        // Only the two keyring calls wait here, in call order; the location call has already had
        // its reply. The test stops on another count because it indexes held below.
        ASSERT_EQ(runner.held.size(), 2u);
        EXPECT_EQ(runner.calls[1], "co.velmarin.chat/keyring#probe {'n': <int64 1>}");
        // Success with a null result has to complete the future with a null value, not with an
        // error.
        runner.held[0].first(runner.held[0].second, VELMARIN_REPLY_SUCCESS, nullptr, nullptr,
                             nullptr);
        runner.held[1].first(runner.held[1].second, VELMARIN_REPLY_ERROR, nullptr, "timeout",
                             "the Secret Service did not answer in time");
        async::runUntil([&] { return probe.isReady() && error.isReady() && missing.isReady(); });
        EXPECT_TRUE(probe.hasValue());
        EXPECT_TRUE(probe.peek()->isNull());
        // Rethrowing gives access to the code and message. An exception of another type is not
        // caught here and fails the test.
        try {
            std::rethrow_exception(error.error());
        } catch (const channels::PlatformException& e) {
            EXPECT_EQ(e.code(), "timeout");
            EXPECT_EQ(e.message(), "the Secret Service did not answer in time");
        }
        EXPECT_THROW(std::rethrow_exception(missing.error()), channels::MissingPluginException);

        std::vector<std::string> links;
        auto sub =
            registry.events(VELMARIN_APP_LINKS_CHANNEL).listen([&](const channels::Value& v) {
                links.push_back(*v.get<std::string>());
            });
        // Sinking gives the test its own reference during the call. It is dropped before the loop
        // runs, so an event delivered later cannot lean on it.
        GVariant* link = g_variant_ref_sink(g_variant_new_string("velmarin-chat://pair?x"));
        runner.receiver(runner.receiverData, VELMARIN_APP_LINKS_CHANNEL, link);
        g_variant_unref(link);
        async::runUntilIdle();
        EXPECT_EQ(links, std::vector<std::string>{"velmarin-chat://pair?x"});

        bridge->firstFrame();
        EXPECT_EQ(runner.frames, 1);
        // The registry outlives the bridge, so its host is cleared while the bridge still exists.
        registry.setHost(nullptr);
    }
    // Gone with the bridge: the runner no longer calls into freed memory.
    EXPECT_EQ(runner.receiver, nullptr);
}
