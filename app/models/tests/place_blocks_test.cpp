/*
 * Checks how message blocks are read from JSON and written back. Most cases start from a valid map
 * or text, change one detail, parse it through Block::fromJson or a block's own tryParse, and
 * compare the fields or the written text. They separate two outcomes: a field that matters turns
 * the whole block into an UnknownBlock, while a lesser one is dropped or replaced by a default.
 * Limits are tested on both sides where the exact edge counts.
 */
#include <gtest/gtest.h>

#include "app/models/block.h"
#include "helpers.h"

namespace velmarin::models {
namespace {

using jsonkit::Value;
using jsonkit::write;
using test::json;
using test::repeat;

// Builds a new map on each call, so a test can change its own freely. The latitude has seven
// decimals and the time an offset of +02:00, so both must come out normalised: 48.12346 and 10:00
// UTC.
Value placeMap() {
    return json(
        R"({"type":"place","v":1,"lat":48.1234567,"lon":11.5,"precision":"precise","origin":"pin",)"
        R"("at":"2024-03-05T12:00:00+02:00"})");
}

TEST(PlaceBlock, RoundsCoordinatesAndChecksTheGivenValues) {
    auto place = PlaceBlock::tryParse(placeMap());
    ASSERT_TRUE(place);
    EXPECT_DOUBLE_EQ(place->lat(), 48.12346);
    EXPECT_EQ(
        write(place->toJson()),
        R"({"type":"place","v":1,"lat":48.12346,"lon":11.5,"precision":"precise","origin":"pin",)"
        R"("at":"2024-03-05T10:00:00.000Z"})");

    struct Case {
        double lat, lon;
        bool ok;
        // Read only when ok is true; the refused rows just fill it with 0.
        double heldLat;
    };
    const Case cases[] = {
        {90.0, 180.0, true, 90.0},      {-90.0, -180.0, true, -90.0},
        {90.000004, 0, false, 0},  // rounds to 90, but the given value is out of range
        {0, 180.000001, false, 0},      {0.000005, 0, true, 0.00001},  // halves away from zero
        {-0.000005, 0, true, -0.00001}, {std::nan(""), 0, false, 0},
    };
    auto at = *DateTime::parse("2024-01-01T00:00:00Z");
    for (const auto& c : cases) {
        if (c.ok) {
            PlaceBlock p(c.lat, c.lon, PlacePrecision::approximate, PlaceOrigin::current, at);
            EXPECT_DOUBLE_EQ(p.lat(), c.heldLat) << c.lat;
        } else {
            // Written out instead of EXPECT_THROW because the message is compared as well as the
            // type.
            try {
                PlaceBlock(c.lat, c.lon, PlacePrecision::approximate, PlaceOrigin::current, at);
                ADD_FAILURE() << c.lat << "," << c.lon;
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "coordinate out of range");
            }
        }
    }
    // Through Block::fromJson the same bad latitude does not throw: the result is an UnknownBlock
    // that writes the received map back unrounded.
    auto map = placeMap();
    map["lat"] = 90.000004;
    Block b = Block::fromJson(map);
    ASSERT_TRUE(b.is<UnknownBlock>());
    EXPECT_EQ(write(b.toJson()), write(map));
}

TEST(PlaceBlock, InvalidFieldsMakeAnUnknownBlock) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: removed
    };
    // Required fields fail when missing or of the wrong type. accuracy_m may be missing, as
    // placeMap() shows, but a string in it still refuses the whole block.
    const Case cases[] = {
        {"precision", R"("exact")"}, {"origin", R"("map")"},
        {"lat", R"("48")"},          {"lon", nullptr},
        {"at", R"("noon")"},         {"at", nullptr},
        {"accuracy_m", R"("5")"},
    };
    for (const auto& c : cases) {
        auto map = placeMap();
        if (c.value == nullptr) {
            map.erase(c.key);
        } else {
            map[c.key] = json(c.value);
        }
        Block b = Block::fromJson(map);
        EXPECT_TRUE(b.is<UnknownBlock>()) << c.key;
        EXPECT_EQ(write(b.toJson()), write(map)) << c.key;
    }
}

TEST(PlaceBlock, TextsAreCutOnCodePointBoundaries) {
    auto map = placeMap();
    map["name"] = repeat("n", 250);
    // An empty text reads as absent, and toJson() then leaves the key out.
    map["address"] = "";
    map["credit"] = repeat("c", 199) + "\U0001F30D";  // 201 units: the pair would straddle the cut
    // Fractions round to the nearest whole metre, with this half going up: 12.5 gives 13.
    map["accuracy_m"] = 12.5;
    auto place = PlaceBlock::tryParse(map);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name(), repeat("n", 200));
    EXPECT_FALSE(place->address());
    EXPECT_EQ(place->credit(), repeat("c", 199));
    EXPECT_EQ(place->accuracyM(), 13);
    EXPECT_FALSE(place->toJson().contains("address"));

    // Each of these characters is one UTF-16 unit but two bytes in UTF-8. Keeping 400 of 401 shows
    // that the limit does not count bytes.
    map["address"] = repeat("\u00e4", 401);
    // A name of the wrong type is dropped and the place still parses, unlike a wrong accuracy_m.
    map["name"] = 7;
    place = PlaceBlock::tryParse(map);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->address(), repeat("\u00e4", 400));
    EXPECT_FALSE(place->name());
}

TEST(PlaceBlock, BadThumbnailsAreDroppedAlone) {
    const std::string good = R"({"mime":"image/webp","w":64,"h":48,"data":"AAEC"})";
    struct Case {
        std::string thumb;
        bool kept;
    };
    // Width is accepted at 2048 and refused at 0 and 2049. The second row also shows that base64
    // without padding is accepted, while empty data is not.
    const Case cases[] = {
        {good, true},
        {R"({"mime":"image/jpeg","w":2048,"h":1,"data":"AAE"})", true},
        {R"({"mime":"image/webp","w":2049,"h":48,"data":"AAEC"})", false},
        {R"({"mime":"image/webp","w":0,"h":48,"data":"AAEC"})", false},
        {R"({"mime":"image/png","w":64,"h":48,"data":"AAEC"})", false},
        {R"({"mime":"image/webp","w":64,"h":48,"data":"not base64!"})", false},
        {R"({"mime":"image/webp","w":64,"h":48,"data":""})", false},
        {R"({"mime":"image/webp","w":"64","h":48,"data":"AAEC"})", false},
        {R"("thumb")", false},
    };
    for (const auto& c : cases) {
        auto map = placeMap();
        map["thumb"] = json(c.thumb);
        auto place = PlaceBlock::tryParse(map);
        // The place has to parse in every row, even when its thumbnail is refused.
        ASSERT_TRUE(place) << c.thumb;
        EXPECT_EQ(place->thumb().has_value(), c.kept) << c.thumb;
    }
    // Passes n raw bytes through toJson() and tryParse() to find the size limit: 24576 bytes,
    // which is 24 KiB, are kept and one more is refused.
    auto sized = [](std::size_t n) {
        PlaceThumb t{"image/jpeg", 1, 1, std::vector<uint8_t>(n, 7)};
        return PlaceThumb::tryParse(t.toJson()).has_value();
    };
    EXPECT_TRUE(sized(24576));
    EXPECT_FALSE(sized(24577));

    auto map = placeMap();
    map["thumb"] = json(good);
    auto place = *PlaceBlock::tryParse(map);
    EXPECT_EQ(write(place.toJson()["thumb"]), good);
    // withoutThumb() returns a separate block with the other data carried over, as the latitude
    // shows.
    EXPECT_FALSE(place.withoutThumb().thumb());
    EXPECT_DOUBLE_EQ(place.withoutThumb().lat(), place.lat());
}

TEST(LiveShareBlock, ParsesEachPhaseAndRefusesTheRest) {
    const char* start =
        R"({"type":"live_share","v":1,"phase":"start","share_id":"s1","mode":"while_open",)"
        R"("ends_at":"2024-03-05T12:00:00.000Z","precision":"approximate","cadence_s":30})";
    const char* update =
        R"({"type":"live_share","v":1,"phase":"update","share_id":"s1","seq":4,"lat":48.12346,"lon":-11.5,)"
        R"("accuracy_m":8,"sent_at":"2024-03-05T12:00:00.000Z","stale_at":"2024-03-05T12:05:00.000Z"})";
    // Both texts already have the written form, with its key order, five decimals at most and UTC
    // milliseconds, so they must come back character for character.
    for (const char* text : {start, update}) {
        Block b = Block::fromJson(json(text));
        ASSERT_TRUE(b.is<LiveShareBlock>()) << text;
        EXPECT_EQ(write(b.toJson()), text);
    }
    // Read without type or v, which tryParse does not need. seq is cut down, 4.9 to 4, while
    // accuracy_m is rounded, 7.5 to 8. The latitude 1.0000049 is under half a step of the fifth
    // decimal and becomes 1.0.
    auto loose = LiveShareBlock::tryParse(json(
        R"({"phase":"update","share_id":"s","seq":4.9,"lat":1.0000049,"lon":2,"accuracy_m":7.5,)"
        R"("sent_at":"2024-03-05T14:00:00+02:00","stale_at":"2024-03-05T12:05:00Z"})"));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->seq(), 4);
    EXPECT_EQ(loose->accuracyM(), 8);
    EXPECT_DOUBLE_EQ(*loose->lat(), 1.0);
    EXPECT_EQ(loose->sentAt()->toIso8601(), "2024-03-05T12:00:00.000Z");

    struct Case {
        const char* name;
        std::string text;
    };
    // Each replace() length must match the text it removes: 10 for while_open, 8 for 48.12346 and
    // 7 for the seq pair. A wrong length would break the JSON instead of testing the field.
    const Case unknown[] = {
        {"65-unit id",
         R"({"type":"live_share","phase":"stop","share_id":")" + repeat("i", 65) + R"("})"},
        {"empty id", R"({"type":"live_share","phase":"stop","share_id":""})"},
        {"pause", R"({"type":"live_share","phase":"pause","share_id":"s"})"},
        {"forever",
         std::string(start).replace(std::string(start).find("while_open"), 10, "forever")},
        {"latitude 91", std::string(update).replace(std::string(update).find("48.12346"), 8, "91")},
        {"string seq",
         std::string(update).replace(std::string(update).find("\"seq\":4"), 7, "\"seq\":\"4\"")},
    };
    for (const auto& c : unknown) {
        EXPECT_TRUE(Block::fromJson(json(c.text)).is<UnknownBlock>()) << c.name;
    }
    // 64 units is the longest id accepted, one less than the refused case above.
    EXPECT_TRUE(Block::fromJson(json(R"({"type":"live_share","phase":"stop","share_id":")" +
                                     repeat("i", 64) + R"("})"))
                    .is<LiveShareBlock>());
}

// An unusable reason never refuses a stop: a missing one, a number or an unlisted spelling all
// read as interrupted. The enum's own spelling lowBattery is not a JSON name, so it falls back
// too.
TEST(LiveShareBlock, StopReasons) {
    struct Case {
        const char* reason;  // nullptr: absent
        LiveStopReason expected;
    };
    const Case cases[] = {
        {R"("low_battery")", LiveStopReason::lowBattery},
        {R"("stopped_elsewhere")", LiveStopReason::stoppedElsewhere},
        {R"("membership_changed")", LiveStopReason::membershipChanged},
        {R"("lowBattery")", LiveStopReason::interrupted},
        {R"(3)", LiveStopReason::interrupted},
        {nullptr, LiveStopReason::interrupted},
    };
    for (const auto& c : cases) {
        auto map = json(R"({"type":"live_share","phase":"stop","share_id":"s"})");
        if (c.reason) {
            map["reason"] = json(c.reason);
        }
        auto live = LiveShareBlock::tryParse(map);
        ASSERT_TRUE(live);
        EXPECT_EQ(live->reason(), c.expected) << (c.reason ? c.reason : "(none)");
    }
    EXPECT_EQ(LiveShareBlock::stop("s", LiveStopReason::stoppedElsewhere).toJson()["reason"],
              "stopped_elsewhere");
    auto t = *DateTime::parse("2024-01-01T00:00:00Z");
    // The factory throws on a bad coordinate where parsing yields an UnknownBlock. The limits
    // themselves, -90 and 180, are allowed.
    EXPECT_THROW(LiveShareBlock::update("s", 1, -90.1, 0, 5, t, t), std::invalid_argument);
    EXPECT_NO_THROW(LiveShareBlock::update("s", 1, -90, 180, 5, t, t));
}

TEST(PadBlock, ReceivedContentIsNeverKept) {
    // Both n and z are reset on reading, whatever they held.
    Block b = Block::fromJson(json(R"({"type":"pad","n":37,"z":"000"})"));
    ASSERT_TRUE(b.is<PadBlock>());
    EXPECT_EQ(write(b.toJson()), R"({"type":"pad","n":0,"z":""})");
    // A pad built locally keeps its values: the first number is written as n, and the second sets
    // how many zeros fill z.
    EXPECT_EQ(write(PadBlock{3, 4}.toJson()), R"({"type":"pad","n":3,"z":"0000"})");
}

TEST(AudioBurstBlock, DefaultsAndAudioPresence) {
    struct Case {
        const char* text;
        bool hasAudio;
        bool hasTranscript;
        const char* written;
    };
    // Opus data counts as audio despite an absence of "lost", which is then not written back, but
    // "undelivered" wins over the data and is kept. An empty transcript is written although
    // hasTranscript() is false. Missing opus becomes an empty string, a missing priority becomes
    // routine, and 1500.9 ms is cut to 1500.
    const Case cases[] = {
        {R"({"type":"audio_burst","opus":"AAEC","duration_ms":1500.9})", true, false,
         R"({"type":"audio_burst","opus":"AAEC","duration_ms":1500,"priority":"routine"})"},
        {R"({"type":"audio_burst","opus":"AAEC","duration_ms":1,"audio_absence":"lost","transcript":""})",
         true, false,
         R"({"type":"audio_burst","opus":"AAEC","duration_ms":1,"transcript":"","priority":"routine"})"},
        {R"({"type":"audio_burst","duration_ms":1,"transcript":"hi"})", false, true,
         R"({"type":"audio_burst","opus":"","duration_ms":1,"transcript":"hi","priority":"routine"})"},
        {R"({"type":"audio_burst","opus":"AAEC","duration_ms":1,"audio_absence":"undelivered"})",
         false, false,
         R"({"type":"audio_burst","opus":"AAEC","duration_ms":1,"priority":"routine","audio_absence":"undelivered"})"},
    };
    for (const auto& c : cases) {
        auto burst = AudioBurstBlock::fromJson(json(c.text));
        EXPECT_EQ(burst.hasAudio(), c.hasAudio) << c.text;
        EXPECT_EQ(burst.hasTranscript(), c.hasTranscript) << c.text;
        EXPECT_EQ(write(burst.toJson()), c.written);
    }
}

}  // namespace
}  // namespace velmarin::models
