// The floor controller over the HTTP transport against the loopback host's
// floor, on a fake clock.
#include <gtest/gtest.h>

#include "app/audio/ptt_floor_controller.h"
#include "app/data/api/ptt_floor_transport.h"
#include "test_support/loopback_ptt.h"

namespace velmarin::audio {
namespace {

using namespace std::chrono_literals;
using Reason = PttFloorLostReason;
using State = PttFloorState;

// Runs the floor controller over real loopback HTTP while time is faked. Host, session and
// controller share one clock, so renewals, timeouts and expiry move only when a test advances it,
// whereas replies arrive in real time; tests therefore wait with settle() or spinUntil() between
// advances. Losses and state changes from every controller a test makes land in the same two
// lists, which tests with several cases clear by hand.
struct FloorFixture : ::testing::Test {
    // Declared first because host and http are initialised from it, and members are built in
    // declaration order.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{{false, clock}};
    test::PttFloorFake& floor = test::installPttFloor(host);
    std::shared_ptr<net::HttpSession> http = std::make_shared<net::HttpSession>(clock);

    std::shared_ptr<PttFloorController> controller(std::string id = "c1",
                                                   std::string token = "tok") {
        // The extra path and query are bait: KeyRenewUnkey expects requests to start at /v1 with
        // an empty query.
        auto base = net::Url::parse(host.baseUrl() + "/some/prefix?x=1");
        auto transport = std::make_shared<data::PttHttpFloorTransport>(*base, token, http);
        auto c = PttFloorController::create(transport, std::move(id), clock);
        subs.push_back(c->lost().listen([this](const Reason& r) { lost.push_back(r); }));
        subs.push_back(c->states().listen([this](const State& s) { states.push_back(s); }));
        return c;
    }
    template <class T>
    T settle(async::Future<T> f) {
        EXPECT_TRUE(test::spinUntil([&] { return f.isReady(); }));
        // Runs work still queued after the future is ready, so that the recorded losses and states
        // are up to date when the caller checks them.
        async::runUntilIdle();
        return async::waitFor(f);
    }
    std::size_t count(const char* op) {
        // The pattern matches any conversation id, so the count spans all controllers in the test.
        return host.requests("POST", std::string("/v1/chat/conversations/:id/ptt/") + op).size();
    }

    std::vector<async::Subscription> subs;
    std::vector<Reason> lost;
    std::vector<State> states;
};

TEST_F(FloorFixture, KeyRenewUnkey) {
    auto c = controller();
    EXPECT_TRUE(settle(c->key(PttPriority::emergency)));
    const auto& keyed = host.last();
    EXPECT_EQ(keyed.path, "/v1/chat/conversations/c1/ptt/key");
    EXPECT_EQ(keyed.rawQuery, "");
    EXPECT_EQ(*keyed.header("Authorization"), "Bearer tok");
    EXPECT_EQ(*keyed.header("content-type"), "application/json");
    EXPECT_EQ(keyed.body, R"({"priority":"emergency"})");
    EXPECT_EQ(c->state(), State::transmitting);
    // A different priority does not matter while the floor is held: the answer is true without a
    // request.
    EXPECT_TRUE(settle(c->key(PttPriority::routine)));  // already held: nothing sent
    EXPECT_EQ(count("key"), 1u);

    // Renewal runs every 400 ms. Each one must reach the host before the clock moves again, which
    // keeps the count exact.
    for (int i = 1; i <= 3; ++i) {
        clock->advance(400ms);
        ASSERT_TRUE(test::spinUntil([&] { return count("renew") == std::size_t(i); }));
    }
    EXPECT_EQ(host.last().body, R"({"transmission_id":"tx-1"})");
    settle(c->unkey());
    EXPECT_EQ(count("release"), 1u);
    EXPECT_EQ(host.last().body, R"({"transmission_id":"tx-1"})");
    EXPECT_TRUE(floor.holders.empty());
    // The second key() added no state change, as the list shows.
    EXPECT_EQ(states, (std::vector<State>{State::requesting, State::transmitting, State::releasing,
                                          State::idle}));
    EXPECT_TRUE(lost.empty());
    // Two seconds would hold five more renewals if the timer were still running.
    clock->advance(2s);  // no timer left
    async::runUntilIdle();
    EXPECT_EQ(count("renew"), 3u);
    settle(c->unkey());  // idle: nothing
    EXPECT_EQ(count("release"), 1u);
}

TEST_F(FloorFixture, RefusalsAndBadAnswersOnKey) {
    // Of these answers only 409 means that someone else has the floor. A 200 without a usable
    // transmission id counts as a transport error, since later renewals and the release have to
    // name that id.
    struct Case {
        const char* name;
        test::Reply reply;
        Reason reason;
    } cases[] = {
        {"409", test::Reply::status(409), Reason::busy},
        {"500", test::Reply::status(500), Reason::transportError},
        {"403", test::Reply::status(403), Reason::transportError},
        {"no id", test::Reply::json(200, jsonkit::Value::object()), Reason::transportError},
        {"id not text", test::Reply::bytes(200, R"({"transmission_id":7})"),
         Reason::transportError},
        {"array", test::Reply::bytes(200, R"(["tx"])"), Reason::transportError},
        {"html", test::Reply::bytes(200, "<html>ok</html>", "text/html"), Reason::transportError},
        {"5 MiB", test::Reply::bytes(200, std::string(5 << 20, '{')), Reason::transportError},
        {"reset", test::Reply::reset(), Reason::transportError},
        {"closed", test::Reply::close(), Reason::transportError},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        lost.clear();
        auto c = controller();
        // Queued before key() so that the scripted reply answers this request in place of the
        // fake's normal grant.
        floor.keyReplies.push_back(k.reply);
        EXPECT_FALSE(settle(c->key(PttPriority::routine)));
        EXPECT_EQ(c->state(), State::idle);
        EXPECT_EQ(lost, std::vector<Reason>{k.reason});
        settle(c->dispose());
    }
    // No key succeeded, so neither the refusals nor dispose() had a floor to give back.
    EXPECT_EQ(count("release"), 0u);
}

TEST_F(FloorFixture, SecondTalkerIsBusyAndRequestingRefusesAnotherKey) {
    auto a = controller("c1", "alice");
    ASSERT_TRUE(settle(a->key(PttPriority::routine)));
    auto b = controller("c1", "bob");
    EXPECT_FALSE(settle(b->key(PttPriority::priority)));
    // Both controllers report into this list, so the single entry also shows that the holder was
    // not disturbed.
    EXPECT_EQ(lost, std::vector<Reason>{Reason::busy});
    settle(a->unkey());

    auto other = controller("c2");
    floor.keyReplies.push_back(test::Reply::hang());
    auto pending = other->key(PttPriority::routine);
    ASSERT_TRUE(test::spinUntil([&] { return host.hungCount() == 1; }));
    EXPECT_FALSE(settle(other->key(PttPriority::routine)));
    // Alice, bob and the hung request make three; the key() refused while requesting never went
    // out.
    EXPECT_EQ(count("key"), 3u);
    // A silent host: still requesting just before 5 s, refused at 5 s.
    clock->advance(4900ms);
    async::runUntilIdle();
    EXPECT_EQ(other->state(), State::requesting);
    clock->advance(100ms);
    EXPECT_FALSE(settle(pending));
    // Busy is bob's entry from above and the transport error is the timeout. The key() refused
    // while requesting reported no loss.
    EXPECT_EQ(lost, (std::vector<Reason>{Reason::busy, Reason::transportError}));
}

TEST_F(FloorFixture, RefusedOrSilentRenewalPreemptsWithoutRelease) {
    struct Case {
        const char* name;
        test::Reply reply;
        async::Duration wait;
    } cases[] = {
        {"403", test::Reply::status(403), 0ms},
        {"reset", test::Reply::reset(), 0ms},
        {"hang", test::Reply::hang(), 2s},
    };
    floor.expiry = 10s;  // the ticks after a hung renewal come late to the host
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        lost.clear();
        // These cases end without a release, so the fake's holder is removed by hand before the
        // next key.
        floor.holders.clear();
        auto c = controller();
        ASSERT_TRUE(settle(c->key(PttPriority::routine)));
        floor.renewReplies.push_back(k.reply);
        // The fake's counter runs on across the cases, so each one compares with its own starting
        // value.
        int before = floor.renewals;
        clock->advance(400ms);
        ASSERT_TRUE(test::spinUntil([&] { return floor.renewals == before + 1; }));
        // Refusal and reset end the transmission as soon as the answer arrives; only the hung
        // renewal needs the clock to reach its 2 s limit.
        if (k.wait > 0ms) {
            // The next ticks renew fine meanwhile; the silent one still ends it.
            clock->advance(k.wait - 1ms);
            async::runUntilIdle();
            ASSERT_EQ(c->state(), State::transmitting);
            clock->advance(1ms);
        }
        ASSERT_TRUE(test::spinUntil([&] { return c->state() == State::idle; }));
        async::runUntilIdle();
        EXPECT_EQ(lost, std::vector<Reason>{Reason::preempted});
        // The floor is already lost, so this unkey() must send nothing, which the count after the
        // loop confirms.
        settle(c->unkey());
        settle(c->dispose());
    }
    EXPECT_EQ(count("release"), 0u);
}

TEST_F(FloorFixture, TransmitTimeoutAfterTwoMinutes) {
    auto c = controller();
    ASSERT_TRUE(settle(c->key(PttPriority::routine)));
    // 299 renewals cover 119.6 s with the floor still held. The next 400 ms reach 120 s, where the
    // controller stops by itself.
    for (int i = 1; i < 300; ++i) {
        clock->advance(400ms);
        ASSERT_TRUE(test::spinUntil([&] { return floor.renewals == i; }));
    }
    async::runUntilIdle();
    EXPECT_EQ(c->state(), State::transmitting);
    clock->advance(400ms);
    async::runUntilIdle();
    EXPECT_EQ(c->state(), State::idle);
    EXPECT_EQ(lost, std::vector<Reason>{Reason::transmitTimeout});
    EXPECT_EQ(count("release"), 0u);
    // The host lets the floor go once renewals stop.
    clock->advance(2s);
    auto next = controller();
    // No release was sent, so this key succeeds only because the host expired the old holder.
    EXPECT_TRUE(settle(next->key(PttPriority::routine)));
}

TEST_F(FloorFixture, FailedReleaseStillEndsIdleAndSilent) {
    for (auto reply : {test::Reply::status(500), test::Reply::reset(), test::Reply::hang()}) {
        floor.holders.clear();
        auto c = controller();
        ASSERT_TRUE(settle(c->key(PttPriority::routine)));
        floor.releaseReplies.push_back(reply);
        auto releasing = c->unkey();
        // The state changes within unkey() itself, before the host has answered.
        EXPECT_EQ(c->state(), State::releasing);
        // The 500 and the reset arrive in real time within the spin. The hung reply never does, so
        // the clock is moved 5 s to run out the request's timeout.
        if (!test::spinUntil([&] { return releasing.isReady(); }, 200)) clock->advance(5s);
        settle(releasing);
        EXPECT_EQ(c->state(), State::idle);
    }
    // The talker gave the floor up, so a failed release is not reported as a loss.
    EXPECT_TRUE(lost.empty());
}

TEST_F(FloorFixture, AfterDispose) {
    auto c = controller();
    floor.keyReplies.push_back(test::Reply::hang());
    auto pending = c->key(PttPriority::routine);
    ASSERT_TRUE(test::spinUntil([&] { return host.hungCount() == 1; }));
    // Disposing comes before the host answers: the late reply is a valid grant, yet the waiting
    // key() must yield false.
    settle(c->dispose());
    host.release(test::Reply::json(200, jsonkit::Value::object({{"transmission_id", "late"}})));
    EXPECT_FALSE(settle(pending));
    // The call itself does not throw; the error travels in the future and comes out in settle().
    auto again = c->key(PttPriority::routine);
    try {
        settle(again);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "PttFloorController used after dispose()");
    }
    settle(c->unkey());
    // dispose() publishes no closing idle state, and the late grant adds no transmitting one.
    EXPECT_EQ(states, std::vector<State>{State::requesting});
    EXPECT_TRUE(lost.empty());
    EXPECT_EQ(count("key"), 1u);
    EXPECT_EQ(count("release"), 0u);
}

TEST_F(FloorFixture, ConversationIdIsOneEncodedSegment) {
    auto c = controller("a/b?c");
    ASSERT_TRUE(settle(c->key(PttPriority::routine)));
    // Unencoded, the slash would split the id into two segments and the question mark would start
    // a query.
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc/ptt/key");
    ASSERT_EQ(floor.holders.count("a/b?c"), 1u);
    settle(c->unkey());
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc/ptt/release");

    // An empty id leaves no segment, and dot segments are removed when a URL is normalised,
    // encoded or not, so these ids are refused before any request.
    for (const char* id : {"", ".", ".."}) {
        SCOPED_TRACE(id);
        lost.clear();
        auto bad = controller(id);
        EXPECT_FALSE(settle(bad->key(PttPriority::routine)));
        EXPECT_EQ(lost, std::vector<Reason>{Reason::transportError});
    }
    auto base = net::Url::parse(host.baseUrl());
    // The transport is called directly because a controller with such an id fails at key() and
    // never gets as far as renewing or releasing.
    data::PttHttpFloorTransport transport(*base, "tok", http);
    EXPECT_FALSE(settle(transport.keepalive("..", "tx")));
    settle(transport.releaseFloor(".", "tx"));
    // Only the key and release for "a/b?c" reached the host.
    EXPECT_EQ(host.requests().size(), 2u);
}

}  // namespace
}  // namespace velmarin::audio
