/*
 * Tests the surfaces feature from its plain text and picture functions up to requests against a
 * loopback host. The provider tests put data in a fake host, sign in and spin until a future or a
 * provider state settles before they compare. A reply set with host.on takes the place of the
 * fake's answer for that route, which is how absence, refusals and server errors are produced. The
 * last test joins the two halves: it sends a generated picture and compares what the fake host
 * recorded.
 */
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/surfaces/image_sniff.h"
#include "app/features/surfaces/send_to_surface_screen.h"
#include "app/features/surfaces/surface_texts.h"
#include "app/features/surfaces/surfaces_providers.h"
#include "app/features/surfaces/tests/test_pictures.h"
#include "app/providers/chat_repository_providers.h"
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

// Gives nullopt both while loading and after an error, so a spin on it waits for data. A test that
// expects an error has to read the provider itself.
std::optional<SurfacesState> surfacesOf(HostedWorld& w) {
    const auto value = w.c->read(surfacesProvider);
    if (!value.isData()) return std::nullopt;
    return *value.valueOrNull();
}

// Takes pairs of id and name, in that order, and builds each view through fromJson. The state's
// absent flag stays false, even for an empty list.
SurfacesState listOf(std::vector<std::pair<std::string, std::string>> screens) {
    SurfacesState s;
    for (auto& [id, name] : screens)
        s.surfaces.push_back(models::SurfaceView::fromJson(HostedFake::surface(id, name)));
    return s;
}

// Sets only the two fields that blockLabel and offersBlock read from a card.
SurfaceCard cardFrom(std::optional<std::string> id, std::optional<std::string> label) {
    SurfaceCard c;
    c.sourceId = std::move(id);
    c.sourceLabel = std::move(label);
    return c;
}

}  // namespace

TEST(SurfaceTexts, CardAgesTruncateEachUnit) {
    using namespace std::chrono;
    // A fixed time makes each age exact and keeps the test independent of the machine's clock.
    const async::WallTime now = system_clock::time_point(hours(500000));
    // The age is subtracted, so a negative one lies in the future: -3 hours becomes now plus 3
    // hours.
    auto at = [&](async::Duration ago) {
        return std::optional(jsonkit::DateTime::fromSystemTime(now - ago));
    };
    EXPECT_EQ(cardAge(en, now, std::nullopt), "Sent at an unknown time");
    // The values sit around the limits: 60 s gives 60 / 60 = 1 minute, 61 minutes is 3660 s and
    // gives 1 hour, 23 hours is 82800 s and stays below a day, and 25 hours is 90000 s and gives
    // 90000 / 86400 = 1 day.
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
    // Without a usable list there is nothing to tap, so loading, error and absent all hide the
    // card.
    EXPECT_FALSE(surfacesCardOf(en, AV::loading()).visible);
    EXPECT_FALSE(
        surfacesCardOf(en, AV::error(std::make_exception_ptr(std::runtime_error("x")))).visible);
    EXPECT_FALSE(surfacesCardOf(en, AV::data({{}, true})).visible);

    // The default state is an empty list with absent false: the host answered but has no screens,
    // so the card shows and suggests pairing.
    const auto none = surfacesCardOf(de, AV::data({}));
    EXPECT_TRUE(none.visible);
    EXPECT_FALSE(none.anyScreen);
    EXPECT_EQ(none.title, "Noch keine Bildschirme");
    EXPECT_EQ(none.subtitle, "Koppele einen Fernseher, um Bilder zu senden");
    EXPECT_EQ(none.openThread, std::nullopt);
    EXPECT_EQ(none.sendTo, std::nullopt);

    auto one = listOf({{"s-1", "tv"}});
    // Differs from the name "tv", so the title check proves that the display name is used.
    one.surfaces[0].displayName = "Living room";
    const auto withId = surfacesCardOf(en, AV::data(one));
    EXPECT_EQ(withId.title, "Living room");
    EXPECT_EQ(withId.subtitle, "Send a picture");
    EXPECT_EQ(withId.openThread, "s-1");
    EXPECT_EQ(withId.sendTo, std::nullopt);

    // With an empty id there is no conversation to open, and the tap falls back to the send screen
    // with the screen's name.
    const auto withoutId = surfacesCardOf(en, AV::data(listOf({{"", "tv"}})));
    EXPECT_EQ(withoutId.openThread, std::nullopt);
    EXPECT_EQ(withoutId.sendTo, "tv");

    // With two screens neither target is set, so the choice is left to the send screen.
    const auto two = surfacesCardOf(de, AV::data(listOf({{"s-1", "a"}, {"s-2", "b"}})));
    EXPECT_TRUE(two.anyScreen);
    EXPECT_EQ(two.title, "2 Bildschirme");
    EXPECT_EQ(two.openThread, std::nullopt);
    EXPECT_EQ(two.sendTo, std::nullopt);
}

TEST(SurfaceTexts, BlockLabelsAndWhoMayBeBlocked) {
    // The first card from u2 has no label. The search must pass over it and reach "Ann" on the
    // second one.
    const std::vector<SurfaceCard> cards{cardFrom("u2", std::nullopt), cardFrom("u2", "Ann"),
                                         cardFrom("u3", "Bo")};
    SurfaceBlock everyone;
    SurfaceBlock agent;
    agent.kind = "agent";
    SurfaceBlock ann;
    ann.sourceId = "u2";
    SurfaceBlock gone;
    // No card comes from u9, so the label falls back to the words for a missing sender.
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
    // The same card with an unknown block list: not knowing the blocks does not withhold the
    // offer.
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

    // A 404 on the list route must end as data with absent set, and the screen from the first load
    // must be gone.
    w.host.on("GET", "/v1/surfaces", Reply::json(404, jsonOf(R"({"error":"not_found"})")));
    auto refreshing = w.c->read(surfacesProvider.notifier())->refresh();
    // Checked without spinning: refresh() sets the loading state before it first waits.
    EXPECT_TRUE(w.c->read(surfacesProvider).isLoading());
    ASSERT_TRUE(w.spin([&] { return refreshing.isReady(); }));
    ASSERT_TRUE(surfacesOf(w));
    EXPECT_TRUE(surfacesOf(w)->absent);
    EXPECT_TRUE(surfacesOf(w)->surfaces.empty());

    // A 500 is not read as absence. refresh() catches the failure and stores it, so its own future
    // still completes while the provider holds the error.
    w.host.on("GET", "/v1/surfaces", Reply::json(500, jsonOf(R"({"error":"boom"})")));
    auto failing = w.c->read(surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(w.spin([&] { return failing.isReady(); }));
    EXPECT_TRUE(w.c->read(surfacesProvider).isError());
}

TEST(SurfacesEntries, SignedOutTheListIsAbsentWithoutARequest) {
    // Unpaired, the base URL is the default address; here it is the host's own.
    test::LoopbackHost host{test::LoopbackHost::Options{false, nullptr}};
    auto& fake = test::installHosted(host);
    // The host does have a screen, so a request sent by mistake would also show up as a list that
    // is not empty.
    fake.surfaces = {HostedFake::surface("s-1", "tv")};
    HostedWorld here(
        {providers::operatorBaseUrlProvider.overrideWithValue(*net::Url::parse(host.baseUrl()))});
    auto sub = here.c->listen(surfacesProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(here.spin([&] { return surfacesOf(here).has_value(); }));
    EXPECT_TRUE(surfacesOf(here)->absent);
    EXPECT_TRUE(surfacesOf(here)->surfaces.empty());
    // refresh() goes through the same signed-in check as the first load, so it must not reach the
    // host either.
    auto refreshing = here.c->read(surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(here.spin([&] { return refreshing.isReady(); }));
    EXPECT_TRUE(surfacesOf(here)->absent);
    EXPECT_EQ(host.requests("GET", "/v1/surfaces").size(), 0u);

    // Signed in, the list is asked for.
    fake.token = "tok";
    here.signIn(host.baseUrl());
    // Waiting for any value would not do here, because the absent state from before the sign-in
    // already counts as one. The spin waits for a list with an entry.
    ASSERT_TRUE(here.spin([&] {
        auto s = surfacesOf(here);
        return s && !s->surfaces.empty();
    }));
    EXPECT_FALSE(surfacesOf(here)->absent);
}

TEST(SurfacesEntries, CardsAndBlocksOfAScreen) {
    HostedWorld w;
    w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
    w.fake.cards["tv"] = {jsonOf(R"({"card_id":"k1","source_id":"u2","source_label":"Ann"})")};
    w.fake.blocks["tv"] = {jsonOf(R"({"kind":"owner","source_id":"u3"})")};
    w.signIn();
    // Both families are keyed by the screen's name "tv", not by its id "s-1".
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
        // The entry still holds the list read before. Without this the next read would return it
        // and never meet the new reply.
        w.c->invalidate(surfaceBlocksProvider("tv"));
        auto again = w.c->read(surfaceBlocksProvider("tv").future());
        ASSERT_TRUE(w.spin([&] { return again.isReady(); }));
        EXPECT_EQ((*again.peek()), std::nullopt) << status;
    }
}

TEST(SurfacesEntries, AnotherAccountNeverSeesThePreviousScreens) {
    HostedWorld w;
    // A second host with its own token and data stands for the other account; it shares the first
    // world's clock.
    test::LoopbackHost other{test::LoopbackHost::Options{false, w.clock}};
    auto& otherFake = test::installHosted(other);
    otherFake.token = "tok2";
    w.fake.surfaces = {HostedFake::surface("s-1", "kitchen")};
    w.fake.cards["kitchen"] = {jsonOf(R"({"card_id":"k1","source_label":"Old"})")};
    otherFake.surfaces = {HostedFake::surface("s-9", "office")};
    // The same screen name with no cards on the second host, so a card left over from the first
    // account would be noticed.
    otherFake.cards["kitchen"] = {};

    // Both entries are listened to from before the first sign-in, so the switch is tested on
    // entries in use, not on ones created afterwards.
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
    // The old list may still be readable right after the switch, so the spin waits for the new
    // screen's name and not just for data.
    ASSERT_TRUE(w.spin([&] {
        auto s = surfacesOf(w);
        return s && !s->surfaces.empty() && s->surfaces[0].name == "office";
    }));
    // The family key is unchanged, so the cards can only become empty if the entry was rebuilt for
    // the new session.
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
    // Makes the request that creates the conversation fail, while the session itself stays signed
    // in.
    w.host.on("POST", "/v1/chat/conversations/counterparty",
              Reply::json(500, jsonOf(R"({"error":"boom"})")));
    auto failing = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return failing.isReady(); }));
    EXPECT_TRUE(failing.hasError());
    // One call makes one request: openSurfaceThread does not retry by itself, it only clears the
    // way for the next call.
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 1u);

    test::installHostApi(w.host).token = "tok";  // the ready handler again
    auto opening = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return opening.isReady(); }));
    ASSERT_TRUE(opening.hasValue());
    const std::string id = *opening.peek();
    EXPECT_FALSE(id.empty());
    // The second request proves that the failed result was dropped and not handed out again.
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 2u);

    // The same screen again reuses the id.
    auto reopening = openSurfaceThread(w.c, "s-1");
    ASSERT_TRUE(w.spin([&] { return reopening.isReady(); }));
    EXPECT_EQ(*reopening.peek(), id);
    // Still two requests: the successful id came from the kept entry.
    EXPECT_EQ(w.count("POST", "/v1/chat/conversations/counterparty"), 2u);
}

namespace {

using surfaces::testing::gif;
using surfaces::testing::paddedTo;
using surfaces::testing::picture;

// Encodes a picture of one grey tone as WebP. The row stride is width * 3 because the pixels are
// packed RGB, and the quality is 80.
std::string webp(int width, int height) {
    // The cast comes first so that the whole product is computed as size_t and not as int.
    std::string rgb(static_cast<std::size_t>(width) * height * 3, '\x60');
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGB(reinterpret_cast<const uint8_t*>(rgb.data()), width,
                                           height, width * 3, 80, &out);
    // The encoder allocates the output, so the bytes are copied into the string before WebPFree
    // releases them.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

// Takes ints so that values above 0x7F, such as 0x89, can stand in a braced list without a
// narrowing error; the cast keeps the byte.
std::string bytesOf(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

TEST(SurfacePictures, TheTypeComesFromTheFirstBytesInOrder) {
    // "RIFF", four length bytes whose value does not matter to the check, then "WEBP" at offset 8:
    // twelve bytes in all.
    const std::string riff = "RIFF" + bytesOf({1, 2, 3, 4}) + "WEBP";
    // Each accepted signature is paired with one cut a byte short: 12 and 11 bytes for WebP, 8 and
    // 7 for PNG, 3 and 2 for JPEG. A RIFF file of another form and a GIF get no type.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {riff, "image/webp"},
        {riff.substr(0, 11), std::nullopt},
        {bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "image/png"},
        {bytesOf({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), std::nullopt},
        {bytesOf({0xFF, 0xD8, 0xFF}), "image/jpeg"},
        {bytesOf({0xFF, 0xD8}), std::nullopt},
        {"RIFF" + bytesOf({0, 0, 0, 0}) + "WAVE", std::nullopt},
        {gif(), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [bytes, type] : cases)
        EXPECT_EQ(_sniff(bytes), type) << bytes.size() << " bytes";
}

TEST(SurfacePictures, SizesInKilobytesRound) {
    // Rounds to the nearest 1024 bytes with halves going up: 511 gives 0, 512 gives 1 and 1536,
    // which is 1.5, gives 2.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0 KB"},    {511, "0 KB"},    {512, "1 KB"},    {1536, "2 KB"},
        {2047, "2 KB"}, {65520, "64 KB"}, {65521, "64 KB"}, {1048576, "1024 KB"},
    };
    for (const auto& [n, text] : cases)
        EXPECT_EQ(_kb(n), text) << n;
}

TEST(SurfacePictures, TheFirstFrameSizeIsReadFromEveryKind) {
    // Width and height differ in the first three pictures, so swapped values would fail.
    EXPECT_EQ(firstFrameSize(picture("png", 33, 17)), (FrameSize{33, 17}));
    EXPECT_EQ(firstFrameSize(picture("jpeg", 40, 30)), (FrameSize{40, 30}));
    EXPECT_EQ(firstFrameSize(webp(21, 12)), (FrameSize{21, 12}));
    // The size of a GIF can be read although _sniff gives it no type; the two checks are
    // independent.
    EXPECT_EQ(firstFrameSize(gif()), (FrameSize{1, 1}));
    // A huge declared frame is read without decoding it.
    std::string huge = picture("png", 1, 1);
    // In a PNG the width starts at byte 16, after 8 signature bytes, 4 length bytes and the 4 byte
    // chunk type, and the height follows it. 0x7530 is 30000.
    huge.replace(16, 8, bytesOf({0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30}));
    // The chunk's checksum covers its type and 13 data bytes, 17 in all from offset 12. It is
    // stored big-endian at 12 + 17 = 29 and must match the new size, or a reader that verifies it
    // would reject the header.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17);
    huge.replace(29, 4,
                 bytesOf({int(crc >> 24) & 0xFF, int(crc >> 16) & 0xFF, int(crc >> 8) & 0xFF,
                          int(crc) & 0xFF}));
    EXPECT_EQ(firstFrameSize(huge), (FrameSize{30000, 30000}));

    const std::string png = picture("png", 8, 8);
    // Nothing at all, a PNG cut off before its size, plain text, and a WebP header without frame
    // data: each gives nullopt.
    for (const std::string& bad : {std::string(), png.substr(0, 12), std::string("not a picture"),
                                   "RIFF" + bytesOf({4, 0, 0, 0}) + "WEBPVP8 "})
        EXPECT_EQ(firstFrameSize(bad), std::nullopt) << bad.size() << " bytes";
}

TEST(SurfacePictures, APickIsCheckedOnceForTypeAndLimit) {
    const std::string png = picture("png", 64, 48);
    const std::string atLimit = paddedTo(png, kSurfaceImageLimit);
    // Both languages run through the same expectations, because the messages of this screen are
    // English in either.
    for (const auto* texts : {&en, &de}) {
        SendToSurfaceState start;
        // A message left from an earlier send, which the new pick has to clear.
        start.notice = "Sent to tv. It appears when the screen is awake.";
        const SendToSurfaceState ok = withPicture(*texts, start, atLimit);
        EXPECT_EQ(ok.bytes, atLimit);
        EXPECT_EQ(ok.contentType, "image/png");
        EXPECT_EQ(ok.width, 64);
        EXPECT_EQ(ok.height, 48);
        EXPECT_EQ(ok.error, std::nullopt);
        EXPECT_EQ(ok.notice, std::nullopt);
        EXPECT_TRUE(sendEnabled(ok));

        // One byte over the limit is refused. The message shows 64 KB twice because both sizes
        // round to the same number.
        const SendToSurfaceState large = withPicture(*texts, ok, atLimit + '\0');
        EXPECT_EQ(large.error,
                  "That picture is 64 KB and the limit is 64 KB. Send a smaller one — it is not "
                  "resized for you.");
        // A refused picture stays in the state with its bytes; it is the send button that is
        // disabled.
        EXPECT_EQ(large.bytes->size(), kSurfaceImageLimit + 1);
        EXPECT_FALSE(sendEnabled(large));

        // Starts from a state that held a PNG, so the empty content type proves that the old one
        // was not kept.
        const SendToSurfaceState other = withPicture(*texts, ok, gif());
        EXPECT_EQ(other.error, "That file is not a PNG, JPEG or WebP.");
        EXPECT_EQ(other.contentType, std::nullopt);
        EXPECT_EQ(other.width, 1);
        EXPECT_FALSE(sendEnabled(other));

        // Another picture clears the refusal.
        EXPECT_EQ(withPicture(*texts, other, webp(5, 5)).error, std::nullopt);
        // The signature passes as PNG but no frame can be read, so this throws and does not return
        // a state with an error text.
        EXPECT_THROW(withPicture(*texts, ok, "\x89PNG\r\n\x1A\nnot a png"), PictureUnreadable);
    }
}

TEST(SurfacePictures, TheEffectiveScreenIsTheChosenOneWhenListed) {
    const SurfacesState two = listOf({{"s-1", "tv"}, {"s-2", "hall"}});
    SendToSurfaceState state;
    // Without a choice the first listed screen is used.
    EXPECT_EQ(effectiveSurface(state, two), "tv");
    state.selected = "hall";
    EXPECT_EQ(effectiveSurface(state, two), "hall");
    // A chosen screen that is no longer listed counts as no choice, so the first one is used
    // again. Only an empty list gives none.
    state.selected = "gone";
    EXPECT_EQ(effectiveSurface(state, two), "tv");
    EXPECT_EQ(effectiveSurface(state, SurfacesState{}), std::nullopt);

    state.bytes = "x";
    EXPECT_EQ(surfaceSendOf(state, std::string("tv"), "  hi \n"), std::nullopt);  // no type
    state.contentType = "image/png";
    // The type is set by now, so it is the missing screen alone that prevents the send.
    EXPECT_EQ(surfaceSendOf(state, std::nullopt, ""), std::nullopt);
    // White space around the caption is trimmed: "  hi \n" becomes "hi".
    EXPECT_EQ(surfaceSendOf(state, std::string("tv"), "  hi \n")->caption, "hi");
}

TEST(SurfacesSend, TheFileGoesUpUnchangedAndTheCardNamesIt) {
    HostedWorld w;
    w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
    w.signIn();
    auto client = w.c->read(surfacesApiClientProvider);
    const std::string png = picture("png", 30, 20);
    SendToSurfaceState state = withPicture(en, {}, png);
    state.fit = models::SurfaceFit::cover;
    // This caption is only white space. It trims to nothing, and the JSON expected below has no
    // caption key.
    auto sending = sendToSurface(client, *surfaceSendOf(state, std::string("tv"), " \t "));
    ASSERT_TRUE(w.spin([&] { return sending.isReady(); }));
    ASSERT_FALSE(sending.hasError());
    ASSERT_EQ(w.fake.assets.size(), 1u);
    // Equal bytes show that the upload was neither encoded again nor resized.
    EXPECT_EQ(w.fake.assets[0].bytes, png);
    EXPECT_EQ(w.fake.assets[0].contentType, "image/png");
    ASSERT_EQ(w.fake.sentCards.size(), 1u);
    // The whole text is compared, so an added key or a different order would fail too. The size is
    // taken from the generated picture because its encoded length is not fixed here.
    EXPECT_EQ(jsonkit::write(w.fake.sentCards[0]),
              R"({"kind":"image","media":{"ref":"operator_asset","asset_id":"asset-1",)"
              R"("content_type":"image/png","width":30,"height":20,"bytes":)" +
                  std::to_string(png.size()) + R"(},"fit":"cover","display_safe":true})");
    EXPECT_EQ(w.count("POST", "/v1/surfaces/tv/cards"), 1u);

    // A refused upload posts no card and carries the host's message.
    w.host.on("POST", "/v1/assets",
              Reply::json(413, jsonOf(R"({"error":{"code":"too_big","message":"Too big"}})")));
    auto refused = sendToSurface(client, *surfaceSendOf(state, std::string("tv"), "Hi"));
    ASSERT_TRUE(w.spin([&] { return refused.isReady(); }));
    ASSERT_TRUE(refused.hasError());
    try {
        // Rethrown to reach the typed exception. One of another type would not be caught below and
        // would fail the test.
        std::rethrow_exception(refused.error());
    } catch (const data::SurfacesApiException& e) {
        EXPECT_EQ(e.message(), "Too big");
    }
    // The single card is the one from the first send, so the upload must succeed before a card is
    // posted.
    EXPECT_EQ(w.fake.sentCards.size(), 1u);
}
