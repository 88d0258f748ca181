// The live map without GTK: notices, list rows, shapes, camera, the next
// change of its texts and the start flow's branches.
#include <gtest/gtest.h>

#include "app/features/location_sharing/live/live_map_screen.h"
#include "app/features/location_sharing/live/live_share_list.h"
#include "toolkit/async/microtask.h"

namespace velmarin::sharing {
namespace {

using jsonkit::DateTime;
using models::LiveShareBlock;
using models::LiveStopReason;
using models::PlacePrecision;

const l10n::AppLocalizations kEn(l10n::Language::en);
const l10n::AppLocalizations kDe(l10n::Language::de);
const DateTime kT0 = DateTime::fromUnixMicros(1'767'272'400'000'000);

// Test times are whole seconds after kT0, so a share started there for an hour ends at at(3600).
DateTime at(int64_t seconds) {
    return DateTime::fromUnixMicros(kT0.unixMicros() + seconds * 1'000'000);
}

// A received share started at kT0 for an hour, with one update sent at
// `sentS` that goes stale 45 s later.
ReceivedShares withUpdate(ReceivedShares shares, const std::string& id, double lat, double lon,
                          int64_t sentS, PlacePrecision precision = PlacePrecision::precise,
                          int64_t seq = 1) {
    // The start is applied once per id, so a second call only adds an update to the same share.
    // For that call `precision` has no effect, and the tests pass a higher `seq` each time.
    if (!shares.find(id))
        shares = shares.apply(
            LiveShareBlock::start(id, models::LiveMode::whileOpen, at(3600), precision, 15),
            "ann.example", kT0);
    return shares.apply(LiveShareBlock::update(id, seq, lat, lon, 12, at(sentS), at(sentS + 45)),
                        "ann.example", at(sentS));
}

// With `running` false the share stays as constructed, before started(), which is how the tests
// get a share that is still starting.
std::shared_ptr<SenderShare> own(PlacePrecision precision, bool running = true) {
    auto share = std::make_shared<SenderShare>(precision, "own", kT0);
    if (running) share->started();
    return share;
}

// No reason and `closed` give no notice at all, while `stopped` and `interrupted` share one text.
// Both languages are checked for each reason, so a new text needs its entry in both columns.
TEST(LiveMapNotices, BatteryAndEachEndedReason) {
    const struct {
        std::optional<LiveStopReason> reason;
        std::optional<std::string> en, de;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {LiveStopReason::closed, std::nullopt, std::nullopt},
        {LiveStopReason::lowBattery, "Battery low, so sharing stopped.",
         "Akku schwach, daher wurde das Teilen beendet."},
        {LiveStopReason::expired, "Sharing stopped after 60 minutes.",
         "Das Teilen endete nach 60 Minuten."},
        {LiveStopReason::stoppedElsewhere, "Sharing was stopped on another of your devices.",
         "Das Teilen wurde auf einem anderen deiner Geräte beendet."},
        {LiveStopReason::stopped, "Sharing stopped.", "Das Teilen wurde beendet."},
        {LiveStopReason::interrupted, "Sharing stopped.", "Das Teilen wurde beendet."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(liveEndedNotice(c.reason, kEn), c.en);
        EXPECT_EQ(liveEndedNotice(c.reason, kDe), c.de);
    }
    // The battery notice follows the `batteryLow` flag alone here: a default state gives none, and
    // setting the flag is enough to get the text.
    LiveShareViewState state;
    EXPECT_FALSE(liveBatteryNotice(state, kEn));
    state.batteryLow = true;
    EXPECT_EQ(liveBatteryNotice(state, kEn), "Battery at 20 % — sharing stops at 15 %.");
    EXPECT_EQ(liveBatteryNotice(state, kDe), "Akku bei 20 % – das Teilen endet bei 15 %.");
}

TEST(LiveShareList, OwnRowThenEveryShownShareWithItsAge) {
    LiveShareViewState state;
    EXPECT_TRUE(liveShareRows(state, kT0, kEn).empty());

    state.ownShare = own(PlacePrecision::approximate, false);  // starting counts
    state.received = withUpdate(state.received, "a", 48.1, 11.5, 0);
    state.received = withUpdate(state.received, "b", 48.2, 11.6, 0, PlacePrecision::approximate);
    // Started but without an update: not shown.
    state.received =
        state.received.apply(LiveShareBlock::start("c", models::LiveMode::whileOpen, at(3600),
                                                   PlacePrecision::precise, 15),
                             "ann.example", kT0);
    // The updates were sent at 0 and go stale at 45. Second 44 is the last one checked as "now";
    // 44 + 16 = 60 seconds is one full minute, the first age in the text. The approximate note is
    // appended in either state.
    const struct {
        int64_t nowS;
        const char *a, *b;
    } cases[] = {
        {0, "now", "now · approximate"},
        {44, "now", "now · approximate"},
        {44 + 16, "last seen 1 min ago", "last seen 1 min ago · approximate"},
    };
    for (const auto& c : cases) {
        const auto rows = liveShareRows(state, at(c.nowS), kEn);
        ASSERT_EQ(rows.size(), 3u) << c.nowS;
        EXPECT_EQ(rows[0].key, "live-share-you");
        EXPECT_EQ(rows[0].title, "You");
        EXPECT_EQ(rows[0].subtitle, "approximate");
        EXPECT_EQ(rows[1].title, "Your other device");
        EXPECT_EQ(rows[1].subtitle, c.a) << c.nowS;
        EXPECT_EQ(rows[2].subtitle, c.b) << c.nowS;
        // The key carries the position among the received rows, counted from zero without the own
        // row, and not the share id: "a" gets 0 and "b" gets 1.
        EXPECT_EQ(rows[1].key, "live-share-0");
        EXPECT_EQ(rows[2].key, "live-share-1");
    }
    // A fresh update 3 min in: live, three minutes old a little later.
    state.received = withUpdate(state.received, "a", 48.1, 11.5, 180, PlacePrecision::precise, 2);
    // A precise own share has an empty subtitle, as neither an age nor the approximate note
    // applies to it.
    state.ownShare = own(PlacePrecision::precise);
    // At second 220 the update of "a" from 180 is fresh until 225, so it reads as now. The one of
    // "b" from 0 is 220 seconds old, which rounds down to 3 minutes.
    auto rows = liveShareRows(state, at(180 + 40), kDe);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "Du");
    EXPECT_EQ(rows[0].subtitle, "");
    EXPECT_EQ(rows[1].draw, LiveDraw::live);
    EXPECT_EQ(rows[1].subtitle, "jetzt");
    EXPECT_EQ(rows[2].draw, LiveDraw::stale);
    EXPECT_EQ(rows[2].subtitle, "zuletzt vor 3 Min. · ungefähr");
    // Sent at 300 and read at 330, this update is 30 seconds old and fresh until 345, so the row
    // stays at "now".
    state.received = withUpdate(state.received, "a", 48.1, 11.5, 300, PlacePrecision::precise, 3);
    rows = liveShareRows(state, at(300 + 30), kEn);
    EXPECT_EQ(rows[1].subtitle, "now");
    // A sender whose clock runs ahead: the age never goes below zero.
    ReceivedShares ahead =
        ReceivedShares().apply(LiveShareBlock::start("x", models::LiveMode::whileOpen, at(3600),
                                                     PlacePrecision::precise, 15),
                               "ann.example", kT0);
    // The update claims to be sent at 600 but arrives at 200. Read at 201 its age would be -399
    // seconds, which has to come out as 0 minutes.
    ahead = ahead.apply(LiveShareBlock::update("x", 1, 1, 2, 5, at(600), at(900)), "ann.example",
                        at(200));
    EXPECT_EQ(liveAgeMinutes(*ahead.find("x"), at(201)), 0);
    // Ended, stopped or past its end: gone; the own share once stopped too.
    state.ownShare->stop(LiveStopReason::stopped);
    state.received = state.received.apply(LiveShareBlock::stop("a", LiveStopReason::stopped),
                                          "ann.example", at(301));
    // Only "b" is left: the own share has been stopped and "a" has received its stop block. Its
    // update from 0 is 302 seconds old, so 5 full minutes.
    rows = liveShareRows(state, at(302), kEn);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subtitle, "last seen 5 min ago · approximate");
    // The end itself is excluded: at 3600 the share is gone, while at 3599 it is still listed with
    // 59 full minutes.
    EXPECT_TRUE(liveShareRows(state, at(3600), kEn).empty());
    EXPECT_EQ(liveShareRows(LiveShareViewState{}, kT0, kEn).size(), 0u);
    rows = liveShareRows(state, at(3599), kEn);
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].subtitle, "last seen 59 min ago · approximate");
}

// The own shape comes first, then the received ones in the order of the list. The last two values
// of a shape are whether it is stale and whether it is an approximate area.
TEST(LiveMapDrawing, ShapesInOrderWithStaleAndArea) {
    LiveShareViewState state;
    EXPECT_TRUE(liveShapes(state, kT0).empty());
    state.ownShare = own(PlacePrecision::approximate);
    state.lastFix = ShareFix{48.0, 11.0, 1626, kT0};
    state.received = withUpdate(state.received, "a", 48.1, 11.5, 0, PlacePrecision::approximate);
    state.received = withUpdate(state.received, "b", 48.2, 11.6, 0);
    // Second 50 is past the 45 at which both received updates go stale. The own fix is just as
    // old, yet its shape is not marked stale.
    const auto shapes = liveShapes(state, at(50));
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0], (map::MapShape{48.0, 11.0, 1626, false, true}));
    EXPECT_EQ(shapes[1], (map::MapShape{48.1, 11.5, 12, true, true}));
    EXPECT_EQ(shapes[2], (map::MapShape{48.2, 11.6, 12, true, false}));
    EXPECT_EQ(liveShapes(state, at(10))[2].stale, false);
    // At 3600 both received shares have reached their end, so the own shape alone remains.
    EXPECT_EQ(liveShapes(state, at(3600)).size(), 1u);
}

// The camera keeps state between calls, so the order of the steps matters. next() answers with a
// camera only when the map has to move, and with nothing when it should stay where it is.
TEST(LiveMapCamera, OnceToTheOwnFixThenFollowsBeyondOneTile) {
    LiveCamera camera;
    LiveShareViewState state;
    EXPECT_FALSE(camera.next(state, kT0, 768)) << "no fix, nobody followed";
    state.lastFix = ShareFix{48.0, 11.0, 5, kT0};
    // The first own fix centres the map at zoom 15 and marks the camera as framed, which is what
    // makes later own fixes leave it alone.
    EXPECT_EQ(camera.next(state, kT0, 768), (map::MapCamera{48.0, 11.0, 15}));
    EXPECT_TRUE(camera.framed());
    state.lastFix = ShareFix{49.0, 12.0, 5, kT0};
    EXPECT_FALSE(camera.next(state, kT0, 768)) << "later fixes leave the camera";

    // A followed share: its tile's frame; one tile off keeps it, two move it.
    const auto [lat, lon] = AnchorCell{4300, 2800}.centre();
    // A received share takes over from the own fix, although the camera is already framed. Its
    // zoom comes from the map side: 768 gives 12 and 1536 gives 13.
    state.received = withUpdate(state.received, "a", lat, lon, 0);
    auto moved = camera.next(state, at(1), 768);
    ASSERT_TRUE(moved);
    EXPECT_DOUBLE_EQ(moved->zoom, 12);
    EXPECT_DOUBLE_EQ(moved->lat, lat);
    const auto [lat1, lon1] = AnchorCell{4301, 2799}.centre();
    state.received = withUpdate(state.received, "a", lat1, lon1, 1, PlacePrecision::precise, 2);
    // One tile off in both directions still counts as a distance of one, so the frame stays on
    // tile (4300, 2800).
    EXPECT_FALSE(camera.next(state, at(2), 768));
    // The distance is measured from the kept frame, not from the last position: 4302 is only one
    // tile from 4301 but two from 4300, so the map moves. Otherwise a slow sender could drift out
    // of view one tile at a time.
    const auto [lat2, lon2] = AnchorCell{4302, 2800}.centre();
    state.received = withUpdate(state.received, "a", lat2, lon2, 2, PlacePrecision::precise, 3);
    moved = camera.next(state, at(3), 1536);
    ASSERT_TRUE(moved);
    EXPECT_DOUBLE_EQ(moved->lon, lon2);
    EXPECT_DOUBLE_EQ(moved->zoom, 13);
    EXPECT_EQ(camera.frame()->cell, (AnchorCell{4302, 2800}));
    // Stale still follows; from its end on, back to the own fix rule (framed).
    EXPECT_FALSE(camera.next(state, at(600), 1536));
    EXPECT_FALSE(camera.next(state, at(3600), 1536));
}

// The next change is the earliest moment at which the shown text differs. While the update is
// fresh that is its stale time, as the row reads "now" until then; afterwards it is the next full
// minute of its age or the end of the share. Without a share left there is none.
TEST(LiveMapRefresh, NextStaleEndOrMinute) {
    LiveShareViewState state;
    EXPECT_FALSE(nextLiveChange(state, kT0));
    state.received = withUpdate(state.received, "a", 48.1, 11.5, 0);
    EXPECT_EQ(nextLiveChange(state, at(10)), at(45)) << "turns stale";
    EXPECT_EQ(nextLiveChange(state, at(45)), at(60)) << "the first minute";
    // Minutes count from the time the update was sent, here 0, so second 61 leads to 120 and not
    // to 121.
    EXPECT_EQ(nextLiveChange(state, at(61)), at(120));
    EXPECT_EQ(nextLiveChange(state, at(3590)), at(3600)) << "its end";
    EXPECT_FALSE(nextLiveChange(state, at(3600)));
}

// One scripted run of the start flow.
struct Script {
    // The default is a listed conversation, so a case has to reset it to test the missing one. Its
    // `targetVelmarin` is the title that the disclosure step logs.
    std::optional<models::Conversation> conversation = [] {
        models::Conversation c;
        c.id = "c1";
        c.counterpartyKind = "self";
        c.targetVelmarin = "ann.example";
        return c;
    }();
    // Answers of the gate in the order it is asked. The last one stays and is repeated, so a
    // single entry answers every call.
    std::vector<std::optional<SharingBlock>> gates;
    bool gateFails = false;
    bool agree = true;
    location::OsLocationLevel level = location::OsLocationLevel::whenInUse;
    bool requestFails = false;
    std::optional<PlacePrecision> precision = PlacePrecision::precise;
    bool startAnswer = true;
    int goneAfter = 1000;  // `shown` answers false from this call on

    // The steps log themselves here in call order. Comparing the whole list also proves that a
    // step which should not run did not.
    std::vector<std::string> steps;
    int shownCalls = 0;

    // The steps capture this script by pointer, so it has to outlive the flow; run() therefore
    // waits for the end of the flow before it returns.
    LiveStartEnd run() {
        LiveStartSteps s;
        s.conversation = [this] { return conversation; };
        s.gate = [this](const models::Conversation&) {
            steps.push_back("gate");
            if (gateFails)
                return async::Future<std::optional<SharingBlock>>::failed(
                    std::make_exception_ptr(std::runtime_error("down")));
            // Needs at least one entry: a case whose flow reaches the gate must set `gates`,
            // unless it sets `gateFails`, which returns before this.
            auto answer = gates.front();
            if (gates.size() > 1) gates.erase(gates.begin());
            return async::Future<std::optional<SharingBlock>>::ready(answer);
        };
        s.disclose = [this](std::string title) {
            steps.push_back("disclose " + title);
            return async::Future<bool>::ready(agree);
        };
        s.recordConsent = [this] {
            steps.push_back("record");
            return async::Future<void>::ready();
        };
        s.requestWhenInUse = [this] {
            steps.push_back("request");
            if (requestFails)
                return async::Future<location::OsLocationGrant>::failed(
                    std::make_exception_ptr(std::runtime_error("no native side")));
            return async::Future<location::OsLocationGrant>::ready({level});
        };
        s.choosePrecision = [this] {
            steps.push_back("precision");
            return async::Future<std::optional<PlacePrecision>>::ready(precision);
        };
        s.start = [this](PlacePrecision p) {
            steps.push_back(p == PlacePrecision::precise ? "start precise" : "start approximate");
            return async::Future<bool>::ready(startAnswer);
        };
        s.message = [this](std::string text) { steps.push_back("message " + text); };
        s.shown = [this] { return ++shownCalls < goneAfter; };
        auto flow = runLiveStart(std::move(s), kEn);
        async::drainMicrotasks();
        return async::waitFor(flow);
    }
};

// Each case changes only what differs from the defaults, which describe a user who agrees, grants
// access and picks the precise position. It then checks both how the flow ended and which steps
// led there.
TEST(LiveStartFlow, EachBranch) {
    using B = SharingBlock;
    using E = LiveStartEnd;
    const std::string noAccess = "message Location access is off for this app.";
    const std::string lowBattery = "message Battery low — charge to share your location.";
    const struct {
        const char* what;
        std::function<void(Script&)> setUp;
        E end;
        std::vector<std::string> steps;
    } cases[] = {
        {"allowed",
         [](Script& s) { s.gates = {std::nullopt}; },
         E::started,
         {"gate", "precision", "start precise"}},
        {"not listed", [](Script& s) { s.conversation.reset(); }, E::noConversation, {}},
        {"gate fails", [](Script& s) { s.gateFails = true; }, E::blocked, {"gate"}},
        {"gone while the gate answers",
         [](Script& s) {
             s.gates = {std::nullopt};
             // The very first call already answers false, since 1 < 1 does not hold. The gate is
             // still logged, so the flow first asks whether it is shown after the gate has
             // answered.
             s.goneAfter = 1;
         },
         E::gone,
         {"gate"}},
        {"consent, then the grant, then approximate",
         [](Script& s) {
             // After the consent is recorded the gate is asked again, and its second answer leads
             // to the grant request. Once granted, the flow goes on to the precision without a
             // third question.
             s.gates = {B::consent, B::osGrant};
             s.precision = PlacePrecision::approximate;
         },
         E::started,
         {"gate", "disclose ann.example", "record", "gate", "request", "precision",
          "start approximate"}},
        {"disclosure declined",
         [](Script& s) {
             // Declining ends the flow at once: nothing is recorded and the gate is not asked
             // again.
             s.gates = {B::consent};
             s.agree = false;
         },
         E::declined,
         {"gate", "disclose ann.example"}},
        {"consent again",
         [](Script& s) {
             // A gate that still wants consent after it was recorded ends the flow as blocked, so
             // the disclosure is not shown in a loop.
             s.gates = {B::consent, B::consent};
         },
         E::blocked,
         {"gate", "disclose ann.example", "record", "gate"}},
        {"grant refused",
         [](Script& s) {
             s.gates = {B::osGrant};
             s.level = location::OsLocationLevel::none;
         },
         E::noAccess,
         {"gate", "request", noAccess}},
        {"no answer to the request",
         [](Script& s) {
             s.gates = {B::osGrant};
             // A failed request ends like a refused one, with the same message, and the error does
             // not leave the flow.
             s.requestFails = true;
         },
         E::noAccess,
         {"gate", "request", noAccess}},
        {"level", [](Script& s) { s.gates = {B::level}; }, E::blocked, {"gate"}},
        {"lane", [](Script& s) { s.gates = {B::lane}; }, E::blocked, {"gate"}},
        {"no map", [](Script& s) { s.gates = {B::noMap}; }, E::blocked, {"gate"}},
        {"precision dismissed",
         [](Script& s) {
             s.gates = {std::nullopt};
             // Dismissing the choice ends the flow quietly: no start and no message.
             s.precision.reset();
         },
         E::noPrecision,
         {"gate", "precision"}},
        {"battery too low",
         [](Script& s) {
             s.gates = {std::nullopt};
             // A start that answers false is reported as a low battery, with its own message after
             // the logged start.
             s.startAnswer = false;
         },
         E::batteryLow,
         {"gate", "precision", "start precise", lowBattery}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a fresh script, because a run uses up the gate answers, counts the calls
        // of `shown` and fills the steps.
        Script s;
        c.setUp(s);
        EXPECT_EQ(s.run(), c.end);
        EXPECT_EQ(s.steps, c.steps);
    }
}

}  // namespace
}  // namespace velmarin::sharing
