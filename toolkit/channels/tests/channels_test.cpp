/*
 * Exercises message routing through Channels and the conversion of values to and from GVariant.
 * Calls return futures, so the tests run the async loop until a future is ready before looking at
 * its value or error. A fake host records the calls it receives and picks its reply by method
 * name, which lets a test check both the answer and who gave it. The routing tests cover
 * app-to-host calls, host-to-app calls and events.
 */
#include <gtest/gtest.h>

#include "toolkit/async/microtask.h"
#include "toolkit/channels/channels.h"
#include "toolkit/channels/gvariant_codec.h"

using namespace velmarin;
using namespace velmarin::channels;

namespace {

// A host that answers from a table, at once or later on the loop.
class FakeHost : public HostBridge {
public:
    // One "channel#method" entry per call, added before the reply, so failed and unimplemented
    // calls count too.
    std::vector<std::string> calls;
    void invoke(const std::string& channel, const std::string& method, const Value&,
                std::function<void(Reply)> reply) override {
        calls.push_back(channel + "#" + method);
        if (method == "ok") {
            reply({ReplyKind::success, Value("fine"), "", ""});
        } else if (method == "fail") {
            // This code and message must come out again through PlatformException's code() and
            // message().
            reply({ReplyKind::error, {}, "timeout", "too slow"});
        } else {
            reply({ReplyKind::notImplemented, {}, "", ""});
        }
    }
};

// Drives the loop until the future is ready, then copies its value out, or gives nullopt on
// failure. Since this drops the error, tests that examine the exception keep the future and wait
// on it themselves.
template <class T>
std::optional<T> settle(async::Future<T> f) {
    async::runUntil([&] { return f.isReady(); });
    if (f.hasError()) return std::nullopt;
    return *f.peek();
}

}  // namespace

TEST(Channels, HandlersThenHostThenNotImplemented) {
    Channels channels;
    // No handler, no host.
    auto none = channels.invokeMethod("co.velmarin.chat/x", "m");
    async::runUntil([&] { return none.isReady(); });
    // The exception is rethrown only when there is no value. Had the call succeeded, the
    // expression would do nothing and EXPECT_THROW would report it. The (void)0 gives both
    // branches the type void.
    EXPECT_THROW(none.peek() ? (void)0 : std::rethrow_exception(none.error()),
                 MissingPluginException);

    auto host = std::make_shared<FakeHost>();
    channels.setHost(host);
    // get() returns a pointer, so [0] yields the whole string, not its first character.
    EXPECT_EQ(
        settle(channels.invokeMethod("co.velmarin.chat/keyring", "ok"))->get<std::string>()[0],
        "fine");
    auto failed = channels.invokeMethod("co.velmarin.chat/keyring", "fail");
    async::runUntil([&] { return failed.isReady(); });
    // rethrow_exception does not return, so an exception of another type would leave this block
    // and fail the test.
    try {
        std::rethrow_exception(failed.error());
    } catch (const PlatformException& e) {
        EXPECT_EQ(e.code(), "timeout");
        EXPECT_EQ(e.message(), "too slow");
    }
    // A host that replies notImplemented gives the same exception as having no host.
    auto missing = channels.invokeMethod("co.velmarin.chat/keyring", "other");
    async::runUntil([&] { return missing.isReady(); });
    EXPECT_THROW(std::rethrow_exception(missing.error()), MissingPluginException);

    // A local handler wins over the host, and a throwing handler fails the call.
    channels.setMethodHandler("co.velmarin.chat/keyring", [](const std::string& m, const Value&) {
        if (m == "boom") throw std::runtime_error("boom");
        return async::Future<Value>::ready(Value(int64_t{7}));
    });
    // The host would answer "ok" with "fine", so 7 can only come from the handler.
    EXPECT_EQ(*settle(channels.invokeMethod("co.velmarin.chat/keyring", "ok"))->get<int64_t>(), 7);
    auto boom = channels.invokeMethod("co.velmarin.chat/keyring", "boom");
    async::runUntil([&] { return boom.isReady(); });
    EXPECT_TRUE(boom.hasError());
    // The three are "ok", "fail" and "other" from before the handler was set; its two calls added
    // none.
    EXPECT_EQ(host->calls.size(), 3u);
}

TEST(Channels, EventsReachEveryListenerOfTheirChannel) {
    Channels channels;
    std::vector<std::string> a, b;
    auto subA = channels.events("links").listen(
        [&](const Value& v) { a.push_back(*v.get<std::string>()); });
    auto subB = channels.events("links").listen(
        [&](const Value& v) { b.push_back(*v.get<std::string>()); });
    channels.deliverEvent("links", Value("one"));
    channels.deliverEvent("other", Value("ignored"));
    // Draining the loop here gets "one" to both listeners before subB is cancelled, whether or not
    // delivery is deferred.
    async::runUntilIdle();
    subB.cancel();
    channels.deliverEvent("links", Value("two"));
    async::runUntilIdle();
    EXPECT_EQ(a, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(b, (std::vector<std::string>{"one"}));
}

TEST(GVariantCodec, RoundTripsEveryKind) {
    Value value(ValueMap{
        {"null", Value()},
        {"bool", Value(true)},
        {"int", Value(int64_t{-5})},
        {"double", Value(2.5)},
        {"string", Value("grüß")},
        {"bytes", Value(Bytes{0, 1, 255})},
        {"list", Value(ValueList{Value(int64_t{1}), Value("x"), Value(ValueList{})})},
        {"map", Value(ValueMap{{"k", Value(false)}})},
    });
    // Sinking the floating reference makes the test its owner, to be matched by the unref below.
    GVariant* g = g_variant_ref_sink(toGVariant(value));
    // Equality also compares the kind held, so bytes returning as a list of integers would fail
    // here.
    EXPECT_EQ(fromGVariant(g), value);
    g_variant_unref(g);
    EXPECT_TRUE(fromGVariant(nullptr).isNull());
    GVariant* tuple = g_variant_ref_sink(g_variant_new("(is)", 3, "a"));
    EXPECT_EQ(fromGVariant(tuple), Value(ValueList{Value(int64_t{3}), Value("a")}));
    g_variant_unref(tuple);
    // Invalid UTF-8 cannot break GVariant: it is repaired.
    GVariant* s = g_variant_ref_sink(toGVariant(Value(std::string("a\xff"))));
    // The repaired text is "a" followed by U+FFFD. A length of -1 checks up to the terminating
    // NUL.
    EXPECT_TRUE(g_utf8_validate(g_variant_get_string(s, nullptr), -1, nullptr));
    g_variant_unref(s);
}

// One channel name serves both directions: invokeMethod carries the app's calls and
// handleIncomingCall the host's, each with its own handler.
TEST(Channels, IncomingCallsReachOnlyTheIncomingHandler) {
    Channels channels;
    const std::string name = "co.velmarin.chat/voice_overlay";
    // Nobody serves the host's calls yet: not implemented.
    auto early = channels.handleIncomingCall(name, "onRecordingStarted");
    async::runUntil([&] { return early.isReady(); });
    EXPECT_THROW(std::rethrow_exception(early.error()), MissingPluginException);

    auto host = std::make_shared<FakeHost>();
    channels.setHost(host);
    std::vector<std::string> heard;
    channels.setIncomingHandler(name, [&](const std::string& m, const Value& args) {
        // Recorded before the throw, so "boom" appears in the list checked below.
        heard.push_back(m);
        if (m == "boom") throw std::runtime_error("boom");
        return async::Future<Value>::ready(args);
    });
    EXPECT_TRUE(channels.hasIncomingHandler(name));
    EXPECT_EQ(*settle(channels.handleIncomingCall(name, "echo", Value("x")))->get<std::string>(),
              "x");
    auto boom = channels.handleIncomingCall(name, "boom");
    async::runUntil([&] { return boom.isReady(); });
    EXPECT_TRUE(boom.hasError());

    // The app's own call on that channel goes to the host, past the
    // incoming handler, and the host's calls never reach a method handler.
    EXPECT_EQ(*settle(channels.invokeMethod(name, "ok"))->get<std::string>(), "fine");
    channels.setMethodHandler(name, [](const std::string&, const Value&) {
        return async::Future<Value>::ready(Value("own"));
    });
    // The method handler would have answered "own"; getting "y" back shows that the incoming
    // handler echoed its argument.
    EXPECT_EQ(*settle(channels.handleIncomingCall(name, "echo", Value("y")))->get<std::string>(),
              "y");
    EXPECT_EQ(heard, (std::vector<std::string>{"echo", "boom", "echo"}));
    EXPECT_EQ(host->calls, (std::vector<std::string>{name + "#ok"}));

    // Removed: not implemented again, on other channels too.
    channels.setIncomingHandler(name, nullptr);
    EXPECT_FALSE(channels.hasIncomingHandler(name));
    auto gone = channels.handleIncomingCall(name, "echo");
    // The method handler is still set and would answer "own", so the exception shows that incoming
    // calls do not fall back to it.
    async::runUntil([&] { return gone.isReady(); });
    EXPECT_THROW(std::rethrow_exception(gone.error()), MissingPluginException);
}
