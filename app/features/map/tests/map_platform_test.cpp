/*
 * Checks how the map platform turns answers from a scripted native channel into typed results.
 * Each test builds a fresh set of channels, scripts a reply for a method name, calls the platform
 * and waits for the future. Replies of the wrong shape surface differently by method: a snapshot
 * comes back empty, a geo request throws, and the cache counts fall back to 0. The scripted side
 * also records calls, so the tests can read back the arguments that were sent.
 */
#include <gtest/gtest.h>

#include "app/features/map/map_platform.h"
#include "test_support/scripted_channel.h"

namespace velmarin::map {
namespace {

using async::waitFor;
using channels::Bytes;
using channels::Value;
using channels::ValueMap;

// Members are built in the order they are declared, so channels must stay first: the scripted side
// and the platform are both built from it.
struct Native {
    channels::Channels channels;
    test::ScriptedChannel native{channels, kMapChannel};
    MethodChannelMapPlatform platform{channels};
};

Value thumbAnswer(const char* mime, std::size_t size) {
    return Value(ValueMap{{"mime", mime}, {"data", Bytes(size, 7)}});
}

TEST(MapPlatformTest, SnapshotAcceptsOnlySmallJpegOrWebp) {
    Native n;
    EXPECT_FALSE(waitFor(n.platform.snapshot(50, 10)));  // no handler
    n.native.on("snapshot", thumbAnswer("image/jpeg", 23552));
    const auto thumb = waitFor(n.platform.snapshot(50, 10));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->w, 600);
    EXPECT_EQ(thumb->h, 320);
    EXPECT_EQ(thumb->data.size(), 23552u);
    // A call made before any handler exists is recorded too, so index 0 is the very first snapshot
    // call of this test.
    const ValueMap args = *n.native.calls("snapshot")[0].args.get<ValueMap>();
    EXPECT_EQ(args.at("zoom"), Value(15.0));
    EXPECT_EQ(args.at("maxBytes"), Value(int64_t{23552}));
    // Each reply breaks one rule: a PNG type, one byte more than the 23552 asked for, no bytes at
    // all, and then two values that are not a map.
    for (const Value& bad : {thumbAnswer("image/png", 100), thumbAnswer("image/jpeg", 23553),
                             thumbAnswer("image/webp", 0), Value("jpeg"), Value()}) {
        n.native.on("snapshot", bad);
        EXPECT_FALSE(waitFor(n.platform.snapshot(50, 10)));
    }
    n.native.fail("snapshot", "boom");
    EXPECT_FALSE(waitFor(n.platform.snapshot(50, 10)));
}

TEST(MapPlatformTest, GeoRequestAnswers) {
    Native n;
    EXPECT_THROW(waitFor(n.platform.geoRequest("/licenses.json", "GET", {}, {})),
                 MapGeoRequestFailed);
    // A status alone is a full answer; the body left out becomes an empty one.
    n.native.on("geoRequest", Value(ValueMap{{"status", int64_t{200}}}));
    const GeoResponse empty = waitFor(n.platform.geoRequest("/licenses.json", "GET", {}, {}));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    // A 404 is still an answer and reaches the caller as a status. The exception is kept for calls
    // that bring back no usable reply.
    n.native.on("geoRequest", Value(ValueMap{{"status", int64_t{404}},
                                             {"contentType", "text/plain"},
                                             {"body", Bytes{'n', 'o'}}}));
    const GeoResponse r = waitFor(n.platform.geoRequest("/geocode", "POST", Bytes{'{', '}'},
                                                        std::string("application/json")));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, (std::vector<uint8_t>{'n', 'o'}));
    // Index 2 is the POST: the call without a handler was 0 and the status-only call was 1.
    EXPECT_EQ(n.native.calls("geoRequest")[2].args,
              Value(ValueMap{{"path", "/geocode"},
                             {"method", "POST"},
                             {"body", Bytes{'{', '}'}},
                             {"contentType", "application/json"}}));
    // The status must be an integer, so 200.0 is refused just like a missing one. A content type
    // that is not text, or a body sent as text instead of bytes, spoils the whole reply.
    for (const Value& bad : {Value(ValueMap{{"status", 200.0}}), Value(ValueMap{}),
                             Value(ValueMap{{"status", int64_t{200}}, {"contentType", int64_t{1}}}),
                             Value(ValueMap{{"status", int64_t{200}}, {"body", "text"}})}) {
        n.native.on("geoRequest", bad);
        EXPECT_THROW(waitFor(n.platform.geoRequest("/x", "GET", {}, {})), MapGeoRequestFailed);
    }
}

TEST(MapPlatformTest, CountsBatteryCameraAndEvents) {
    Native n;
    // Without a handler the cap call lets the exception through, while the battery call below
    // turns the same situation into an empty value.
    EXPECT_THROW(waitFor(n.platform.setCacheCap(1)), channels::MissingPluginException);
    EXPECT_EQ(waitFor(n.platform.batteryPercent()), std::nullopt);
    n.native.on("batteryPercent", Value(42.0));
    EXPECT_EQ(waitFor(n.platform.batteryPercent()), 42);
    n.native.on("setCacheCap", Value("many"));
    EXPECT_EQ(waitFor(n.platform.setCacheCap(104857600)), 0);
    n.native.on("purgeCacheExcept", Value(ValueMap{{"erased", int64_t{3}}}));
    EXPECT_EQ(waitFor(n.platform.purgeCacheExcept({"e2"})), 3);
    n.native.on("purgeCacheExcept", Value(ValueMap{}));
    EXPECT_EQ(waitFor(n.platform.purgeCacheExcept({})), 0);

    // Whole numbers are accepted for coordinates, so a lon of 2 reads as 2.0. A missing zoom, or
    // one sent as text, makes the whole camera empty.
    EXPECT_EQ(
        map_answers::camera(Value(ValueMap{{"lat", 1.0}, {"lon", int64_t{2}}, {"zoom", 3.5}})),
        (MapCamera{1, 2, 3.5}));
    EXPECT_FALSE(map_answers::camera(Value(ValueMap{{"lat", 1.0}, {"lon", 2.0}})));
    EXPECT_FALSE(map_answers::camera(Value(ValueMap{{"lat", 1.0}, {"lon", 2.0}, {"zoom", "3"}})));

    int unauthorized = 0;
    auto sub = n.platform.onUnauthorized([&] { ++unauthorized; });
    n.native.sendEvent(Value(ValueMap{{"type", "unauthorized"}}));
    n.native.sendEvent(Value(ValueMap{{"type", "other"}}));
    n.native.sendEvent(Value("unauthorized"));
    async::runUntil([&] { return unauthorized > 0; });
    // The wait above ends at the first count. These extra turns of the loop give the other two
    // events time to be counted by mistake, which would push the total past 1.
    for (int i = 0; i < 5; ++i)
        async::runUntil([] { return true; });
    EXPECT_EQ(unauthorized, 1);
}

}  // namespace
}  // namespace velmarin::map
