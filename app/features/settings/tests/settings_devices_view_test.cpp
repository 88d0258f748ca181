// The devices screen as a real GTK view over the real providers, the
// loopback host's management and pairing endpoints and a keyring in memory.
#include "app/features/settings/devices_screen.h"

#include <gtest/gtest.h>

#include "app/features/root/gtk_clipboard.h"
#include "app/features/settings/one_device_nudge.h"
#include "app/features/tests/qr_read.h"
#include "app/features/tests/view_support.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/account_nudge.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/identity_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/routing/deep_links.h"
#include "test_support/gtk_test_program.h"
#include "tests/support/src/loopback_area_kit.h"
#include "toolkit/json/base64.h"
#include "toolkit/ui/qr_code_view.h"

namespace velmarin::settings {
namespace {

using providers::testing::json;
namespace viewtest = features::viewtest;
using features::viewtest::textOf;
using jsonkit::Value;
using viewtest::shown;

// Builds a record as the host would list it. principal_id is left out when there is none, and
// last_seen_at is not written at all, because the screen treats a missing key and a null value
// differently; tests add it where they need it.
Value enrollment(const std::string& id, const std::string& label,
                 std::optional<std::string> principal = {}, const char* deviceClass = "human") {
    Value e = Value::object();
    e["id"] = id;
    e["device_label"] = label;
    e["role"] = "human_held";
    e["key_custody"] = "client_held";
    e["transport_profile"] = "qr";
    e["created_at"] = "2025-11-02T08:00:00Z";
    e["device_class"] = deviceClass;
    if (principal) e["principal_id"] = *principal;
    return e;
}

// The base supplies the loopback host, the clock, the endpoint fakes and the provider container c.
// A test usually calls paired(), fills listed and then calls open(); the handlers answer from the
// fields below.
struct DevicesView : providers::testing::PairingWorld {
    // Kept beside the AppClipboard that is built on it, so clipboardText() can read back what was
    // really written. It has to be declared first, since members are initialised in declaration
    // order.
    std::shared_ptr<features::GtkClipboardPlatform> platform =
        std::make_shared<features::GtkClipboardPlatform>();
    std::shared_ptr<services::AppClipboard> clipboard =
        std::make_shared<services::AppClipboard>(platform, clock);
    std::vector<Value> listed;  // what the host lists
    std::string role = "owner";
    // Bodies of the pairing-code requests, refused ones included. Their number also goes into each
    // link that is handed out.
    std::vector<Value> mints;
    bool refuseMint = false;
    std::vector<std::string> pushed;
    Gtk::Window window;
    // The view host that holds the screen, not to be confused with the inherited loopback server
    // named host. It is declared before screen, which is built with a reference to it and so has
    // to be destroyed first.
    std::unique_ptr<ui::ViewHost> host_;
    std::unique_ptr<DevicesScreen> screen;
    std::string thisId;

    DevicesView() {
        viewtest::lightTheme();
        window.set_default_size(560, 900);
        // The handlers read the fixture's fields when a request arrives, so a test can change
        // listed, role or refuseMint midway. The screen shows the change only after the matching
        // provider has loaded again.
        host.on("GET", "/v1/endpoints/enrollments", [this](const test::HandlerRequest&) {
            Value answer = Value::object();
            Value list = Value::array();
            for (const auto& e : listed)
                list.push_back(e);
            answer["enrollments"] = std::move(list);
            return test::Reply::json(200, answer);
        });
        host.on("DELETE", "/v1/endpoints/enrollments/:id", [this](const test::HandlerRequest& r) {
            // Removes the record from the same vector that the GET handler reads, so the next
            // listing comes back without it. The answer is 204 even if no id matched.
            std::erase_if(listed, [&](const Value& e) { return e["id"] == r.param("id"); });
            return test::Reply::status(204);
        });
        // The management API's named codes (the pairing fake answers codes of its own).
        host.on("POST", "/v1/endpoints/pairing-codes", [this](const test::HandlerRequest& r) {
            // Recorded before the refusal is decided, so a refused mint is in the list too.
            mints.push_back(test::bodyOf(r));
            if (refuseMint)
                return test::errorReply(403, "pairing_code_escalation", "not for somebody else");
            Value answer = Value::object();
            // The c parameter is the number of requests so far, so the first link ends in c=1 and
            // a second mint would show as c=2.
            answer["pair_uri"] =
                "velmarin-chat://pair?a=ann.test&c=" + std::to_string(mints.size());
            answer["code"] = "K7Q2M9";
            answer["expires_at"] = "2026-01-01T00:05:00.000Z";
            return test::Reply::json(201, answer);
        });
        host.on("GET", "/v1/me", [this](const test::HandlerRequest&) {
            Value me = Value::object();
            me["id"] = "p-me";
            me["role"] = role;
            return test::Reply::json(200, me);
        });
    }
    // Closes the screen while the base is still alive, because the screen holds on to the provider
    // container that belongs to it.
    ~DevicesView() override { closeScreen(); }
    // Does nothing when no screen is open. Otherwise the screen goes before the view host it was
    // built with, and the window is emptied because it can hold just one child and open() adds a
    // new one.
    void closeScreen() {
        if (!screen) return;
        screen.reset();
        host_.reset();
        window.remove();
    }
    // The stored session takes the id and token that the endpoints fake has just issued, so the
    // app comes up as an enrollment the host knows. The restart has to follow store() for the
    // providers to start from that session. A failed assertion leaves this helper, not the calling
    // test.
    void paired(const std::string& velmarin = "ann.test") {
        const auto& made = endpoints.addEnrollment(velmarin, "Laptop");
        thisId = made.id;
        models::Session s = session(made.id, velmarin, models::NoAccount{});
        s.token = made.token;
        store({s});
        restart();
        ASSERT_TRUE(authenticated());
    }
    // Replaces any screen that is still open, so references from an earlier call are dead
    // afterwards. It returns once the idle note exists; sections that depend on other requests,
    // such as the people, may come later, and tests wait for those by widget name.
    DevicesScreen& open(l10n::Language language = l10n::Language::en) {
        closeScreen();
        host_ = std::make_unique<ui::ViewHost>(clock);
        DevicesActions actions;
        actions.push = [this](const std::string& l) { pushed.push_back(l); };
        actions.clipboard = clipboard;
        actions.clipboardContext = [] { return services::ClipboardContext{}; };
        screen = std::make_unique<DevicesScreen>(*c, *host_, l10n::AppLocalizations(language),
                                                 std::move(actions));
        host_->setContent(*screen);
        window.add(*host_);
        window.show_all();
        waitFor([&] { return ui::findByName(*screen, "devices-idle-note") != nullptr; });
        return *screen;
    }
    // Runs the GTK loop before each check, since replies and rebuilds arrive through it. On a
    // timeout the assertion ends this helper and marks the test as failed, but the caller carries
    // on with its next line.
    void waitFor(const std::function<bool()>& done) {
        ASSERT_TRUE(test::spinUntil([&] {
            viewtest::pump();
            return done();
        }));
    }
    // For checks that something does not happen, where there is no condition to wait for: it gives
    // pending work a few rounds to show itself.
    void settle() {
        for (int i = 0; i < 4; ++i)
            viewtest::pump();
    }
    // Dialogs are toplevel windows of their own, so a search below the screen would not find them.
    // Hidden ones are skipped, and null means none is showing yet, which lets waitFor poll this.
    static Gtk::Window* dialog(const std::string& name) {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w->get_name() == name && w->get_visible()) return w;
        return nullptr;
    }
    // Fails with the widget's name if it is missing or not a button, then pumps once so that the
    // click's immediate effects are in place on return.
    void press(Gtk::Widget& root, const std::string& name) {
        auto* button = dynamic_cast<Gtk::Button*>(ui::findByName(root, name));
        ASSERT_NE(button, nullptr) << name;
        button->clicked();
        viewtest::pump();
    }
    // Leaves the dialog open. The caller has to press its cancel or confirm button before asking
    // for the next text.
    std::string signOutBodyFor(const std::string& button) {
        press(*screen, button);
        Gtk::Window* d = nullptr;
        waitFor([&] { return (d = dialog("device-sign-out-dialog")) != nullptr; });
        const std::string body = textOf(*d, "device-sign-out-body");
        return body;
    }
    // Finds texts that have no widget name of their own, such as section headers. The label has to
    // match exactly and be drawable, so one that exists but is hidden does not count.
    bool hasText(const std::string& text) {
        bool found = false;
        ui::forEachDescendant(*screen, [&](Gtk::Widget& w) {
            if (auto* l = dynamic_cast<Gtk::Label*>(&w);
                l && l->get_text() == text && l->get_is_drawable())
                found = true;
        });
        return found;
    }
    // A missing widget counts as not styled, so a true result proves that it exists as well.
    bool styled(const std::string& name, const char* cssClass) {
        Gtk::Widget* w = ui::findByName(*screen, name);
        return w != nullptr && w->get_style_context()->has_class(cssClass);
    }
    // Reading the clipboard is asynchronous: the loop has to run until the future is ready, and
    // then async::waitFor, not the fixture's own waitFor, takes out the value.
    std::optional<std::string> clipboardText() {
        auto read = platform->getText();
        async::runUntil([&read] { return read.isReady(); });
        return async::waitFor(read);
    }
};

// Shows one list first as the owner and then as a plain member, on the same open screen, so the
// regrouping after a change of role is tested too.
TEST_F(DevicesView, GroupsTheOwnersDevicesPeopleSomebodyElseAndAgents) {
    paired();
    hostApi.config = json(R"({"features":{"person_mls":true}})");
    // Dan is the one person who gets a section. "Me again" has the id that /v1/me reports for the
    // viewer, and "Gone" is revoked, so neither name may appear as a header.
    hostApi.subUsers = {
        json(R"({"id":"p-dan","created_at":"2025-10-01T00:00:00Z","display_name":"Dan",
                                 "without_account_chosen_at":"2025-12-01T00:00:00Z"})"),
        json(R"({"id":"p-me","created_at":"2025-10-01T00:00:00Z","display_name":"Me again"})"),
        json(
            R"({"id":"p-old","created_at":"2025-10-01T00:00:00Z","display_name":"Gone","revoked_at":"2025-12-01T00:00:00Z"})")};
    auto self = enrollment(thisId, "Laptop", "p-me");
    // The key is there without a value, which reads as "Never seen". The stale flag then counts
    // from the creation on 2 November 2025.
    self["last_seen_at"] = Value();  // present but null
    auto phone = enrollment("e-phone", "Phone", "p-me");
    phone["last_seen_at"] = "2025-12-31T18:00:00Z";
    // A custody value without a wording of its own is shown as it stands, while client_held
    // becomes "key on the device".
    phone["key_custody"] = "hsm_backed";
    auto agent = enrollment("g-1", "Helper", "p-me", "agent");
    // Close enough to the test clock to fall within the seven days in which an expiry is
    // highlighted.
    agent["expires_at"] = "2026-01-04T00:00:00Z";
    agent["suspended_at"] = "2025-12-30T00:00:00Z";
    listed = {self, enrollment("d-1", "Dan's tablet", "p-dan"), phone,
              enrollment("x-1", "Stranger", "p-x"), agent};
    auto& s = open();
    // The people come from a request of their own, so open() may return before Dan's section is
    // there.
    waitFor([&] { return ui::findByName(s, "devices-add-for-p-dan") != nullptr; });

    EXPECT_EQ(textOf(s, "app-bar-title"), "Signed-in devices");
    EXPECT_EQ(textOf(s, "device-title-" + thisId), "Laptop (this device)");
    EXPECT_EQ(textOf(s, "device-paired-" + thisId), "Paired 2025-11-02 · qr · key on the device");
    EXPECT_EQ(textOf(s, "device-seen-" + thisId), "Never seen");
    // Null last seen: the flag reckons from the creation time.
    EXPECT_TRUE(shown(s, "device-stale-" + thisId));
    EXPECT_TRUE(styled("device-stale-" + thisId, "vm-warning"));
    EXPECT_EQ(textOf(s, "device-paired-e-phone"), "Paired 2025-11-02 · qr · hsm_backed");
    EXPECT_FALSE(shown(s, "device-stale-e-phone"));
    EXPECT_FALSE(shown(s, "device-seen-d-1"));  // the record carries no "last_seen_at"
    for (const char* header :
         {"This device", "Your other devices", "Dan", "Somebody else’s devices", "Agents"})
        EXPECT_TRUE(hasText(header)) << header;
    EXPECT_FALSE(hasText("Me again"));
    EXPECT_FALSE(hasText("Gone"));
    EXPECT_TRUE(shown(s, "devices-add-person"));
    EXPECT_EQ(textOf(s, "member-no-account-p-dan"),
              "No account: you can’t help them get back in if they lose their device.");
    EXPECT_EQ(textOf(s, "member-offer-account-p-dan"), "Offer account link");
    EXPECT_EQ(textOf(s, "devices-add-for-p-dan"), "Add a device for Dan");
    EXPECT_TRUE(shown(s, "device-x-1"));
    EXPECT_TRUE(styled("agent-expires-g-1", "vm-warning"));
    EXPECT_EQ(textOf(s, "agent-suspended-g-1"), "Suspended");
    EXPECT_TRUE(shown(s, "agent-sign-out-g-1"));
    // Two human devices of mine: no nudge.
    EXPECT_FALSE(shown(s, "one-device-nudge"));
    viewtest::saveShot(window, "devices-owner");

    // A member sees no person sections: Dan's tablet is somebody else's.
    role = "member";
    // Changing role affects just the next /v1/me answer. Invalidating the provider makes it ask
    // again, and the screen regroups without being reopened.
    c->invalidate(providers::meProvider);
    waitFor([&] { return ui::findByName(s, "devices-add-for-p-dan") == nullptr; });
    EXPECT_FALSE(hasText("Dan"));
    EXPECT_TRUE(shown(s, "device-d-1"));
    EXPECT_FALSE(shown(s, "devices-add-person"));
}

// The record has no principal, so the list is flat, and with no second device the header for the
// other devices has to stay away.
TEST_F(DevicesView, FlatListWithThisDeviceAloneHasNoOtherSection) {
    paired();
    listed = {enrollment(thisId, "Laptop")};
    auto& s = open(l10n::Language::de);
    EXPECT_TRUE(hasText("Dieses Gerät"));
    EXPECT_FALSE(hasText("Deine anderen Geräte"));
    EXPECT_EQ(textOf(s, "devices-idle-note"),
              "Geräte, die 30 Tage nicht benutzt wurden, werden automatisch abgemeldet. Eines "
              "wieder anzumelden ist ein Tipp auf einem anderen Gerät.");
    // One human device: the nudge, until it is dismissed (in any case of the address).
    waitFor([&] { return shown(s, "one-device-nudge"); });
    viewtest::saveShot(window, "devices-flat-de");
    press(s, "one-device-nudge-dismiss");
    waitFor([&] { return !shown(s, "one-device-nudge"); });
    // The dismissal has to outlive the running app: after a restart and with a new screen, the
    // same single device no longer brings the nudge up.
    restart();
    open();
    settle();
    // Looks through *screen because open() has replaced the screen that s referred to. settle()
    // comes first, as the nudge could otherwise just be late.
    EXPECT_FALSE(shown(*screen, "one-device-nudge"));
}

// The warning depends on what else is listed. This device alone gets the text about losing access,
// an agent beside it is enough for the plain text, and agents and other devices have texts of
// their own.
TEST_F(DevicesView, SignOutTextsAndWhatEachSignOutDoes) {
    paired();
    listed = {enrollment(thisId, "Laptop")};
    open();
    EXPECT_EQ(signOutBodyFor("device-sign-out-" + thisId),
              "This is your only device for this velmarin. Signing out means losing access to "
              "this velmarin. Are you sure?");
    press(*dialog("device-sign-out-dialog"), "device-sign-out-cancel");

    listed.push_back(enrollment("g-1", "Helper", std::nullopt, "agent"));
    // The phone serves as a marker: once its row appears, the refresh that also brought the agent
    // has arrived. Taking it off again with pop_back leaves the laptop and the agent.
    listed.push_back(enrollment("e-phone", "Phone"));
    c->read(providers::enrollmentsProvider.notifier())->refresh();
    waitFor([&] { return ui::findByName(*screen, "device-e-phone") != nullptr; });
    listed.pop_back();
    c->read(providers::enrollmentsProvider.notifier())->refresh();
    waitFor([&] { return ui::findByName(*screen, "device-e-phone") == nullptr; });
    // One agent beside it: the plain text for this device.
    EXPECT_EQ(signOutBodyFor("device-sign-out-" + thisId),
              "Sign out of this device? You will need to pair again to use this velmarin.");
    press(*dialog("device-sign-out-dialog"), "device-sign-out-cancel");
    EXPECT_EQ(signOutBodyFor("agent-sign-out-g-1"),
              "Sign out “Helper”? It stops reading and sending on this velmarin at once.");
    press(*dialog("device-sign-out-dialog"), "device-sign-out-cancel");

    listed.push_back(enrollment("e-phone", "Phone"));
    c->read(providers::enrollmentsProvider.notifier())->refresh();
    waitFor([&] { return ui::findByName(*screen, "device-e-phone") != nullptr; });
    EXPECT_EQ(signOutBodyFor("device-sign-out-e-phone"),
              "Sign out \"Phone\"? That device will lose access immediately.");
    viewtest::saveShot(*dialog("device-sign-out-dialog"), "devices-sign-out-dialog");
    press(*dialog("device-sign-out-dialog"), "device-sign-out-confirm");
    // Another device is deleted at the host and the list reloads without it.
    waitFor([&] { return ui::findByName(*screen, "device-e-phone") == nullptr; });
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(host.requests("DELETE", "/v1/endpoints/enrollments/:id").size(), 1u);
    EXPECT_EQ(host.requests("DELETE", "/v1/endpoints/enrollments/:id")[0].path,
              "/v1/endpoints/enrollments/e-phone");
    // Signing out another device must leave this device's own session in place.
    EXPECT_TRUE(authenticated());

    // This device signs its own pairing out.
    signOutBodyFor("device-sign-out-" + thisId);
    press(*dialog("device-sign-out-dialog"), "device-sign-out-confirm");
    // The sign-out finishes later, so the test waits until the stored sessions are gone before it
    // checks that the app is signed out.
    waitFor([&] { return stored().empty(); });
    EXPECT_FALSE(authenticated());
}

// Follows one code from the button through the request, the QR picture and the clipboard to the
// reload on closing, then covers the account offer and the host's refusal to mint for others.
TEST_F(DevicesView, DeviceCodeForAPersonScansBackAndItsLinkLeavesTheClipboard) {
    paired();
    hostApi.config = json(R"({"features":{"person_mls":true}})");
    // Dan's sign_in_bound marks an account that is already linked, so he gets no offer button. Eve
    // has no such field and gets one.
    hostApi.subUsers = {
        json(
            R"({"id":"p-dan","created_at":"2025-10-01T00:00:00Z","display_name":"Dan","sign_in_bound":true})"),
        json(R"({"id":"p-eve","created_at":"2025-10-01T00:00:00Z","display_name":"Eve"})")};
    listed = {enrollment(thisId, "Laptop", "p-me")};
    auto& s = open();
    waitFor([&] { return ui::findByName(s, "devices-add-for-p-dan") != nullptr; });
    EXPECT_EQ(ui::findByName(s, "member-offer-account-p-dan"), nullptr);  // linked already
    // textOf answers with this placeholder when no widget has the name, so the comparison checks
    // that the note is absent.
    EXPECT_EQ(textOf(s, "devices-none"), "<missing devices-none>");
    // Taken before the dialog opens, so that the reload on closing shows up as a higher count.
    const auto listings = host.requests("GET", "/v1/endpoints/enrollments").size();

    press(s, "devices-add-for-p-dan");
    Gtk::Window* d = nullptr;
    waitFor([&] { return (d = dialog("named-mint-dialog")) != nullptr; });
    // Opening the dialog sends exactly one request. The size is asserted first because the lines
    // below index into the list.
    ASSERT_EQ(mints.size(), 1u);
    EXPECT_EQ(mints[0]["key_custody"], "client_held");
    EXPECT_EQ(mints[0]["principal_id"], "p-dan");
    EXPECT_EQ(mints[0]["ttl_seconds"], 300);
    const std::string link = "velmarin-chat://pair?a=ann.test&c=1";
    EXPECT_EQ(d->get_title(), "Device code for Dan");
    auto* qr = dynamic_cast<ui::QrCodeView*>(ui::findByName(*d, "named-mint-qr"));
    ASSERT_NE(qr, nullptr);
    // The QR view needs a layout pass before its width is real and it can be drawn for the scan.
    viewtest::pump();
    EXPECT_EQ(qr->get_allocated_width(), 220);
    EXPECT_EQ(viewtest::scanQr(*qr), std::vector<std::string>{link});
    EXPECT_EQ(textOf(*d, "named-mint-uri"), link);
    // The link's text cannot be selected in the label, which leaves the copy button as the way to
    // take it, and a link copied there is cleared again after a minute.
    EXPECT_FALSE(dynamic_cast<Gtk::Label*>(ui::findByName(*d, "named-mint-uri"))->get_selectable());
    viewtest::saveShot(*d, "devices-named-mint");

    press(*d, "named-mint-copy");
    waitFor([&] { return clipboardText() == link; });
    // The link stays for 60 seconds on the test clock: it is still there after 59 and goes with
    // one more.
    clock->advance(std::chrono::seconds(59));
    viewtest::pump();
    EXPECT_EQ(clipboardText(), link);
    clock->advance(std::chrono::seconds(1));
    // Waits because the clearing is asynchronous, and asks just that the link is gone, not what
    // the clipboard holds instead.
    waitFor([&] { return clipboardText() != link; });

    // Closing it reloads the list once.
    press(*d, "named-mint-dismiss");
    waitFor([&] { return host.requests("GET", "/v1/endpoints/enrollments").size() > listings; });

    // Offering an account link, then a host that refuses it.
    press(s, "member-offer-account-p-eve");
    waitFor([&] { return !hostApi.bindingOffers.empty(); });
    waitFor([&] { return textOf(*host_, "snack-bar-text").find("Eve") == 0; });
    EXPECT_EQ(textOf(*host_, "snack-bar-text"),
              "Eve can now link an account from their own device.");
    EXPECT_EQ(hostApi.bindingOffers, std::vector<std::string>{"p-eve"});
    // Registering the same route again puts this answer in place of the earlier one, so the next
    // offer fails. The button has to stay usable for another try.
    host.on("POST", "/v1/admin/sub-users/:id/account-binding",
            test::Reply::json(500, json(R"({})")));
    press(s, "member-offer-account-p-eve");
    waitFor([&] {
        return textOf(*host_, "snack-bar-text") == "Couldn’t offer the account link. Try again.";
    });
    EXPECT_TRUE(ui::findByName(s, "member-offer-account-p-eve")->get_sensitive());

    // The escalation refusal takes every "Add a device for …" away for the run.
    refuseMint = true;
    press(s, "devices-add-for-p-eve");
    // Eve's button was pressed, but the wait is for Dan's: the refusal concerns the operator as a
    // whole, so it withdraws the action for each person, and no dialog opens.
    waitFor([&] { return ui::findByName(s, "devices-add-for-p-dan") == nullptr; });
    EXPECT_EQ(ui::findByName(s, "devices-add-for-p-eve"), nullptr);
    EXPECT_EQ(textOf(*host_, "snack-bar-text"),
              "This velmarin’s operator can’t add a device for somebody else yet. Update the "
              "operator and try again.");
    EXPECT_EQ(dialog("named-mint-dialog"), nullptr);
}

// Sets the pending offer directly in its provider, with the screen already open, and checks that
// it is used up by a single sheet.
TEST_F(DevicesView, AJoinLinkOpensOneSheetAndClearsTheOffer) {
    paired();
    listed = {enrollment(thisId, "Laptop")};
    auto& s = open();
    models::DeviceJoinOffer offer;
    offer.address = "ann.test";
    offer.hostUrl = host.baseUrl();
    // An id the host does not know. The lookup finds nothing, so the sheet can name the address
    // but no device label.
    offer.requestId = "djr-404";
    offer.requesterKey.fill(7);
    c->read(routing::pendingJoinOfferProvider.notifier())->setState(offer);
    waitFor([&] { return host_->sheet() != nullptr; });
    // The offer is cleared when the sheet opens. If it stayed, a later rebuild could open the
    // sheet a second time.
    EXPECT_FALSE(c->read(routing::pendingJoinOfferProvider).has_value());
    // No such request at the host: the bare-code sheet.
    EXPECT_EQ(textOf(*host_, "join-request-sheet-body"),
              "A device showing this code asked to join ann.test. Approve only if that is your "
              "device asking right now. It will read everything sent from now on.");
    const auto reads = host.requests("GET", "/v1/endpoints/device-join-requests/:id").size();
    EXPECT_EQ(reads, 1u);
    // Later rebuilds open nothing more.
    c->read(providers::enrollmentsProvider.notifier())->refresh();
    // There is no event to wait for here, as the expected result is that the number of lookups
    // stays the same.
    settle();
    EXPECT_EQ(host.requests("GET", "/v1/endpoints/device-join-requests/:id").size(), reads);
    viewtest::saveShot(window, "devices-join-sheet");
    (void)s;
}

TEST_F(DevicesView, APendingRequestIsListedAndReviewOpensItsSheet) {
    paired();
    listed = {enrollment(thisId, "Laptop")};
    test::EndpointsFake::JoinRequest r;
    r.id = "djr-9";
    r.velmarin = "ann.test";
    r.deviceLabel = "Pixel";
    r.publicKey = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 4));
    r.createdAt = clock->now();
    // Set from the test clock, so the request still has ten minutes left and counts as pending.
    r.expiresAt = clock->now() + std::chrono::minutes(10);
    endpoints.joinRequests.push_back(r);
    auto& s = open();
    // Loads the requests explicitly and blocks until that is done, so the test does not rely on
    // the screen's own timing.
    async::waitFor(c->read(providers::pendingJoinRequestsProvider.notifier())->refresh());
    waitFor([&] { return ui::findByName(s, "join-request-djr-9") != nullptr; });
    EXPECT_TRUE(hasText("Asking to join"));
    EXPECT_EQ(textOf(s, "join-request-title-djr-9"), "Pixel");
    // rfind from position 0 returns 0 only for a matching start, which leaves the time after the
    // prefix unchecked.
    EXPECT_EQ(textOf(s, "join-request-asked-djr-9").rfind("Asked ", 0), 0u);
    press(s, "join-request-review-djr-9");
    waitFor([&] { return host_->sheet() != nullptr; });
    EXPECT_EQ(
        textOf(*host_, "join-request-sheet-body").rfind("“Pixel” asked to join ann.test at ", 0),
        0u);
}

// The account line needs three parts that agree: a session paired under acct-ann, an active
// registry profile for it, and an account provider that supplies the name to show.
TEST_F(DevicesView, ThisDeviceShowsTheAccountItWasPairedUnder) {
    signIn("acct-ann");
    const auto& made = endpoints.addEnrollment("ann.test", "Laptop");
    thisId = made.id;
    models::Session mine = session(made.id, "ann.test", models::KnownAccount{"acct-ann"});
    mine.token = made.token;
    store({mine});
    profiles::ProfileEntry entry;
    entry.velmarin = mine.velmarin;
    entry.hubSubject = "acct-ann";
    // The profile id is derived from the same address and account as the entry, and the document
    // then names it as active, so the three have to be kept in step.
    entry.id = profiles::profileIdFor(mine.velmarin, std::string("acct-ann"));
    entry.operatorBaseUrl = mine.operatorBaseUrl;
    entry.enrollmentId = mine.enrollmentId;
    profiles::ProfileRegistryDoc doc;
    doc.entries = {entry};
    doc.activeProfileId = entry.id;
    saveRegistry(doc);
    // Captured by reference in the provider override, so it has to stay alive as long as the
    // provider can run, and a new value is seen the next time the provider is asked.
    std::optional<std::string> displayName = "  ";
    restart({providers::accountProvider.overrideWith([&displayName](state::Ref&) {
        return providers::AccountNotifier::answering([&displayName] {
            models::AccountProfile ann;
            ann.userId = "acct-ann";
            ann.email = "ann@example.org";
            ann.displayName = displayName;
            return async::Future<providers::AccountValue>::ready(ann);
        });
    })});
    ASSERT_TRUE(authenticated());
    listed = {enrollment(thisId, "Laptop", "p-me"), enrollment("e-phone", "Phone", "p-me")};
    auto& s = open();
    // A blank display name gives way to the e-mail address.
    waitFor([&] { return ui::findByName(s, "device-paired-under-" + thisId) != nullptr; });
    EXPECT_EQ(textOf(s, "device-paired-under-" + thisId), "Paired under ann@example.org");
    // The account belongs to this device's pairing, so the phone gets no such line although it has
    // the same principal.
    EXPECT_EQ(ui::findByName(s, "device-paired-under-e-phone"), nullptr);
    displayName = "Ann";
    // Changing the variable alone does nothing visible; the provider has to run again to pick up
    // "Ann", which then takes precedence over the e-mail address.
    c->invalidate(providers::accountProvider);
    waitFor([&] { return textOf(s, "device-paired-under-" + thisId) == "Paired under Ann"; });
}

TEST_F(DevicesView, EnrollmentsThatFailShowTheError) {
    paired();
    // Replaces the listing handler that the fixture's constructor registered, before any screen
    // has asked for the list.
    host.on("GET", "/v1/endpoints/enrollments", test::Reply::json(500, json(R"({})")));
    closeScreen();
    // Built by hand because open() waits for the idle note, while this test waits for the error.
    // The actions can stay empty, since no button is pressed.
    host_ = std::make_unique<ui::ViewHost>(clock);
    screen = std::make_unique<DevicesScreen>(*c, *host_, l10n::AppLocalizations(l10n::Language::en),
                                             DevicesActions{});
    host_->setContent(*screen);
    window.add(*host_);
    window.show_all();
    waitFor([&] { return ui::findByName(*screen, "devices-error") != nullptr; });
    EXPECT_EQ(textOf(*screen, "devices-error").rfind("Error: ", 0), 0u);
    // With no list loaded, the screen must not offer to add a device either.
    EXPECT_EQ(ui::findByName(*screen, "devices-add"), nullptr);
}

}  // namespace
}  // namespace velmarin::settings
