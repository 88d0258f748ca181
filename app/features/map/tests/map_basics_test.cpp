/*
 * Checks the map's parts that need no window: sharing level, condition texts, session values,
 * session minting, cache cap and credits. Network cases use loopback hosts whose replies each test
 * swaps, and the timing cases use a fake clock. Much of it is about bad input, which has to end in
 * a fixed fallback (off, unreachable, the default cap or no credits) and not in a surprise.
 */
#include <gtest/gtest.h>

#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_credits.h"
#include "app/features/map/map_session.h"
#include "app/features/map/sharing_level.h"
#include "app/features/map/tests/map_fixture.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/date_time.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::map {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using L = LocationSharingLevel;

using testing::SignedIn;

// The text must be valid JSON, since the parse result is dereferenced unchecked.
jsonkit::Value json(const char* text) {
    return *jsonkit::parse(text);
}

// The handler looks up config at each request, so a test changes the answer by assigning to it.
// The handler captures this, so the object has to stay where it was built.
struct OperatorHost {
    test::LoopbackHost host;
    test::Reply config = test::Reply::json(
        200, *jsonkit::parse(R"({"features":{"location_sharing_level":"live"}})"));
    OperatorHost() {
        host.on("GET", "/v1/chat/clients/config",
                [this](const test::HandlerRequest&) { return config; });
    }
    L level(bool signedIn = true) {
        // Signed out is the real pairing state over an empty keyring.
        std::vector<state::Override> o{providers::secureStorageProvider.overrideWithValue(
            std::make_shared<keyring::MemoryKeyValueStore>())};
        if (signedIn)
            o.push_back(
                providers::chatPairingProvider.overrideWith([url = host.baseUrl()](state::Ref&) {
                    return std::make_shared<SignedIn>("alice.example", "e1", url);
                }));
        // A new container per call, so no level is remembered from the call before.
        state::ProviderContainer c(std::move(o));
        // The pairing is awaited first, so that the level is read with the signed-in state settled
        // and not while it is still loading.
        waitFor(c.read(providers::chatPairingProvider.future()));
        const L level = waitFor(c.read(locationSharingLevelProvider.future()));
        c.dispose();
        return level;
    }
};

TEST(MapSharingLevelTest, ConfigTable) {
    // The name is matched exactly and must be a string under an object called features: "LIVE",
    // the number 3, a list of features and a top-level entry all count as off.
    const std::pair<const char*, L> cases[] = {
        {R"({"features":{"location_sharing_level":"place"}})", L::place},
        {R"({"features":{"location_sharing_level":"live"}})", L::live},
        {R"({"features":{"location_sharing_level":"team"}})", L::team},
        {R"({"features":{"location_sharing_level":"off"}})", L::off},
        {R"({"features":{"location_sharing_level":"LIVE"}})", L::off},
        {R"({"features":{"location_sharing_level":3}})", L::off},
        {R"({"features":{}})", L::off},
        {R"({"features":["live"]})", L::off},
        {R"({"location_sharing_level":"live"})", L::off},
        {R"([])", L::off},
    };
    OperatorHost op;
    for (const auto& [text, level] : cases) {
        op.config = test::Reply::json(200, json(text));
        EXPECT_EQ(op.level(), level) << text;
    }
}

TEST(MapSharingLevelTest, ReadFromTheOperatorHostAndOffOnFailure) {
    OperatorHost op;
    EXPECT_EQ(op.level(), L::live);
    EXPECT_EQ(op.level(false), L::off);
    // Two reads but one request: the signed-out read ends before it reaches the host.
    EXPECT_EQ(op.host.requests().size(), 1u);
    op.config = test::Reply::status(500);
    // A server error and a successful reply that is not JSON lead to the same level.
    EXPECT_EQ(op.level(), L::off);
    op.config = test::Reply::bytes(200, "<html>");
    EXPECT_EQ(op.level(), L::off);
}

TEST(MapConditionTest, Texts) {
    EXPECT_FALSE(mapConditionMessage(MapCondition::live, true));
    EXPECT_FALSE(mapConditionMessage(MapCondition::live, false));
    EXPECT_EQ(*mapConditionMessage(MapCondition::cachedOnly, true),
              "Can't reach your velmarin right now. Showing the map you already have.");
    EXPECT_EQ(*mapConditionMessage(MapCondition::unavailable, false),
              "Die Karte ist gerade nicht verfügbar.");
}

TEST(MapSessionTest, HostCheckTextAndChannelForm) {
    const async::WallTime at{std::chrono::milliseconds(1767225600123)};
    // In turn: a capital letter, a single label, a port, a leading hyphen, an empty label, nothing
    // at all and a trailing dot.
    for (const char* bad : {"Geo.alice.example", "geo", "geo.alice.example:443", "-geo.a.b",
                            "geo..example", "", "geo.alice.example."})
        EXPECT_THROW(MapSession(bad, "t", at, "e1"), MapArgumentError) << bad;
    try {
        // The host is valid here, so the error has to name the token.
        MapSession("geo.a.b", "", at, "e1");
        FAIL();
    } catch (const MapArgumentError& e) {
        EXPECT_EQ(e.name(), "token");
    }
    const MapSession s("geo.alice.example", "secret-token", at, "e1");
    // The text form leaves the token out, so a session can be written to a log without it; the
    // channel form below carries it, since the native side needs it. Milliseconds survive in both:
    // the trailing 123 appears as .123.
    EXPECT_EQ(s.toString(),
              "MapSession(host: geo.alice.example, expiresAt: 2026-01-01T00:00:00.123Z)");
    EXPECT_EQ(jsonkit::write(s.channelForm()),
              R"({"host":"geo.alice.example","token":"secret-token","expiresAt":1767225600123,)"
              R"("profileId":"e1"})");
    EXPECT_EQ(geoHostFor("alice.example"), "geo.alice.example");
}

// The clock is declared first because the host and the HTTP session are both built with it, and
// fake refers to a part installed on geo. Reordering these members would break the construction.
struct Mint {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost geo{{false, clock}};
    test::GeoFake& fake = test::installGeo(geo);
    std::shared_ptr<net::HttpSession> http = std::make_shared<net::HttpSession>(clock);
    MapSessionApi api{http, geo.baseUrl()};

    // The grant, or the cause's name ("absent" without one).
    std::string outcome(std::optional<test::Reply> reply = std::nullopt) {
        // Without a queued reply the fake host answers with its own grant.
        if (reply) fake.mintReplies.push_back(*reply);
        try {
            const MapSessionGrant g = waitFor(api.mint("device-bearer", fake.host, clock->now()));
            return g.token + " +" +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(g.expiresAt - clock->now())
                           .count()) +
                   "s";
        } catch (const MapSessionMintFailed& e) {
            return e.cause() ? std::string(causeName(*e.cause())) : "absent";
        }
    }
    // The expiry is plain text so that tests can pass dates that are malformed or long past.
    test::Reply grant(const std::string& host, const std::string& token,
                      const std::string& expires) {
        jsonkit::Value v = jsonkit::Value::object();
        v["token"] = token;
        v["host"] = host;
        v["expires_at"] = expires;
        return test::Reply::json(200, v);
    }
    std::string in(std::chrono::seconds d) {
        return jsonkit::DateTime::fromSystemTime(clock->now() + d).toIso8601();
    }
};

TEST(MapSessionApiTest, StatusesAndGrants) {
    Mint m;
    EXPECT_EQ(m.outcome(), "map-token +900s");  // two hours cut to fifteen minutes
    EXPECT_EQ(m.fake.mintBearers.back(), "Bearer device-bearer");
    // The lifetime is capped, not replaced: 60 seconds stay 60, while the far expiry below is cut
    // to 900.
    EXPECT_EQ(m.outcome(m.grant("geo.alice.example", "short", m.in(60s))), "short +60s");
    EXPECT_EQ(m.outcome(m.grant("geo.alice.example", "far", "9999-12-31T00:00:00Z")), "far +900s");
    // A 404 carries no cause, which outcome reports as "absent". The redirect is not followed but
    // counted as unreachable, like the server error.
    const std::pair<int, const char*> statuses[] = {{401, "credential"},  {403, "credential"},
                                                    {404, "absent"},      {410, "revoked"},
                                                    {500, "unreachable"}, {302, "unreachable"}};
    for (const auto& [status, cause] : statuses)
        EXPECT_EQ(m.outcome(test::Reply::status(status)), cause) << status;
    // Each reply fails for its own reason: not JSON, fields missing, a host that differs in case
    // or altogether, an empty token, an expiry that has passed or cannot be read, and a dropped
    // connection. The host in a grant must equal the one asked for, letter by letter.
    const std::vector<test::Reply> unfit = {
        test::Reply::bytes(200, "<html><body>hi</body></html>", "text/html"),
        test::Reply::bytes(200, "{}"),
        test::Reply::bytes(200, "null"),
        m.grant("GEO.alice.example", "t", m.in(600s)),
        m.grant("geo.mallory.example", "t", m.in(600s)),
        m.grant("geo.alice.example", "", m.in(600s)),
        m.grant("geo.alice.example", "t", m.in(-1s)),
        m.grant("geo.alice.example", "t", "soon"),
        m.grant("geo.alice.example", "t", "1013-01-01T01:00:00Z"),
        test::Reply::close(),
    };
    for (const auto& reply : unfit)
        EXPECT_EQ(m.outcome(reply), "unreachable");
}

TEST(MapSessionApiTest, SilenceGivesUpAfterFifteenSeconds) {
    Mint m;
    m.fake.mintReplies.push_back(test::Reply::hang());
    auto minting = m.api.mint("device-bearer", m.fake.host, m.clock->now());
    // The request has to reach the host before the clock moves, so that the silence being measured
    // is the host's.
    test::spinUntil([&] { return m.fake.mintBearers.size() == 1; });
    // Still pending at 14 seconds, failed at 15: this pins the limit from both sides.
    m.clock->advance(14s);
    EXPECT_FALSE(minting.isReady());
    m.clock->advance(1s);
    try {
        waitFor(minting);
        FAIL();
    } catch (const MapSessionMintFailed& e) {
        EXPECT_EQ(e.cause(), MapUnavailableCause::unreachable);
    }
}

TEST(MapCacheCapTest, FormatAndStoredValues) {
    // 104857600 is 100 times 1048576. The last size is one byte short of 1 GB and is rounded down
    // to 1023 MB, not up.
    const std::pair<int64_t, const char*> sizes[] = {
        {104857600, "100 MB"}, {262144000, "250 MB"}, {524288000, "500 MB"},
        {1073741824, "1 GB"},  {2147483648, "2 GB"},  {1073741823, "1023 MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(formatMapCacheCap(bytes), text);
    EXPECT_EQ(mapCacheCapFromStored("104857600"), 104857600);
    // A stored text must be exactly one of the offered sizes. An unlisted number, a trailing
    // space, a minus sign and a number too large for 64 bits all give the default.
    for (const char* stored : {"300000000", "abc", "", "104857600 ", "-1", "99999999999999999999"})
        EXPECT_EQ(mapCacheCapFromStored(std::string(stored)), kDefaultMapCacheCap) << stored;
    EXPECT_EQ(mapCacheCapFromStored(std::nullopt), kDefaultMapCacheCap);
}

TEST(MapCacheCapTest, ChooseWritesPassesOnAndIgnoresOtherSizes) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    store->put(kMapCacheCapKey, "2147483648");
    std::vector<int64_t> passed;
    SetCacheCap setCap = [&](int64_t bytes) {
        passed.push_back(bytes);
        return async::Future<int64_t>::ready(bytes);
    };
    state::ProviderContainer c(
        std::vector<state::Override>{mapStorageKvProvider.overrideWithValue(store),
                                     mapSetCacheCapProvider.overrideWithValue(setCap)});
    EXPECT_EQ(waitFor(c.read(mapCacheCapProvider.future())), 2147483648);
    // 300000000 is not an offered size, so the choice is neither stored nor passed to the native
    // side.
    waitFor(c.read(mapCacheCapProvider.notifier())->choose(300000000));
    EXPECT_EQ(store->entries().at(kMapCacheCapKey), "2147483648");
    EXPECT_TRUE(passed.empty());
    // With the write failing, the choice still becomes the provider's value and is still passed
    // on; just the stored copy keeps the old size.
    store->failOn(keyring::MemoryKeyValueStore::Op::write, kMapCacheCapKey);
    waitFor(c.read(mapCacheCapProvider.notifier())->choose(104857600));
    EXPECT_EQ(c.read(mapCacheCapProvider).value(), 104857600);
    EXPECT_EQ(passed, std::vector<int64_t>{104857600});
    store->clearFailures();
    // Once writing works again, the next choice reaches the store, so the earlier failure has no
    // lasting effect.
    waitFor(c.read(mapCacheCapProvider.notifier())->choose(262144000));
    EXPECT_EQ(store->entries().at(kMapCacheCapKey), "262144000");
    c.dispose();
}

TEST(MapCreditsTest, ParseShapes) {
    // Parsed credits have builtIn false, which keeps the built-in note off the sheet.
    const auto good = MapCredits::parse(R"({"sections":[{"title":"Tiles","lines":["a","b"]}]})");
    ASSERT_TRUE(good);
    EXPECT_FALSE(good->builtIn);
    EXPECT_EQ(good->sections, (std::vector<MapCreditSection>{{"Tiles", {"a", "b"}}}));
    // One bad part rejects the whole text: a title or line that is not a string, a section without
    // lines, or an empty list of sections. Nothing is shown in part.
    for (const char* bad :
         {R"({"sections":[]})", R"({"sections":[{"title":1,"lines":[]}]})",
          R"({"sections":[{"title":"t","lines":[1]}]})", R"({"sections":[{"title":"t"}]})",
          R"({"sections":{}})", R"([])", "", "<html>", R"({"sections":["t"]})"})
        EXPECT_FALSE(MapCredits::parse(bad)) << bad;
    const MapCredits& builtIn = MapCredits::builtInCredits();
    EXPECT_TRUE(builtIn.builtIn);
    ASSERT_EQ(builtIn.sections.size(), 1u);
    EXPECT_EQ(builtIn.sections[0].title, "The map");
    EXPECT_EQ(builtIn.sections[0].lines.size(), 8u);
}

}  // namespace
}  // namespace velmarin::map
