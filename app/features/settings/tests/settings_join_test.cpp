// Deciding join requests: the sheet's faces and outcomes as tables, then
// showJoinRequestSheet and the sheet over the real providers, the loopback
// host's stateful device-join endpoints and a GTK view host; and the join
// scanner's choice of code.
#include "app/features/settings/join_request_sheet.h"

#include <gtest/gtest.h>

#include "app/features/settings/join_scanner_page.h"
#include "app/features/tests/view_support.h"
#include "app/providers/tests/pairing_world.h"
#include "app/storage/root_key_store.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/json/base64.h"

namespace velmarin::settings {
namespace {

using jsonkit::Value;
using providers::testing::json;
namespace viewtest = features::viewtest;
using viewtest::textOf;

// Every expected text in this file is the English wording, because the tables and the fixture's
// sheet context all use this one object.
const l10n::AppLocalizations kEn(l10n::Language::en);

// Builds a subject directly, without an offer or a pending row, so a table row can switch one
// trait at a time. An unset createdAt matters: together with an empty or ignored label it leads to
// the bare-code body.
JoinRequestSubject subject(const std::string& label, bool agent, bool renewal, bool delegation,
                           bool created) {
    JoinRequestSubject s;
    s.velmarin = "ann.test";
    s.requestId = "djr-1";
    s.deviceLabel = label;
    s.publicKey.assign(32, 1);
    s.isAgent = agent;
    s.isRenewal = renewal;
    if (delegation) {
        data::DelegationAsk ask;
        ask.deviceClass = "device";
        ask.deviceKind = "terminal";
        ask.deviceId = "t-1";
        s.delegationAsk = ask;
    }
    if (created) s.createdAt = jsonkit::DateTime::parse("2026-01-01T09:30:00Z");
    return s;
}

// Each row runs as an owner who holds the key, with nothing loading and nothing being sent, so the
// buttons are the same throughout and differences in the face come from the subject alone. A label
// without a time still gets the bare-code body, and a renewal changes both the title and the
// approve label.
TEST(JoinSheetFace, TitleBodyAndNotePerKindOfSubject) {
    struct Case {
        const char* name;
        JoinRequestSubject subject;
        std::string title;
        std::string bodyStart;
        bool agentNote, delegationNote;
        std::string approve;
    };
    const Case cases[] = {
        {"device with a label", subject("Pixel", false, false, false, true), "Add this device?",
         "“Pixel” asked to join ann.test at ", false, false, "Approve"},
        {"bare code", subject("", false, false, false, false), "Add this device?",
         "A device showing this code asked to join ann.test.", false, false, "Approve"},
        {"label without a time", subject("Pixel", false, false, false, false), "Add this device?",
         "A device showing this code", false, false, "Approve"},
        {"agent", subject("Helper", true, false, false, true), "An agent asks to join",
         "“Helper” wants to read and send as an agent on ann.test.", true, false, "Approve"},
        {"agent renewal", subject("Helper", true, true, false, true), "“Helper” needs renewing",
         "Renew it for another 30 days.", true, false, "Renew"},
        {"terminal client", subject("tty", false, false, true, true), "Add this device?",
         "“tty” asked to join", false, true, "Approve"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto face = joinSheetFace(kEn, c.subject, true, true, false, false);
        EXPECT_EQ(face.title, c.title);
        // rfind with position 0 can match at index 0 alone, so this is a starts-with test. The
        // expected text for the first row stops right after "at ", which keeps the formatted time
        // out of the comparison.
        EXPECT_EQ(face.body.rfind(c.bodyStart, 0), 0u) << face.body;
        EXPECT_EQ(face.agentNote.has_value(), c.agentNote);
        EXPECT_EQ(face.delegationNote.has_value(), c.delegationNote);
        EXPECT_EQ(face.approveLabel, c.approve);
        EXPECT_TRUE(face.decline);
    }
}

// The four inputs stand in the order joinSheetFace takes them. The member row holds the key and
// still gets the note without either button, so the role outranks the key. Loading and deciding
// both take all buttons away and show the spinner; the sending flag is what tells them apart.
TEST(JoinSheetFace, ButtonsFollowTheRoleTheKeyAndTheWait) {
    const auto s = subject("Pixel", false, false, false, true);
    struct Case {
        const char* name;
        bool owner, holds, waiting, running;
        bool approve, noRoot, decline, spinner, sending;
    };
    const Case cases[] = {
        {"owner with the key", true, true, false, false, true, false, true, false, false},
        {"owner without the key", true, false, false, false, false, true, true, false, false},
        {"member", false, true, false, false, false, true, false, false, false},
        {"still loading", true, true, true, false, false, false, false, true, false},
        {"deciding", true, true, false, true, false, false, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto face = joinSheetFace(kEn, s, c.owner, c.holds, c.waiting, c.running);
        // An empty approve label is how the face says there is no approve button; there is no
        // separate flag for it.
        EXPECT_EQ(!face.approveLabel.empty(), c.approve);
        EXPECT_EQ(face.noRootNote, c.noRoot);
        EXPECT_EQ(face.decline, c.decline);
        EXPECT_EQ(face.waiting, c.spinner);
        EXPECT_EQ(face.sending, c.sending);
    }
}

// Of the failures listed, gone and keyMismatch close the sheet, while the other four leave it open
// with their message. Running and idle give no outcome at all, which differs from an outcome that
// keeps the sheet open.
TEST(JoinOutcome, EveryDecisionClosesOrKeepsTheSheetWithItsMessage) {
    using providers::DecideFailed;
    using F = providers::DeviceJoinDecideFailure;
    const auto s = subject("Pixel", false, false, false, true);
    struct Case {
        providers::DeviceJoinDecideState state;
        std::optional<bool> close;  // none: nothing happens
        std::string message;
    };
    const Case cases[] = {
        {providers::DecideApproved{}, true, "Approved. The device is joining now."},
        {providers::DecideDeclined{}, true, "Declined. Nothing was sent."},
        {DecideFailed{F::foreignVelmarin}, false,
         "That code is for ann.test, not for this device’s velmarin. Nothing was sent."},
        {DecideFailed{F::noRootKey}, false,
         "This device doesn’t hold the key, so it can’t admit another. Approve from a device "
         "that does."},
        {DecideFailed{F::unsupportedDevice}, false, "This app cannot approve this kind of device."},
        {DecideFailed{F::gone}, true, "This request is no longer open."},
        {DecideFailed{F::network}, false, "That didn’t go through. Try again."},
        {DecideFailed{F::keyMismatch}, true,
         "This code doesn’t match the request your velmarin holds. Nothing was sent."},
        {providers::DecideRunning{}, std::nullopt, ""},
        {providers::DecideIdle{}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto outcome = joinOutcome(kEn, s, c.state);
        // Both optionals must agree on being set before the code below dereferences them. The
        // assertion stops the test on a disagreement, and the continue skips the rows where both
        // are empty.
        ASSERT_EQ(outcome.has_value(), c.close.has_value()) << c.message;
        if (!outcome) continue;
        EXPECT_EQ(outcome->close, *c.close) << c.message;
        EXPECT_EQ(outcome->message, c.message);
    }
}

// One frame can carry several codes. Here an undecodable entry and plain text are passed over,
// then two valid offers follow, and the earlier one, djr-1, is returned exactly as it was read.
TEST(JoinScanner, TakesTheFirstCodeThatReadsAsAnOffer) {
    models::DeviceJoinOffer offer;
    offer.address = "ann.test";
    offer.hostUrl = "https://op.example";
    offer.requestId = "djr-1";
    offer.requesterKey.fill(3);
    auto second = offer;
    second.requestId = "djr-2";
    using D = binding::QrScanner::Detections;
    EXPECT_EQ(firstJoinOffer(D{std::nullopt, "hello", offer.toUri(), second.toUri()}),
              offer.toUri());
    // A pairing link shares the app's scheme but is no join offer, so it yields nothing.
    EXPECT_EQ(firstJoinOffer(D{"velmarin-chat://pair?a=x", std::nullopt}), std::nullopt);
    EXPECT_EQ(firstJoinOffer(D{}), std::nullopt);
}

// Scanner without a camera: it keeps the page's detection callback so the test can feed frames by
// calling detect. Because stop() clears it, a set detect means the page is still scanning. The
// error callback is dropped.
struct StillScanner : binding::QrScanner {
    std::function<void(Detections)> detect;
    void start(std::function<void(Detections)> onDetect,
               std::function<void(binding::ScannerError)>) override {
        detect = std::move(onDetect);
    }
    void stop() override { detect = nullptr; }
};

struct JoinSheet : providers::testing::PairingWorld {
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> viewHost;
    // Read by the /v1/me handler at the time of the request, so a test can change the role after
    // the fixture is built, before the sheet asks for it.
    std::string role = "owner";

    JoinSheet() {
        viewtest::lightTheme();
        window.set_default_size(520, 720);
        host.on("GET", "/v1/me", [this](const test::HandlerRequest&) {
            Value me = Value::object();
            me["id"] = "p-me";
            me["role"] = role;
            return test::Reply::json(200, me);
        });
        // The stored session takes its id and token from the enrollment the host just made, so
        // both sides describe the same device. store() has to come before restart(), since the
        // session is expected to be signed in right after it.
        const auto& made = endpoints.addEnrollment("ann.test", "Laptop");
        models::Session s = session(made.id, "ann.test", models::NoAccount{});
        s.token = made.token;
        store({s});
        restart();
        // EXPECT rather than ASSERT, as gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(authenticated());
        viewHost = std::make_unique<ui::ViewHost>(clock);
        auto* ground = Gtk::make_managed<Gtk::Label>("devices");
        viewHost->setContent(*ground);
        window.add(*viewHost);
        window.show_all();
    }
    // Some tests end with a sheet still open. Dropping the view host here takes the sheet down
    // while the window and the base class's world still exist.
    ~JoinSheet() override { viewHost.reset(); }
    // Puts a root seed for ann.test into the key store and waits until it is written. A test that
    // skips this call runs on a device without the key, as AnOwnerWithoutTheKeyCanOnlyDecline
    // does.
    void holdRoot() {
        crypto::SecureBytes seed(32);
        std::fill(seed.begin(), seed.end(), uint8_t(9));
        async::waitFor(crypto::RootKeyStore(mem).persistSeed("ann.test", std::move(seed)));
    }
    // Text form of a key made of one repeated byte. The size is open so that a test can list a key
    // of the wrong length.
    static std::string key(uint8_t fill, size_t size = 32) {
        return jsonkit::base64UrlEncode(jsonkit::Bytes(size, fill));
    }
    // Adds a pending request that stays open for ten minutes of the test clock. The returned
    // reference points into endpoints.joinRequests, so finish changing the entry before adding
    // another one, as push_back may move the elements.
    test::EndpointsFake::JoinRequest& request(const std::string& id, const std::string& label,
                                              uint8_t keyFill) {
        test::EndpointsFake::JoinRequest r;
        r.id = id;
        r.velmarin = "ann.test";
        r.deviceLabel = label;
        r.publicKey = key(keyFill);
        r.createdAt = clock->now();
        r.expiresAt = clock->now() + std::chrono::minutes(10);
        endpoints.joinRequests.push_back(r);
        return endpoints.joinRequests.back();
    }
    // The subject a scanned code gives. Using the same keyFill here and in request() makes the two
    // keys agree; 5 against 6 is a mismatch.
    static JoinRequestSubject code(const std::string& address, const std::string& id,
                                   uint8_t keyFill) {
        models::DeviceJoinOffer offer;
        offer.address = address;
        offer.hostUrl = "https://op.example";
        offer.requestId = id;
        offer.requesterKey.fill(keyFill);
        return JoinRequestSubject::fromOffer(offer);
    }
    // Starts the sheet's way and waits until it opened or gave up.
    async::Future<void> show(JoinRequestSubject s) {
        auto done = showJoinRequestSheet({c.get(), viewHost.get(), kEn}, std::move(s));
        // Two ends are possible: the future is ready with no sheet, so the request was settled by
        // a message, or a sheet is up and the decision is still to come. Waiting on the future
        // alone would hang in the second case.
        waitFor([&] { return done.isReady() || sheet() != nullptr; });
        settle();
        return done;
    }
    Gtk::Widget* sheet() { return viewHost->sheet(); }
    // On a timeout the fatal assertion returns from this helper and not from the calling test,
    // which is why the tests assert on the sheet again after show().
    void waitFor(const std::function<bool()>& done) {
        ASSERT_TRUE(test::spinUntil([&] {
            viewtest::pump();
            return done();
        }));
    }
    // Several rounds, so that work queued during one pump also gets its turn.
    void settle() {
        for (int i = 0; i < 3; ++i)
            viewtest::pump();
    }
    std::string snack() { return textOf(*viewHost, "snack-bar-text"); }
    bool present(const std::string& name) { return ui::findByName(*viewHost, name) != nullptr; }
    void press(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(ui::findByName(*viewHost, name));
        ASSERT_NE(b, nullptr) << name;
        b->clicked();
    }
    // Counts by route pattern, so posts for whichever request id are added together.
    size_t sent(const char* action) {
        return host
            .requests("POST", std::string("/v1/endpoints/device-join-requests/:id/") + action)
            .size();
    }
};

TEST_F(JoinSheet, ACodeForAnotherVelmarinNeverReachesTheHost) {
    // Starting the session has already caused requests, so the loop below looks at those recorded
    // from here on. It searches their paths instead of comparing totals, which lets unrelated
    // requests pass.
    const auto before = host.requests().size();
    auto done = show(code("bob.test", "djr-1", 5));
    EXPECT_TRUE(done.isReady());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(snack(),
              "That code is for bob.test, not for this device’s velmarin. Nothing was sent.");
    for (size_t i = before; i < host.requests().size(); ++i)
        EXPECT_EQ(host.requests()[i].path.find("device-join"), std::string::npos);
}

TEST_F(JoinSheet, AMatchingCodeShowsTheRequestAndApprovesWithTheCodesKey) {
    holdRoot();
    request("djr-1", "Pixel", 5);
    // Spaces, capitals and a trailing dot in the code's address must not make it foreign: this
    // still counts as ann.test.
    show(code("  ANN.test. ", "djr-1", 5));
    ASSERT_NE(sheet(), nullptr);
    // The sheet can be up while the role and the key are still being read, and it has no buttons
    // until then.
    waitFor([&] { return present("join-request-approve"); });
    EXPECT_EQ(textOf(*viewHost, "join-request-sheet"), "Add this device?");
    EXPECT_EQ(
        textOf(*viewHost, "join-request-sheet-body").rfind("“Pixel” asked to join ann.test at ", 0),
        0u);
    EXPECT_TRUE(present("join-request-expires"));
    viewtest::saveShot(window, "join-sheet-device");
    press("join-request-approve");
    waitFor([&] { return sheet() == nullptr; });
    EXPECT_EQ(snack(), "Approved. The device is joining now.");
    EXPECT_EQ(sent("approve"), 1u);
    // The host's own record shows that it accepted the approval, beyond the post having been sent.
    EXPECT_EQ(endpoints.joinRequest("djr-1")->state, "approved");
}

TEST_F(JoinSheet, ACodeWhoseKeyTheHostListsDifferentlyShowsNoApproveAndSendsNothing) {
    holdRoot();
    auto& listed = request("djr-1", "Pixel", 5);
    listed.listedPublicKey = key(6);  // the host swaps in a key of its own
    // Taken beforehand because the check is that this code adds no transfer, whatever the start of
    // the session sent.
    const auto transfers = host.requests("POST", "/v1/endpoints/root-transfers").size();
    auto done = show(code("ann.test", "djr-1", 5));
    EXPECT_TRUE(done.isReady());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(present("join-request-approve"));
    EXPECT_EQ(snack(),
              "This code doesn’t match the request your velmarin holds. Nothing was sent.");
    EXPECT_EQ(sent("approve"), 0u);
    EXPECT_EQ(host.requests("POST", "/v1/endpoints/root-transfers").size(), transfers);
    EXPECT_EQ(endpoints.joinRequest("djr-1")->state, "pending");
}

TEST_F(JoinSheet, WithoutAPendingMatchTheHostsStatusDecides) {
    holdRoot();
    // A declined request is no longer pending, so the host's status for it decides, and the user
    // gets a message instead of a sheet.
    request("djr-closed", "Old", 5).state = "declined";
    auto done = show(code("ann.test", "djr-closed", 5));
    EXPECT_TRUE(done.isReady());
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_EQ(snack(), "This request is no longer open.");

    // A listed key that is not 32 bytes matches nothing: the bare-code sheet.
    auto& odd = request("djr-odd", "Odd", 5);
    // Sixteen bytes of 5 agree with the start of the code's key, yet this counts neither as a
    // match nor as the mismatch that refuses the code.
    odd.listedPublicKey = key(5, 16);
    show(code("ann.test", "djr-odd", 5));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(textOf(*viewHost, "join-request-sheet-body").rfind("A device showing this code", 0),
              0u);
    // show() stops waiting as soon as it sees a sheet, so this one has to go first or the next
    // call would return on the old sheet.
    viewHost->closeSheet();
    settle();

    // A failed read also opens the bare-code sheet.
    host.on("GET", "/v1/endpoints/device-join-requests/:id", test::Reply::json(500, json("{}")));
    show(code("ann.test", "djr-gone", 5));
    ASSERT_NE(sheet(), nullptr);
    EXPECT_FALSE(present("join-request-expires"));
}

// Comes in through a pending row rather than a scanned code. The device holds the key, so the
// missing buttons are due to the role.
TEST_F(JoinSheet, AMemberSeesTheNoteAndNoButtons) {
    role = "member";
    holdRoot();
    request("djr-1", "Pixel", 5);
    const auto& made = endpoints.joinRequests.back();
    data::PendingDeviceJoinRequest pending;
    pending.requestId = made.id;
    pending.deviceLabel = made.deviceLabel;
    pending.publicKey.assign(32, 5);
    show(JoinRequestSubject::fromPending("ann.test", pending));
    ASSERT_NE(sheet(), nullptr);
    waitFor([&] { return present("join-request-sub-user"); });
    EXPECT_EQ(textOf(*viewHost, "join-request-sub-user"),
              "Only a device that holds the key can approve.");
    EXPECT_FALSE(present("join-request-approve"));
    EXPECT_FALSE(present("join-request-decline"));
}

// holdRoot() is left out on purpose. Declining needs no key, so that button stays, and the agent
// class together with the renews entry gives the renewal title.
TEST_F(JoinSheet, AnOwnerWithoutTheKeyCanOnlyDecline) {
    auto& r = request("djr-1", "Helper", 5);
    r.extra["device_class"] = "agent";
    r.extra["renews"] = "g-1";
    show(code("ann.test", "djr-1", 5));
    ASSERT_NE(sheet(), nullptr);
    waitFor([&] { return present("join-request-no-root"); });
    EXPECT_EQ(textOf(*viewHost, "join-request-sheet"), "“Helper” needs renewing");
    EXPECT_TRUE(present("join-request-agent-note"));
    EXPECT_FALSE(present("join-request-approve"));
    viewtest::saveShot(window, "join-sheet-no-root");
    press("join-request-decline");
    waitFor([&] { return sheet() == nullptr; });
    EXPECT_EQ(snack(), "Declined. Nothing was sent.");
    EXPECT_EQ(sent("decline"), 1u);
    EXPECT_EQ(sent("approve"), 0u);
}

TEST_F(JoinSheet, TheScannerPageClosesOnceWithTheFirstValidCode) {
    auto scanner = std::make_unique<StillScanner>();
    // The page takes ownership of the scanner; this plain pointer is good for as long as the page
    // keeps it.
    StillScanner* still = scanner.get();
    std::vector<std::string> codes;
    JoinScannerPage page(kEn, std::move(scanner), clock,
                         [&codes](std::string code) { codes.push_back(std::move(code)); });
    // The window holds a single child, so the view host has to make room for the page.
    window.remove();
    window.add(page);
    window.show_all();
    settle();
    EXPECT_EQ(textOf(page, "app-bar-title"), "Scan a join code");
    ASSERT_TRUE(still->detect);
    models::DeviceJoinOffer a{"ann.test", "https://op.example", "djr-1", {}};
    a.requesterKey.fill(1);
    models::DeviceJoinOffer b = a;
    b.requestId = "djr-2";
    still->detect({"not a code"});
    EXPECT_TRUE(codes.empty());
    still->detect({std::nullopt, a.toUri(), b.toUri()});
    // The page may have stopped the scanner after the first code, which empties detect, and
    // calling an empty std::function throws. If it is still set, the second code must be ignored
    // all the same.
    if (still->detect) still->detect({b.toUri()});
    settle();
    EXPECT_EQ(codes, std::vector<std::string>{a.toUri()});
    // The page is a local and the window belongs to the fixture, so the page is taken out before
    // it is destroyed.
    window.remove();
}

}  // namespace
}  // namespace velmarin::settings
