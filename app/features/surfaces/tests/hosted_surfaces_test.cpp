#include <gtest/gtest.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/surfaces/surface_texts.h"
#include "app/features/surfaces/surfaces_providers.h"
#include "test_support/loopback_host_api.h"

using namespace velmarin;
using namespace velmarin::surfaces;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using models::SurfaceBlock;
using models::SurfaceCard;
using test::HostedFake;
using test::Reply;

namespace {

const l10n::AppLocalizations en{l10n::Language::en};
const l10n::AppLocalizations de{l10n::Language::de};

std::optional<SurfacesState> surfacesOf(HostedWorld& w) {
    const auto value = w.c->read(surfacesProvider);
    if (!value.isData()) return std::nullopt;
    return *value.valueOrNull();
}

SurfacesState listOf(std::vector<std::pair<std::string, std::string>> screens) {
    SurfacesState s;
    for (auto& [id, name] : screens)
        s.surfaces.push_back(models::SurfaceView::fromJson(HostedFake::surface(id, name)));
    return s;
}

SurfaceCard cardFrom(std::optional<std::string> id, std::optional<std::string> label) {
    SurfaceCard c;
    c.sourceId = std::move(id);
    c.sourceLabel = std::move(label);
    return c;
}

}  // namespace

TEST(SurfaceTexts, CardAgesTruncateEachUnit) {
    using namespace std::chrono;
    const async::WallTime now = system_clock::time_point(hours(500000));
    auto at = [&](async::Duration ago) {
        return std::optional(jsonkit::DateTime::fromSystemTime(now - ago));
    };
    EXPECT_EQ(cardAge(en, now, std::nullopt), "Sent at an unknown time");
    const std::pair<async::Duration, const char*> cases[] = {
        {seconds(59), "Just now"},   {-hours(3), "Just now"},    {seconds(60), "1 min ago"},
        {minutes(59), "59 min ago"}, {minutes(61), "1 h ago"},   {hours(23), "23 h ago"},
        {hours(25), "1 d ago"},      {hours(24 * 9), "9 d ago"},
    };
    for (const auto& [ago, text] : cases) {
        EXPECT_EQ(cardAge(en, now, at(ago)), text);
        EXPECT_EQ(cardAge(de, now, at(ago)), text);  // English on the detail screen
    }
}

TEST(SurfaceTexts, TheCardSaysWhatATapDoes) {
    using AV = state::AsyncValue<SurfacesState>;
    EXPECT_FALSE(surfacesCardOf(en, AV::loading()).visible);
    EXPECT_FALSE(
        surfacesCardOf(en, AV::error(std::make_exception_ptr(std::runtime_error("x")))).visible);
    EXPECT_FALSE(surfacesCardOf(en, AV::data({{}, true})).visible);

    const auto none = surfacesCardOf(de, AV::data({}));
    EXPECT_TRUE(none.visible);
    EXPECT_FALSE(none.anyScreen);
    EXPECT_EQ(none.title, "Noch keine Bildschirme");
    EXPECT_EQ(none.subtitle, "Koppele einen Fernseher, um Bilder zu senden");
    EXPECT_EQ(none.openThread, std::nullopt);
    EXPECT_EQ(none.sendTo, std::nullopt);

    auto one = listOf({{"s-1", "tv"}});
    one.surfaces[0].displayName = "Living room";
    const auto withId = surfacesCardOf(en, AV::data(one));
    EXPECT_EQ(withId.title, "Living room");
    EXPECT_EQ(withId.subtitle, "Send a picture");
    EXPECT_EQ(withId.openThread, "s-1");
    EXPECT_EQ(withId.sendTo, std::nullopt);

    const auto withoutId = surfacesCardOf(en, AV::data(listOf({{"", "tv"}})));
    EXPECT_EQ(withoutId.openThread, std::nullopt);
    EXPECT_EQ(withoutId.sendTo, "tv");

    const auto two = surfacesCardOf(de, AV::data(listOf({{"s-1", "a"}, {"s-2", "b"}})));
    EXPECT_TRUE(two.anyScreen);
    EXPECT_EQ(two.title, "2 Bildschirme");
    EXPECT_EQ(two.openThread, std::nullopt);
    EXPECT_EQ(two.sendTo, std::nullopt);
}

TEST(SurfaceTexts, BlockLabelsAndWhoMayBeBlocked) {
    const std::vector<SurfaceCard> cards{cardFrom("u2", std::nullopt), cardFrom("u2", "Ann"),
                                         cardFrom("u3", "Bo")};
    SurfaceBlock everyone;
    SurfaceBlock agent;
    agent.kind = "agent";
    SurfaceBlock ann;
    ann.sourceId = "u2";
    SurfaceBlock gone;
    gone.sourceId = "u9";
    EXPECT_EQ(blockLabel(en, everyone, cards), "Everyone on this velmarin");
    EXPECT_EQ(blockLabel(en, agent, cards), "The agent");
    EXPECT_EQ(blockLabel(en, ann, cards), "Ann");
    EXPECT_EQ(blockLabel(de, gone, cards), "Someone who is no longer here");

    const std::optional<std::vector<SurfaceBlock>> blocks = std::vector<SurfaceBlock>{ann};
    EXPECT_FALSE(offersBlock(cardFrom("me", "Me"), "me", blocks));         // own card
    EXPECT_FALSE(offersBlock(cardFrom(std::nullopt, "X"), "me", blocks));  // no sender id
    EXPECT_FALSE(offersBlock(cardFrom("u2", "Ann"), "me", blocks));        // already blocked
    EXPECT_TRUE(offersBlock(cardFrom("u3", "Bo"), "me", blocks));
    EXPECT_TRUE(offersBlock(cardFrom("u3", "Bo"), "me", std::nullopt));
}

TEST(SurfacesEntries, ListAbsenceAndRefresh) {
    HostedWorld w;
    w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
    auto sub = w.c->listen(surfacesProvider, [](const auto&, const auto&) {});
    w.signIn();
    ASSERT_TRUE(w.spin([&] { return surfacesOf(w).has_value(); }));
    ASSERT_EQ(surfacesOf(w)->surfaces.size(), 1u);
    EXPECT_FALSE(surfacesOf(w)->absent);

    w.host.on("GET", "/v1/surfaces", Reply::json(404, jsonOf(R"({"error":"not_found"})")));
    auto refreshing = w.c->read(surfacesProvider.notifier())->refresh();
    EXPECT_TRUE(w.c->read(surfacesProvider).isLoading());
    ASSERT_TRUE(w.spin([&] { return refreshing.isReady(); }));
    ASSERT_TRUE(surfacesOf(w));
    EXPECT_TRUE(surfacesOf(w)->absent);
    EXPECT_TRUE(surfacesOf(w)->surfaces.empty());

    w.host.on("GET", "/v1/surfaces", Reply::json(500, jsonOf(R"({"error":"boom"})")));
    auto failing = w.c->read(surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(w.spin([&] { return failing.isReady(); }));
    EXPECT_TRUE(w.c->read(surfacesProvider).isError());
}

TEST(SurfacesEntries, CardsAndBlocksOfAScreen) {
    HostedWorld w;
    w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
    w.fake.cards["tv"] = {jsonOf(R"({"card_id":"k1","source_id":"u2","source_label":"Ann"})")};
    w.fake.blocks["tv"] = {jsonOf(R"({"kind":"owner","source_id":"u3"})")};
    w.signIn();
    auto cards = w.c->read(surfaceCardsProvider("tv").future());
    auto blocks = w.c->read(surfaceBlocksProvider("tv").future());
    ASSERT_TRUE(w.spin([&] { return cards.isReady() && blocks.isReady(); }));
    ASSERT_EQ((*cards.peek()).size(), 1u);
    EXPECT_EQ((*cards.peek())[0].sourceLabel, "Ann");
    ASSERT_TRUE((*blocks.peek()));
    EXPECT_EQ((*(*blocks.peek()))[0].sourceId, "u3");

    // A block list the host refuses, or one that fails outright, is unknown.
    for (int status : {403, 500}) {
        w.host.on("GET", "/v1/surfaces/:id/blocks", Reply::json(status, jsonOf("{}")));
        w.c->invalidate(surfaceBlocksProvider("tv"));
        auto again = w.c->read(surfaceBlocksProvider("tv").future());
        ASSERT_TRUE(w.spin([&] { return again.isReady(); }));
        EXPECT_EQ((*again.peek()), std::nullopt) << status;
    }
}

TEST(SurfacesEntries, AnotherAccountNeverSeesThePreviousScreens) {
    HostedWorld w;
    test::LoopbackHost other{test::LoopbackHost::Options{false, w.clock}};
    auto& otherFake = test::installHosted(other);
    otherFake.token = "tok2";
    w.fake.surfaces = {HostedFake::surface("s-1", "kitchen")};
    w.fake.cards["kitchen"] = {jsonOf(R"({"card_id":"k1","source_label":"Old"})")};
    otherFake.surfaces = {HostedFake::surface("s-9", "office")};
    otherFake.cards["kitchen"] = {};

    auto subList = w.c->listen(surfacesProvider, [](const auto&, const auto&) {});
    auto subCards = w.c->listen(surfaceCardsProvider("kitchen"), [](const auto&, const auto&) {});
    w.signIn();
    ASSERT_TRUE(w.spin([&] {
        auto s = surfacesOf(w);
        auto cards = w.c->read(surfaceCardsProvider("kitchen"));
        return s && !s->surfaces.empty() && cards.isData();
    }));
    EXPECT_EQ(surfacesOf(w)->surfaces[0].name, "kitchen");

    w.signIn(other.baseUrl(), "tok2");
    ASSERT_TRUE(w.spin([&] {
        auto s = surfacesOf(w);
        return s && !s->surfaces.empty() && s->surfaces[0].name == "office";
    }));
    ASSERT_TRUE(w.spin([&] {
        auto cards = w.c->read(surfaceCardsProvider("kitchen"));
        return cards.isData() && cards.valueOrNull()->empty();
    }));
}

TEST(SurfacesEntries, OpeningAScreensConversationAsksAgainAfterAFailure) {
    HostedWorld w;
    auto& api = test::installHostApi(w.host);
    api.token = "tok";
    w.signIn();
    w.host.on("POST", "/v1/chat/conversations/counterparty",
              Reply::json(500, jsonOf(R"({"error":"boom"})")));
    auto failing = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return failing.isReady(); }));
    EXPECT_TRUE(failing.hasError());
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 1u);

    test::installHostApi(w.host).token = "tok";  // the ready handler again
    auto opening = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return opening.isReady(); }));
    ASSERT_TRUE(opening.hasValue());
    const std::string id = *opening.peek();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 2u);

    // The same screen again reuses the id.
    auto reopening = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return reopening.isReady(); }));
    EXPECT_EQ(*reopening.peek(), id);
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 2u);
}
