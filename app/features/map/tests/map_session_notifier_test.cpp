/*
 * Follows the map session from its first mint through renewal, failure and refresh, using a
 * loopback geo service, a scripted native channel and a fake clock. The harness wires them into a
 * provider container and reports the session as a short text such as "ready geo.alice.example".
 * Switches, stored values and replies for the first mint must be set before the first settle,
 * because that call builds the container and starts the session. Mints are counted by the bearers
 * that the fake service has recorded.
 */
#include <gtest/gtest.h>

#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/map/tests/map_fixture.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "test_support/scripted_channel.h"
#include "toolkit/json/date_time.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::map {
namespace {

using async::waitFor;
using channels::Value;
using channels::ValueMap;
using namespace std::chrono_literals;

using testing::SignedIn;

// Gives the state as text that a test can compare. An error is checked before the value, and no
// value counts as loading. The last line relies on unavailable being the one alternative left,
// since std::get throws on another.
std::string stateName(const state::AsyncValue<MapSessionState>& v) {
    if (v.hasError()) return "error";
    const MapSessionState* s = v.valueOrNull();
    if (!s) return "loading";
    if (std::holds_alternative<MapSessionAbsent>(*s)) return "absent";
    if (const auto* r = std::get_if<MapSessionReady>(s)) return "ready " + r->host;
    return "unavailable " + std::string(causeName(std::get<MapSessionUnavailable>(*s).cause));
}

// The order of the members matters: geo takes the clock, fake refers to what was installed on geo,
// and native takes the channels.
struct Wired {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost geo{{false, clock}};
    test::GeoFake& fake = test::installGeo(geo);
    channels::Channels channels;
    test::ScriptedChannel native{channels, kMapChannel};
    std::shared_ptr<keyring::MemoryKeyValueStore> kv =
        std::make_shared<keyring::MemoryKeyValueStore>();
    bool offered = true;
    std::string velmarin = "alice.example";
    std::unique_ptr<state::ProviderContainer> container;
    state::ProviderSubscription watching;

    // Gives each native method that these tests expect a default answer, so a session can be set
    // up without a missing handler getting in the way.
    Wired() {
        for (const char* m : {"installHooks", "setCacheKey", "setSession", "clearSession"})
            native.on(m, Value());
        native.on("setCacheCap", Value(int64_t{0}));
        native.on("purgeCacheExcept", Value(ValueMap{{"erased", int64_t{1}}}));
    }
    // Builds the container on first use and returns the same one afterwards. A test can therefore
    // change offered or velmarin, or write to kv, after creating the harness and still have the
    // session see it.
    state::ProviderContainer& c() {
        if (container) return *container;
        models::Session other;
        // Storage holds e2 alone while the signed-in profile is e1. That is why the purge after a
        // 410 is expected to keep exactly e2.
        other.enrollmentId = "e2";
        auto storage = std::make_shared<data::MultiSessionStorage>(kv);
        waitFor(storage->add(other));
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            mapOfferedProvider.overrideWith(
                [this](state::Ref&) { return async::Future<bool>::ready(offered); }),
            providers::chatPairingProvider.overrideWith(
                [this](state::Ref&) { return std::make_shared<SignedIn>(velmarin, "e1"); }),
            mapClockProvider.overrideWithValue(clock),
            geoOriginProvider.overrideWithValue(geo.baseUrl()),
            mapPlatformProvider.overrideWithValue(
                std::make_shared<MethodChannelMapPlatform>(channels)),
            mapStorageKvProvider.overrideWithValue(kv),
            mapSessionStorageProvider.overrideWithValue(storage),
        });
        // The subscription is a member so that the session stays watched between calls, until a
        // test closes it or the harness goes away.
        watching = container->listen(mapSessionProvider, [](auto, auto) {});
        return *container;
    }
    // Waits for loading to end, then turns the loop 20 more times so that native calls and events
    // still on their way can land before the state is read.
    std::string settle() {
        test::spinUntil([&] { return !c().read(mapSessionProvider).isLoading(); });
        for (int i = 0; i < 20; ++i)
            async::runUntil([] { return true; });
        return stateName(c().read(mapSessionProvider));
    }
    // The container may be missing here, either because nothing ever asked for it or because a
    // test has already disposed and reset it.
    ~Wired() {
        if (container) container->dispose();
    }
};

TEST(MapSessionNotifierTest, SwitchedOffAsksNothingAndClearsOnlyAtDisposal) {
    Wired w;
    w.offered = false;
    EXPECT_EQ(w.settle(), "absent");
    EXPECT_TRUE(w.geo.requests().empty());
    EXPECT_EQ(w.native.calls().size(), 0u);
    // Nothing has reached the native side up to this point, so the one clearSession counted below
    // can come only from the disposal. The reset keeps the destructor from disposing the container
    // again.
    w.watching.close();
    w.container->dispose();
    w.container.reset();
    ASSERT_EQ(w.native.calls().size(), 1u);
    EXPECT_EQ(w.native.calls()[0].method, "clearSession");
}

TEST(MapSessionNotifierTest, MintHandsTheSessionOverAndRenewsAt720Seconds) {
    Wired w;
    // The cap has to be in the store before settle, because it is read while the session is being
    // set up.
    w.kv->put(kMapCacheCapKey, "104857600");
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    std::vector<std::string> methods;
    for (const auto& call : w.native.calls())
        methods.push_back(call.method);
    // The order is part of the check: the cap and the cache key must be in place on the native
    // side before it receives the session.
    EXPECT_EQ(methods, (std::vector<std::string>{"installHooks", "setCacheCap", "setCacheKey",
                                                 "setSession"}));
    EXPECT_EQ(*w.native.calls("setCacheCap")[0].args.find("bytes")->get<int64_t>(), 104857600);
    const Value session = w.native.calls("setSession")[0].args;
    EXPECT_EQ(*session.find("token")->get<std::string>(), "map-token");
    EXPECT_EQ(*session.find("profileId")->get<std::string>(), "e1");
    // One second short of the renewal there is still one mint. The next second makes 720 and
    // brings the second mint, with the same device bearer.
    w.clock->advance(719s);
    EXPECT_EQ(w.fake.mintBearers.size(), 1u);
    w.clock->advance(1s);
    test::spinUntil([&] { return w.native.count("setSession") == 2; });
    EXPECT_EQ(w.fake.mintBearers.size(), 2u);
    EXPECT_EQ(w.fake.mintBearers[1], "Bearer device-bearer");
}

TEST(MapSessionNotifierTest, MintFailures) {
    struct Case {
        test::Reply reply;
        const char* state;
        std::size_t purges;
    };
    // Only the 410 purges the cache. A 200 whose body holds no session counts as unreachable, and
    // a 404 means absent instead of an error.
    const Case cases[] = {
        {test::Reply::status(401), "unavailable credential", 0},
        {test::Reply::status(403), "unavailable credential", 0},
        {test::Reply::status(404), "absent", 0},
        {test::Reply::status(410), "unavailable revoked", 1},
        {test::Reply::bytes(200, "{}"), "unavailable unreachable", 0},
    };
    for (const auto& c : cases) {
        Wired w;
        w.fake.mintReplies.push_back(c.reply);
        EXPECT_EQ(w.settle(), c.state);
        // Whatever the cause, a failed mint takes the session away from the native side once and
        // never hands over a new one.
        EXPECT_EQ(w.native.count("clearSession"), 1u) << c.state;
        EXPECT_EQ(w.native.count("setSession"), 0u);
        ASSERT_EQ(w.native.count("purgeCacheExcept"), c.purges);
        if (c.purges) {
            EXPECT_EQ(w.native.calls("purgeCacheExcept")[0].args,
                      Value(ValueMap{{"keep", channels::ValueList{"e2"}}}));
        }
        w.clock->advance(900s);  // a failed mint arms no renewal
        EXPECT_EQ(w.fake.mintBearers.size(), 1u);
    }
}

// The mint count tells the steps apart: 1 after the start, 2 after the first unauthorized event,
// still 2 after the second, which ends in the credential state. The refresh brings the third mint,
// and the event after it the fourth.
TEST(MapSessionNotifierTest, TwoUnauthorizedEventsThenCredential) {
    Wired w;
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    // These two must be ignored. If either counted, the genuine event after them would be the
    // second one and the session would end as unavailable.
    w.native.sendEvent(Value(ValueMap{{"type", "other"}}));
    w.native.sendEvent(Value("unauthorized"));
    w.native.sendEvent(Value(ValueMap{{"type", "unauthorized"}}));
    test::spinUntil([&] { return w.fake.mintBearers.size() == 2; });
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    w.native.sendEvent(Value(ValueMap{{"type", "unauthorized"}}));
    test::spinUntil([&] { return w.settle() == "unavailable credential"; });
    // The renewal is cancelled.
    w.clock->advance(900s);
    EXPECT_EQ(w.settle(), "unavailable credential");
    EXPECT_EQ(w.fake.mintBearers.size(), 2u);
    // A refresh clears the flag: the next event mints again.
    waitFor(w.c().read(mapSessionProvider.notifier())->refresh());
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    w.native.sendEvent(Value(ValueMap{{"type", "unauthorized"}}));
    test::spinUntil([&] { return w.fake.mintBearers.size() == 4; });
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
}

TEST(MapSessionNotifierTest, ARebuiltSessionIsStillRenewed) {
    Wired w;
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    // Invalidating the pairing rebuilds the session, which costs a second mint. The renewal then
    // has to fire 720 seconds later and make the third.
    w.c().invalidate(providers::chatPairingProvider);
    test::spinUntil([&] { return w.fake.mintBearers.size() == 2; });
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
    w.clock->advance(720s);
    test::spinUntil([&] { return w.fake.mintBearers.size() == 3; });
    EXPECT_EQ(w.fake.mintBearers.size(), 3u);
    EXPECT_EQ(w.settle(), "ready geo.alice.example");
}

TEST(MapSessionNotifierTest, CapitalsInTheAddressLeaveAnError) {
    Wired w;
    w.velmarin = "Alice.example";
    // The fake service is given the same capitals as the address, so a difference in spelling
    // between the two cannot be what causes the error.
    w.fake.host = "geo.Alice.example";
    EXPECT_EQ(w.settle(), "error");
}

TEST(MapSessionNotifierTest, TokenStaysOutOfTheTextForm) {
    // The session is made by hand, without the harness, because only its text matters here; npos
    // means the token appears nowhere in it.
    const MapSession s("geo.alice.example", "map-token", async::WallTime{}, "e1");
    EXPECT_EQ(s.toString().find("map-token"), std::string::npos);
}

}  // namespace
}  // namespace velmarin::map
