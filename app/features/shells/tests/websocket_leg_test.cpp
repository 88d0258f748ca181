/*
 * Exercises one WebSocketLeg at a time against the fake relay in ShellWorld: records queued before
 * the socket opens, the ways a leg can end, and the URL it connects to. The fixture first opens a
 * session over REST to get a leg id; a LegLog then gathers what the leg reports while w.spin runs
 * the loop until a condition holds. Tests compare the log with what the fake received.
 */
#include "app/features/shells/protocol/websocket_leg.h"

#include <gtest/gtest.h>

#include "app/features/shells/tests/shells_world.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;

namespace {

// Gathers a leg's events and notes the end of its stream. The listeners capture this, so a log has
// to stay where it was built for as long as it listens.
struct LegLog {
    std::vector<LegEvent> events;
    bool done = false;
    async::Subscription sub;
    explicit LegLog(WebSocketLeg& leg) {
        sub = leg.events().listen([this](const LegEvent& e) { events.push_back(e); }, {},
                                  [this] { done = true; });
    }
    // Flattens the newest event into one comparable string, such as "closed:idle" or
    // "lost:shell_leg_not_found"; a log without events gives "".
    std::string last() const {
        if (events.empty()) return "";
        if (const auto* c = std::get_if<LegClosed>(&events.back())) return "closed:" + c->reason;
        if (const auto* l = std::get_if<LegLost>(&events.back())) return "lost:" + l->reason;
        return "record";
    }
};

// A session opened through the REST API, its leg not yet connected.
class WebSocketLegTest : public ::testing::Test {
protected:
    ShellWorld w;
    std::string id = newShellSessionId();
    std::unique_ptr<ShellSession> session;
    std::string legId;

    // begin leaves the session waiting for the relay's answer to msg1, so the same session object
    // must later take message 2 in finish.
    void SetUp() override {
        w.enroll();
        w.registerKeys();
        session = w.session(id);
        const Bytes msg1 = session->begin("open", 80, 24);
        legId = async::waitFor(w.api->open(80, "studio", msg1, "sh", 24, id)).leg;
    }
    std::shared_ptr<WebSocketLeg> leg(const std::string& which) { return w.legs()(which); }
};

TEST_F(WebSocketLegTest, RecordsQueuedBeforeTheSocketOpensGoOutInOrder) {
    auto l = leg(legId);
    l->send({1});
    l->send({2, 2});
    LegLog log(*l);
    ASSERT_TRUE(w.spin([&] { return w.fake.arrivals(id).size() == 2; }));
    EXPECT_EQ(w.fake.arrivals(id), (std::vector<Bytes>{{1}, {2, 2}}));
    ASSERT_TRUE(w.spin([&] { return !log.events.empty(); }));  // message 2
    auto finished = session->finish(std::get<LegRecord>(log.events[0]).bytes, 0);
    EXPECT_EQ(finished.first, FirstRecord::unlock);
    ASSERT_EQ(w.fake.upgrades.size(), 1u);
    EXPECT_EQ(w.fake.upgrades[0].path, "/v1/shells/legs/" + legId + "/stream");
    EXPECT_EQ(*w.fake.upgrades[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(*w.fake.upgrades[0].header("Sec-WebSocket-Protocol"), "velmarin.shell.v1");

    // A second leg of the same id is refused; a fresh one gets our records
    // in order once it opens.
    auto again = leg(legId);
    LegLog refused(*again);
    ASSERT_TRUE(w.spin([&] { return refused.done; }));
    EXPECT_EQ(refused.last(), "lost:shell_leg_not_found");
    again->send({1});  // after the end: dropped without a word
}

TEST_F(WebSocketLegTest, RelayClosesAndBreaksBecomeOneLastEvent) {
    struct Case {
        std::function<void()> fault;
        std::string last;
    };
    // Codes 4000 and 4001 end as closed, with "closed" filling in for an empty reason; 1001 and a
    // dropped connection (1006) end as lost. A text frame ends the leg as a protocol error.
    const std::vector<Case> cases = {
        {[&] { w.fake.closeLeg(id, 4001, "idle"); }, "closed:idle"},
        {[&] { w.fake.closeLeg(id, 4000, ""); }, "closed:closed"},
        {[&] { w.fake.closeLeg(id, 1001, "going"); }, "lost:socket closed (1001)"},
        {[&] { w.fake.dropLeg(id); }, "lost:socket closed (1006)"},
        {[&] { w.fake.sendText(id, "hi"); }, "closed:protocol"},
    };
    for (const auto& k : cases) {
        // Each case on a leg of its own: attach again for a new leg id.
        const Bytes msg1 = session->begin("attach", 80, 24);
        const std::string fresh = async::waitFor(w.api->attach(id, msg1));
        auto l = leg(fresh);
        LegLog log(*l);
        // The fault must hit a leg that is up, so wait for its first event and for the fake to
        // count it open.
        ASSERT_TRUE(w.spin([&] { return !log.events.empty(); }));
        ASSERT_TRUE(w.spin([&] { return w.fake.openLegs(id) >= 1; }));
        k.fault();
        ASSERT_TRUE(w.spin([&] { return log.done; })) << k.last;
        EXPECT_EQ(log.last(), k.last);
        EXPECT_TRUE(l->isClosed());
        const auto count = log.events.size();
        w.fake.sendText(id, "later");
        // The predicate never holds, so spin runs its whole span and gives a late event the chance
        // to show up.
        w.spin([] { return false; }, 20);
        EXPECT_EQ(log.events.size(), count);
    }
}

TEST_F(WebSocketLegTest, AnUnknownLegIsNotFoundAndAClosedLegSaysNothing) {
    auto unknown = leg("no-such-leg");
    LegLog log(*unknown);
    ASSERT_TRUE(w.spin([&] { return log.done; }));
    EXPECT_EQ(log.last(), "lost:shell_leg_not_found");

    // Closed before the loop has run for it, this leg must report neither its own closing nor the
    // later send.
    auto l = leg(legId);
    LegLog quiet(*l);
    l->close();
    l->send({1, 2});
    w.spin([] { return false; }, 50);
    EXPECT_TRUE(quiet.events.empty());
}

// Only scheme, host and port come from the base: the path /x is dropped, and the space in "l 1"
// becomes %20.
TEST(WebSocketLegUrl, TheSchemeFollowsTheBase) {
    EXPECT_EQ(WebSocketLeg::urlFor(*net::Url::parse("http://h:8080/x"), "l 1"),
              "ws://h:8080/v1/shells/legs/l%201/stream");
    EXPECT_EQ(WebSocketLeg::urlFor(*net::Url::parse("https://ops.example"), "leg-1"),
              "wss://ops.example/v1/shells/legs/leg-1/stream");
}

}  // namespace
