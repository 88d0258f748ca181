// The root-transfer screens: the send screen on the device with the root,
// the receive screen on the new one and the offer scanner page, with the
// real notifiers against the loopback operator host.
#include <gtest/gtest.h>

#include "app/features/binding/root_transfer_receive_screen.h"
#include "app/features/binding/tests/device_screens_fixture.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/share/screens/root_transfer_send_screen.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::features {
namespace {

using namespace providers;
using providers::testing::kVelmarin;

// Base path of the transfer slots on the operator host. One test appends "/:id" to it to count the
// collect requests of the receiving device.
const std::string kSlots = "/v1/endpoints/root-transfers";

// Device a sends and holds the root, device b receives. Both screens get the same actions() and
// share one clipboard, so a test can read back what a copy button wrote. Tests drive either side
// through its screen or directly through its notifier.
struct Transfer : testing::DeviceScreens {
    std::shared_ptr<GtkClipboardPlatform> platform = std::make_shared<GtkClipboardPlatform>();
    std::shared_ptr<services::AppClipboard> clipboard =
        std::make_shared<services::AppClipboard>(platform, clock);
    // Counts calls of the leave action. It only counts, so a screen stays open after it asks to be
    // left and a test can go on using it.
    int left = 0;

    // The leave callback holds a bare this pointer, so screens built with these actions must not
    // outlive the fixture.
    RootTransferActions actions() {
        RootTransferActions a;
        a.clipboard = clipboard;
        a.leave = [this] { ++left; };
        return a;
    }
    // Closes the current screen first, so a test can open screens one after the other without two
    // being shown at once.
    void openSend(l10n::Language language = l10n::Language::en) {
        close();
        show(std::make_unique<RootTransferSendScreen>(*a.c, l10n::AppLocalizations(language),
                                                      actions()));
    }
    void openReceive(l10n::Language language = l10n::Language::en) {
        close();
        show(std::make_unique<RootTransferReceiveScreen>(*b.c, l10n::AppLocalizations(language),
                                                         actions()));
    }
    RootTransferSendState sendState() { return a.c->read(rootTransferSendProvider); }
    RootTransferReceiveState receiveState() { return b.c->read(rootTransferReceiveProvider); }
    // Gives an empty string in every state but SendOfferReady, so a test can tell "no offer" from
    // a link. The state is copied into s first, which keeps the pointer from get_if valid until
    // the return.
    std::string offerLink() {
        const auto s = sendState();
        const auto* ready = std::get_if<SendOfferReady>(&s);
        return ready ? ready->offer.toUri() : std::string();
    }
    // The read is asynchronous: the loop runs until the result is ready, and only then is it
    // taken.
    std::optional<std::string> clipboardText() {
        auto read = platform->getText();
        async::runUntil([&read] { return read.isReady(); });
        return async::waitFor(read);
    }
    // An offer made on A without a screen.
    std::string offerFromA() {
        async::waitFor(a.notifier(rootTransferSendProvider)->start());
        return offerLink();
    }
};

TEST_F(Transfer, TheSendScreenShowsTheOfferAndSealsToTheTypedCode) {
    pairA();
    openSend();
    // The offer is made asynchronously after the screen opens, so its link can be read only once
    // the QR code is visible.
    spin([&] { return visible("root-transfer-offer-qr"); });
    const std::string link = offerLink();
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(qr("root-transfer-offer-qr"), std::vector<std::string>{link});
    click("root-transfer-copy-offer");
    EXPECT_EQ(clipboardText(), link);
    EXPECT_TRUE(clipboard->clearPending());
    shot("RootTransferSend-offer-en");

    // A blank field sends nothing.
    const auto before = host.requests().size();
    // Three spaces count as blank. The request count taken before the click must be unchanged
    // after it, and the offer must still stand.
    type("root-transfer-peer-field", "   ");
    click("root-transfer-send-key");
    settle();
    EXPECT_TRUE(std::holds_alternative<SendOfferReady>(sendState()));
    EXPECT_EQ(host.requests().size(), before);

    // B takes the offer; its key, typed here, gets the root.
    async::waitFor(b.notifier(rootTransferReceiveProvider)
                       ->acceptOffer(*crypto::RootTransferOffer::parse(link), std::nullopt));
    // std::get throws unless b is waiting, so an offer that was not accepted ends the test here
    // instead of typing a useless key.
    const std::string key = std::get<ReceiveWaiting>(receiveState()).responseKey;
    // The leading space and trailing newline must not spoil the key: sending still has to succeed.
    type("root-transfer-peer-field", " " + key + "\n");
    click("root-transfer-send-key");
    spin([&] { return visible("root-transfer-sent"); });
    EXPECT_EQ(text("root-transfer-sent"), "Key sent. Finish setup on your new device.");
    EXPECT_TRUE(visible("root-transfer-send-again"));
    shot("RootTransferSend-sent-en");
    // "Done" raises left to 1 but does not remove the screen here, which is why "send again" can
    // be clicked next.
    click("root-transfer-send-done");
    EXPECT_EQ(left, 1);
    click("root-transfer-send-again");
    spin([&] { return visible("root-transfer-offer-qr"); });
    // Sending again must make a new offer; showing the used link once more would fail here.
    EXPECT_NE(offerLink(), link);
}

TEST_F(Transfer, AMalformedCodeFailsAndTryAgainMakesANewLink) {
    pairA();
    openSend(l10n::Language::de);
    spin([&] { return visible("root-transfer-offer-qr"); });
    shot("RootTransferSend-offer-de");
    const std::string first = offerLink();
    type("root-transfer-peer-field", "not-a-key");
    click("root-transfer-send-key");
    spin([&] { return visible("root-transfer-error"); });
    EXPECT_EQ(text("root-transfer-error"),
              "Dieser Code sieht nicht richtig aus. Prüf ihn und versuch es erneut.");
    shot("RootTransferSend-failed-de");
    click("root-transfer-try-again");
    spin([&] { return visible("root-transfer-offer-qr"); });
    EXPECT_NE(offerLink(), first);
    // Compares the QR code with the current link, so a screen that kept drawing the first offer
    // would be caught.
    EXPECT_EQ(qr("root-transfer-offer-qr"), std::vector<std::string>{offerLink()});
}

TEST_F(Transfer, WithoutTheRootThereIsNothingToTryAgain) {
    pairA();
    // The root has to go before the screen opens, because opening it is what starts the offer.
    async::waitFor(a.roots().destroy(kVelmarin));
    openSend();
    spin([&] { return visible("root-transfer-error"); });
    EXPECT_EQ(text("root-transfer-error"),
              "This device does not hold the velmarin key, so it cannot add another device.");
    // A null result means the button is not there at all. Trying again cannot help while the root
    // is missing.
    EXPECT_EQ(find("root-transfer-try-again"), nullptr);
    shot("RootTransferSend-no-root-en");
    // Leaving forgets the transfer.
    close();
    EXPECT_EQ(sendState(), RootTransferSendState(SendIdle{}));
}

TEST_F(Transfer, TheReceiveScreenTakesOnlyOffersAndEndsOnTheFirstPage) {
    pairA();
    const std::string link = offerFromA();
    openReceive();
    EXPECT_TRUE(visible("root-transfer-offer-field"));
    EXPECT_TRUE(visible("root-transfer-pairing-code-field"));
    shot("RootTransferReceive-entry-en");
    // Empty does nothing; a pairing or join link is no transfer code.
    click("root-transfer-continue");
    // Checked right after the click with no waiting, so the screen has to judge the field inside
    // the click handler.
    EXPECT_FALSE(visible("root-transfer-offer-error"));
    // The first two share the app's own scheme, so testing the scheme alone would not be enough to
    // reject them. The third is no link at all.
    for (const char* notOffer : {"velmarin-chat://pair?v=ann.test&o=https%3A%2F%2Fop.example&c=abc",
                                 "velmarin-chat://join?v=1&a=ann.test", "hello"}) {
        type("root-transfer-offer-field", notOffer);
        click("root-transfer-continue");
        EXPECT_TRUE(visible("root-transfer-offer-error")) << notOffer;
        EXPECT_EQ(receiveState(), RootTransferReceiveState(ReceiveIdle{}));
    }
    EXPECT_EQ(text("root-transfer-offer-error"),
              "That is not a transfer code. Check it and try again.");
    shot("RootTransferReceive-not-an-offer-en");
    // Two spaces on each side must be ignored, and the error left by the rejected texts must
    // disappear once a real offer is taken.
    type("root-transfer-offer-field", "  " + link + "  ");
    click("root-transfer-continue");
    spin([&] { return visible("root-transfer-response-key"); });
    EXPECT_FALSE(visible("root-transfer-offer-error"));
    const std::string key = std::get<ReceiveWaiting>(receiveState()).responseKey;
    EXPECT_EQ(text("root-transfer-response-key"), key);
    // The name has to sit on the Gtk::Label itself for this cast to give a label. The text cannot
    // be selected, so the copy button tested next is the way to the clipboard.
    EXPECT_FALSE(dynamic_cast<Gtk::Label*>(find("root-transfer-response-key"))->get_selectable());
    click("root-transfer-copy-code");
    EXPECT_EQ(clipboardText(), key);
    EXPECT_TRUE(clipboard->clearPending());
    shot("RootTransferReceive-waiting-en");

    // The key is deposited before the clock moves, so the collect set off by the two-second step
    // finds it.
    async::waitFor(a.notifier(rootTransferSendProvider)->sealAndDeposit(key));
    clock->advance(std::chrono::seconds(2));
    spin([&] { return receiveState() == RootTransferReceiveState(ReceiveDone{}); });
    EXPECT_TRUE(visible("root-transfer-paired"));
    // Nothing was clicked after the key arrived: the screen itself calls leave when the transfer
    // is done.
    EXPECT_EQ(left, 1);
    EXPECT_EQ(b.seed(), a.seed());
}

TEST_F(Transfer, LeavingTheReceiveScreenStopsPollingAndFailuresStartOver) {
    pairA();
    const std::string link = offerFromA();
    openReceive(l10n::Language::de);
    type("root-transfer-offer-field", link);
    click("root-transfer-continue");
    spin([&] { return visible("root-transfer-response-key"); });
    shot("RootTransferReceive-waiting-de");
    // Counts by route pattern, so collects are found whatever the id of the slot is.
    const auto collects = [&] { return host.requests("GET", kSlots + "/:id").size(); };
    tickBy(std::chrono::seconds(2));
    spin([&] { return collects() == 1; });
    close();
    // Ten seconds is five times the step that set off the first collect. A count still at 1 shows
    // that closing the screen ended the polling.
    tickBy(std::chrono::seconds(10));
    EXPECT_EQ(collects(), 1u);
    EXPECT_EQ(receiveState(), RootTransferReceiveState(ReceiveIdle{}));

    // Opened again: the entry; a slot that runs out fails, "Try again" clears.
    openReceive(l10n::Language::de);
    EXPECT_TRUE(visible("root-transfer-offer-field"));
    type("root-transfer-offer-field", offerFromA());
    click("root-transfer-continue");
    spin([&] { return visible("root-transfer-response-key"); });
    // Ticks during a collect are skipped; the first one after the deadline ends it.
    clock->advance(std::chrono::seconds(300));
    // Waits for a collect started by the 300-second jump to finish. Otherwise the next tick could
    // be skipped and the failure would never show. The two seconds after it bring the total to
    // 302, past the deadline.
    spin([&] { return !b.notifier(rootTransferReceiveProvider)->polling(); });
    tickBy(std::chrono::seconds(2));
    spin([&] { return visible("root-transfer-error"); });
    shot("RootTransferReceive-failed-de");
    click("root-transfer-try-again");
    EXPECT_TRUE(visible("root-transfer-offer-field"));
    // The old link must not stay in the field, since its slot has run out.
    EXPECT_EQ(text("root-transfer-offer-field"), "");
}

// A scanner without a camera: start keeps the page's callback, and the test calls it with
// detections of its own. The error callback is ignored.
struct FeedScanner : binding::QrScanner {
    std::function<void(Detections)> detect;
    void start(std::function<void(Detections)> onDetect,
               std::function<void(binding::ScannerError)>) override {
        detect = std::move(onDetect);
    }
    // After this, detect is empty, and calling it would throw std::bad_function_call.
    void stop() override { detect = nullptr; }
};

TEST_F(Transfer, TheScannerPageClosesOnTheFirstOfferOnly) {
    pairA();
    const std::string link = offerFromA();
    auto scanner = std::make_unique<FeedScanner>();
    // Taken before the move below gives the scanner to the page. The pointer is good only while
    // the page keeps the scanner alive.
    FeedScanner* feed = scanner.get();
    std::vector<std::string> taken;
    show(std::make_unique<OfferScannerPage>(l10n::AppLocalizations(l10n::Language::en),
                                            std::move(scanner), clock,
                                            [&](std::string offer) { taken.push_back(offer); }));
    EXPECT_TRUE(visible("offer-scanner-page"));
    // One entry without text and one pairing link: neither is an offer, so the page must keep
    // scanning.
    feed->detect({std::nullopt, std::string("velmarin-chat://pair?v=ann.test&c=x")});
    EXPECT_TRUE(taken.empty());
    // The offer comes second, so the page has to look through the whole list and not stop at the
    // first entry. Feeding the link again must not report it twice.
    feed->detect({std::string("velmarin-chat://pair?v=ann.test&c=x"), link});
    feed->detect({link});
    EXPECT_EQ(taken, std::vector<std::string>{link});
}

}  // namespace
}  // namespace velmarin::features
