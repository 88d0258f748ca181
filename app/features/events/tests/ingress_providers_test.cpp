/*
 * Drives the ingress providers with a real client against the loopback host: a test fills the
 * host's history, signs in, starts listening and then pushes frames down the event stream. From
 * there the frames are read into events, metrics or warnings, and the tests check the state each
 * provider ends up with. The events must come out in order, once per id and within a fixed limit.
 * One test runs a stream controller of its own to follow its reconnects on the fake clock, and the
 * last one calls the frame readers directly, with no host.
 */
#include "app/providers/ingress_providers.h"

#include <gtest/gtest.h>

#include "app/features/events/tests/events_fixture.h"
#include "app/providers/ingress_frames.h"

using namespace velmarin;
using namespace velmarin::providers;
using test::ingressEvent;
using test::spinUntil;

namespace {

// Watching is separate from signing in, so a test can prepare the host first or watch without any
// client at all.
class IngressTest : public ::testing::Test, public test::SignedIn {
protected:
    // Keeps the entries alive as a screen would.
    void watch() {
        listSub_ = providers->listen(ingressEventListProvider,
                                     [](const IngressEventList*, const IngressEventList&) {});
        metricsSub_ = providers->listen(ingressMetricsProvider,
                                        [](const OptionalMetrics*, const OptionalMetrics&) {});
        warningSub_ = providers->listen(
            ingressWarningProvider,
            [](const std::optional<IngressWarning>*, const std::optional<IngressWarning>&) {});
    }
    // These are destroyed before the SignedIn base and its container, so the providers are
    // released while the container still exists.
    state::ProviderSubscription listSub_, metricsSub_, warningSub_;
};

}  // namespace

TEST_F(IngressTest, HistoryOldestFirstThenLiveEventsOncePerId) {
    // The host lists newest first.
    fake.ingressEvents = {ingressEvent("e3"), ingressEvent("e2"), ingressEvent("e1")};
    signIn();
    watch();
    auto& channel = stream();
    // The history has to be in before the live events are sent; otherwise the second e2 would not
    // be tested against a loaded history.
    ASSERT_TRUE(spinUntil([&] { return list()->size() == 3; }));
    EXPECT_EQ(ids(), (std::vector<std::string>{"e1", "e2", "e3"}));
    EXPECT_EQ(*host.requests("GET", "/ingest/v1/events/list").at(0).param("limit"), "50");

    channel.send("inbound_event", ingressEvent("e4"));
    channel.send("inbound_event", ingressEvent("e2"));             // already in the history
    channel.send("inbound_event", ingressEvent("e4"));             // twice live
    // The id is a number where a string is needed. The frame is dropped and the stream stays
    // usable, as e5 after it shows.
    channel.write("event: inbound_event\ndata: {\"id\": 5}\n\n");  // does not read
    channel.send("inbound_event", ingressEvent("e5"));
    // e5 was sent last and frames arrive in order, so the duplicates before it have been handled
    // by the time the size is 5.
    ASSERT_TRUE(spinUntil([&] { return list()->size() == 5; }));
    EXPECT_EQ(ids(), (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
}

TEST_F(IngressTest, KeepsTheNewest500AndIgnoresAnIdThatDroppedOut) {
    signIn();
    watch();
    auto& channel = stream();
    // One event more than the list holds, so e1 is pushed out.
    for (int i = 1; i <= 501; ++i)
        channel.send("inbound_event", ingressEvent("e" + std::to_string(i)));
    // The size stops growing at 500, so the wait looks at the newest id. The check for an empty
    // list comes first because back() needs an element.
    ASSERT_TRUE(spinUntil([&] { return !list()->empty() && list()->back().id == "e501"; }));
    ASSERT_EQ(list()->size(), 500u);
    EXPECT_EQ(list()->front().id, "e2");
    // The id of e1 is still remembered although its event is gone. If it were taken again, e1 and
    // e502 would push out e2 and e3 and the list would begin with e4; as it is ignored, only e2
    // goes and e3 is first.
    channel.send("inbound_event", ingressEvent("e1"));
    channel.send("inbound_event", ingressEvent("e502"));
    ASSERT_TRUE(spinUntil([&] { return list()->back().id == "e502"; }));
    EXPECT_EQ(list()->front().id, "e3");
}

TEST_F(IngressTest, HistoryArrivingAfterLiveEventsGoesBeforeThem) {
    fake.ingressEvents = {ingressEvent("h2"), ingressEvent("live1"), ingressEvent("h1")};
    // The history request stays unanswered until release() below, so the live events are certain
    // to arrive first.
    host.on("GET", "/ingest/v1/events/list", test::Reply::hang());
    signIn();
    watch();
    auto& channel = stream();
    channel.send("inbound_event", ingressEvent("live1"));
    channel.send("inbound_event", ingressEvent("live2"));
    ASSERT_TRUE(spinUntil([&] { return list()->size() == 2; }));
    jsonkit::Value history = jsonkit::Value::array();
    for (const auto& e : fake.ingressEvents)
        history.push_back(e);
    host.release(test::Reply::json(200, history));
    ASSERT_TRUE(spinUntil([&] { return list()->size() == 4; }));
    // The history turned round is h1, live1, h2. live1 has already come over the stream, so h1 and
    // h2 are left, and they are placed before the live events.
    EXPECT_EQ(ids(), (std::vector<std::string>{"h1", "h2", "live1", "live2"}));
}

TEST_F(IngressTest, MetricsAndWarningFrames) {
    signIn();
    watch();
    auto& channel = stream();
    auto metrics = [&] { return providers->read(ingressMetricsProvider); };
    auto warning = [&] { return providers->read(ingressWarningProvider); };

    // The frame has neither of the keys that carry endpoints, yet it counts as metrics: the value
    // is present, with no endpoints and a total of 0.
    channel.write("event: metrics\ndata: {\"other\": 1}\n\n");
    ASSERT_TRUE(spinUntil([&] { return metrics().has_value(); }));
    EXPECT_TRUE(metrics()->endpoints.empty());
    EXPECT_EQ(metrics()->totalDelivered(), 0);

    // The endpoints may also come under the key payload. Delivered 3.9 and 1 give 4 without the
    // fraction, and the auth_failed missing from ci counts as 0, which leaves 2.
    channel.write(
        "event: metrics\ndata: {\"payload\": [[\"gh\", {\"delivered\": 3.9, \"auth_failed\": 2}],"
        " [\"ci\", {\"received\": 7, \"delivered\": 1}]]}\n\n");
    ASSERT_TRUE(spinUntil([&] { return metrics() && metrics()->endpoints.size() == 2; }));
    EXPECT_EQ(metrics()->totalDelivered(), 4);
    EXPECT_EQ(metrics()->totalAuthFailed(), 2);

    channel.write("event: warning\ndata: {\"slugs\": \"gh\"}\n\n");  // no list: dropped
    // The number among the slugs is skipped and the strings around it are kept in order.
    channel.write("event: warning\ndata: {\"reason\": \"open\", \"slugs\": [\"a\", 1, \"b\"]}\n\n");
    ASSERT_TRUE(spinUntil([&] { return warning().has_value(); }));
    EXPECT_EQ(warning()->slugs, (std::vector<std::string>{"a", "b"}));

    providers->read(ingressWarningProvider.notifier())->dismiss();
    // Dismissing takes effect at once, so no wait is needed. The value is gone altogether, which
    // is not the same as a warning with no slugs, as the last frame shows.
    EXPECT_FALSE(warning().has_value());
    // A frame of an unknown type is passed over and does not disturb the warning that follows.
    channel.write("event: something_else\ndata: {}\n\n");
    channel.write("event: warning\ndata: {\"slugs\": []}\n\n");
    ASSERT_TRUE(spinUntil([&] { return warning().has_value(); }));
    EXPECT_TRUE(warning()->slugs.empty());
}

TEST_F(IngressTest, ReopensTheStreamAfterTheHostCutsIt) {
    signIn();
    // A fixed policy, so the test knows the wait.
    data::ReconnectPolicy policy([] { return 0.5; });
    IngressStreamController::Options options;
    options.clock = clock;
    // The options hold only the address of the policy, so the policy must outlive the controller.
    // It is declared earlier in this function and is therefore destroyed later.
    options.policy = &policy;
    // watch() is not called in this test, so the streams and requests counted below belong to this
    // controller alone.
    auto controller =
        std::make_shared<IngressStreamController>(providers->read(clientsApiProvider), options);
    std::vector<std::string> heard;
    // Listening begins before start(), so that the first event cannot be missed.
    auto sub = controller->events().listen(
        [&](const models::InboundEventPreview& e) { heard.push_back(e.id); });
    controller->start();

    stream(1).send("inbound_event", ingressEvent("a"));
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 1; }));
    stream(1).cut();
    ASSERT_TRUE(spinUntil([&] { return !controller->subscribed(); }));
    EXPECT_EQ(controller->reconnectAttempt(), 1);
    // The delay is asked for with 0 for the first retry, while the controller's own counter
    // already reads 1. One millisecond short of the delay no second stream may exist; the last
    // millisecond opens it.
    clock->advance(policy.delayFor(0, startup::AppVisibility::foreground) -
                   std::chrono::milliseconds(1));
    async::runUntilIdle();
    EXPECT_EQ(fake.ingressStreams.size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    stream(2).send("inbound_event", ingressEvent("a"));  // still ignored downstream
    stream(2).send("inbound_event", ingressEvent("b"));
    // The controller passes events on without looking for duplicates, so a, a and b are heard.
    // Dropping a repeated id is left to the list provider.
    ASSERT_TRUE(spinUntil([&] { return heard.size() == 3; }));
    // The counter is back at 0 once the stream works again, so the next failure begins with the
    // shortest wait.
    EXPECT_EQ(controller->reconnectAttempt(), 0);

    // The host refuses twice: the waits grow, the history is not asked again.
    host.on("GET", "/ingest/v1/events", test::Reply::status(503));
    // The refusal is set up before the stream ends, so the next attempt to open is sure to meet
    // it.
    stream(2).end();
    ASSERT_TRUE(spinUntil([&] { return controller->reconnectAttempt() == 1; }));
    clock->advance(policy.delayFor(0, startup::AppVisibility::foreground));
    ASSERT_TRUE(spinUntil([&] { return controller->reconnectAttempt() == 2; }));
    EXPECT_EQ(host.requests("GET", "/ingest/v1/events/list").size(), 1u);

    controller->dispose();
    // Disposing must also cancel the retry that is pending, or five minutes would bring more
    // requests. The three are the first opening, the one after the cut and the refused one.
    clock->advance(std::chrono::minutes(5));
    async::runUntilIdle();
    EXPECT_EQ(host.requests("GET", "/ingest/v1/events").size(), 3u);
}

TEST_F(IngressTest, WithoutAClientNothingLoadsAndTheDetailFails) {
    // There is no signIn() here, so no client exists: the list stays empty and the host is not
    // asked for anything.
    watch();
    async::runUntilIdle();
    EXPECT_TRUE(list()->empty());
    EXPECT_TRUE(host.requests().empty());
    // The first read starts the load and its result is not checked. The error is there only after
    // the pending work has run, hence the second read.
    auto detail = providers->read(ingressEventDetailProvider("e1"));
    async::runUntilIdle();
    detail = providers->read(ingressEventDetailProvider("e1"));
    ASSERT_TRUE(detail.hasError());
    try {
        // The failure is kept as an exception pointer, and rethrowing it is how its message is
        // reached.
        std::rethrow_exception(detail.error());
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "not authenticated");
    }
}

TEST(IngressFrames, ReadersOfOutsideJson) {
    const auto read = [](const std::string& type, const char* json) {
        return readIngressFrame({type, *jsonkit::parse(json)});
    };
    // An unknown type gives an empty result, while a known type whose data has the wrong shape
    // throws.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(read("keep_alive", "{}")));
    EXPECT_THROW(read("warning", R"({"reason": 3})"), jsonkit::TypeError);
    EXPECT_THROW(read("warning", R"({"slugs": {}})"), jsonkit::TypeError);
    // Null slugs read as an empty list, unlike an object in the same place, which throws.
    EXPECT_EQ(std::get<IngressWarning>(read("warning", R"({"slugs": null})")).slugs.size(), 0u);
    EXPECT_THROW(read("metrics", R"({"endpoints": [["a", 3]]})"), jsonkit::TypeError);
    EXPECT_THROW(read("inbound_event", R"({"payload": [1]})"), jsonkit::TypeError);
    // Newest first in, oldest first out.
    auto history = ingressHistoryOf({test::ingressEvent("b"), test::ingressEvent("a")});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, "a");
}
