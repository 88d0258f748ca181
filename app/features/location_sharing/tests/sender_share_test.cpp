/*
 * Drives the sending and the receiving half of live location sharing with made-up clock times, so
 * no test waits or reads a real clock. On the sending side, fixes, ticks, battery levels and stops
 * go into a SenderShare, and the action it returns is compared as a short string. On the receiving
 * side, start, update and stop blocks are applied in turn to a ReceivedShares, whose result
 * replaces the earlier value before the next block. Time enters both halves as an argument, which
 * is what lets the cases sit exactly on a limit and one second beside it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/features/location_sharing/live/received_shares.h"
#include "app/features/location_sharing/live/sender_share.h"

namespace velmarin::sharing {
namespace {

// The zero point for times here. A share built with it ends at at(3600), so offsets in the cases
// read as seconds since the share began.
const DateTime kT0 = DateTime::fromUnixMicros(1'767'225'600'000'000);

// Takes negative offsets too: the skew cases reach at(-30) and at(-20), before kT0.
DateTime at(int64_t seconds) {
    return DateTime::fromUnixMicros(kT0.unixMicros() + seconds * 1'000'000);
}

// Metres north of (48.0, 11.0), by the machine's own distance.
ShareFix north(double metres, int64_t seconds) {
    // Arc length over radius gives radians, then degrees; dividing by 12,742,000 and doubling is
    // dividing by a radius of 6,371,000 m. For 25 m that is about 0.000225 degrees. Longitude
    // stays fixed, so the distance depends on latitude alone.
    const double degrees = metres / 12'742'000.0 * 2.0 * 180.0 / M_PI;
    return {48.0 + degrees, 11.0, 10, at(seconds)};
}

// Flattens an action to text so that a table row can state it, for example "update 2" or "stop
// expired". An update without a sequence number would read "update -1" and match no row. The final
// return takes whatever is neither update nor stop.
std::string kindOf(const std::optional<ShareAction>& a) {
    if (!a) return "nothing";
    if (const auto* u = std::get_if<SendUpdate>(&*a))
        return "update " + std::to_string(u->block.seq().value_or(-1));
    if (const auto* s = std::get_if<SendStop>(&*a))
        return "stop " + std::string(models::wireOf(s->block.reason().value()));
    return "warn";
}

// Returns a share already past starting, because a fix that arrives while starting yields nothing
// and uses no number.
SenderShare running(PlacePrecision p) {
    SenderShare s(p, "share-1", kT0);
    s.started();
    return s;
}

TEST(SenderShare, Table) {
    using Step = std::function<std::optional<ShareAction>(SenderShare&)>;
    auto fix = [](ShareFix f) -> Step { return [f](SenderShare& s) { return s.onFix(f); }; };
    // onTick and stop return a narrower optional than onFix and onBattery do, so their result is
    // rewrapped as a ShareAction to give all steps one signature.
    auto tick = [](int64_t t) -> Step {
        return [t](SenderShare& s) -> std::optional<ShareAction> {
            if (auto stop = s.onTick(at(t))) return ShareAction(*stop);
            return std::nullopt;
        };
    };
    auto battery = [](std::optional<int64_t> p) -> Step {
        return [p](SenderShare& s) { return s.onBattery(p); };
    };
    auto stop = [](LiveStopReason r) -> Step {
        return [r](SenderShare& s) -> std::optional<ShareAction> {
            if (auto a = s.stop(r)) return ShareAction(*a);
            return std::nullopt;
        };
    };
    const ShareFix cellA{48.1, 11.5, 1626, at(0)};
    // Differs from cellA only in latitude and time: 48.1 stays in the same cell, while 48.12,
    // about 2.2 km north, falls in another.
    auto cell = [](double lat, int64_t t) { return ShareFix{lat, 11.5, 1626, at(t)}; };
    struct Case {
        const char* what;
        PlacePrecision precision;
        bool started;
        std::vector<std::pair<Step, std::string>> steps;
    };
    const auto P = PlacePrecision::precise;
    const auto A = PlacePrecision::approximate;
    // Rows pair each limit with its near miss. A move needs both distance and time: 24.9 m after
    // 20 s is silent, 25.0001 m after 15 s sends. The extra 0.0001 m keeps rounding from putting
    // the distance just under 25. Without movement an update still goes out at 300 s. A battery at
    // 20 warns, 18 does not warn again, and 14 stops the share, even one still starting.
    const std::vector<Case> cases = {
        {"first fix in starting", P, false, {{fix(north(0, 1)), "nothing"}}},
        {"first fix in running", P, true, {{fix(north(0, 1)), "update 1"}}},
        {"24.9 m after 20 s",
         P,
         true,
         {{fix(north(0, 0)), "update 1"}, {fix(north(24.9, 20)), "nothing"}}},
        {"25 m after 15 s",
         P,
         true,
         {{fix(north(0, 0)), "update 1"}, {fix(north(25.0001, 15)), "update 2"}}},
        {"0 m after 300 s",
         P,
         true,
         {{fix(north(0, 0)), "update 1"},
          {fix(north(0, 299)), "nothing"},
          {fix(north(0, 300)), "update 2"}}},
        {"same cell 299 s then 300 s",
         A,
         true,
         {{fix(cellA), "update 1"},
          {fix(cell(48.1, 299)), "nothing"},
          {fix(cell(48.1, 300)), "update 2"}}},
        {"another cell 14 s then 15 s",
         A,
         true,
         {{fix(cellA), "update 1"},
          {fix(cell(48.12, 14)), "nothing"},
          {fix(cell(48.12, 15)), "update 2"}}},
        {"fix before the last one",
         P,
         true,
         {{fix(north(0, 100)), "update 1"}, {fix(north(500, 50)), "nothing"}}},
        {"fix at the end time", P, true, {{fix(north(0, 3600)), "stop expired"}}},
        {"tick before and at the end",
         P,
         true,
         {{tick(3599), "nothing"}, {tick(3600), "stop expired"}, {tick(3700), "nothing"}}},
        {"tick while starting", P, false, {{tick(3600), "nothing"}}},
        {"stop twice keeps the first reason",
         P,
         true,
         {{stop(LiveStopReason::stopped), "stop stopped"},
          {stop(LiveStopReason::closed), "nothing"},
          {fix(north(0, 1)), "nothing"}}},
        {"battery 20, 18, 14",
         P,
         true,
         {{battery(20), "warn"}, {battery(18), "nothing"}, {battery(14), "stop low_battery"}}},
        {"battery unknown and 21",
         P,
         true,
         {{battery(std::nullopt), "nothing"}, {battery(21), "nothing"}}},
        {"battery stops a starting share", P, false, {{battery(14), "stop low_battery"}}},
        {"battery after a stop",
         P,
         true,
         {{stop(LiveStopReason::stopped), "stop stopped"}, {battery(5), "nothing"}}},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh machine, while the steps within a row share it, since later steps
        // depend on the last update, the earlier warning or the earlier stop.
        SenderShare s(c.precision, "share-1", kT0);
        if (c.started) s.started();
        int i = 0;
        for (const auto& [step, expected] : c.steps)
            EXPECT_EQ(kindOf(step(s)), expected) << c.what << ", step " << i++;
    }
}

TEST(SenderShare, BlocksCarryWhatTheMachineKnows) {
    SenderShare s(PlacePrecision::approximate, "share-1", kT0);
    EXPECT_EQ(s.endsAt(), at(3600));
    EXPECT_EQ(s.state(), ShareState::starting);
    const auto start = s.startBlock();
    EXPECT_EQ(start.mode(), models::LiveMode::whileOpen);
    EXPECT_EQ(start.cadenceS(), 15);
    EXPECT_EQ(start.endsAt(), at(3600));
    EXPECT_FALSE(start.thumb());
    s.started();
    // A repeated started() must leave the share running and not disturb the numbering, which still
    // begins at 1 below.
    s.started();
    EXPECT_EQ(s.state(), ShareState::running);
    auto a = s.onFix({48.123456789, 11.987654321, 1626, at(10)});
    // The reference points into a, so a has to outlive the checks on u.
    const auto& u = std::get<SendUpdate>(*a).block;
    EXPECT_EQ(u.seq(), 1);
    // The latitude leaves rounded to five decimals: 48.123456789 becomes 48.12346.
    EXPECT_DOUBLE_EQ(*u.lat(), 48.12346);
    EXPECT_EQ(u.sentAt(), at(10));
    EXPECT_EQ(u.staleAt(), SenderShare::staleAfter(at(10)));
    // The literal pins the 45 s lifetime, 10 + 45 = 55; comparing with staleAfter alone would pass
    // for any lifetime.
    EXPECT_EQ(u.staleAt(), at(55));
    EXPECT_EQ(u.accuracyM(), 1626);
    s.stop(LiveStopReason::stopped);
    // Stopping has two stages: stop() only reaches stopping, and stopped() completes it.
    EXPECT_EQ(s.state(), ShareState::stopping);
    s.stopped();
    EXPECT_EQ(s.state(), ShareState::stopped);
}

TEST(SenderShare, FixOutOfRangeThrowsAfterTheSequenceMoved) {
    auto s = running(PlacePrecision::precise);
    EXPECT_THROW(s.onFix({91.0, 0, 5, at(1)}), std::invalid_argument);
    // The number is taken before the block is built, so a fix whose block is refused still uses up
    // 1.
    EXPECT_EQ(s.seq(), 1);
    // NaN must come through and not turn into a distance. Ordered comparisons with NaN are false,
    // so callers comparing it with a limit get no match.
    EXPECT_TRUE(std::isnan(SenderShare::metresBetween({NAN, 0, 0, at(0)}, {1, 1, 0, at(0)})));
}

// ---- Received shares

models::LiveShareBlock startOf(const std::string& id, int64_t endsIn = 3600) {
    return models::LiveShareBlock::start(id, models::LiveMode::whileOpen, at(endsIn),
                                         PlacePrecision::precise, 15);
}

models::LiveShareBlock updateOf(const std::string& id, int64_t seq, int64_t sentAt) {
    // Uses the same 45 s lifetime the sender gives its updates.
    return models::LiveShareBlock::update(id, seq, 48.0, 11.0, 5, at(sentAt), at(sentAt + 45));
}

TEST(ReceivedShares, WhatIsAccepted) {
    const std::string bob = "bob.example";
    ReceivedShares r;
    // Blocks ahead of their start are dropped, not kept for later: once the start arrives, latest
    // is still empty.
    r = r.apply(updateOf("s", 1, 0), bob, at(0));
    r = r.apply(models::LiveShareBlock::stop("s", LiveStopReason::stopped), bob, at(0));
    EXPECT_TRUE(r.empty()) << "update and stop before a start";
    r = r.apply(startOf("s"), bob, at(0));
    r = r.apply(startOf("s", 60), "eve.example", at(0));
    ASSERT_TRUE(r.find("s"));
    EXPECT_EQ(r.find("s")->sender, bob);
    EXPECT_EQ(r.find("s")->endsAt, at(3600)) << "the first start wins";
    r = r.apply(updateOf("s", 9, 0), "eve.example", at(0));
    r = r.apply(updateOf("s", 9, 0), "", at(0));
    EXPECT_FALSE(r.find("s")->latest) << "updates from other senders or none";
    // Pairs of the number sent and the number expected to be latest afterwards. An older 1 and a
    // repeated 2 both leave 2 in place; only a higher number replaces it.
    std::vector<std::pair<int64_t, int64_t>> seqs = {{2, 2}, {1, 2}, {2, 2}, {3, 3}};
    for (auto [seq, expected] : seqs) {
        r = r.apply(updateOf("s", seq, seq), bob, at(seq));
        EXPECT_EQ(r.find("s")->latest->seq(), expected) << "after seq " << seq;
    }
    // A stop counts only from the sender who started the share; otherwise anyone knowing the id
    // could end it.
    r = r.apply(models::LiveShareBlock::stop("s", LiveStopReason::stopped), "eve.example", at(5));
    EXPECT_FALSE(r.find("s")->stopped);
    r = r.apply(models::LiveShareBlock::stop("s", LiveStopReason::stopped), bob, at(5));
    EXPECT_TRUE(r.find("s")->stopped);
    r = r.apply(updateOf("s", 4, 6), bob, at(6));
    EXPECT_EQ(r.find("s")->latest->seq(), 3) << "after the stop";
    // A block without a sender files under the empty sender and stays there.
    r = r.apply(startOf("anon"), "", at(0));
    r = r.apply(updateOf("anon", 1, 0), bob, at(0));
    EXPECT_FALSE(r.find("anon")->latest);
}

TEST(ReceivedShares, SkewAndDrawing) {
    struct Case {
        int64_t receivedAfter;
        int64_t skewS;
    };
    // Updates are sent at 100, so 121 means received at 221. A gap of up to 120 s either way
    // counts as no skew; beyond that the whole gap is kept, 121 and not 1.
    for (auto c : std::vector<Case>{{119, 0}, {120, 0}, {121, 121}, {-130, -130}, {-120, 0}}) {
        ReceivedShares r;
        r = r.apply(startOf("s"), "bob", at(0));
        r = r.apply(updateOf("s", 1, 100), "bob", at(100 + c.receivedAfter));
        EXPECT_EQ(r.find("s")->skew, std::chrono::seconds(c.skewS)) << c.receivedAfter;
    }
    ReceivedShares r;
    r = r.apply(startOf("s", 600), "bob", at(0));
    EXPECT_EQ(r.find("s")->drawAt(at(1)), LiveDraw::hidden) << "before its first update";
    r = r.apply(updateOf("s", 1, 100), "bob", at(100));
    EXPECT_EQ(r.find("s")->drawAt(at(144)), LiveDraw::live);
    EXPECT_EQ(r.find("s")->drawAt(at(145)), LiveDraw::stale);
    EXPECT_EQ(r.find("s")->drawAt(at(599)), LiveDraw::stale);
    EXPECT_EQ(r.find("s")->drawAt(at(600)), LiveDraw::hidden);
    ReceivedShares skewed;
    skewed = skewed.apply(startOf("s", 600), "bob", at(0));
    // Sent at 100 and received at 300, the skew is 200 s. The stale time 145 therefore moves to
    // 345 on the receiver's clock.
    skewed = skewed.apply(updateOf("s", 1, 100), "bob", at(300));
    EXPECT_EQ(skewed.find("s")->drawAt(at(344)), LiveDraw::live);
    EXPECT_EQ(skewed.find("s")->drawAt(at(345)), LiveDraw::stale);
    EXPECT_EQ(r.prune(at(599)).shares().size(), 1u) << "a stale share whose end is ahead";
    // prune returns a new set and leaves r as it was, which is why r can still take the stop
    // below.
    EXPECT_TRUE(r.prune(at(600)).empty()) << "prune at the end time";
    auto stopped =
        r.apply(models::LiveShareBlock::stop("s", LiveStopReason::stopped), "bob", at(200));
    // Being stopped hides the share whatever the time asked for: 120 lies before both the stop at
    // 200 and the stale time 145.
    EXPECT_EQ(stopped.find("s")->drawAt(at(120)), LiveDraw::hidden);
    EXPECT_TRUE(stopped.prune(at(200)).empty());
}

}  // namespace
}  // namespace velmarin::sharing
