// The reset flow against the account server and the operator host on
// loopback: every answer of minting and presenting ends in its state, a
// scheduled reset is remembered and decided, and a later start finishes or
// forgets what was remembered.
#include <gtest/gtest.h>

#include "app/features/recovery/tests/recovery_world.h"

namespace velmarin::recovery::testing {
namespace {

using namespace std::chrono_literals;

const char* kMint = "/v1/root-recovery-tokens";
const char* kPresent = "/v1/endpoints/root-recovery";

struct RecoveryFlow : RecoveryWorld {
    // Runs the whole flow to its end and returns the state it stopped in, which may be a waiting
    // one.
    RecoveryState reset() {
        done(flow().reset(velmarin, operatorUrl()));
        return flowState();
    }
    // Counts requests at the operator host only; what reaches the account server is not seen here.
    std::size_t sent(const char* method, const std::string& path) const {
        return host.requests(method, path).size();
    }
};

struct AnswerCase {
    const char* name;
    bool mint;  // the account server answers, else the operator host
    Reply reply;
    RecoveryError error;
};

// The same status can mean different things by server: a 401 from minting is a sign-in failure,
// while a 401 from the operator host is a generic one. A 200 that does not confirm a reset counts
// as unsupported, not as success.
TEST_F(RecoveryFlow, EachRefusalEndsInItsFailureAndRemembersNothing) {
    const AnswerCase cases[] = {
        {"mint 401", true, Reply::json(401, json(R"({"error":"reauthentication_required"})")),
         RecoveryError::signIn},
        {"mint 403", true, Reply::json(403, json(R"({"error":"velmarin_not_owned"})")),
         RecoveryError::notOwner},
        {"mint 429", true, Reply::status(429), RecoveryError::rateLimited},
        {"mint 500", true, Reply::status(500), RecoveryError::generic},
        {"present 200 without reset", false, Reply::json(200, json("{}")),
         RecoveryError::unsupported},
        {"present 401", false, Reply::json(401, json(R"({"error":"assertion_invalid"})")),
         RecoveryError::generic},
        {"present 429", false, Reply::json(429, json(R"({"error":"rate_limited"})")),
         RecoveryError::rateLimited},
        {"present 202 with a bad time", false,
         Reply::json(202, json(R"({"request_id":"rr-9","scheduled_for":"soon"})")),
         RecoveryError::generic},
        {"present 409 without an id", false,
         Reply::json(409, json(R"({"scheduled_for":"2026-05-01T00:00:00Z"})")),
         RecoveryError::generic},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Installing both servers afresh drops the reply the previous row put in place. Without it
        // the failing mint of the early rows would still answer in the later ones, and the
        // operator host would never be reached.
        open();
        test::installAccountServer(account.host);
        test::installEndpoints(host);
        if (k.mint) {
            account.host.on("POST", kMint, k.reply);
        } else {
            host.on("POST", kPresent, k.reply);
        }
        EXPECT_EQ(reset(), RecoveryState(RecoveryFailed{k.error}));
        EXPECT_FALSE(record());
    }
    // The unreadable answers say what could not be read, and nothing else.
    EXPECT_TRUE(logged.has("recovery: reset failed: velmarin::jsonkit::FormatError") ||
                logged.has("recovery: reset failed: velmarin::jsonkit::TypeError"));
}

TEST_F(RecoveryFlow, ASignInTheUserCancelsIsASignInFailure) {
    // With no browser the flow ends at its first step, so no assertion is presented to the
    // operator host.
    browser->opens = false;
    EXPECT_EQ(reset(), RecoveryState(RecoveryFailed{RecoveryError::signIn}));
    EXPECT_EQ(sent("POST", kPresent), 0u);
}

TEST_F(RecoveryFlow, AScheduledResetWaitsWithThisDevicesSessionAndIsRemembered) {
    // The root has to be published before the reset, because the record keeps the root as it was
    // then; a later start compares it with the published one.
    publishRoot(rootText('B'));
    // The session's name differs from `velmarin` in letter case on purpose. heldSessionOf()
    // ignores case, so the waiting state must still carry this session's enrollment id.
    const auto s = pairedSession("ANN.Test");
    pending();
    const auto state = reset();
    const auto* waiting = std::get_if<RecoveryWaiting>(&state);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->enrollmentId, s.enrollmentId);
    EXPECT_FALSE(waiting->decisionFailed);
    ASSERT_TRUE(pendingState());
    EXPECT_EQ(pendingState()->requestId, waiting->requestId);
    until([&] { return renderer->notices.size() == 1; }, "reset notice");

    const auto kept = record();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->velmarin, velmarin);
    EXPECT_EQ(kept->requestId, waiting->requestId);
    EXPECT_EQ(kept->scheduledFor, waiting->scheduledFor);
    EXPECT_EQ(kept->deviceLabel, "Test Laptop");
    EXPECT_EQ(kept->rootBefore, rootText('B'));
    // Members in their order; the assertion and tokens are never logged.
    const std::string text = mem->entries().at(kRecoveryCommittedKey);
    EXPECT_LT(text.find("\"velmarin\""), text.find("\"operator\""));
    EXPECT_LT(text.find("\"device_label\""), text.find("\"root_before\""));
    for (const auto& r : logged.records)
        EXPECT_EQ(r.message.find("rra-"), std::string::npos) << r.message;
}

TEST_F(RecoveryFlow, WithoutASessionOfTheVelmarinItWaitsWithoutDecidingOrPendingState) {
    pending();
    auto state = reset();
    ASSERT_TRUE(std::holds_alternative<RecoveryWaiting>(state));
    // Without an enrollment id the state can only wait. The request is still written to the store,
    // so a later start can finish it even though this device held no session.
    EXPECT_FALSE(std::get<RecoveryWaiting>(state).enrollmentId);
    EXPECT_FALSE(pendingState());
    ASSERT_TRUE(record());
    EXPECT_FALSE(record()->rootBefore);  // the host published none

    // Asked again, the host answers 409 with the same request.
    const std::string first = std::get<RecoveryWaiting>(state).requestId;
    // A 409 that names its request leads to the same waiting state as a 202. Only one that lacks
    // the id, as in the table of refusals, is a failure.
    state = reset();
    ASSERT_TRUE(std::holds_alternative<RecoveryWaiting>(state));
    EXPECT_EQ(std::get<RecoveryWaiting>(state).requestId, first);

    // Nothing to decide from here: nothing is sent.
    done(flow().approvePending(velmarin, operatorUrl()));
    done(flow().cancelPending(velmarin, operatorUrl()));
    EXPECT_EQ(sent("POST", "/v1/endpoints/root-recovery/" + first + "/approve"), 0u);
    EXPECT_EQ(sent("POST", "/v1/endpoints/root-recovery/" + first + "/cancel"), 0u);
}

TEST_F(RecoveryFlow, AnImmediateResetPairsAgainAndRemembersNothing) {
    // The host resets on the spot, so the flow goes straight to pairing and never passes through
    // the waiting state that would write a record.
    endpoints.resetImmediately = true;
    EXPECT_EQ(reset(), RecoveryState(RecoveryComplete{}));
    const auto s = authenticated();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->velmarin, velmarin);
    EXPECT_EQ(s->deviceLabel, "Test Laptop");
    EXPECT_FALSE(record());
    // record() also gives none for text it cannot read, so the key itself is checked as well.
    EXPECT_FALSE(mem->entries().count(kRecoveryCommittedKey));
}

TEST_F(RecoveryFlow, ApprovalWithCountsWaitsAndAFailedCancelDropsThem) {
    // With two approvals needed, this device's one leaves approved 1 and outstanding 1, so the
    // reset has not happened yet and the state stays waiting.
    endpoints.approvalsNeeded = 2;
    pairedSession();
    pending();
    const auto waiting = std::get<RecoveryWaiting>(reset());
    done(flow().approvePending(velmarin, operatorUrl()));
    auto state = flowState();
    ASSERT_TRUE(std::holds_alternative<RecoveryWaiting>(state));
    ASSERT_TRUE(std::get<RecoveryWaiting>(state).approval);
    EXPECT_EQ(std::get<RecoveryWaiting>(state).approval->approved, 1);
    EXPECT_EQ(std::get<RecoveryWaiting>(state).approval->outstanding, 1);
    EXPECT_FALSE(std::get<RecoveryWaiting>(state).decisionFailed);

    // The failed cancel leaves the request standing at the host. The state therefore keeps its
    // request and enrollment ids so that the decision can be tried again, and the pending state
    // and record stay too; only the counts are dropped.
    host.on("POST", "/v1/endpoints/root-recovery/:id/cancel", Reply::status(500));
    done(flow().cancelPending(velmarin, operatorUrl()));
    state = flowState();
    ASSERT_TRUE(std::holds_alternative<RecoveryWaiting>(state));
    EXPECT_TRUE(std::get<RecoveryWaiting>(state).decisionFailed);
    EXPECT_FALSE(std::get<RecoveryWaiting>(state).approval);
    EXPECT_EQ(std::get<RecoveryWaiting>(state).requestId, waiting.requestId);
    EXPECT_EQ(std::get<RecoveryWaiting>(state).enrollmentId, waiting.enrollmentId);
    EXPECT_TRUE(pendingState());
    EXPECT_TRUE(record());
}

// An approval answered without counts means the reset has been carried out. The old session
// belongs to the replaced root, so it is removed before this device pairs, and the new one has
// another enrollment id.
TEST_F(RecoveryFlow, ApprovalWithoutCountsRemovesTheOldSessionAndPairsAgain) {
    const auto old = pairedSession();
    pending();
    reset();
    done(flow().approvePending(velmarin, operatorUrl()));
    EXPECT_EQ(flowState(), RecoveryState(RecoveryComplete{}));
    EXPECT_FALSE(pendingState());
    const auto s = authenticated();
    ASSERT_TRUE(s);
    EXPECT_NE(s->enrollmentId, old.enrollmentId);
    EXPECT_EQ(s->deviceLabel, "Old Laptop");  // the session's own label
    // forgetRequest() returns no future, so the flow can be done before the record is gone; hence
    // a wait instead of a direct check.
    until([&] { return !record(); }, "record forgotten");
}

TEST_F(RecoveryFlow, ACancelStopsItAndForgetsTheRequest) {
    // A session is needed first: without one, cancelPending() sends nothing and the state would
    // stay waiting.
    pairedSession();
    pending();
    reset();
    done(flow().cancelPending(velmarin, operatorUrl()));
    EXPECT_EQ(flowState(), RecoveryState(RecoveryCancelled{}));
    EXPECT_FALSE(pendingState());
    until([&] { return !record(); }, "record forgotten");
    until([&] { return !renderer->withdrawn.empty(); }, "notice withdrawn");
}

TEST_F(RecoveryFlow, AFailedPairingAfterTheResetOffersOnlyAnotherPairing) {
    // The reset itself succeeds and only the enrollment token is refused. The root is already
    // replaced by then, so the state must not be a plain failure, which would suggest starting
    // over.
    endpoints.resetImmediately = true;
    account.host.on("POST", "/v1/enrollment-tokens",
                    Reply::json(403, json(R"({"error":"velmarin_not_owned"})")));
    const auto state = reset();
    ASSERT_TRUE(std::holds_alternative<RecoveryResetNotPaired>(state));
    EXPECT_TRUE(std::get<RecoveryResetNotPaired>(state).message);
    EXPECT_EQ(sent("POST", kPresent), 1u);

    // Puts the normal token answer back in place of the 403, so that the retry can succeed. The
    // label passed to retryPairing() is the one the new session gets.
    test::installAccountServer(account.host);
    done(flow().retryPairing(velmarin, operatorUrl(), std::string("Desk")));
    EXPECT_EQ(flowState(), RecoveryState(RecoveryComplete{}));
    EXPECT_EQ(authenticated()->deviceLabel, "Desk");
    EXPECT_EQ(sent("POST", kPresent), 1u);  // never a second reset
}

// ---- Resuming after a restart

struct RecoveryResume : RecoveryWorld {
    // Signs in to the account but pairs nothing. A resume does nothing when nobody is signed in,
    // so each test here starts from this.
    RecoveryResume() { signInAccount(); }
    // Writes the record directly, without running a reset. `age` is how far the scheduled time
    // lies in the past: 25h gives a reset that was due 25 hours ago by the test clock.
    void remember(std::optional<std::string> rootBefore, async::Duration age,
                  std::string label = "Kitchen") {
        CommittedRecovery r{velmarin,         operatorUrl(),
                            "rr-1",           jsonkit::DateTime::fromSystemTime(clock->now() - age),
                            std::move(label), std::move(rootBefore)};
        async::waitFor(writeCommittedRecovery(mem, r));
    }
    // Reading the notifier builds it, which already starts a resume; the explicit call then joins
    // that one or starts another, and is awaited.
    void resume() { done(c->read(recoveryResumeProvider.notifier())->resume()); }
    std::size_t rootReads() const {
        return host.requests("GET", "/v1/endpoints/velmarins/" + velmarin + "/root-key").size();
    }
};

TEST_F(RecoveryResume, WhatThePublishedRootSaysDecidesWhetherTheRecordStays) {
    struct Case {
        const char* name;
        std::optional<std::string> rootBefore;
        async::Duration age;
        std::optional<Reply> rootAnswer;  // none: the root 'B' is published
        bool kept;
    };
    // With an unchanged root only age decides, and the limit lies between 23 and 25 hours. A
    // different root means the reset took place elsewhere, so the record goes after one hour. With
    // no earlier root there is nothing to compare, so 'B' is not taken for a replacement. A failed
    // read tells nothing, and the record stays even at 25 hours.
    const Case cases[] = {
        {"same root, 23 hours past", rootText('B'), 23h, std::nullopt, true},
        {"same root, 25 hours past", rootText('B'), 25h, std::nullopt, false},
        {"replaced elsewhere", rootText('C'), 1h, std::nullopt, false},
        {"no root before is never replaced", std::nullopt, 1h, std::nullopt, true},
        {"no root before, lapsed", std::nullopt, 25h, std::nullopt, false},
        {"root read fails", rootText('B'), 25h, Reply::status(500), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        test::installEndpoints(host);
        publishRoot(rootText('B'));
        if (k.rootAnswer)
            host.on("GET", "/v1/endpoints/velmarins/:velmarin/root-key", *k.rootAnswer);
        // The record is stored before open() and resume(), as it would be at a real restart.
        remember(k.rootBefore, k.age);
        open();
        resume();
        EXPECT_EQ(record().has_value(), k.kept);
        // The provider's value is true only while a resume runs, so it must be back to false
        // whether the record was kept or not.
        EXPECT_FALSE(c->read(recoveryResumeProvider));
    }
}

TEST_F(RecoveryResume, ARootGoneFromTheHostPairsWithTheRecordsLabel) {
    // The record names a root but the host has none: the reset has happened and no device has
    // paired since, so this device does. One hour is well within the limit, so age plays no part.
    mls.roots.erase(velmarin);
    remember(rootText('B'), 1h, "Kitchen");
    resume();
    ASSERT_TRUE(authenticated());
    EXPECT_EQ(authenticated()->deviceLabel, "Kitchen");
    until([&] { return !record(); }, "record forgotten");
    EXPECT_TRUE(logged.has("recovery: pin gone for ann.test; pairing"));
}

TEST_F(RecoveryResume, AnEmptyLabelPairsWithTheDefaultAndAFailedPairingKeepsTheRecord) {
    mls.roots.erase(velmarin);
    // A missing root leads to pairing even when the record holds no earlier one. The failed token
    // request must keep the record, as it is all a later try has to go on.
    remember(std::nullopt, 1h, "");
    account.host.on("POST", "/v1/enrollment-tokens", Reply::status(500));
    resume();
    EXPECT_FALSE(authenticated());
    EXPECT_TRUE(record());

    // The next return to the foreground tries again.
    test::installAccountServer(account.host);
    toBackgroundAndBack();
    until([&] { return authenticated().has_value(); }, "paired on return");
    EXPECT_EQ(authenticated()->deviceLabel, "Test Laptop");
}

TEST_F(RecoveryResume, UnreadableRecordsOrNobodySignedInDoNothing) {
    // Each text breaks at a different point: the JSON, its outer type, missing members, the
    // operator's URL, an empty velmarin and the time. An unreadable record is left in the store as
    // it is, not cleared.
    for (const char* text : {"not json", "[]", R"({"velmarin":"ann.test"})",
                             R"({"velmarin":"ann.test","operator":"no url","request_id":"r",
                                 "scheduled_for":"2026-01-01T00:00:00Z"})",
                             R"({"velmarin":"","operator":"https://op.test","request_id":"r",
                                 "scheduled_for":"2026-01-01T00:00:00Z"})",
                             R"({"velmarin":"a","operator":"https://op.test","request_id":"r",
                                 "scheduled_for":"later"})"}) {
        SCOPED_TRACE(text);
        mem->put(kRecoveryCommittedKey, text);
        EXPECT_FALSE(record());
        resume();
        EXPECT_EQ(rootReads(), 0u);
        EXPECT_EQ(mem->entries().at(kRecoveryCommittedKey), text);  // nothing lost
    }
    // A record with the wrong types of the optional members still reads.
    mem->put(kRecoveryCommittedKey,
             R"({"velmarin":"a","operator":"https://op.test","request_id":"r",
                 "scheduled_for":"2026-01-01T00:00:00Z","device_label":7,"root_before":[]})");
    // Only the required members can make a record unreadable. A label of 7 falls back to the empty
    // string, which pairs with the default label, and a root that is an array counts as none.
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->deviceLabel, "");
    EXPECT_FALSE(record()->rootBefore);

    // This record is readable and past its limit, so a signed-in start would ask for the root and
    // might drop it. Only the missing sign-in holds it back.
    remember(rootText('B'), 25h);
    profile.reset();
    open();
    resume();
    EXPECT_EQ(rootReads(), 0u);
    EXPECT_TRUE(record());
}

TEST_F(RecoveryResume, BuildingTheEntryResumesOnceEvenWhenAskedTwice) {
    publishRoot(rootText('B'));
    remember(rootText('B'), 25h);
    auto n = c->read(recoveryResumeProvider.notifier());
    // Building the entry has already started a resume, so this call gets the running one's future.
    // A second run would show as a second root read.
    auto second = n->resume();
    done(second);
    until([&] { return !record(); }, "lapsed record forgotten");
    EXPECT_EQ(rootReads(), 1u);
}

}  // namespace
}  // namespace velmarin::recovery::testing
