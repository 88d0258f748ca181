// The decisions of the device-join, root-transfer, avatar and nudge screens
// without GTK.
#include <gtest/gtest.h>

#include "app/features/binding/device_join_wait_model.h"
#include "app/features/binding/root_transfer_model.h"

namespace velmarin::binding {
namespace {

using namespace providers;
using l10n::AppLocalizations;
using l10n::Language;
using K = JoinWaitBody::Kind;

// Checks the wait screen's and the root transfer's decisions as plain functions, with no window,
// notifier or server. State values go in and the body, countdown text, exit or offer comes out,
// and times are passed as arguments, so no clock has to run. The one object that keeps something
// between calls is the hint clock, whose test depends on the order of its observe() calls. Texts
// are compared word for word in English, with spot checks that German differs.
TEST(JoinWaitModel, EveryStateHasItsBody) {
    const AppLocalizations en(Language::en);
    // The state is optional because the screen can be drawn before the notifier has delivered one;
    // that case looks like asking.
    struct Case {
        std::optional<DeviceJoinAskState> state;
        K kind;
        std::string text;
    };
    // JoinUnanswerable shows progress and not a stopped body, since the screen leaves at once for
    // the reset question. JoinWaiting has an empty text because that body is built from the offer.
    // A failure without a text of its own, such as unsupported, falls back to the one for the
    // network.
    const std::vector<Case> cases = {
        {std::nullopt, K::progress, "Asking your other devices…"},
        {JoinIdle{}, K::progress, "Asking your other devices…"},
        {JoinPreparing{}, K::progress, "Asking your other devices…"},
        {JoinUnanswerable{}, K::progress, "Asking your other devices…"},
        {JoinWaiting{}, K::waiting, ""},
        {JoinCollecting{}, K::progress, "Approved — receiving the key…"},
        {JoinEnrolling{}, K::progress, "Connecting..."},
        {JoinDone{}, K::done, "This device has joined. Messages from now on arrive here too."},
        {JoinDeclined{}, K::stopped,
         "Your other device said no. Nothing changed here; you can ask again."},
        {JoinWithdrawn{}, K::stopped,
         "You took the request back. Nothing changed here; you can ask again."},
        {JoinFailed{DeviceJoinAskFailure::alreadyPending}, K::stopped,
         "This device already asked a moment ago. Wait for that request to be answered or to "
         "expire."},
        {JoinFailed{DeviceJoinAskFailure::rateLimited}, K::stopped,
         "Too many devices are asking to join right now. Try again in a few minutes."},
        {JoinFailed{DeviceJoinAskFailure::unsealFailed}, K::stopped,
         "The transferred key could not be opened. Start over on both devices."},
        {JoinFailed{DeviceJoinAskFailure::network}, K::stopped,
         "The request couldn’t be sent. Check the connection and try again."},
        {JoinFailed{DeviceJoinAskFailure::unsupported}, K::stopped,
         "The request couldn’t be sent. Check the connection and try again."},
    };
    for (const Case& c : cases) {
        const JoinWaitBody body = joinWaitBody(c.state, en);
        EXPECT_EQ(body.kind, c.kind) << c.text;
        EXPECT_EQ(body.text, c.text);
    }
    // rfind with position 0 can match at the start alone, so this is a prefix test: the rest of
    // the sentence is left open.
    EXPECT_EQ(joinWaitBody(JoinExpired{}, en).text.rfind("Nobody answered in time.", 0), 0u);
    const auto arrived =
        joinWaitBody(JoinKeyArrivedNotPaired{"ann.test", "https://op", "Sign in first."}, en);
    EXPECT_EQ(arrived.kind, K::keyArrived);
    // The message carried by the state is passed through unchanged.
    EXPECT_EQ(arrived.message, "Sign in first.");
    EXPECT_EQ(joinWaitBody(JoinDone{}, AppLocalizations(Language::de)).text,
              "Dieses Gerät ist beigetreten. Nachrichten kommen ab jetzt auch hier an.");
}

TEST(JoinWaitModel, CountdownIsMinutesAndSecondsAndNeverNegative) {
    const async::WallTime now{std::chrono::seconds(1000)};
    // Parts of a second are cut off, so 1999 ms shows 00:01. Time already past shows 00:00.
    // Minutes do not roll over into hours: 125 minutes stays 125:00.
    const std::pair<async::Duration, const char*> cases[] = {
        {std::chrono::minutes(10), "10:00"},        {std::chrono::seconds(599), "09:59"},
        {std::chrono::milliseconds(1999), "00:01"}, {std::chrono::seconds(0), "00:00"},
        {std::chrono::seconds(-30), "00:00"},       {std::chrono::minutes(125), "125:00"},
    };
    for (const auto& [left, shown] : cases)
        EXPECT_EQ(joinCountdown(now + left, now), shown);
}

TEST(JoinWaitModel, ExitsOnlyOnAChangeToAnEndThatLeaves) {
    using E = JoinWaitExit;
    const DeviceJoinAskState waiting = JoinWaiting{};
    EXPECT_EQ(joinWaitExit(waiting, JoinDone{}), E::firstPage);
    // With no earlier state, arriving at an end still counts as a change and leaves the screen.
    EXPECT_EQ(joinWaitExit(std::nullopt, JoinDone{}), E::firstPage);
    // The same end seen twice gives no exit; otherwise a redraw in the final state would navigate
    // again.
    EXPECT_EQ(joinWaitExit(DeviceJoinAskState(JoinDone{}), JoinDone{}), E::none);
    EXPECT_EQ(joinWaitExit(waiting, JoinUnanswerable{}), E::resetConfirm);
    EXPECT_EQ(joinWaitExit(waiting, JoinFailed{DeviceJoinAskFailure::unsupported}),
              E::recoveryOptions);
    EXPECT_EQ(joinWaitExit(waiting, JoinFailed{DeviceJoinAskFailure::hubToken}),
              E::recoveryOptions);
    // Failures that asking again may cure keep the user on the screen, as does an expired request.
    EXPECT_EQ(joinWaitExit(waiting, JoinFailed{DeviceJoinAskFailure::network}), E::none);
    EXPECT_EQ(joinWaitExit(waiting, JoinExpired{}), E::none);
}

TEST(JoinWaitModel, TheHintDelayStartsAgainAfterAnyOtherState) {
    const async::WallTime t0{std::chrono::seconds(1000)};
    JoinHintClock hint(std::chrono::seconds(60));
    // Before anything was observed there is no start time, so the hint cannot be due.
    EXPECT_FALSE(hint.due(t0));
    hint.observe(true, t0);
    hint.observe(true, t0 + std::chrono::seconds(30));  // still the first showing
    EXPECT_FALSE(hint.due(t0 + std::chrono::seconds(59)));
    EXPECT_TRUE(hint.due(t0 + std::chrono::seconds(60)));
    // Leaving the waiting state forgets the start at 1000 s, which is why the hint is not due even
    // 200 s after it.
    hint.observe(false, t0 + std::chrono::seconds(70));
    EXPECT_FALSE(hint.due(t0 + std::chrono::seconds(200)));
    // A new start at 80 s: due at 80 + 60 = 140 s, and not one second earlier.
    hint.observe(true, t0 + std::chrono::seconds(80));
    EXPECT_FALSE(hint.due(t0 + std::chrono::seconds(139)));
    EXPECT_TRUE(hint.due(t0 + std::chrono::seconds(140)));
}

TEST(RootTransferModel, FailuresHaveTheirTextsInBothLanguages) {
    const AppLocalizations en(Language::en), de(Language::de);
    using F = RootTransferFailure;
    const std::pair<F, const char*> cases[] = {
        {F::network, "Could not reach the operator. Try again."},
        {F::noRootKey,
         "This device does not hold the velmarin key, so it cannot add another device."},
        {F::badPeerKey, "That code does not look right. Check it and try again."},
        {F::unsealFailed, "The transferred key could not be opened. Start over on both devices."},
        {F::expired, "This transfer expired. Start over."},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(rootTransferFailureMessage(failure, en), text);
        // A German text equal to the English one would mean an entry was left untranslated.
        EXPECT_NE(rootTransferFailureMessage(failure, de), text);
    }
}

TEST(RootTransferModel, OnlyARootTransferLinkIsAnOffer) {
    crypto::RootTransferOffer offer;
    offer.slotId = "slot-1";
    offer.senderKey.fill(7);
    offer.operatorUrl = "https://op.example";
    offer.address = "ann.test";
    offer.pairingCode = "pc-1";
    const std::string link = offer.toUri();
    // Blanks and line ends around a pasted link are dropped, and each field survives the trip
    // through the link.
    EXPECT_EQ(offerFromField("  " + link + "\n"), offer);
    // Refused are empty and blank input, links of the same scheme for another purpose, and a
    // transfer link whose last three characters give way to a broken percent escape. The last one
    // shows that the right kind of link is not enough if it cannot be decoded.
    for (const std::string& no :
         {std::string(), std::string("   "), std::string("velmarin-chat://pair?v=ann.test"),
          std::string("velmarin-chat://join?a=ann.test"), link.substr(0, link.size() - 3) + "%zz"})
        EXPECT_FALSE(offerFromField(no)) << no;
    const std::string pair = "velmarin-chat://pair?v=ann.test&c=x";
    // Absent entries and other links are passed over, and the first usable offer wins even with
    // another transfer link behind it.
    EXPECT_EQ(firstOffer({std::nullopt, pair, link, "velmarin-chat://root-transfer?s=2"}), link);
    EXPECT_EQ(firstOffer({pair, std::nullopt}), std::nullopt);
}

}  // namespace
}  // namespace velmarin::binding
