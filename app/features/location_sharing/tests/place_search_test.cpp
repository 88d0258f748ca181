// Place search over the real native map side and the loopback geo service.
#include <gtest/gtest.h>

#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/location_sharing/place_search.h"
#include "app/features/map/map_session.h"

namespace velmarin::sharing {
namespace {

using async::waitFor;
using namespace std::chrono_literals;

// Each instance is a fresh map side with its own fake service, and both setup calls are waited
// for, so a search never starts before the session is in place. The session carries the same key
// "e1" that was set as the cache key and ends 900 seconds after the fixture's clock.
struct Search : platform::map_native::testing::GeoNative {
    std::shared_ptr<map::MethodChannelMapPlatform> platform =
        std::make_shared<map::MethodChannelMapPlatform>(channels);
    Search() {
        waitFor(platform->setCacheKey("e1"));
        waitFor(platform->setSession(
            map::MapSession("geo.alice.example", "map-token", clock->now() + 900s, "e1")));
    }
    std::vector<PlaceResult> run(std::string text, std::string lang = "en",
                                 std::optional<map::MapCamera> camera = std::nullopt) {
        auto searching = searchPlaces(platform, std::move(text), std::move(lang), camera);
        return waitFor(std::move(searching));
    }
};

TEST(PlaceSearch, RequestCarriesItsKeysInOrder) {
    Search s;
    s.fake.geocode = test::Reply::bytes(200, R"({"results":[]})", "application/json");
    // The text is trimmed, and the focus is written longitude first and rounded to two decimals:
    // 11.5755 becomes 11.58 and 48.1374 becomes 48.14.
    s.run("  Marienplatz ", "de", map::MapCamera{48.1374, 11.5755, 8});
    // Negative values round to the nearest hundredth too: -151.2093 gives -151.21 and -33.8688
    // gives -33.87.
    s.run("cafe", "fr", map::MapCamera{-33.8688, -151.2093, 12});
    // No camera leaves out "focus", and "it", unlike "de" and "fr", leaves out "lang".
    s.run("cafe", "it");
    ASSERT_EQ(s.fake.geocodeBodies.size(), 3u);
    EXPECT_EQ(s.fake.geocodeBodies[0],
              R"({"text":"Marienplatz","autocomplete":false,"limit":8,"lang":"de",)"
              R"("focus":[11.58,48.14]})");
    EXPECT_EQ(s.fake.geocodeBodies[1],
              R"({"text":"cafe","autocomplete":false,"limit":8,"lang":"fr",)"
              R"("focus":[-151.21,-33.87]})");
    EXPECT_EQ(s.fake.geocodeBodies[2], R"({"text":"cafe","autocomplete":false,"limit":8})");
    // A blank text asks nothing.
    EXPECT_TRUE(s.run("   ").empty());
    // The count is still 3, so the empty result came back without a request.
    EXPECT_EQ(s.fake.geocodeBodies.size(), 3u);
}

TEST(PlaceSearch, ResultsKeepOnlyWellFormedPlaces) {
    Search s;
    const std::string huge(1 << 20, 'x');
    // Only A, D and E survive. B has three coordinates, C has latitude 91, the next two have a
    // numeric and an empty name, and the last reject is a bare string. One bad entry does not
    // spoil the others.
    s.fake.geocode = test::Reply::bytes(
        200,
        R"({"results":[)"
        R"({"name":"A","point":[11.5,48.1],"address":{"street":"Marienplatz","housenumber":"1",)"
        R"("postcode":"80331","city":"München","district":"Altstadt","country":"Germany"},)"
        R"("credit":"OSM"},)"
        R"({"name":"B","point":[11.5,48.1,3]},)"
        R"({"name":"C","point":[11.5,91]},)"
        R"({"name":7,"point":[1,2]},)"
        R"({"name":"","point":[1,2]},)"
        R"("text",)"
        R"({"name":"D","point":[16.37,48.2],"address":{"district":"Wieden","country":"Austria",)"
        R"("street":5},"credit":""},)"
        R"({"name":"E","point":[1,2],"address":{"city":")" +
            huge +
            R"("}})"
            R"(]})",
        "application/json");
    const auto results = s.run("x");
    ASSERT_EQ(results.size(), 3u);
    // The reply gives longitude first, PlaceResult latitude first. With a city present the
    // district "Altstadt" is left out.
    EXPECT_EQ(results[0],
              (PlaceResult{"A", "Marienplatz 1, 80331 München, Germany", 48.1, 11.5, "OSM"}));
    // Without a city the district stands in. The numeric street is ignored, and the empty credit
    // becomes no credit.
    EXPECT_EQ(results[1], (PlaceResult{"D", "Wieden, Austria", 48.2, 16.37, std::nullopt}));
    EXPECT_EQ(results[2].address, huge);
}

TEST(PlaceSearch, FailuresAreSearchFailed) {
    const std::optional<test::Reply> replies[] = {
        std::nullopt,  // 404
        test::Reply::status(500),
        test::Reply::bytes(200, "[]", "application/json"),
        test::Reply::bytes(200, R"({"results":{}})", "application/json"),
        test::Reply::bytes(200, "not json", "text/plain"),
    };
    for (const auto& reply : replies) {
        // A new fixture for each reply keeps one failure from affecting the next.
        Search s;
        s.fake.geocode = reply;
        EXPECT_THROW(s.run("x"), PlaceSearchFailed);
    }
    // No session on the native side: the platform's request fails.
    platform::map_native::testing::GeoNative bare;
    // This fixture never calls setSession, so the failure comes from the platform rather than from
    // a reply.
    auto platform = std::make_shared<map::MethodChannelMapPlatform>(bare.channels);
    auto searching = searchPlaces(platform, "x", "en", std::nullopt);
    EXPECT_THROW(waitFor(std::move(searching)), PlaceSearchFailed);
}

TEST(PlaceSearch, FormatAddressAndDistance) {
    using jsonkit::Value;
    // A house number without a street still forms the first part.
    EXPECT_EQ(PlaceResult::formatAddress(Value::parse(R"({"housenumber":"3","city":"Bonn"})")),
              "3, Bonn");
    // An object with no usable part and a value that is not an object both give no address, not an
    // empty string.
    EXPECT_EQ(PlaceResult::formatAddress(Value::parse(R"({"street":""})")), std::nullopt);
    EXPECT_EQ(PlaceResult::formatAddress(Value::parse(R"("Main St 1")")), std::nullopt);
    // About 20 m and 30 m north of a point, and a quarter of the equator.
    EXPECT_NEAR(metresBetween(48.1374, 11.5755, 48.1374 + 20 / 111195.0, 11.5755), 20, 0.1);
    EXPECT_NEAR(metresBetween(48.1374, 11.5755, 48.1374 + 30 / 111195.0, 11.5755), 30, 0.1);
    // This is the haversine formula with a diameter of 12,742 km: asin(sqrt(0.5)) is a quarter of
    // pi, which gives about 10,007.5 km.
    EXPECT_NEAR(metresBetween(0, 0, 0, 90), 1.2742e7 * std::asin(std::sqrt(0.5)), 1e-3);
}

}  // namespace
}  // namespace velmarin::sharing
