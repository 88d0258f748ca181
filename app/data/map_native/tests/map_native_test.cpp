/*
 * Runs the native map side against a geo service on a loopback host. Most calls go through
 * MethodChannelMapPlatform, so they cross the same channel registry the handler is installed on,
 * while tile() asks MapNative directly. The fake service records the bearer of each tile request
 * and lets a test swap its replies, so a test can tell a tile that was fetched from one that came
 * out of the cache. Tiles are asked for after signIn(), which sets the cache key first and the
 * session second. Tile age depends on the fixture's fake clock, which a test moves by hand.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/data/map_native/map_native.h"
#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/map/map_platform.h"
#include "app/features/map/map_session.h"
#include "test_support/fake_upower.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"

namespace velmarin::platform::map_native {
namespace {

using async::waitFor;
using channels::Value;
using channels::ValueMap;
using namespace std::chrono_literals;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// The base is built first, so the registry exists and its handler is installed before `platform`
// is made from it.
struct Native : testing::GeoNative {
    map::MethodChannelMapPlatform platform{channels};

    explicit Native(std::string tileTemplate = "") : GeoNative(std::move(tileTemplate)) {}
    // The profile serves both as the cache key and as the session's profile id, so signing in
    // under another name opens another cache file.
    void signIn(const std::string& profile = "e1") {
        waitFor(platform.setCacheKey(profile));
        waitFor(platform.setSession(
            map::MapSession("geo.alice.example", "map-token", clock->now() + 900s, profile)));
    }
    TileResult tile(int z, int x, int y) { return waitFor(native->tile({z, x, y})); }
};

TEST(MapNativeTiles, ServedTilesCarryTheTokenOnlyToTheGeoOriginAndAreCached) {
    Native n;
    n.signIn();
    const TileResult first = n.tile(15, 17000, 11000);
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.bytes, bytesOf(test::drawnTile(15, 17000, 11000)));
    ASSERT_EQ(n.fake.tileBearers, std::vector<std::string>{"Bearer map-token"});
    // Fresh from the cache: no second request.
    EXPECT_EQ(n.tile(15, 17000, 11000).bytes, first.bytes);
    // The fake clock has not moved, so the tile has age 0 and the count stays at one.
    EXPECT_EQ(n.fake.tileBearers.size(), 1u);
    // x wraps around the world.
    EXPECT_EQ(n.tile(2, 5, 1).bytes, bytesOf(test::drawnTile(2, 1, 1)));
    // Zoom 2 has 4 columns and 4 rows. Column 5 above became 5 - 4 = 1, but rows do not wrap: row
    // 4 lies past the last one, 3, and gives no bytes.
    EXPECT_TRUE(n.tile(2, 0, 4).bytes.empty());

    // A template on another origin gets no token.
    auto other = std::make_shared<async::FakeClock>();
    // A second host with its own base URL, so the template below differs in origin from the geo
    // host of `m`.
    test::LoopbackHost elsewhere{{false, other}};
    test::GeoFake& tiles = test::installGeo(elsewhere);
    Native m(elsewhere.baseUrl() + "/tiles/{z}/{x}/{y}.png");
    m.signIn();
    EXPECT_FALSE(m.tile(3, 1, 2).failed);
    // The one empty entry is a request that arrived without a bearer; the empty list below shows
    // that the geo host was not asked at all.
    EXPECT_EQ(tiles.tileBearers, std::vector<std::string>{""});
    EXPECT_TRUE(m.fake.tileBearers.empty());
}

TEST(MapNativeTiles, FailuresFallBackToTheCacheAndA401ReportsUnauthorized) {
    Native n;
    n.signIn();
    int unauthorized = 0;
    auto sub = n.platform.onUnauthorized([&] { ++unauthorized; });
    const auto cached = n.tile(10, 1, 1).bytes;
    // One millisecond past the freshness limit, so the next call has to ask the server before it
    // may use the cached copy.
    n.clock->advance(std::chrono::milliseconds(kTileFreshMs + 1));

    n.fake.tilesDown = true;
    TileResult stale = n.tile(10, 1, 1);
    EXPECT_TRUE(stale.failed);
    EXPECT_EQ(stale.bytes, cached);
    // This tile was never fetched, so there is no older copy to fall back to.
    EXPECT_TRUE(n.tile(10, 2, 2).bytes.empty());
    n.fake.tilesDown = false;

    n.fake.tileReply = test::Reply::status(500);
    // A server error marks the tile failed but must not count as a rejected token, hence the zero
    // below.
    EXPECT_TRUE(n.tile(10, 3, 3).failed);
    EXPECT_EQ(unauthorized, 0);
    n.fake.tileReply = test::Reply::status(401);
    EXPECT_TRUE(n.tile(10, 3, 3).failed);
    // The report comes as an event apart from the tile's result, so the test waits up to 2000 ms
    // for it.
    test::spinUntil([&] { return unauthorized > 0; }, 2000);
    EXPECT_EQ(unauthorized, 1);

    // Without a session nothing is asked.
    waitFor(n.platform.clearSession());
    const auto asked = n.fake.tileBearers.size();
    EXPECT_TRUE(n.tile(10, 4, 4).failed);
    EXPECT_EQ(n.fake.tileBearers.size(), asked);
}

TEST(MapNativeTiles, BodiesThatAreNoTileAreRefusedAndNotCached) {
    std::string huge = test::drawnTile(1, 0, 0);
    // IHDR declares 30000 x 30000.
    for (int at : {16, 20}) {
        // A PNG holds its width at byte 16 and its height at byte 20, after the 8-byte signature
        // and the chunk's length and type. Both are four bytes, highest first: 0x7530 is 30000.
        huge[at] = 0;
        huge[at + 1] = 0;
        huge[at + 2] = char(0x75);
        huge[at + 3] = char(0x30);
    }
    const struct {
        const char* name;
        test::Reply reply;
    } cases[] = {
        {"text", test::Reply::bytes(200, "<html>no tile</html>", "text/html")},
        {"30000 px", test::Reply::bytes(200, huge, "image/png")},
        {"endless", test::Reply::bytes(200, std::string(kMaxTileBytes + 10, 'x'), "image/png")},
        {"empty", test::Reply::bytes(200, "", "image/png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the count of zero speaks for that reply alone.
        Native n;
        n.signIn();
        n.fake.tileReply = c.reply;
        EXPECT_TRUE(n.tile(4, 1, 1).failed);
        EXPECT_EQ(n.native->cache()->tileCount(), 0);
    }
    // The decoder has to refuse the declared size by itself too, without the fetch path in front
    // of it.
    EXPECT_EQ(decodeTile(bytesOf(huge)), nullptr);
}

TEST(MapNativeCache, OneEncryptedFilePerKeyTrimmedByUseAndPurged) {
    Native n;
    n.signIn("e1");
    for (int x = 0; x < 4; ++x)
        n.tile(5, x, 1);
    const auto cache = n.native->cache();
    const std::filesystem::path file = n.dir / cacheFileName("e1");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(file.filename().string().size(), 64u + 3u);
    // "IHDR" stands in clear text in every PNG, so finding it would mean tile bytes were written
    // unencrypted. The "-wal" file is searched as well because recent writes can still be there
    // and not in the main file.
    for (const std::string suffix : {"", "-wal"}) {
        const std::filesystem::path part = file.string() + suffix;
        if (std::filesystem::exists(part)) {
            EXPECT_EQ(test::readFile(part).find("IHDR"), std::string::npos);
        }
    }
    EXPECT_TRUE(n.kv->contains(cacheDbKeyName(file.stem().string())));

    // Tile 0 was used last; the cap keeps the two most recent.
    n.tile(5, 0, 1);
    // From the longest unused, the order is now 1, 2, 3, 0, so trimming starts with tile 1. The 10
    // extra bytes leave room for slightly different tile sizes.
    const int64_t one = static_cast<int64_t>(test::drawnTile(5, 0, 1).size());
    EXPECT_EQ(waitFor(n.platform.setCacheCap(2 * one + 10)), 2 * one + 10);
    EXPECT_LE(cache->storedBytes(), 2 * one + 10);
    EXPECT_TRUE(cache->get({5, 0, 1}));
    EXPECT_FALSE(cache->get({5, 1, 1}));

    // The file opens again with its key from the keyring.
    waitFor(n.platform.setCacheKey("e2"));
    n.tile(5, 0, 2);
    waitFor(n.platform.setCacheKey("e1"));
    EXPECT_TRUE(n.native->cache()->get({5, 0, 1}));

    // The result counts deleted cache files: only that of "e1" goes, and with it its keyring
    // entry.
    EXPECT_EQ(waitFor(n.platform.purgeCacheExcept({"e2"})), 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(n.dir / cacheFileName("e2")));
    EXPECT_FALSE(n.kv->contains(cacheDbKeyName(file.stem().string())));
    // The purged file was the one in use, so the native side must let go of its cache as well.
    EXPECT_EQ(n.native->cache(), nullptr);
    EXPECT_EQ(waitFor(n.platform.purgeCacheExcept({"e2"})), 0);
}

TEST(MapNativeSnapshot, AJpegOf600By320WithinTheLimit) {
    Native n;
    n.signIn();
    const auto thumb = waitFor(n.platform.snapshot(52.52, 13.405));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->mime, "image/jpeg");
    // 23552 is 23 * 1024 bytes.
    EXPECT_LE(thumb->data.size(), 23552u);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, thumb->data.data(), thumb->data.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    // The loader owns this image, so its size is read before the loader is released.
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(image), 600);
    EXPECT_EQ(gdk_pixbuf_get_height(image), 320);
    g_object_unref(loader);
    // 600 x 320 around the place spans at least three by two tiles.
    EXPECT_GE(n.fake.tileBearers.size(), 6u);

    // The new place has no cached tiles, so with the server down there is nothing to draw and no
    // snapshot comes back.
    n.fake.tilesDown = true;
    EXPECT_FALSE(waitFor(n.platform.snapshot(-33.9, 151.2)));
}

TEST(MapNativeGeoRequest, AnswersStatusTypeAndBodyWithTheToken) {
    Native n;
    // Without a session the request fails, even for a path that works after signing in.
    EXPECT_THROW(waitFor(n.platform.geoRequest("/licenses.json", "GET", {}, {})),
                 map::MapGeoRequestFailed);
    n.signIn();
    n.fake.licenses = test::Reply::bytes(200, R"({"sections":[]})", "application/json");
    const map::GeoResponse r = waitFor(n.platform.geoRequest("/licenses.json", "GET", {}, {}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytesOf(R"({"sections":[]})"));
    EXPECT_EQ(*n.geo.last().header("Authorization"), "Bearer map-token");

    n.fake.geocode = test::Reply::bytes(200, "[]", "application/json");
    const map::GeoResponse g = waitFor(
        n.platform.geoRequest("/geocode", "POST", bytesOf(R"({"q":"x"})"), "application/json"));
    EXPECT_EQ(g.status, 200);
    EXPECT_EQ(n.fake.geocodeBodies, std::vector<std::string>{R"({"q":"x"})"});

    // Each of these must be refused before it is joined to the origin. "@evil.example" would turn
    // the origin's host into the user part of the URL, "//" can begin a host name, the third lacks
    // its leading slash and the last holds a space.
    for (const char* path : {"//evil.example/x", "@evil.example", "licenses.json", "/a b"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(waitFor(n.platform.geoRequest(path, "GET", {}, {})), map::MapGeoRequestFailed);
    }
    // The path is well formed here; the method alone causes the refusal.
    EXPECT_THROW(waitFor(n.platform.geoRequest("/x", "BREW", {}, {})), map::MapGeoRequestFailed);
}

TEST(MapNativeBattery, ReadsUPowerDisplayDevice) {
    // The fake needs a private system bus, so the test is skipped where there is none.
    if (!test::FakeUPower::privateBus()) GTEST_SKIP() << "no private system bus";
    {
        // Nothing answers for UPower yet, which has to read as no value and not as an error.
        Native n;
        EXPECT_EQ(waitFor(n.platform.batteryPercent()), std::nullopt);
    }
    {
        test::FakeUPower upower;
        ASSERT_TRUE(upower.ready());
        Native n;
        EXPECT_EQ(waitFor(n.platform.batteryPercent()), 42);
        upower.device.present = false;
        EXPECT_EQ(waitFor(n.platform.batteryPercent()), std::nullopt);
        // The device is present and reports 80, but its kind is not a battery, so the percentage
        // must be ignored.
        upower.device = {true, 1, 80};  // line power
        EXPECT_EQ(waitFor(n.platform.batteryPercent()), std::nullopt);
    }
}

TEST(MapNativeImages, HeadersOfEachKindAndTheTemplate) {
    const std::string png = test::drawnTile(0, 0, 0);
    const auto header = readImageHeader(bytesOf(png));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, ImageKind::png);
    EXPECT_EQ(header->size, (ImageSize{256, 256}));
    EXPECT_NE(decodeTile(bytesOf(png)), nullptr);

    Surface s = ownSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
    const auto jpeg = encodeJpegWithin(s.get(), 100000);
    ASSERT_TRUE(jpeg);
    const auto j = readImageHeader(bytesOf(*jpeg));
    ASSERT_TRUE(j);
    EXPECT_EQ(j->kind, ImageKind::jpeg);
    EXPECT_EQ(j->size, (ImageSize{256, 256}));
    EXPECT_NE(decodeTile(bytesOf(*jpeg)), nullptr);
    // No JPEG fits into 10 bytes; the encoder must give none and not an image over the limit.
    EXPECT_FALSE(encodeJpegWithin(s.get(), 10));

    // The PNG cut ends after the width (bytes 16 to 19) and lacks the height, the JPEG cut ends
    // before any frame size, and "RIFF" is only the start of a container.
    for (const std::string& cut : {png.substr(0, 20), jpeg->substr(0, 6), std::string("RIFF")}) {
        EXPECT_FALSE(readImageHeader(bytesOf(cut)));
        EXPECT_EQ(decodeTile(bytesOf(cut)), nullptr);
    }
    EXPECT_EQ(tileUrl("{origin}/t/{z}/{x}/{y}.png", "https://geo.a.example", {3, 4, 5}),
              "https://geo.a.example/t/3/4/5.png");
}

}  // namespace
}  // namespace velmarin::platform::map_native
