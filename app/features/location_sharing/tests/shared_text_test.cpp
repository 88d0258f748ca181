// Places in links and in shared text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/features/location_sharing/shared_text.h"
#include "app/features/location_sharing/shared_text_intake.h"
#include "app/models/shared_place.h"
#include "toolkit/async/microtask.h"
#include "toolkit/state/container.h"

namespace velmarin::sharing {
namespace {

using models::SharedPlace;

// The coordinates and name matter only when kind is place; for the other two kinds they are filler
// and are not compared.
struct Expect {
    enum Kind { place, shortLink, unrelated } kind;
    double lat = 0;
    double lng = 0;
    std::optional<std::string> name;
};

Expect placeAt(double lat, double lng, std::optional<std::string> name = std::nullopt) {
    return {Expect::place, lat, lng, std::move(name)};
}
const Expect kShort{Expect::shortLink, 0, 0, std::nullopt};
const Expect kUnrelated{Expect::unrelated, 0, 0, std::nullopt};

// Parses the text and checks which alternative came back, then its content if it is a place. The
// trace is cut to 200 characters so that a failure on the 100 KiB inputs stays readable.
// ASSERT_TRUE leaves only this helper, so the caller's loop goes on with its next case.
void expectParse(const std::string& text, const Expect& want) {
    SCOPED_TRACE(text.substr(0, 200));
    const SharedText got = SharedText::parse(text);
    switch (want.kind) {
        case Expect::place: {
            const auto* p = std::get_if<SharedTextPlace>(&got.kind);
            ASSERT_TRUE(p);
            // Coordinates and name are compared together, so a place with an unexpected name fails
            // just as a wrong position does.
            EXPECT_EQ(p->place, (SharedPlace{want.lat, want.lng, want.name}));
            break;
        }
        case Expect::shortLink:
            EXPECT_TRUE(std::holds_alternative<SharedTextShortLink>(got.kind));
            break;
        case Expect::unrelated:
            EXPECT_TRUE(std::holds_alternative<SharedTextUnrelated>(got.kind));
            break;
    }
}

TEST(SharedPlaceLinks, ChatLinksGiveAPlaceOnlyWithinRange) {
    const std::string base = "velmarin-chat://share/place?";
    // Range limits are inclusive, so -90 and 180 pass while 91 does not. Both coordinates are
    // required. The name is decoded and trimmed, and an empty one becomes no name. Scheme, host
    // and path must all match: "places", "pair" and https each give nothing.
    const struct {
        std::string link;
        std::optional<SharedPlace> want;
    } cases[] = {
        {base + "lat=48.1374&lng=11.5755&name=%20Marienplatz%20",
         SharedPlace{48.1374, 11.5755, "Marienplatz"}},
        {base + "lat=91&lng=11.5", std::nullopt},
        {base + "lat=-90&lng=180", SharedPlace{-90, 180, std::nullopt}},
        {base + "lat=NaN&lng=11.5", std::nullopt},
        {base + "lat=Infinity&lng=11.5", std::nullopt},
        {base + "lat=48.1", std::nullopt},
        {base + "lat=48.1&lng=11.5&name=", SharedPlace{48.1, 11.5, std::nullopt}},
        // A name that decodes to no UTF-8 is none; the place stays.
        {base + "lat=48.1&lng=11.5&name=%C3", SharedPlace{48.1, 11.5, std::nullopt}},
        {"velmarin-chat://share/places?lat=1&lng=2", std::nullopt},
        {"velmarin-chat://pair/place?lat=1&lng=2", std::nullopt},
        {"https://share/place?lat=1&lng=2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(SharedPlace::fromChatLink(c.link), c.want);
    }
    // A third number, such as the 520 here, is ignored, but a lone number is no pair.
    EXPECT_EQ(SharedPlace::pair("48.1,11.5,520", "x"), (SharedPlace{48.1, 11.5, "x"}));
    EXPECT_EQ(SharedPlace::pair("48.1", "x"), std::nullopt);
}

TEST(SharedTextParse, GeoUris) {
    // A coordinate pair in q beats the one before the question mark, and the last q wins:
    // q=1,2&q=3,4 gives 3,4. A q that is a street address leaves the leading 0,0 standing. The
    // label runs to the last parenthesis, so "Café (old)" keeps its inner pair. Words before the
    // URI, like "Meet here", do not become the name.
    const struct {
        std::string text;
        Expect want;
    } cases[] = {
        {"Meet here geo:48.1,11.5;u=35", placeAt(48.1, 11.5)},
        {"geo:0,0?q=48.2,16.37(Some+Cafe)", placeAt(48.2, 16.37, "Some Cafe")},
        {"geo:48.1,11.5,520", placeAt(48.1, 11.5)},
        {"geo:0,0?q=Some Street 1, Vienna", placeAt(0, 0)},
        {"geo:0,0?q= 48.2 , 16.37 (Caf%C3%A9 (old))", placeAt(48.2, 16.37, "Café (old)")},
        {"geo:0,0?z=3&q=1,2&q=3,4", placeAt(3, 4)},
        // A query value that does not decode counts as absent.
        {"geo:1,2?q=%zz", placeAt(1, 2)},
        {"geo:1,2?q=48.2,16.37(%C3)", placeAt(1, 2)},
        {"geo:91,2", kUnrelated},
        {"geo:NaN,2", kUnrelated},
        {"geo:1", kUnrelated},
        {"geo:", kUnrelated},
        // Only the geo URI counts, wherever it stands, and up to its line's end.
        {"https://maps.google.com/?q=1,2 geo:3,4", placeAt(3, 4)},
        {"geo:3,4\nhttps://maps.google.com/?q=1,2", placeAt(3, 4)},
        {"geo:nothing here https://maps.google.com/", kUnrelated},
    };
    for (const auto& c : cases)
        expectParse(c.text, c.want);
}

TEST(SharedTextParse, MapServiceLinks) {
    // The !3d and !4d values outrank the @ pair, so the third row gives 48.1,11.5 and not 1,2. A
    // name in the link outranks the surrounding text; failing that, the first line of the text
    // serves, "Lunch" and not "second line". For Apple links, q is a position when it holds a pair
    // and a name otherwise. Other Google country domains count, but google.example.org does not.
    const struct {
        std::string text;
        Expect want;
    } cases[] = {
        {"Lunch\nhttps://www.google.com/maps/place/Some+Bistro/@48.1,11.5,17z",
         placeAt(48.1, 11.5, "Some Bistro")},
        {"Lunch\nsecond line https://www.google.com/maps/@48.1,11.5,17z",
         placeAt(48.1, 11.5, "Lunch")},
        {"https://www.google.de/maps/place/X/@1,2,17z/data=!3d48.1!4d11.5",
         placeAt(48.1, 11.5, "X")},
        {"https://maps.google.com/maps?q=48.1,11.5", placeAt(48.1, 11.5)},
        {"https://google.co.uk/maps?ll=-33.8688,151.2093", placeAt(-33.8688, 151.2093)},
        {"https://maps.google.com/maps/place/Caf%C3%A9+Neu/@1,2z", placeAt(1, 2, "Café Neu")},
        // A broken escape in the path drops the path; the query still reads.
        {"https://maps.google.com/maps/place/%zz/@1,2?q=3,4", placeAt(3, 4)},
        {"https://maps.google.com/maps/place/%C3/@1,2", kUnrelated},
        {"https://maps.google.com/?q=%C3,4", kUnrelated},
        {"https://www.google.com/search?q=1,2", kUnrelated},
        {"https://google.example.org/maps?q=1,2", kUnrelated},
        {"https://maps.apple.com/?q=Some%20Cafe&ll=48.1,11.5", placeAt(48.1, 11.5, "Some Cafe")},
        {"Dinner https://maps.apple.com/?q=48.1,11.5", placeAt(48.1, 11.5, "Dinner")},
        {"https://maps.apple.com/?sll=1,2&q=Spot", placeAt(1, 2, "Spot")},
        {"https://maps.apple.com/?coordinate=1,2", placeAt(1, 2)},
        {"https://maps.apple.com/?q=%C3&ll=1,2", placeAt(1, 2)},
        {"Here https://maps.apple.com/?q=%zz&ll=1,2", placeAt(1, 2, "Here")},
        // Short links cannot be read; later links are not looked at.
        {"https://maps.app.goo.gl/abc https://maps.google.com/?q=1,2", kShort},
        {"see http://goo.gl/maps/abc", kShort},
        {"https://goo.gl/other", kUnrelated},
        {"https://example.org/@1,2", kUnrelated},
        {"no links at all", kUnrelated},
        {"https://", kUnrelated},
        {"", kUnrelated},
    };
    for (const auto& c : cases)
        expectParse(c.text, c.want);
}

// Each input repeats one character 102,400 times. Parsing that recursed once per character could
// run out of stack on these, so keep them when changing how text is matched.
TEST(SharedTextParse, LargeTextIsReadWithoutFault) {
    expectParse(std::string(100 * 1024, 'a') + " geo:1,2", placeAt(1, 2));
    expectParse(std::string(100 * 1024, '('), kUnrelated);
    // The label never closes, so the place is kept without a name.
    expectParse("geo:0,0?q=1,2" + std::string(100 * 1024, '('), placeAt(1, 2));
    expectParse("https://maps.google.com/" + std::string(100 * 1024, '@'), kUnrelated);
}

TEST(SharedTextIntakeEntry, DeliversNothingHereAndClosesWithTheContainer) {
    // Held by pointer so that the test can destroy the container midway and watch the stream
    // close.
    auto container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{});
    auto intake = container->read(sharedTextIntakeProvider);
    EXPECT_FALSE(intake->handlerRegistered());
    EXPECT_FALSE(intake->initial());
    bool done = false;
    // An event of any kind fails the test; only the done callback may run.
    auto listening =
        intake->stream().listen([](const std::string&) { FAIL(); }, nullptr, [&] { done = true; });
    container.reset();
    // The queued work has to run before the check, as the close may reach the listener through the
    // microtask queue and not inside reset().
    async::runUntilIdle();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace velmarin::sharing
