// The pending reset of this device's Velmarin: from the client-event
// stream at once, from the host on a session change and on return to the
// foreground, the newest answer only, with its desktop notice.
#include <gtest/gtest.h>

#include "app/features/recovery/tests/recovery_world.h"

namespace velmarin::recovery::testing {
namespace {

using namespace std::chrono_literals;

const char* kList = "/v1/endpoints/root-recovery";

// Builds the body of the list read. With no entries it still holds an empty "requests" array,
// which the tests use for "nothing pending"; a failed read is a separate case.
jsonkit::Value listed(std::vector<jsonkit::Value> entries) {
    jsonkit::Value answer = jsonkit::Value::object();
    answer["requests"] = jsonkit::Value::array();
    for (auto& e : entries)
        answer["requests"].push_back(std::move(e));
    return answer;
}

// The counts are written only when given, and the optional is tested rather than the number, so an
// approved count of 0 still appears in the entry.
jsonkit::Value entry(const char* id, const char* at, std::optional<int> approved = {},
                     std::optional<int> outstanding = {}) {
    jsonkit::Value e = jsonkit::Value::object();
    e["request_id"] = id;
    e["scheduled_for"] = at;
    if (approved) e["approved"] = *approved;
    if (outstanding) e["outstanding"] = *outstanding;
    return e;
}

// Dereferences the parse result unchecked, so `text` must be a time that parses.
jsonkit::DateTime at(const char* text) {
    return *jsonkit::DateTime::parse(text);
}

struct PendingReset : RecoveryWorld {
    std::size_t reads() const { return host.requests("GET", kList).size(); }
    void answer(Reply reply) { host.on("GET", kList, std::move(reply)); }
    // Pairs and waits for the refresh the new session starts.
    models::Session signedIn() {
        // The notifier is read and the reads counted before pairing, so the wait below compares
        // against a count that cannot already include the new session's refresh.
        pending();
        const auto before = reads();
        auto s = pairedSession();
        until([&] { return reads() > before; }, "refresh on the new session");
        advance(0ms);
        return s;
    }
    // Sends the event over the stream once one is open. The time goes out as raw text, so that a
    // test can also send one that does not parse.
    void event(const char* id, const char* scheduledFor) {
        jsonkit::Value v = json(R"({"type":"root_recovery_pending","velmarin":"ann.test"})");
        v["request_id"] = id;
        v["scheduled_for"] = scheduledFor;
        until([&] { return !hostApi.clientEventStreams.empty(); }, "event stream open");
        hostApi.clientEventStream().send("", v);
    }
};

TEST_F(PendingReset, TheEarliestListedResetIsShownAndItsNoticeAnnounced) {
    // The entry listed first is the latest, so taking the first one would show rr-late. Times
    // decide between 2 June and 1 June, and list order decides only the tie between rr-a and rr-b.
    answer(Reply::json(200, listed({entry("rr-late", "2026-06-02T00:00:00Z"),
                                    entry("rr-a", "2026-06-01T00:00:00Z", 0, 2),
                                    entry("rr-b", "2026-06-01T00:00:00Z")})));
    signedIn();
    until([&] { return pendingState().has_value(); }, "pending reset");
    // Of two at the same time, the one listed later.
    EXPECT_EQ(pendingState()->requestId, "rr-b");
    EXPECT_EQ(pendingState()->scheduledFor, at("2026-06-01T00:00:00Z"));
    until([&] { return renderer->notices.size() == 1; }, "notice");
    EXPECT_EQ(renderer->notices[0].requestId, "rr-b");

    // An approval's counts survive a refresh that lists none.
    pending().set(pendingState()->withApproval({1, 2}));
    // The host still gives the same list, where rr-b has no counts, so 1 and 2 can only come from
    // the state set just before. They are kept because the refresh names the same request.
    done(pending().refresh());
    ASSERT_TRUE(pendingState());
    EXPECT_EQ(pendingState()->approved, 1);
    EXPECT_EQ(pendingState()->outstanding, 2);

    // A failed read keeps it; an empty list clears it and withdraws the notice.
    answer(Reply::status(500));
    done(pending().refresh());
    EXPECT_TRUE(pendingState());
    answer(Reply::json(200, listed({})));
    done(pending().refresh());
    EXPECT_FALSE(pendingState());
    until([&] { return !renderer->withdrawn.empty(); }, "withdrawn");
    EXPECT_EQ(renderer->withdrawn.back().second, "rr-b");
}

TEST_F(PendingReset, AnEventSetsItAtOnceAndTheHeldRefreshStillApplies) {
    answer(Reply::json(200, listed({})));
    signedIn();
    // The answer is held back for a second, which leaves room for the event to arrive between the
    // request and its answer.
    answer(Reply::after(1s, Reply::json(200, listed({entry("rr-2", "2026-06-03T00:00:00Z")}))));
    const auto before = reads();
    auto refreshing = pending().refresh();
    until([&] { return reads() == before + 1; }, "held read");
    event("rr-1", "2026-06-01T10:00:00Z");
    until([&] { return pendingState().has_value(); }, "event applied");
    EXPECT_EQ(pendingState()->requestId, "rr-1");
    EXPECT_FALSE(pendingState()->approved);
    advance(1s);
    done(refreshing);
    // An event does not discard a read in flight, unlike set() and clear(). The answer replaces
    // rr-1 although rr-2 is two days later, because a refresh takes what the host lists now.
    EXPECT_EQ(pendingState()->requestId, "rr-2");

    // An event whose time does not read changes nothing.
    event("rr-3", "next tuesday");
    // This is later than the rr-2 shown before it, 4 June against 3 June, and still takes its
    // place: an event's request is not weighed against the current one by time.
    event("rr-4", "2026-06-04T00:00:00Z");
    until([&] { return pendingState()->requestId == "rr-4"; }, "later event");
}

TEST_F(PendingReset, OnlyTheNewestRefreshAppliesAndSetOrClearDiscardOneInFlight) {
    answer(Reply::json(200, listed({})));
    signedIn();
    // The first read is answered after the second.
    int served = 0;
    // The delays reverse the order of the answers: the first read waits two seconds, the second
    // one. The wait for each read to reach the host before going on is what ties `served` to first
    // and second.
    host.on("GET", kList, [&served](const test::HandlerRequest&) {
        return ++served == 1
                   ? Reply::after(
                         2s, Reply::json(200, listed({entry("rr-old", "2026-06-01T00:00:00Z")})))
                   : Reply::after(
                         1s, Reply::json(200, listed({entry("rr-new", "2026-06-02T00:00:00Z")})));
    });
    const auto before = reads();
    auto first = pending().refresh();
    until([&] { return reads() == before + 1; }, "first read");
    auto second = pending().refresh();
    until([&] { return reads() == before + 2; }, "second read");
    advance(1s);
    done(second);
    advance(1s);
    done(first);
    // rr-old came in last and has the earlier time, so neither arrival order nor the earliest time
    // may decide here, only which refresh was started last.
    EXPECT_EQ(pendingState()->requestId, "rr-new");

    // Each round starts a held read, changes the state locally, then lets the answer arrive.
    // rr-set is a month later than rr-x, so it does not survive by being the earliest.
    for (bool clearing : {true, false}) {
        SCOPED_TRACE(clearing ? "clear" : "set");
        answer(Reply::after(1s, Reply::json(200, listed({entry("rr-x", "2026-06-01T00:00:00Z")}))));
        const auto count = reads();
        auto held = pending().refresh();
        until([&] { return reads() == count + 1; }, "held read");
        if (clearing) {
            pending().clear();
        } else {
            pending().set({"rr-set", at("2026-07-01T00:00:00Z"), std::nullopt, std::nullopt});
        }
        advance(1s);
        done(held);
        if (clearing) {
            EXPECT_FALSE(pendingState());
        } else {
            EXPECT_EQ(pendingState()->requestId, "rr-set");
        }
    }
}

TEST_F(PendingReset, SigningOutClearsItAndWithdrawsTheNotice) {
    answer(Reply::json(200, listed({entry("rr-1", "2026-06-01T00:00:00Z")})));
    signedIn();
    until([&] { return renderer->notices.size() == 1; }, "notice");
    unpaired();
    until([&] { return !pendingState().has_value(); }, "cleared");
    until([&] { return !renderer->withdrawn.empty(); }, "withdrawn");
    EXPECT_EQ(renderer->withdrawn.back().second, "rr-1");
    // Without a session nothing is asked.
    const auto before = reads();
    // The refresh must still complete without a session; it only sends no request.
    done(pending().refresh());
    EXPECT_EQ(reads(), before);
}

TEST_F(PendingReset, AReturnToTheForegroundReadsAgain) {
    answer(Reply::json(200, listed({})));
    signedIn();
    const auto before = reads();
    // The new answer is in place before the return, and the wait asks for exactly one more read
    // with its result applied.
    answer(Reply::json(200, listed({entry("rr-1", "2026-06-01T00:00:00Z")})));
    toBackgroundAndBack();
    until([&] { return reads() == before + 1 && pendingState().has_value(); }, "read again");
}

}  // namespace
}  // namespace velmarin::recovery::testing
