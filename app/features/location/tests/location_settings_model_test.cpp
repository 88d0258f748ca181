/*
 * Checks the widget-free logic of the location page: state tile, switches, sent rows, disclosure
 * texts, one-shot messages, radius text, track ends and clock formats. Small builders assemble the
 * inputs, and most expectations compare against literal English or German texts, so a changed
 * translation fails here too. Clock texts are stubbed where only the layout matters. The tests of
 * real local times set the process time zone and the default ICU locale themselves.
 */
#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <cstdlib>
#include <ctime>

#include "app/features/location/location_disclosure.h"
#include "app/features/location/location_settings_screen.h"
#include "app/features/location/location_time.h"
#include "app/features/location/location_track_section.h"
#include "app/features/location/location_zones_section.h"
#include "app/features/location/send_location.h"

namespace velmarin::location {
namespace {

using C = LocationCapability;

const l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);

// An empty subject stands for the feature as a whole, the others for single capabilities, and each
// is recorded as granted. withRecord returns the extended consents, so the result has to be
// assigned back.
LocationConsents consentsTo(std::initializer_list<std::optional<C>> subjects) {
    LocationConsents out;
    for (const auto& s : subjects)
        out = out.withRecord(
            {s ? LocationConsentSubject::of(*s) : LocationConsentSubject::feature(), true});
    return out;
}

// Takes whole seconds since the Unix epoch; the factor of 1000000 turns them into the microseconds
// that DateTime expects.
RunningTrack trackUntil(int64_t seconds, bool precise) {
    RunningTrack t;
    t.id = "trk_1";
    t.endsAt = jsonkit::DateTime::fromUnixMicros(seconds * 1000000);
    t.precise = precise;
    return t;
}

// An argument of nullopt leaves that reading unset, which is a different input from false.
OsLocationStatus status(std::optional<bool> monitoring, std::optional<bool> exempt,
                        std::optional<std::string> powerSave) {
    OsLocationStatus s;
    s.monitoring = monitoring;
    s.autoRevokeExempt = exempt;
    s.powerSaveLocation = std::move(powerSave);
    return s;
}

// The gate has two layers: an empty outer optional means no answer yet, while an empty inner one
// means an answer without a block. Status and track stay unset unless a case passes them.
LocationPageInputs in(LocationStage stage, LocationConsents consents, std::vector<C> active,
                      std::optional<std::optional<LocationBlock>> gate,
                      std::optional<OsLocationStatus> status = std::nullopt,
                      std::optional<RunningTrack> track = std::nullopt) {
    LocationPageInputs out;
    out.stage = stage;
    out.consents = std::move(consents);
    out.active = std::move(active);
    out.gate = std::move(gate);
    out.status = std::move(status);
    out.track = std::move(track);
    return out;
}

// A fixed text keeps the expected strings independent of time zone and locale.
std::string clockStub(const jsonkit::DateTime&) {
    return "<clock>";
}

// Title, subtitle and action are compared separately, because they can follow from different
// conditions in one input.
TEST(LocationStateTileTest, TitleSubtitleAndActionByPrecedence) {
    struct Case {
        const char* what;
        LocationPageInputs in;
        std::string title;
        std::optional<std::string> subtitle;
        StateAction action;
    };
    const LocationConsents feature = consentsTo({std::nullopt});
    // Fills both layers of the gate, so the tile sees an answer that names a block.
    const auto gate = [](LocationBlock b) {
        return std::optional<std::optional<LocationBlock>>(b);
    };
    // The outer optional is filled and the inner one is empty: the gate has answered and nothing
    // blocks. Assigning std::nullopt here would empty the outer layer and mean no answer instead.
    const std::optional<std::optional<LocationBlock>> open = std::optional<LocationBlock>();
    // Several cases differ in one input to pin down an order. The same screen-off saver warns for
    // a precise track but not for an approximate one, and a disabled operator replaces that
    // warning while the track title stays. With zones paused and auto revoke both pending, the
    // subtitle speaks of the pause while the action is for auto revoke.
    const Case cases[] = {
        {"nothing known", {}, "Off", std::nullopt, StateAction::none},
        {"os denied with the feature",
         in(LocationStage::zones, feature, {}, gate(LocationOsDenied{})), "Off",
         "Location is off for this app in the phone's settings.", StateAction::openSettings},
        {"os denied without the feature",
         in(LocationStage::zones, {}, {}, gate(LocationOsDenied{})), "Off", std::nullopt,
         StateAction::none},
        {"operator off hides the battery saver action",
         in(LocationStage::track, feature, {}, gate(LocationOperatorDisabled{}),
            status(true, true, "gps_screen_off"), trackUntil(0, true)),
         "Track running until <clock>", "Your velmarin has location turned off.",
         StateAction::none},
        {"not owner", in(LocationStage::zones, feature, {}, gate(LocationNotOwner{})), "Off",
         "Only the velmarin owner can use location.", StateAction::none},
        {"approximate track with screen-off saver",
         in(LocationStage::track, feature, {}, open, status(true, true, "gps_screen_off"),
            trackUntil(0, false)),
         "Track running until <clock>", std::nullopt, StateAction::none},
        {"precise track with screen-off saver",
         in(LocationStage::track, feature, {}, open, status(true, true, "gps_screen_off"),
            trackUntil(0, true)),
         "Track running until <clock>", en.locationBatterySaver(), StateAction::powerSaveSettings},
        {"background zones with screen-off saver",
         in(LocationStage::background, feature, {C::zonesBackground}, open,
            status(true, true, "gps_screen_off")),
         "Zones, also when the app is closed", en.locationBatterySaver(),
         StateAction::powerSaveSettings},
        {"saver none never warns",
         in(LocationStage::track, feature, {C::zonesBackground}, open, status(true, true, "none"),
            trackUntil(0, true)),
         "Track running until <clock>", std::nullopt, StateAction::none},
        {"zones paused and auto revoke",
         in(LocationStage::background, feature, {C::zonesBackground, C::zonesForeground}, open,
            status(false, false, std::nullopt)),
         "Zones, also when the app is closed",
         "Places are paused: this phone cannot watch them right now.",
         StateAction::autoRevokeSettings},
        {"auto revoke alone",
         in(LocationStage::background, feature, {C::zonesBackground}, open,
            status(true, false, std::nullopt)),
         "Zones, also when the app is closed",
         "Android may switch location off for this app if it goes unopened for a few months.",
         StateAction::autoRevokeSettings},
        {"no status, no background warnings",
         in(LocationStage::background, feature, {C::zonesBackground}, open, std::nullopt),
         "Zones, also when the app is closed", std::nullopt, StateAction::none},
        {"zones in the foreground", in(LocationStage::zones, feature, {C::zonesForeground}, open),
         "Zones while the app is open", std::nullopt, StateAction::none},
        {"precise one-shot only", in(LocationStage::zones, feature, {C::oneShotPrecise}, open),
         "On tap only", std::nullopt, StateAction::none},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since all cases share the same three checks.
        SCOPED_TRACE(c.what);
        const LocationStateTile tile = locationStateTile(c.in, en, clockStub);
        EXPECT_EQ(tile.title, c.title);
        EXPECT_EQ(tile.subtitle, c.subtitle);
        EXPECT_EQ(tile.action, c.action);
    }
    // The button's label follows the language, while its key stays the same fixed widget name.
    LocationPageInputs keep;
    keep.consents = feature;
    keep.active = {C::zonesBackground};
    keep.gate = open;
    keep.status = status(false, false, std::nullopt);
    const LocationStateTile german = locationStateTile(keep, de, clockStub);
    EXPECT_EQ(german.actionLabel, "Standort aktiv halten");
    EXPECT_EQ(german.actionKey, "location-keep-working");
}

TEST(LocationSwitchTableTest, StageFiltersTheSwitchesAndConsentsSetThem) {
    // Flattens each row to its key and state, such as "location-cap-oneShotPrecise:on", so that
    // one comparison covers selection, order and switch position.
    const auto keys = [](LocationStage stage, const LocationConsents& consents) {
        std::vector<std::string> out;
        for (const auto& row : capabilitySwitches(stage, consents, en))
            out.push_back(row.key + (row.on ? ":on" : ":off"));
        return out;
    };
    const LocationConsents some = consentsTo({std::nullopt, C::oneShotPrecise});
    EXPECT_EQ(keys(LocationStage::zones, some),
              (std::vector<std::string>{"location-cap-oneShotApproximate:off",
                                        "location-cap-oneShotPrecise:on",
                                        "location-cap-zonesForeground:off"}));
    // The background stage adds a fourth switch after the three of the zones stage. The size is
    // asserted first because index 3 would otherwise read past the end.
    const auto background = capabilitySwitches(LocationStage::background, some, en);
    ASSERT_EQ(background.size(), 4u);
    EXPECT_TRUE(background[3].disclose && background[3].background && !background[3].track);
    EXPECT_EQ(background[3].key, "location-cap-zonesBackground");
    // Again four switches, but the last one is now for tracks, so this stage does not list the
    // background zones.
    const auto track = capabilitySwitches(LocationStage::trackPrecise, some, en);
    ASSERT_EQ(track.size(), 4u);
    EXPECT_TRUE(track[3].disclose && track[3].track && !track[3].background);
    EXPECT_EQ(track[3].title, "Tracks");
    EXPECT_FALSE(track[1].subtitle);
    EXPECT_FALSE(track[0].disclose);
    EXPECT_FALSE(showsZonesSection(LocationStage::zones, some));
    EXPECT_TRUE(
        showsZonesSection(LocationStage::zones, consentsTo({std::nullopt, C::zonesForeground})));
    // The consent alone is not enough: the zones stage hides the track section, and the track
    // stage below shows it with the same consents.
    EXPECT_FALSE(
        showsTrackSection(LocationStage::zones, consentsTo({std::nullopt, C::continuousTrack})));
    EXPECT_TRUE(
        showsTrackSection(LocationStage::track, consentsTo({std::nullopt, C::continuousTrack})));
}

TEST(LocationSentRowsTest, AtMostFiftyWithTheIconByStatus) {
    std::vector<SentRecord> records;
    for (int i = 0; i < 60; ++i)
        records.push_back({"s" + std::to_string(i), "fix", jsonkit::DateTime::fromUnixMicros(0),
                           i == 0   ? "sent"
                           : i == 1 ? "dropped"
                           : i == 2 ? "queued"
                                    : "??"});
    const auto rows = sentRows(records, clockStub, clockStub);
    ASSERT_EQ(rows.size(), kSentRowsShown);
    EXPECT_EQ(rows[0].icon, SentIcon::sent);
    EXPECT_EQ(rows[1].icon, SentIcon::dropped);
    EXPECT_EQ(rows[2].icon, SentIcon::pending);
    EXPECT_EQ(rows[3].icon, SentIcon::pending);
    EXPECT_EQ(rows[2].key, "location-sent-s2");
    // The stub appears twice because it stands in for both formatters passed to sentRows.
    EXPECT_EQ(rows[3].subtitle, "<clock> <clock> · ??");
}

// The third argument selects the background text and the fourth the track text; with both set, the
// track text is used.
TEST(LocationDisclosureTest, TrackWinsAndAnEmptyNameStaysEmpty) {
    EXPECT_EQ(LocationDisclosure::of(en, "x", true, true).when, en.locationDisclosureWhenTrack());
    EXPECT_EQ(LocationDisclosure::of(en, "x", true).when, en.locationDisclosureWhenBackground());
    EXPECT_EQ(LocationDisclosure::of(de, "x", false).when,
              "Wann: nur wenn du tippst, oder für Zonen, solange die App offen ist.");
    const LocationDisclosure empty = LocationDisclosure::of(en, "", false);
    EXPECT_EQ(empty.heading, "Location for ");
    // The first 56 characters reach just past the place of the name, where an empty one leaves ",
    // ." in the sentence.
    EXPECT_EQ(empty.who.substr(0, 56), "Who receives it: only your velmarin, . Not Velmarin the ");
}

TEST(SendLocationTest, ResultMessagesAndWhenTheButtonShows) {
    EXPECT_EQ(oneShotMessage(OneShotQueued{true}, en), "Sent to your velmarin");
    EXPECT_EQ(oneShotMessage(OneShotQueued{false}, de),
              "Vorgemerkt — wird gesendet, sobald deine Velmarin erreichbar ist");
    EXPECT_EQ(oneShotMessage(OneShotFailed{}, en), "Could not get a position");
    EXPECT_EQ(oneShotMessage(OneShotBlocked{LocationOsDenied{}}, en),
              "Location is off for this app in the phone's settings.");
    EXPECT_EQ(oneShotMessage(OneShotBlocked{LocationOperatorDisabled{}}, en),
              "Your velmarin has location turned off.");
    // A block without a message of its own falls through to the general "off" text.
    EXPECT_EQ(oneShotMessage(OneShotBlocked{LocationNoCapabilityConsent{}}, de), "Aus");

    using Consents = state::AsyncValue<LocationConsents>;
    using Gate = state::AsyncValue<std::optional<LocationBlock>>;
    // Holds the feature consent and the approximate one, so in the cases that use it only the gate
    // decides.
    const Consents granted = Consents::data(consentsTo({std::nullopt, C::oneShotApproximate}));
    const Consents without = Consents::data(consentsTo({std::nullopt}));
    struct Case {
        const char* what;
        Consents consents;
        Gate gate;
        bool shown;
    };
    // Consents still loading hide the button, although a loading gate alone would show it. With
    // the consent given, a gate that is loading or failed shows the button, and so does an OS
    // refusal, while another block such as a missing feature consent hides it.
    const Case cases[] = {
        {"no approximate consent", without, Gate::data(std::nullopt), false},
        {"consents loading", Consents::loading(), Gate::loading(), false},
        {"no feature consent", granted, Gate::data(LocationBlock(LocationNoFeatureConsent{})),
         false},
        {"os denied", granted, Gate::data(LocationBlock(LocationOsDenied{})), true},
        {"open", granted, Gate::data(std::nullopt), true},
        {"gate loading", granted, Gate::loading(), true},
        {"gate failed", granted, Gate::error(std::make_exception_ptr(std::runtime_error("x"))),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sendLocationButtonShown(c.consents, c.gate), c.shown);
    }
}

// The value 212.5 tells the rounding modes apart: rounding halves to even would give 212. Just
// below the half, 212.49 has to go down.
TEST(LocationZoneTextTest, RadiusRoundsHalvesAwayFromZero) {
    EXPECT_EQ(zoneRadiusText(en, 212.5), "Radius: 213 m");
    EXPECT_EQ(zoneRadiusText(de, 1000), "Radius: 1000 m");
    EXPECT_EQ(zoneRadiusText(en, 212.49), "Radius: 212 m");
}

// Local times under a zone set for the case.
struct InZone {
    // Copied into a string at once, because the pointer from getenv may become invalid when setenv
    // changes the variable.
    std::string before;
    explicit InZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) before = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again, so that the conversions that follow use the new zone.
        tzset();
    }
    ~InZone() {
        // An empty string stands for a variable that was unset or empty before; both end as unset.
        if (before.empty()) {
            unsetenv("TZ");
        } else {
            setenv("TZ", before.c_str(), 1);
        }
        tzset();
    }
};

// Converts local wall time in the current zone, so the caller needs an InZone alive around it. The
// tm fields count years from 1900 and months from 0: December 2026 becomes 126 and 11.
int64_t localSeconds(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value leaves it to mktime to find out whether summer time applies on that date.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST(TrackChoiceTest, MidnightIsTheNextLocalDayAndSpansAreExactSeconds) {
    // Has to be a named object: a temporary would restore the old zone at the end of this line.
    InZone berlin("Europe/Berlin");
    const auto at = [](int64_t s) { return jsonkit::DateTime::fromUnixMicros(s * 1000000); };
    // Half an hour before midnight, so the end must carry over day, month and year at once.
    const int64_t newYearsEve = localSeconds(2026, 12, 31, 23, 30);
    EXPECT_EQ(TrackChoice{TrackSpan::midnight}.endsAt(at(newYearsEve)).unixMicros() / 1000000,
              localSeconds(2027, 1, 1, 0, 0));
    // The night the clocks go back is 25 hours long.
    const int64_t autumn = localSeconds(2026, 10, 24, 12, 0);
    // Exactly 86400 seconds on, the local clock shows 11:00 on the next day and not 12:00, because
    // one hour is repeated in between.
    EXPECT_EQ(TrackChoice{TrackSpan::h24}.endsAt(at(autumn)).unixMicros() / 1000000,
              autumn + 86400);
    // This midnight comes before the clocks change, so it is a plain 12 hours after the start.
    EXPECT_EQ(TrackChoice{TrackSpan::midnight}.endsAt(at(autumn)).unixMicros() / 1000000,
              localSeconds(2026, 10, 25, 0, 0));
    EXPECT_EQ(TrackChoice{TrackSpan::h4}.endsAt(at(autumn)).unixMicros() / 1000000, autumn + 14400);
    UErrorCode status = U_ZERO_ERROR;
    // Fixes the default ICU locale, so that the texts below do not depend on the machine. The call
    // reports through the status argument, which has to start as U_ZERO_ERROR.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // The expected text has the narrow no-break space U+202F before AM; an ordinary space would
    // fail. The German clock below counts the same hour as 00.
    EXPECT_EQ(clockText(at(localSeconds(2027, 1, 1, 0, 0)), "en_US"), "12:00\u202fAM");
    EXPECT_EQ(clockText(at(localSeconds(2027, 1, 1, 0, 5)), "de_DE"), "00:05");
    EXPECT_EQ(shortDateText(at(localSeconds(2027, 1, 1, 0, 5)), "de_DE"), "01.01.27");
    // Far from now still formats.
    EXPECT_FALSE(clockText(at(253402300799), "en_US").empty());
    // Only a non-empty text is required here, for a time before the epoch as well, whose seconds
    // are negative.
    EXPECT_FALSE(shortDateText(at(-62135596800), "en_US").empty());
}

}  // namespace
}  // namespace velmarin::location
