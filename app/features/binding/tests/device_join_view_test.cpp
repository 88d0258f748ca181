// The device-join wait screen on the asking device, with the real join
// notifier against the loopback operator host and the account server.
#include <gtest/gtest.h>

#include "app/features/binding/device_join_wait_screen.h"
#include "app/features/binding/tests/device_screens_fixture.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::features {
namespace {

using providers::DeviceJoinAskState;
using providers::testing::kVelmarin;
using test::Reply;

// Runs the join wait screen of the asking device against the notifier, the loopback host and the
// account server fake, all on one fake clock. Each test pairs one device and signs in the other
// before the screen opens, since opening is what sends the request. From there a test either
// changes the request on the fake server or lets the paired device approve it, and moves the clock
// so that the screen's own poll finds the change. The navigation callbacks write words into
// `went`, so where the screen leads is checked as a list of strings, and an empty list means it
// stayed.
const std::string kRequests = "/v1/endpoints/device-join-requests";

struct JoinWait : testing::DeviceScreens {
    // Closes the earlier screen before the new one is built. show() closes too, but by then its
    // argument has been constructed, and two wait screens would be alive at once, each with its
    // own hold on the request.
    DeviceJoinWaitScreen& open(l10n::Language language = l10n::Language::en) {
        close();
        DeviceJoinWaitNavigation n;
        n.toFirstPage = [this] { went.push_back("first"); };
        // Spells both flags into one entry: (true, true) gives "reset close no-other-device" and
        // (false, false) gives plain "reset", so one string comparison checks the call and its
        // arguments.
        n.resetConfirm = [this](bool closeThis, bool mark) {
            went.push_back(std::string("reset") + (closeThis ? " close" : "") +
                           (mark ? " no-other-device" : ""));
        };
        n.recoveryOptions = [this] { went.push_back("recovery"); };
        n.receiveDevice = [this] { went.push_back("receive"); };
        return show(std::make_unique<DeviceJoinWaitScreen>(*b.c, l10n::AppLocalizations(language),
                                                           kVelmarin, host.baseUrl(),
                                                           std::chrono::seconds(60), std::move(n)));
    }
    DeviceJoinAskState state() {
        return b.c->read(providers::deviceJoinAskProvider.notifier())->current();
    }
    // Null unless the state is JoinWaiting. The pointer leads into a static that the next call
    // overwrites, so a test that needs the offer after the state moves on copies it or its id
    // first.
    const providers::JoinWaiting* waiting() {
        static DeviceJoinAskState last;
        last = state();
        return std::get_if<providers::JoinWaiting>(&last);
    }
    void openWaiting(l10n::Language language = l10n::Language::en) {
        open(language);
        // The state can reach JoinWaiting before the window has drawn it, so both the state and
        // the mapped QR widget are awaited.
        spin([&] { return waiting() != nullptr && visible("device-join-qr"); });
    }
    std::string requestState() { return endpoints.joinRequest(waiting()->offer.requestId)->state; }
    // Changes the request on the server and lets the screen find out by polling. The id is copied
    // first because waiting() turns null with the new state. The GETs are counted before the clock
    // moves, so the spin ends on a poll made after the change and not on an older one.
    void answerWith(const std::string& hostState) {
        const auto id = waiting()->offer.requestId;
        endpoints.joinRequest(id)->state = hostState;
        const auto before = host.requests("GET", kRequests + "/:id").size();
        clock->advance(std::chrono::seconds(10));
        spin([&] { return host.requests("GET", kRequests + "/:id").size() > before; });
        settle();
        pump();
    }
    const char* lang(l10n::Language l) { return l == l10n::Language::en ? "en" : "de"; }
};

TEST_F(JoinWait, AsksOnOpeningAndShowsTheOfferWithACountdownAndTheHintAfterAMinute) {
    pairA();
    signInB();
    openWaiting();
    EXPECT_EQ(host.requests("POST", kRequests).size(), 1u);
    // Read back from the drawn widget, so this covers the picture on screen and not just the
    // string handed to it.
    EXPECT_EQ(qr("device-join-qr"), std::vector<std::string>{waiting()->offer.toUri()});
    // The fake host gives a request ten minutes.
    EXPECT_EQ(text("device-join-countdown"),
              "Waiting for one of your other devices to approve… expires in 10:00");
    tickBy(std::chrono::seconds(1));
    EXPECT_EQ(text("device-join-countdown"),
              "Waiting for one of your other devices to approve… expires in 09:59");
    for (const char* key : {"device-join-keep-open", "device-join-reset-wait", "device-join-reset",
                            "device-join-pair-by-hand"})
        EXPECT_TRUE(visible(key)) << key;
    EXPECT_EQ(text("device-join-keep-open"),
              "Keep this screen open. Closing the app ends the request, and you would ask again.");
    EXPECT_FALSE(visible("device-join-nobody-yet"));
    shot("DeviceJoinWait-waiting-en");
    // With the one second above this makes 59 since the offer appeared, one short of the 60 given
    // to the screen in open().
    tickBy(std::chrono::seconds(58));
    EXPECT_FALSE(visible("device-join-nobody-yet"));
    tickBy(std::chrono::seconds(1));
    EXPECT_TRUE(visible("device-join-nobody-yet"));
    shot("DeviceJoinWait-hint-en");

    // A declined request stops; asking again waits the whole minute again.
    answerWith("declined");
    EXPECT_EQ(state(), DeviceJoinAskState(providers::JoinDeclined{}));
    EXPECT_EQ(text("device-join-stopped"),
              "Your other device said no. Nothing changed here; you can ask again.");
    EXPECT_TRUE(visible("device-join-ask-again"));
    EXPECT_TRUE(visible("device-join-reset"));
    shot("DeviceJoinWait-stopped-en");
    click("device-join-ask-again");
    spin([&] { return waiting() != nullptr && visible("device-join-qr"); });
    // A second POST shows that asking again makes a new request and does not take up the declined
    // one.
    EXPECT_EQ(host.requests("POST", kRequests).size(), 2u);
    tickBy(std::chrono::seconds(59));
    EXPECT_FALSE(visible("device-join-nobody-yet"));
    tickBy(std::chrono::seconds(1));
    EXPECT_TRUE(visible("device-join-nobody-yet"));
    // Being declined and asking again both happen on this screen, without navigation.
    EXPECT_TRUE(went.empty());
}

TEST_F(JoinWait, TheCountdownStopsAtZeroUntilThePollSaysExpired) {
    pairA();
    signInB();
    // Must be set before the screen opens, because the request gets its lifetime when it is made.
    endpoints.joinLifetime = std::chrono::seconds(3);
    // Polls find nothing new, so the request outlives its time here.
    host.on("GET", kRequests + "/:id",
            [](const test::HandlerRequest&) { return Reply::status(503); });
    openWaiting();
    EXPECT_EQ(text("device-join-countdown").substr(text("device-join-countdown").size() - 5),
              "00:03");
    // Two seconds past the three-second lifetime: the remaining time is now -2 seconds, which has
    // to be shown as 00:00.
    tickBy(std::chrono::seconds(5));
    EXPECT_EQ(text("device-join-countdown").substr(text("device-join-countdown").size() - 5),
              "00:00");
    EXPECT_TRUE(std::holds_alternative<providers::JoinWaiting>(state()));
}

TEST_F(JoinWait, EachEndLeadsWhereItShouldOnce) {
    pairA();
    signInB();
    openWaiting();
    answerWith("unanswerable");
    EXPECT_EQ(went, std::vector<std::string>{"reset close no-other-device"});
    // The state is still the same end, and drawing it again must not navigate a second time.
    pump();
    EXPECT_EQ(went.size(), 1u);

    for (const auto& [status, name] :
         std::vector<std::pair<int, std::string>>{{404, "unsupported"}, {401, "hubToken"}}) {
        SCOPED_TRACE(name);
        went.clear();
        // Replaced before open(), since opening sends the POST that this answers.
        host.on("POST", kRequests,
                [status = status](const test::HandlerRequest&) { return Reply::status(status); });
        open();
        spin([&] { return std::holds_alternative<providers::JoinFailed>(state()); });
        EXPECT_EQ(went, std::vector<std::string>{"recovery"});
    }

    // Any other failure stays here with its message.
    went.clear();
    host.on("POST", kRequests, [](const test::HandlerRequest&) { return Reply::status(429); });
    open(l10n::Language::de);
    spin([&] { return std::holds_alternative<providers::JoinFailed>(state()); });
    EXPECT_TRUE(went.empty());
    EXPECT_TRUE(visible("device-join-stopped"));
    shot("DeviceJoinWait-failed-de");
}

TEST_F(JoinWait, AnApprovalEndsOnTheFirstPage) {
    pairA();
    signInB();
    openWaiting(l10n::Language::de);
    shot("DeviceJoinWait-waiting-de");
    // Copied while still waiting; the key in it is needed for the approval below, when the state
    // may have changed.
    const auto offer = waiting()->offer;
    // Both handles stay in scope to the end of the test, so the two providers have a listener
    // while their notifiers are used.
    auto keep =
        a.c->listen(providers::pendingJoinRequestsProvider, [](const auto*, const auto&) {});
    auto keepDecide =
        a.c->listen(providers::deviceJoinDecideProvider, [](const auto*, const auto&) {});
    // The approving device has to fetch the list first, or withKey() would find no such request.
    async::waitFor(a.notifier(providers::pendingJoinRequestsProvider)->refresh());
    const auto listed =
        a.notifier(providers::pendingJoinRequestsProvider)->withKey(offer.requestId);
    ASSERT_TRUE(listed);
    async::waitFor(a.notifier(providers::deviceJoinDecideProvider)
                       ->approve(kVelmarin, listed->delegationAsk, listed->deviceLabel,
                                 listed->publicKey, listed->requestId, offer.requesterKey));
    // Brings the asking device's next poll due, which is how it learns of the approval.
    clock->advance(std::chrono::seconds(2));
    spin([&] { return state() == DeviceJoinAskState(providers::JoinDone{}); });
    EXPECT_EQ(went, std::vector<std::string>{"first"});
    EXPECT_TRUE(visible("device-join-done"));
    shot("DeviceJoinWait-done-de");
}

TEST_F(JoinWait, LeavingOrResettingTakesTheRequestBack) {
    pairA();
    signInB();
    openWaiting();
    const auto first = waiting()->offer.requestId;
    // Closing the screen is all that happens here; the withdrawal on the server has to follow from
    // that.
    close();
    settle();
    EXPECT_EQ(endpoints.joinRequest(first)->state, "withdrawn");
    EXPECT_EQ(state(), DeviceJoinAskState(providers::JoinIdle{}));

    openWaiting();
    const auto second = waiting()->offer.requestId;
    click("device-join-reset");
    spin([&] { return !went.empty(); });
    EXPECT_EQ(endpoints.joinRequest(second)->state, "withdrawn");
    // A reset the user chose carries neither flag, unlike the one after an unanswerable request.
    EXPECT_EQ(went, std::vector<std::string>{"reset"});
    went.clear();
    click("device-join-pair-by-hand");
    EXPECT_EQ(went, std::vector<std::string>{"receive"});
}

}  // namespace
}  // namespace velmarin::features
