// The application's map entries over the real native side: cache files on
// disk, the loopback geo service and the keyring store in memory.
#include <gtest/gtest.h>

#include "app/data/map_native/map_native.h"
#include "app/data/map_native/tests/native_fixture.h"
#include "app/features/map/map_cache_cap.h"
#include "app/features/map/map_providers.h"
#include "app/features/map/map_session_notifier.h"
#include "app/features/map/tests/map_fixture.h"
#include "test_support/loopback_geo.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"

namespace velmarin::map {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
namespace mn = platform::map_native;

// A signed-in pairing that can be signed out in the middle of a test. It publishes the unpaired
// state on the same object, so whoever watches the pairing sees a change of state and not a new
// pairing.
class Switchable : public testing::SignedIn {
public:
    using SignedIn::SignedIn;
    void signOut() {
        setState(
            state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
    }
};

// The base fixture supplies the clock, geo service, store, channels, native side and cache
// directory. It is complete before these members are built, so their initialisers can use it.
struct Stack : mn::testing::GeoNative {
    std::shared_ptr<MethodChannelMapPlatform> platform =
        std::make_shared<MethodChannelMapPlatform>(channels);
    std::shared_ptr<data::MultiSessionStorage> storage =
        std::make_shared<data::MultiSessionStorage>(kv);
    // One object is shared between the test and the provider override, which lets signOut on it
    // reach the container.
    std::shared_ptr<Switchable> pairing = std::make_shared<Switchable>("alice.example", "e1");
    std::unique_ptr<state::ProviderContainer> container;

    // Both profiles are stored and given a cache key before the container exists. The purge tests
    // rely on this: it leaves a cache file on disk for e1 and for e2.
    Stack() {
        for (const char* id : {"e1", "e2"}) {
            models::Session s;
            s.enrollmentId = id;
            waitFor(storage->add(s));
            waitFor(platform->setCacheKey(id));
        }
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            mapOfferedProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }),
            providers::chatPairingProvider.overrideWith([this](state::Ref&) { return pairing; }),
            mapClockProvider.overrideWithValue(clock),
            geoOriginProvider.overrideWithValue(geo.baseUrl()),
            mapPlatformProvider.overrideWithValue(platform),
            mapStorageKvProvider.overrideWithValue(kv),
            mapSessionStorageProvider.overrideWithValue(storage),
        });
    }
    // Runs before the base fixture is torn down, so the container can still reach the native side
    // while it is being disposed.
    ~Stack() { container->dispose(); }
    std::filesystem::path file(const char* id) { return dir / mn::cacheFileName(id); }
    // Watches the provider just for the length of this call and returns what it holds once loading
    // is over, which can be an error. A test that needs a provider to stay alive longer must keep
    // a listener of its own.
    template <class P>
    auto await(const P& provider) {
        auto watching = container->listen(provider, [](auto, auto) {});
        test::spinUntil([&] { return !container->read(provider).isLoading(); });
        return container->read(provider);
    }
};

TEST(MapStackTest, CreditsComeFromTheGeoServiceWhenTheyFit) {
    // The served credits are used only for the reply with a section whose title is text. An empty
    // list, a number as title, HTML, no file and a 500 all lead to the built-in ones.
    const struct {
        const char* name;
        std::optional<test::Reply> licenses;
        bool builtIn;
    } cases[] = {
        {"valid", test::Reply::bytes(200, R"({"sections":[{"title":"Tiles","lines":["x"]}]})"),
         false},
        {"no sections", test::Reply::bytes(200, R"({"sections":[]})"), true},
        {"numeric title", test::Reply::bytes(200, R"({"sections":[{"title":1,"lines":[]}]})"),
         true},
        {"html", test::Reply::bytes(200, "<html></html>", "text/html"), true},
        {"missing", std::nullopt, true},
        {"500", test::Reply::status(500), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stack s;
        s.fake.licenses = c.licenses;
        // Keeps the session alive while the credits load. Without a session they fall back to the
        // built-in text and no request goes out, as the last part of this test shows.
        auto session = s.container->listen(mapSessionProvider, [](auto, auto) {});
        const auto credits = s.await(mapCreditsProvider);
        ASSERT_TRUE(credits.valueOrNull());
        EXPECT_EQ(credits.valueOrNull()->builtIn, c.builtIn);
        if (!c.builtIn) {
            EXPECT_EQ(credits.valueOrNull()->sections[0].title, "Tiles");
        }
    }
    // No session: the built-in credits, and no geo request.
    Stack s;
    // The refusal must be queued before anything listens to the session, as the first mint takes
    // it.
    s.fake.mintReplies.push_back(test::Reply::status(401));
    auto session = s.container->listen(mapSessionProvider, [](auto, auto) {});
    EXPECT_TRUE(s.await(mapCreditsProvider).valueOrNull()->builtIn);
    EXPECT_TRUE(s.geo.requests("GET", "/licenses.json").empty());
}

TEST(MapStackTest, RevokedPurgesThisProfilesCacheFileAndKeepsTheOther) {
    Stack s;
    // Without this check, the missing file at the end would prove nothing.
    ASSERT_TRUE(std::filesystem::exists(s.file("e1")));
    s.fake.mintReplies.push_back(test::Reply::status(410));
    const auto state = s.await(mapSessionProvider);
    ASSERT_TRUE(state.valueOrNull());
    EXPECT_TRUE(std::holds_alternative<MapSessionUnavailable>(*state.valueOrNull()));
    // The session state can be reported before the file has gone, so the deletion gets a wait of
    // its own.
    test::spinUntil([&] { return !std::filesystem::exists(s.file("e1")); }, 2000);
    EXPECT_FALSE(std::filesystem::exists(s.file("e1")));
    EXPECT_TRUE(std::filesystem::exists(s.file("e2")));
}

TEST(MapStackTest, SignOutDeletesTheProfilesCacheFile) {
    Stack s;
    auto lifecycle = s.container->listen(mapCacheLifecycleProvider, [](auto, auto) {});
    test::spinUntil([&] { return s.container->read(mapCacheLifecycleProvider); }, 2000);
    EXPECT_TRUE(s.container->read(mapCacheLifecycleProvider));
    // The condition is never true, so this simply lets the loop run until the limit. The file has
    // to survive that time, which shows that being signed in does not delete it.
    test::spinUntil([] { return false; }, 100);
    EXPECT_TRUE(std::filesystem::exists(s.file("e1")));
    s.pairing->signOut();
    test::spinUntil([&] { return !std::filesystem::exists(s.file("e1")); }, 2000);
    EXPECT_FALSE(std::filesystem::exists(s.file("e1")));
    EXPECT_TRUE(std::filesystem::exists(s.file("e2")));
}

TEST(MapStackTest, ChoosingACapIsStoredAndReachesTheNativeSide) {
    Stack s;
    // Fetches three different tiles, x from 0 to 2, so the cache should hold exactly three before
    // the cap changes.
    for (int x = 0; x < 3; ++x) {
        waitFor(s.platform->setSession(
            MapSession("geo.alice.example", "t", s.clock->now() + 900s, "e2")));
        waitFor(s.native->tile({6, x, 1}));
    }
    EXPECT_EQ(s.native->cache()->tileCount(), 3);
    const auto cap = s.await(mapCacheCapProvider);
    // Nothing has been stored yet, so the default is what comes back.
    EXPECT_EQ(*cap.valueOrNull(), kDefaultMapCacheCap);
    // Waiting for choose covers both effects, which are checked without further waiting. The store
    // keeps the cap as decimal text in bytes: 100 times 1048576 is 104857600.
    waitFor(s.container->read(mapCacheCapProvider.notifier())->choose(104857600));
    EXPECT_EQ(s.kv->entries().at(kMapCacheCapKey), "104857600");
    EXPECT_EQ(s.native->cacheCap(), 104857600);
}

}  // namespace
}  // namespace velmarin::map
