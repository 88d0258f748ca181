// The talk key's decisions over the real transmitter, floor and chat state,
// a memory microphone and the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/features/ptt/ptt_button_state.h"
#include "app/features/ptt/tests/talk_world.h"

namespace velmarin::ptt {
namespace {

using namespace std::chrono_literals;
using testing::TalkWorld;

// Stands in for the view: the hooks record what the control shows and asks for, and the futures
// they return stay open until a test completes them. A test can therefore hold the control in a
// notice or an open pad for as long as it needs.
struct TalkControlTest : TalkWorld {
    std::shared_ptr<ComposerTalkControl> control;
    std::vector<TalkNotice> notices;
    std::vector<async::Completer<bool>> answers;
    std::vector<async::Completer<void>> pads;
    // Every display state the key showed, in order.
    std::vector<PttButtonState> shown;
    int sends = 0;
    l10n::AppLocalizations en{l10n::Language::en};

    // Starts a fresh control and may be called several times in one test. The old control goes
    // first, then its open waits are completed and spun out, and only then are the lists cleared.
    // The counts of releases() run on across calls, so later checks compare with an earlier count
    // or expect the running total.
    void make(models::Conversation c = testing::conversationNamed("c1", "Ann"), bool text = false) {
        control.reset();
        // Waits still open end, so nothing is left suspended.
        for (auto& a : answers)
            if (!a.isCompleted()) a.complete(false);
        for (auto& p : pads)
            if (!p.isCompleted()) p.complete();
        spin();
        answers.clear();
        pads.clear();
        notices.clear();
        fake.messages.clear();
        held.clear();
        auto providers = start();
        control = ComposerTalkControl::create(providers, std::move(c), en, clock);
        shown.clear();
        ComposerTalkControl::Hooks hooks;
        // Repeated reports of one state are folded, so shown holds the transitions only.
        hooks.changed = [this] {
            if (shown.empty() || shown.back() != control->display())
                shown.push_back(control->display());
        };
        // Each notice gets its own completer, so notices and answers keep the same index.
        hooks.notice = [this](TalkNotice n) {
            notices.push_back(std::move(n));
            answers.emplace_back();
            return answers.back().future();
        };
        hooks.openPad = [this] {
            pads.emplace_back();
            return pads.back().future();
        };
        control->setHooks(std::move(hooks));
        hasText(text);
        spin();
    }
    void hasText(bool text) {
        control->setInputs(text, [this] { ++sends; });
    }
    void waitFor(PttButtonState s, const char* what) {
        until([&] { return control->display() == s; }, what);
    }
    // Answers the newest notice, so at least one must have been shown since make(). True means its
    // action was chosen, false that it passed unused.
    void answer(bool acted) {
        answers.back().complete(acted);
        spin();
    }
};

// The label and role follow whether talk is offered, but the fill of a plain Send key follows the
// session: accent while it is closed, info while it is open, even with the switch off or in a home
// conversation.
TEST_F(TalkControlTest, RoleLabelAndFillFollowTextSwitchAndSession) {
    struct Case {
        const char* what;
        bool enabled, home, session, text;
        TalkKeyRole role;
        const char* label;
        TalkKeyFill fill;
    } cases[] = {
        {"talk offered, text", true, false, true, true, TalkKeyRole::holdSendToTalk,
         "Hold Send to talk", TalkKeyFill::accent},
        {"talk offered, no text", true, false, true, false, TalkKeyRole::talk, "HOLD TO TALK",
         TalkKeyFill::info},
        {"session closed", true, false, false, false, TalkKeyRole::send, "Send",
         TalkKeyFill::accent},
        {"switch off, session open", false, false, true, false, TalkKeyRole::send, "Send",
         TalkKeyFill::info},
        {"home", true, true, true, false, TalkKeyRole::send, "Send", TalkKeyFill::info},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaced before make() so that the new control starts with the switch missing; the end
        // of the loop turns it on again for the next case.
        if (!c.enabled) fake.config = providers::testing::jsonOf(R"({"features":{}})");
        make(testing::conversationNamed("c1", "Ann", c.home ? "home" : "velmarin"), c.text);
        if (c.session) openSession();
        EXPECT_EQ(control->role(), c.role);
        EXPECT_EQ(control->label(), c.label);
        EXPECT_EQ(control->fill(), c.fill);
        fake.config = providers::testing::jsonOf(R"({"features":{"ptt_enabled":true}})");
    }
    l10n::AppLocalizations de(l10n::Language::de);
    make(testing::conversationNamed("c1", ""), true);
    // A conversation without a name falls back to the talk label, and not to "Hold Send to talk",
    // although there is text here.
    EXPECT_EQ(control->padTitle(), "HOLD TO TALK");
    EXPECT_EQ(de.talkKeyHoldSendToTalk(), "Zum Sprechen Senden halten");
}

TEST_F(TalkControlTest, TapWithTextSendsAndAHoldTransmits) {
    make(testing::conversationNamed("c1", "Ann"), true);
    openSession();
    control->press();
    // With text the hold begins between 290 and 300 ms: this press is still a tap and sends, while
    // the one held for 300 ms below opens the overlay.
    advance(290ms);
    control->release();
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(control->overlayShown());

    control->press();  // a cancel before the hold neither sends nor talks
    advance(100ms);
    control->cancel();
    EXPECT_EQ(sends, 1);

    control->press();
    advance(300ms);
    EXPECT_TRUE(control->overlayShown());
    waitFor(PttButtonState::transmitting, "on air");
    EXPECT_EQ(floor.holders.at("c1").priority, "routine");
    // Each 320 stands for 20 ms, as 25 × 320 gives a duration_ms of 500 in the send-anyway test,
    // so this is one second of speech.
    speak(50 * 320);
    control->release();
    waitFor(PttButtonState::idle, "idle again");
    until([&] { return bursts().size() == 1; }, "one burst");
    EXPECT_TRUE(bursts()[0].contains("envelope"));
    EXPECT_EQ(sends, 1);
    // One key request for three presses: neither the tap nor the cancelled press asked for the
    // floor.
    EXPECT_EQ(keys(), 1u);
    EXPECT_FALSE(control->overlayShown());
    EXPECT_TRUE(notices.empty());
}

TEST_F(TalkControlTest, WithoutTextThePressStartsAtOnceAndABusyFloorShowsBusy) {
    make();
    openSession();
    // Queued before the press so that its key request meets the refusal.
    floor.keyReplies.push_back(test::Reply::json(
        409, providers::testing::jsonOf(R"({"error":"floor_busy","message":"taken"})")));
    control->press();
    // Checked without advancing the clock: with no text to send there is no tap to tell apart, so
    // the hold begins with the press.
    EXPECT_TRUE(control->overlayShown());
    waitFor(PttButtonState::busy, "busy");
    EXPECT_EQ(control->fill(), TalkKeyFill::warning);
    EXPECT_EQ(pttButtonLook(control->display(), en).label, "BUSY");
    control->release();
    waitFor(PttButtonState::idle, "idle");
    // The floor was never granted, so there is nothing to give back.
    EXPECT_EQ(releases(), 0u);
    EXPECT_EQ(control->fill(), TalkKeyFill::info);
}

TEST_F(TalkControlTest, ASwipeSendsWhatWasSaidAndOpensThePadWhosePriorityHolds) {
    struct Case {
        double dx, dy;
        // Two pairs around the limits: 48 up or 64 sideways opens the pad, 47 up or 63 sideways
        // does not.
        bool pad;
    } cases[] = {{0, -48, true}, {64, 0, true}, {10, -47, false}, {63, -10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        make();
        openSession();
        control->press();
        waitFor(PttButtonState::transmitting, "on air");
        speak(20 * 320);
        // Sent in two halves to show that move() adds up its steps: -24 and -24 make the -48 that
        // opens the pad, which neither reaches alone.
        control->move(c.dx / 2, c.dy / 2);
        control->move(c.dx / 2, c.dy / 2);
        control->release();
        waitFor(PttButtonState::idle, "sent");
        // Holds for all four cases: a swipe ends the transmission by sending it, and the release
        // after it adds no second burst.
        until([&] { return bursts().size() == 1; }, "what was said is sent");
        until([&] { return pads.size() == (c.pad ? 1u : 0u); }, "pad");
        EXPECT_EQ(control->padOpen(), c.pad);
        if (c.pad) {
            control->setPriority(audio::PttPriority::emergency);
            control->padDown(audio::PttPriority::emergency);
            waitFor(PttButtonState::transmitting, "pad on air");
            EXPECT_EQ(floor.holders.at("c1").priority, "emergency");
            speak(10 * 320);
            control->padUp();
            until([&] { return bursts().size() == 2; }, "pad burst");
            // Completing the future is how the control learns that the pad was closed.
            pads.back().complete();
            spin();
            EXPECT_FALSE(control->padOpen());
            // The pad's choice reaches the next press of the key.
            control->press();
            waitFor(PttButtonState::transmitting, "on air again");
            EXPECT_EQ(floor.holders.at("c1").priority, "emergency");
            speak(5 * 320);
            control->cancel();
            waitFor(PttButtonState::preempted, "cut");
        }
    }
}

TEST_F(TalkControlTest, ACancelOffersSendAnywayWhichPostsOneBlockWithoutEnvelope) {
    make();
    openSession();
    control->press();
    waitFor(PttButtonState::transmitting, "on air");
    speak(25 * 320);
    control->cancel();
    waitFor(PttButtonState::preempted, "cut off");
    EXPECT_EQ(control->fill(), TalkKeyFill::warning);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (TalkNotice{"Your transmission was cut short — it wasn't sent.",
                                      "Send anyway", 10s, true}));
    // The recording is kept but not posted until the notice is answered.
    EXPECT_TRUE(bursts().empty());
    // The cut-off display lasts about two seconds: still there at 1.9 s, gone at 2.1 s. The notice
    // outlives it, so the answer below comes when the key is already idle.
    advance(1900ms);
    EXPECT_EQ(control->display(), PttButtonState::preempted);
    advance(200ms);
    EXPECT_EQ(control->display(), PttButtonState::idle);
    EXPECT_EQ(control->fill(), TalkKeyFill::info);
    answer(true);
    until([&] { return bursts().size() == 1; }, "sent anyway");
    // A burst sent after the cut carries no envelope, unlike one ended by a normal release.
    EXPECT_FALSE(bursts()[0].contains("envelope"));
    EXPECT_EQ(bursts()[0]["duration_ms"], 500);
    EXPECT_EQ(control->display(), PttButtonState::idle);
}

TEST_F(TalkControlTest, AFailedSendShowsMutedAndRetryUntilAResendLands) {
    make();
    openSession();
    // Replaces the message handler, so every post fails until installHostApi() below puts the
    // accepting one back.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            [](const test::HandlerRequest&) { return test::Reply::status(500); });
    control->press();
    waitFor(PttButtonState::transmitting, "on air");
    speak(10 * 320);
    control->release();
    // Unlike the cut-off display this one has no timeout in the test: it stays until a resend
    // succeeds.
    waitFor(PttButtonState::offline, "failed");
    EXPECT_EQ(control->fill(), TalkKeyFill::muted);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], (TalkNotice{"The transmission could not be sent.", "Retry", 10s, true}));
    answer(true);  // the resend fails too: the notice comes again
    until([&] { return notices.size() == 2; }, "retry again");
    EXPECT_EQ(notices[1].action, "Retry");
    test::installHostApi(host);  // the host takes messages again
    answer(true);
    waitFor(PttButtonState::idle, "resent");
    // The successful resend brings no further notice.
    EXPECT_EQ(notices.size(), 2u);
}

TEST_F(TalkControlTest, AReleaseWhileTheGrantIsHeldBackLeavesNothingOpen) {
    make();
    openSession();
    // The grant arrives two seconds after the request, long after the key was let go.
    floor.keyReplies.push_back(test::Reply::after(
        2s, test::Reply::json(200, providers::testing::jsonOf(R"({"transmission_id":"tx-9"})"))));
    control->press();
    spin();
    control->release();
    // The key goes idle at the release, without waiting for the outstanding key request.
    EXPECT_EQ(control->display(), PttButtonState::idle);
    advance(2100ms);
    // The late grant must still be answered with a release, or the floor would stay taken by
    // someone who is no longer talking.
    until([&] { return releases() == 1; }, "floor given back");
    until([&] { return !control->active(); }, "attempt over");
    EXPECT_FALSE(micOpen());
    EXPECT_TRUE(bursts().empty());
    EXPECT_NE(control->display(), PttButtonState::transmitting);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Nothing was recorded — the microphone gave no audio.");

    // Rapid presses pair each start with one stop.
    for (int i = 0; i < 5; ++i) {
        control->press();
        control->release();
        // Lets each pair's pending work run before the next press, without moving the clock, so
        // the attempts can overlap in their waits.
        async::runUntilIdle();
    }
    advance(500ms);
    until([&] { return !control->active() && floor.holders.empty() && !micOpen(); },
          "all over: the floor free and the microphone closed");
}

TEST_F(TalkControlTest, AReleaseBeforeTheGrantEndsItUnseenWhileTheHostTakesItsTime) {
    make();
    openSession();
    // Pressed at 0, let go at 100 ms, the floor granted at 2 s, and the
    // host slow to hear of the release.
    floor.keyReplies.push_back(test::Reply::after(
        2s, test::Reply::json(200, providers::testing::jsonOf(R"({"transmission_id":"tx-3"})"))));
    floor.releaseReplies.push_back(test::Reply::after(4s, test::Reply::status(204)));
    control->press();
    spin();
    advance(100ms);
    control->release();
    // The clock now stands at 2.2 s, past the grant at 2 s. The release is asked for from there
    // and takes 4 s to be answered.
    advance(2100ms);
    until([&] { return releases() == 1; }, "release asked for");
    EXPECT_TRUE(notices.empty());  // the release's answer is still awaited
    EXPECT_NE(control->display(), PttButtonState::transmitting);
    EXPECT_FALSE(control->overlayShown());
    EXPECT_FALSE(micOpen());
    advance(1s);
    EXPECT_NE(control->display(), PttButtonState::transmitting);
    EXPECT_FALSE(micOpen());

    // The clock goes from 3.2 s to 6.3 s, past the answer due 4 s after a release asked for
    // between 2 and 2.2 s.
    advance(3100ms);
    until([&] { return !notices.empty(); }, "release answered");
    EXPECT_EQ(notices[0].text, "Nothing was recorded — the microphone gave no audio.");
    EXPECT_FALSE(control->active());
    EXPECT_EQ(control->display(), PttButtonState::idle);
    // The final state alone would miss a brief flash, so the whole list of shown states is
    // searched.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), PttButtonState::transmitting), 0);
    EXPECT_TRUE(bursts().empty());
}

TEST_F(TalkControlTest, MicrophoneRefusalsAndFailuresGetTheirNotices) {
    struct Case {
        bool permitted;
        std::optional<std::string> openError;
        PttButtonState state;
        const char* notice;
    } cases[] = {
        {false, std::nullopt, PttButtonState::micDenied, ""},
        {true, "no device", PttButtonState::offline, "The microphone could not be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notice);
        make();
        openSession();
        // Taken per case because the count is not reset by make().
        const std::size_t before = releases();
        control->press();  // builds the recorder
        waitFor(PttButtonState::transmitting, "first attempt");
        control->cancel();
        until([&] { return releases() == before + 1 && notices.size() == 1; },
              "first attempt over");
        // Set only once the first attempt is over, since the microphone to change exists only
        // after a press has built the recorder.
        mics.back()->permitted = c.permitted;
        mics.back()->openError = c.openError;
        // Drops the notice of the cancelled first attempt, so what is left belongs to the refused
        // one.
        notices.clear();
        const std::size_t released = releases();
        control->press();
        waitFor(c.state, "refused");
        control->release();
        waitFor(PttButtonState::idle, "idle after the release");
        // A refused permission gives back no floor, while a microphone that fails to open does so
        // once, the floor being held by then.
        EXPECT_EQ(releases(), released + (c.permitted ? 1u : 0u));
        if (*c.notice) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].text, c.notice);
        } else {
            EXPECT_TRUE(notices.empty());
        }
        control.reset();
        spin();
    }
}

TEST_F(TalkControlTest, WhileTalkIsNotOfferedTheKeyOnlySends) {
    make(testing::conversationNamed("h1", "Hub", "home"), true);
    openSession("h1");
    control->press();
    // Longer than the 300 ms that would start a hold if talk were offered; here the release still
    // counts as a tap.
    advance(400ms);
    EXPECT_FALSE(control->overlayShown());
    control->release();
    EXPECT_EQ(sends, 1);
    hasText(false);
    control->press();
    control->release();
    control->press();
    control->cancel();
    hasText(true);
    control->press();
    control->cancel();
    control->activate();
    // One send from the long press and one from activate(). The presses without text and the
    // cancelled ones add none.
    EXPECT_EQ(sends, 2);
    EXPECT_EQ(keys(), 0u);
    EXPECT_EQ(control->display(), PttButtonState::idle);
}

TEST_F(TalkControlTest, TheControlGoingInAnyWaitShowsNothingAndClosesTheMicrophone) {
    // During the key request.
    make();
    openSession();
    floor.keyReplies.push_back(test::Reply::after(
        1s, test::Reply::json(200, providers::testing::jsonOf(R"({"transmission_id":"tx-7"})"))));
    control->press();
    spin();
    // Dropped while the key request is under way. The grant comes at 1 s and must still be
    // released, though no control is left to show it.
    control.reset();
    advance(1100ms);
    until([&] { return releases() == 1; }, "let go");
    EXPECT_FALSE(micOpen());

    // While keyed, and while the burst is being posted.
    make();
    openSession();
    control->press();
    until([&] { return micOpen(); }, "recording");
    control.reset();
    // The second release in all, as the first part of this test made one already.
    until([&] { return releases() == 2; }, "let go while keyed");
    EXPECT_FALSE(micOpen());
    make();
    openSession();
    // The post never returns, so the control goes while its burst is still on the way.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            [](const test::HandlerRequest&) { return test::Reply::hang(); });
    control->press();
    until([&] { return micOpen(); }, "recording");
    speak(10 * 320);
    control->release();
    spin();
    control.reset();
    spin();
    // In the cut-off pause.
    test::installHostApi(host);
    make();
    openSession();
    control->press();
    waitFor(PttButtonState::transmitting, "on air");
    speak(5 * 320);
    control->cancel();
    waitFor(PttButtonState::preempted, "cut");
    control.reset();
    // Well past the two seconds of the cut-off display: the one notice is from the cancel, and
    // nothing is added after the control has gone.
    advance(3s);
    EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace velmarin::ptt
