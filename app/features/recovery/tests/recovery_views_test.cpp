// The secure-messaging banners in a real GTK window: the degraded state
// with its repair dialog, and the pending reset with its decisions against
// the operator host on loopback.
#include <gtest/gtest.h>

#include "app/features/recovery/recovery_banners.h"
#include "app/features/recovery/recovery_screens.h"
#include "app/features/recovery/tests/recovery_world.h"
#include "app/features/security/root_pin_changes.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/mls_providers.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::recovery::testing {
namespace {

using namespace std::chrono_literals;
using features::viewtest::saveShot;

// The widgets take references to the container, the view and the texts, so close() must run before
// the container is replaced. reopenWith() keeps that order, and tests that change an input read at
// provider build time call it again.
struct Views : RecoveryWorld {
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<Gtk::Widget> screen;
    std::unique_ptr<Gtk::Widget> page;  // a page the router shows
    l10n::AppLocalizations texts{l10n::Language::en};
    // The override returns this value when the provider builds, so a plain assignment changes
    // nothing on screen. setRuntime() assigns and invalidates together.
    providers::MlsRuntimeState runtime = providers::MlsStarting{};
    std::vector<std::string> forgotten;
    // Counts runs of the repository override. Comparing two readings shows whether the provider
    // was rebuilt in between.
    int repositoryBuilds = 0;

    // The base constructor has already opened a container with its own overrides; reopenWith()
    // swaps it for one that also fakes the MLS providers.
    Views() {
        features::viewtest::lightTheme();
        window.set_default_size(720, 480);
        reopenWith();
    }
    ~Views() override { close(); }

    // Widgets go first, then the two held subscriptions, then the container they came from. The
    // overrides capture this and read the fields when a provider builds.
    void reopenWith() {
        close();
        holding.reset();
        pendingHeld.reset();
        restart({
            services::defaultDeviceLabelProvider.overrideWith(
                [](state::Ref&) { return async::Future<std::string>::ready("Test Laptop"); }),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            providers::notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            providers::mlsRuntimeStateProvider.overrideWith(
                [this](state::Ref&) { return runtime; }),
            providers::mlsForgetLocalStateProvider.overrideWith(
                [this](state::Ref&) -> std::function<async::Future<void>(std::string)> {
                    // Records the name and answers at once, so a repair finishes without any
                    // engine.
                    return [this](std::string v) {
                        forgotten.push_back(v);
                        return async::Future<void>::ready();
                    };
                }),
            providers::chatRepositoryProvider.overrideWith([this](state::Ref&) {
                ++repositoryBuilds;
                return std::shared_ptr<data::ChatRepository>();
            }),
            providers::uriLauncherProvider.overrideWithValue(browser->launcher()),
            providers::accountProvider.overrideWith([this](state::Ref&) {
                // The profile is copied when the account provider builds. A later change to the
                // field is seen only after another reopenWith().
                auto answer = profile;
                return providers::AccountNotifier::answering(
                    [answer] { return async::Future<providers::AccountValue>::ready(answer); });
            }),
        });
    }
    // The snack bar is dismissed and the view leaves the window while both still exist; the screen
    // and page then go before the view they refer to. The last pump() runs callbacks queued by the
    // teardown. With no view yet, as on the first call, the opening block is skipped.
    void close() {
        if (view) {
            view->dismissSnackBar();
            window.remove();
        }
        screen.reset();
        page.reset();
        view.reset();
        pump();
    }
    void showBanners() {
        view = std::make_unique<ui::ViewHost>(clock);
        window.add(*view);
        screen = std::make_unique<SecureMessagingBanners>(*c, *view, texts);
        view->setContent(*screen);
        window.show_all();
        pump();
    }
    // Invalidating makes the override run again and pick up the new value, and pump() lets the
    // banner redraw before the caller looks at it.
    void setRuntime(providers::MlsRuntimeState next) {
        runtime = std::move(next);
        c->invalidate(providers::mlsRuntimeStateProvider);
        pump();
    }
    // GTK handlers can queue async work and async work can queue GTK events, so the two loops are
    // drained in turn. Four rounds cover short chains; anything that waits on a host or a dialog
    // needs spin().
    static void pump() {
        for (int i = 0; i < 4; ++i) {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
        }
    }
    // Searches every toplevel, so dialogs are found as well as the main window. Null means that no
    // widget has the name, which is how tests see that a dialog has closed.
    Gtk::Widget* find(const std::string& name) {
        for (Gtk::Window* top : Gtk::Window::list_toplevels())
            if (Gtk::Widget* w = ui::findByName(*top, name)) return w;
        return nullptr;
    }
    // Being mapped is asked for too, because a widget can be flagged visible while its window is
    // not on screen.
    bool visible(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    // A missing widget also reads as insensitive, so a false result alone does not prove that the
    // button is there.
    bool sensitive(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_sensitive();
    }
    // A missing widget, or one that is neither label nor button, gives a marked placeholder
    // instead of an empty string, so a failed comparison names the widget.
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b->get_label();
        return "<missing " + name + ">";
    }
    // clicked() emits the signal directly, whatever the button's state, so sensitivity is checked
    // here to act as a real click would. An insensitive button is passed over silently. The
    // assertion leaves only this helper, and the test goes on after it.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    // The result of spinUntil is dropped: running out of time does not fail the test here, so the
    // expectations after a spin must check the outcome again.
    void spin(const std::function<bool()>& done) {
        test::spinUntil([&] {
            pump();
            return done();
        });
    }
    // Empty when no snack bar is showing, which lets tests wait for one with !snack().empty().
    std::string snack() { return visible("snack-bar-text") ? text("snack-bar-text") : ""; }
};

// The failure kind decides the buttons: a busy state directory offers only a retry, a missing
// library offers no repair, and a failed engine start offers both retry and repair.
TEST_F(Views, TheDegradedBannerOffersWhatItsKindAllows) {
    showBanners();
    EXPECT_FALSE(visible("mls-degraded-banner"));
    // The reason is free text that the banner must show unchanged, while the hint is chosen by the
    // kind.
    setRuntime(providers::MlsDegraded{"state directory locked by pid 4242",
                                      ffi::MlsUnavailableKind::stateBusy});
    ASSERT_TRUE(visible("mls-degraded-banner"));
    EXPECT_EQ(text("mls-degraded-hint"), texts.mlsDegradedHint());
    EXPECT_EQ(text("mls-degraded-reason"), "state directory locked by pid 4242");
    EXPECT_TRUE(visible("mls-degraded-retry"));
    EXPECT_FALSE(visible("mls-degraded-repair"));
    saveShot(window, "MlsDegradedBanner-stateBusy");

    setRuntime(providers::MlsDegraded{"no engine", ffi::MlsUnavailableKind::libraryMissing});
    EXPECT_EQ(text("mls-degraded-hint"),
              "This build has no encryption engine. Reinstall Velmarin from the store.");
    EXPECT_FALSE(visible("mls-degraded-repair"));
    setRuntime(providers::MlsDegraded{"engine init failed", ffi::MlsUnavailableKind::engineInit});
    EXPECT_TRUE(visible("mls-degraded-retry"));
    EXPECT_TRUE(visible("mls-degraded-repair"));
    saveShot(window, "MlsDegradedBanner-engineInit");
}

// Runs the dialog twice in one session. Cancelling must leave no trace, so that whatever is
// recorded afterwards can only come from the confirmed repair.
TEST_F(Views, CancelRepairsNothingAndRepairRepairsAndRebuildsTheRepository) {
    pairedSession();
    showBanners();
    setRuntime(providers::MlsDegraded{"engine init failed", ffi::MlsUnavailableKind::engineInit});
    // The comma expression first reads the provider to force a build and then takes the counter,
    // so the later comparison starts from a repository that already exists.
    const int builds = (c->read(providers::chatRepositoryProvider), repositoryBuilds);

    click("mls-degraded-repair");
    spin([&] { return visible("mls-degraded-repair-cancel"); });
    saveShot(*dynamic_cast<Gtk::Window*>(find("mls-degraded-repair-dialog")), "MlsRepairDialog");
    click("mls-degraded-repair-cancel");
    // Waits for the dialog to be gone from the toplevels; otherwise the second round could find
    // the old one.
    spin([&] { return find("mls-degraded-repair-dialog") == nullptr; });
    EXPECT_TRUE(forgotten.empty());
    EXPECT_EQ(snack(), "");

    click("mls-degraded-repair");
    spin([&] { return visible("mls-degraded-repair-confirm"); });
    click("mls-degraded-repair-confirm");
    spin([&] { return !snack().empty(); });
    // The name handed to the forget callback is that of the paired session, and it is handed over
    // exactly once.
    EXPECT_EQ(forgotten, std::vector<std::string>{velmarin});
    EXPECT_EQ(snack(), "Repaired. Secure messaging is starting again.");
    (void)c->read(providers::chatRepositoryProvider);
    // The read just before runs the override again only if the repair invalidated the provider, so
    // a higher count proves the rebuild.
    EXPECT_GT(repositoryBuilds, builds);
}

struct PendingViews : Views {
    // Worked out from the fake clock on each call, so the result moves when a test advances time.
    // Tests that compare a date keep the text from before the advance.
    jsonkit::DateTime when() const { return jsonkit::DateTime::fromSystemTime(clock->now() + 72h); }
    // Puts the reset on the fake host only. The banner learns of it after a session is paired, so
    // call this before pairedSession().
    void scheduled(int outstanding) {
        test::EndpointsFake::Reset r;
        r.id = "rr-1";
        r.velmarin = velmarin;
        r.scheduledFor = when().toIso8601();
        r.outstanding = outstanding;
        endpoints.resets.push_back(r);
    }
};

// Follows one banner through two approvals: the first is recorded and leaves the reset pending,
// the second is the last one needed and ends it.
TEST_F(PendingViews, ApprovingRecordsTheCountsThenGoesAhead) {
    scheduled(2);
    showBanners();
    pairedSession();
    spin([&] { return visible("pending-reset-banner"); });
    ASSERT_TRUE(visible("pending-reset-banner"));
    const std::string date = recoveryDateText(when(), texts);
    EXPECT_EQ(text("pending-reset-banner-title"),
              "Someone asked to reset this velmarin's security key. It goes ahead on " + date +
                  " unless you stop it.");
    // 0 of 2 after a refresh: counts known, no approval yet recorded by us.
    saveShot(window, "PendingResetBanner");

    // The reply is held back for a second so the request stays in flight while the disabled
    // buttons are checked. It reports one approval with two outstanding, so the reset stays
    // pending.
    host.on("POST", "/v1/endpoints/root-recovery/:id/approve",
            Reply::after(1s, Reply::json(200, json(R"({"state":"pending","approved":1,
                                                       "outstanding":2})"))));
    click("pending-reset-approve");
    // Waits until the host has the request, because the buttons are to be checked between sending
    // and answer.
    spin([&] {
        return host.requests("POST", "/v1/endpoints/root-recovery/rr-1/approve").size() == 1;
    });
    EXPECT_FALSE(sensitive("pending-reset-approve"));
    EXPECT_FALSE(sensitive("pending-reset-cancel"));
    // Releases the delayed reply. The buttons must then work again, since a pending reset can
    // still be decided.
    advance(1s);
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(snack(), texts.pendingResetApprovalRecorded(date));
    ASSERT_TRUE(visible("pending-reset-approval-recorded"));
    EXPECT_TRUE(sensitive("pending-reset-approve"));
    saveShot(window, "PendingResetBanner-approved");

    // Writes new counts straight into the notifier without asking the host. With {2, 2} the
    // recorded line must go, while the banner stays for the next click.
    pending().set(pendingState()->withApproval({2, 2}));
    pump();
    EXPECT_FALSE(visible("pending-reset-approval-recorded"));

    // Puts the fake's own handlers back in place of the canned reply, so the next approval is
    // judged by the stored reset.
    test::installEndpoints(host);
    endpoints.resets.back().outstanding = 1;  // this approval is the last one
    click("pending-reset-approve");
    spin([&] { return !visible("pending-reset-banner"); });
    EXPECT_EQ(snack(), "The reset is going ahead now.");
    // The state must be empty too, not just the banner hidden.
    EXPECT_FALSE(pendingState());
}

// A decision the host fails must leave the reset open and both buttons usable, so the user can try
// again or choose the other one.
TEST_F(PendingViews, AFailedDecisionKeepsTheBannerAndACancelRemovesIt) {
    scheduled(1);
    showBanners();
    pairedSession();
    spin([&] { return visible("pending-reset-banner"); });
    // Only the approve route is replaced; cancel still reaches the fake's own handler, which the
    // second half relies on.
    host.on("POST", "/v1/endpoints/root-recovery/:id/approve", Reply::status(500));
    click("pending-reset-approve");
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(snack(), "The reset couldn't be completed. Try again.");
    EXPECT_TRUE(visible("pending-reset-banner"));
    EXPECT_TRUE(sensitive("pending-reset-approve"));
    EXPECT_TRUE(sensitive("pending-reset-cancel"));
    // The match is on the whole message, so the log line must hold the exception's type and
    // nothing after it.
    EXPECT_TRUE(logged.has("pending reset decision failed: velmarin::data::RecoveryException"));

    // Clears the failure text first, so that the text read after the cancel can only be that of
    // the cancel.
    view->dismissSnackBar();
    click("pending-reset-cancel");
    spin([&] { return !visible("pending-reset-banner"); });
    EXPECT_EQ(snack(), "The reset was stopped.");
    EXPECT_FALSE(pendingState());
}

// The reset is written into the notifier with no session paired. The banner shows, but clicks must
// send nothing and leave it standing.
TEST_F(PendingViews, WithoutAnAuthenticatedSessionTheButtonsDoNothing) {
    showBanners();
    // The approved count is left out while the outstanding count is 2.
    pending().set({"rr-9", *jsonkit::DateTime::parse("2026-06-01T09:30:00Z"), std::nullopt, 2});
    pump();
    ASSERT_TRUE(visible("pending-reset-banner"));
    EXPECT_FALSE(visible("pending-reset-approval-recorded"));  // a count is missing
    click("pending-reset-approve");
    click("pending-reset-cancel");
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-recovery/rr-9/approve").empty());
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-recovery/rr-9/cancel").empty());
    EXPECT_TRUE(visible("pending-reset-banner"));
}

// ---- The screens

struct Screens : Views {
    // These routes have no ui::PageBuilder, so showTop() stands a label in for them. The recovery
    // pages come with their builder when they are opened.
    router::Router router{[] {
        router::RouterConfig config;
        config.table.add("HomeRoute", "/");
        config.table.add("ReceiveDeviceRoute", "/connect/receive-device");
        config.table.add("JoinDeviceRoute", "/connect/join-device");
        return config;
    }()};
    // Key of the router page now on screen, 0 for none. It must go back to 0 when reopenWith() has
    // destroyed the page but the router still runs.
    std::uint64_t shownKey = 0;

    // Holds plain pointers to the container and the view, so build it after frame() and do not
    // keep it across reopenWith().
    RecoveryScreensContext context() { return {c.get(), view.get(), &texts, &router}; }
    // Keeps an existing view. After close() there is none, and the next call makes a fresh one.
    void frame() {
        if (view) return;
        view = std::make_unique<ui::ViewHost>(clock);
        window.add(*view);
        window.show_all();
    }
    // Builds and shows the top page when it changed.
    void showTop() {
        pump();
        const auto* top = router.top();
        // An unchanged key means the page is already showing; building it again would lose the
        // state of its widgets.
        if (top == nullptr || top->key == shownKey) return;
        shownKey = top->key;
        // The pointer form of any_cast gives null for another type instead of throwing, and null
        // selects the placeholder label.
        const auto* builder = std::any_cast<ui::PageBuilder>(&top->builder);
        page = builder ? (*builder)() : std::make_unique<Gtk::Label>(top->name);
        if (!builder) page->set_name("route-" + top->name);
        view->setContent(*page);
        window.show_all();
        pump();
    }
    // The opening future is detached instead of awaited, so the test can go on to show and drive
    // the page.
    void options(std::optional<std::string> v = std::nullopt,
                 std::optional<net::Url> op = std::nullopt) {
        frame();
        async::detach(openRecoveryOptions(context(), std::move(v), std::move(op)), "options");
        showTop();
    }
    void confirmScreen(bool nothingToAsk = false, std::optional<net::Url> op = std::nullopt) {
        frame();
        async::detach(openRecoveryResetConfirm(context(), velmarin, nothingToAsk, std::move(op)),
                      "confirm");
        showTop();
    }
    // The highlight is known only by its style class, so renaming the class in the screen breaks
    // this check.
    bool highlighted(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->get_style_context()->has_class("vm-option-highlighted");
    }
    // A card that can be tapped is a button; under the same name, one that cannot is some other
    // widget, or absent.
    bool tappable(const std::string& name) {
        return dynamic_cast<Gtk::Button*>(find(name)) != nullptr;
    }
    // Sets only the field. The account provider sees it after the next reopenWith().
    void ownerProfile(std::vector<std::string> velmarins) {
        models::AccountProfile p;
        p.userId = "acct-ann";
        for (auto& v : velmarins)
            p.velmarins.push_back({v, std::nullopt, jsonkit::DateTime::fromUnixMicros(0)});
        profile = p;
    }
};

// Each case pairs what the account owns and whether a session exists with the cards expected.
// Joining needs both ownership and a session; being known not to own the name blocks the reset and
// changes its text.
TEST_F(Screens, TheOptionsCardsFollowTheAccountTheVelmarinAndTheSession) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> owned;  // none: no profile loaded
        bool paired;
        std::optional<std::string> velmarin;
        bool join, resetTappable;
        std::string resetBody;
    };
    const std::string offered =
        texts.recoveryOptionResetBody() + "\n\n" + texts.recoveryResetWaitNote();
    // In the third case "  ANN.Test. " must count as ann.test, so spaces, letter case and the
    // final dot are ignored when names are compared. In the last case the reset keeps its usual
    // text but cannot be tapped, as there is no name to reset.
    const Case cases[] = {
        {"no profile", std::nullopt, true, "ann.test", false, true, offered},
        {"not the owner", std::vector<std::string>{"bob.test"}, true, "ann.test", false, false,
         texts.recoveryNotOwner()},
        {"the owner, written differently", std::vector<std::string>{"  ANN.Test. "}, true,
         "ann.test", true, true, offered},
        {"the owner without a session", std::vector<std::string>{"ann.test"}, false, "ann.test",
         false, true, offered},
        {"no velmarin and no missing root", std::nullopt, false, std::nullopt, false, false,
         offered},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.owned) {
            ownerProfile(*k.owned);
        } else {
            // The base constructor sets a profile without any velmarins, which would mean a
            // signed-in non-owner, so it has to be cleared for the cases with no profile.
            profile.reset();
        }
        // The profile must be set before this and the session paired after it, because pairing
        // writes to the container that is current.
        reopenWith();
        shownKey = 0;
        if (k.paired) pairedSession();
        options(k.velmarin);
        ASSERT_TRUE(visible("recovery-options-screen"));
        EXPECT_EQ(visible("recovery-option-join"), k.join);
        // One way is always recommended: transfer is highlighted exactly when joining is not
        // offered.
        EXPECT_EQ(highlighted("recovery-option-transfer"), !k.join);
        EXPECT_TRUE(tappable("recovery-option-transfer"));
        EXPECT_EQ(tappable("recovery-option-reset"), k.resetTappable);
        EXPECT_EQ(text("recovery-option-reset-body"), k.resetBody);
        saveShot(window, std::string("RecoveryOptions-") + k.name);
        // Leaves the options page before the next case, so each one opens its own page from the
        // same starting point.
        router.popToFirst();
        showTop();
    }
}

// Visits each card's target in turn and comes back by popping the router. The confirmation is then
// opened once with a paired operator and once with nobody to ask.
TEST_F(Screens, TheCardsOpenTheirPagesAndTheConfirmationNeedsAnOperator) {
    ownerProfile({"ann.test"});
    reopenWith();
    pairedSession();
    options("ann.test");
    click("recovery-option-join");
    showTop();
    EXPECT_EQ(router.top()->name, "JoinDeviceRoute");
    // showTop() sees another key on top and builds the options page again, so the next card is
    // clicked on a live widget.
    router.pop();
    showTop();
    click("recovery-option-transfer");
    showTop();
    EXPECT_EQ(router.top()->name, "ReceiveDeviceRoute");
    router.pop();
    showTop();
    click("recovery-option-reset");
    showTop();
    ASSERT_TRUE(visible("recovery-reset-confirm-screen"));
    EXPECT_TRUE(sensitive("recovery-confirm-action"));
    EXPECT_TRUE(visible("recovery-confirm-wait"));
    EXPECT_FALSE(visible("recovery-confirm-nothing-to-ask"));
    for (const char* name : {"consequence-empty", "consequence-other-devices",
                             "consequence-sign-out", "consequence-notice"})
        EXPECT_TRUE(visible(name)) << name;
    saveShot(window, "RecoveryResetConfirm");

    // Without an operator nothing can be asked.
    router.popToFirst();
    showTop();
    // Drops the session state first, so that the confirmation has no operator to fall back on.
    unpaired();
    confirmScreen(true);
    EXPECT_FALSE(sensitive("recovery-confirm-action"));
    EXPECT_TRUE(visible("recovery-confirm-nothing-to-ask"));
    EXPECT_FALSE(visible("recovery-confirm-wait"));
    saveShot(window, "RecoveryResetConfirm-nothingToAsk");
}

// One reset is taken through failed sign-in, waiting, failed decision, recorded approval and
// cancellation, all on the same page, so each state must also clear what the one before it showed.
TEST_F(Screens, EveryStateOfTheResetHasItsBody) {
    pairedSession();
    // With two approvals needed, a single one leaves the reset waiting, which is what makes the
    // recorded state reachable.
    endpoints.approvalsNeeded = 2;
    confirmScreen();
    // A sign-in the user cancels shows its error under the consequences.
    browser->opens = false;
    click("recovery-confirm-action");
    spin([&] { return visible("recovery-error"); });
    EXPECT_EQ(text("recovery-error"), texts.recoveryErrorSignIn());
    saveShot(window, "RecoveryResetConfirm-signInFailed");

    browser->opens = true;
    click("recovery-confirm-action");
    spin([&] { return visible("recovery-waiting"); });
    EXPECT_EQ(text("recovery-waiting-title"), "This device can decide");
    EXPECT_FALSE(visible("recovery-decision-failed"));
    saveShot(window, "RecoveryWaiting");

    // Fails the decision only. The waiting state must survive it with both buttons enabled.
    host.on("POST", "/v1/endpoints/root-recovery/:id/approve", Reply::status(500));
    click("recovery-waiting-approve");
    spin([&] { return visible("recovery-decision-failed"); });
    EXPECT_TRUE(sensitive("recovery-waiting-approve"));
    EXPECT_TRUE(sensitive("recovery-waiting-cancel"));
    saveShot(window, "RecoveryWaiting-decisionFailed");

    // Restores the fake's handlers so that the same button now succeeds and the failure text goes.
    test::installEndpoints(host);
    click("recovery-waiting-approve");
    spin([&] { return visible("recovery-approval-recorded"); });
    EXPECT_FALSE(visible("recovery-decision-failed"));
    saveShot(window, "RecoveryWaiting-approved");

    click("recovery-waiting-cancel");
    spin([&] { return visible("recovery-cancelled"); });
    saveShot(window, "RecoveryCancelled");
    click("recovery-cancelled-continue");
    // Continuing must take the recovery pages off the router and leave just its first page.
    EXPECT_EQ(router.pages().size(), 1u);
}

// With no session the operator is passed in explicitly. The first attempt waits on other devices;
// the second resets at once but cannot pair.
TEST_F(Screens, WaitingWithoutASessionShowsNoButtonsAndAFailedPairingOffersConnect) {
    confirmScreen(false, operatorUrl());
    click("recovery-confirm-action");
    spin([&] { return visible("recovery-waiting"); });
    EXPECT_EQ(text("recovery-waiting-title"), "Waiting for your other devices");
    // Uses find() and not visible(): the buttons must not exist at all, not merely be hidden.
    EXPECT_FALSE(find("recovery-waiting-approve"));
    EXPECT_FALSE(find("recovery-waiting-cancel"));
    saveShot(window, "RecoveryWaiting-otherDevices");
    router.popToFirst();
    showTop();

    // A new attempt starts idle; an immediate reset whose pairing fails.
    pump();
    // Skips the waiting state, so the flow goes straight from the reset to pairing.
    endpoints.resetImmediately = true;
    // Refusing the enrollment token makes pairing fail after the reset has gone through, the one
    // case that shows the not-paired body.
    account.host.on("POST", "/v1/enrollment-tokens",
                    Reply::json(403, json(R"({"error":"velmarin_not_owned"})")));
    confirmScreen(false, operatorUrl());
    ASSERT_TRUE(visible("recovery-confirm-action"));
    click("recovery-confirm-action");
    spin([&] { return visible("recovery-reset-not-paired"); });
    EXPECT_TRUE(visible("recovery-not-paired-detail"));
    EXPECT_TRUE(sensitive("recovery-not-paired-action"));
    saveShot(window, "RecoveryResetNotPaired");

    // With the account server answering normally again, the button needs only to finish the
    // pairing.
    test::installAccountServer(account.host);
    click("recovery-not-paired-action");
    spin([&] { return visible("recovery-done"); });
    EXPECT_EQ(text("recovery-done-body"), texts.recoveryDoneBody());
    saveShot(window, "RecoveryDone");
}

// Two literals pin the German wording itself; the intro is compared with the localizations.
TEST_F(Screens, TheOptionsScreenSpeaksGerman) {
    // Must come before the page is built, since the context hands out a pointer to this object.
    texts = l10n::AppLocalizations(l10n::Language::de);
    options("ann.test");
    EXPECT_EQ(text("app-bar-title"), "Sichere Nachrichten wiederherstellen");
    EXPECT_EQ(text("recovery-option-transfer-title"), "Vom anderen Gerät aus von Hand koppeln");
    EXPECT_EQ(text("recovery-options-intro"), texts.recoveryOptionsIntro());
    saveShot(window, "RecoveryOptions-de");
}

// ---- Changed identity keys

struct PinReview : Screens {
    // The pinned and offered keys differ, as they must for a change. detected_by is written only
    // when given, so a record without it names no detecting profile.
    static jsonkit::Value change(const char* detected, const char* source,
                                 std::optional<std::string> detectedBy = std::nullopt) {
        jsonkit::Value v = jsonkit::Value::object();
        if (detectedBy) v["detected_by"] = *detectedBy;
        v["pinned"] = rootText('B');
        v["offered"] = rootText('C');
        v["detected"] = detected;
        v["pinned_since"] = "2025-01-01T00:00:00Z";
        v["pinned_source"] = source;
        return v;
    }
    // Hides the base's pending(), which returns the reset notifier. A provider that has already
    // loaded must be invalidated before it sees the new record.
    void pending(jsonkit::Value record) { mem->put("root_pin_changes.v1", jsonkit::write(record)); }
    void showBanner() {
        frame();
        page = std::make_unique<SecureMessagingBanners>(
            *c, *view, texts, Gtk::manage(new security::RootPinChangeBanner(context())));
        view->setContent(*page);
        window.show_all();
        // Waits for the slot to exist, which does not yet mean that a banner is visible in it.
        spin([&] { return find("root-pin-change-slot") != nullptr; });
        pump();
    }
};

// The record for eve.test was detected by other.test and must not be counted, so two stored
// changes give the wording for one.
TEST_F(PinReview, TheBannerCountsTheChangesThisProfileMaySee) {
    jsonkit::Value record = jsonkit::Value::object();
    record["bob.test"] = change("2026-02-01T10:00:00Z", "first_use");
    record["eve.test"] = change("2026-02-02T10:00:00Z", "first_use", std::string("other.test"));
    pending(record);
    showBanner();
    ASSERT_TRUE(visible("root-pin-change-banner"));
    EXPECT_EQ(text("root-pin-change-banner-text"),
              "The identity key for bob.test changed. Messages from them are held back until you "
              "review it.");
    saveShot(window, "RootPinChangeBanner-one");

    // This key is carl.test, a 0x1F byte and p-7. It counts as a second correspondent, so three
    // stored records give "2 of".
    record
        ["carl.test\x1f"
         "p-7"] = change("2026-02-03T10:00:00Z", "pairing_uri");
    pending(record);
    c->invalidate(security::rootPinChangesProvider);
    // The banner is already visible with the old text, so the wait is for the new count.
    spin([&] { return text("root-pin-change-banner-text").find("2 of") != std::string::npos; });
    EXPECT_EQ(text("root-pin-change-banner-text"),
              "The identity keys for 2 of your correspondents changed. Messages from them are "
              "held back until you review them.");
    saveShot(window, "RootPinChangeBanner-many");
}

// Declining the dialog must keep the tile and store nothing new; accepting must replace the pin
// and remove the tile.
TEST_F(PinReview, TheScreenReviewsAndAcceptsEachChange) {
    jsonkit::Value record = jsonkit::Value::object();
    record["bob.test"] = change("2026-02-01T10:00:00Z", "first_use");
    // Detected two days after the change for bob.test, so carl.test becomes tile 0 and bob.test
    // tile 1. Its pairing_uri source is what brings the scanned paragraph.
    record["carl.test"] = change("2026-02-03T10:00:00Z", "pairing_uri");
    pending(record);
    showBanner();
    click("root-pin-change-review");
    showTop();
    ASSERT_TRUE(visible("root-pin-change-screen"));
    // Newest first; only the scanned pin has the extra paragraph.
    EXPECT_EQ(text("root-pin-tile-0-heading").find("carl.test is now published"), 0u);
    EXPECT_TRUE(visible("root-pin-tile-0-scanned"));
    EXPECT_FALSE(find("root-pin-tile-1-scanned"));
    EXPECT_NE(text("root-pin-tile-1-support").find(security::supportAddress()), std::string::npos);
    saveShot(window, "RootPinChangeScreen");

    click("root-pin-tile-1-accept");
    spin([&] { return visible("root-pin-accept-not-now"); });
    click("root-pin-accept-not-now");
    spin([&] { return find("root-pin-accept-dialog") == nullptr; });
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(visible("root-pin-tile-1"));

    click("root-pin-tile-1-accept");
    spin([&] { return visible("root-pin-accept-confirm"); });
    click("root-pin-accept-confirm");
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(snack(), "Now using the new identity key for bob.test.");
    spin([&] { return find("root-pin-tile-1") == nullptr; });
    EXPECT_FALSE(find("root-pin-tile-1"));
    const auto pin = async::waitFor(c->read(providers::peerRootStoreProvider)->load("bob.test"));
    ASSERT_TRUE(pin);
    // The stored source records that the user accepted the key, as distinct from one taken on
    // first use.
    EXPECT_EQ(pin->source, crypto::RootPinSource::acknowledged);
}

// Covers a change that vanishes while its dialog is open: the confirmation finds nothing to
// accept, so it must neither report success nor store a pin.
TEST_F(PinReview, AChangeClearedMeanwhileShowsNoSnackBarAndItsTileGoes) {
    jsonkit::Value record = jsonkit::Value::object();
    record["bob.test"] = change("2026-02-01T10:00:00Z", "first_use");
    pending(record);
    frame();
    async::detach(security::openRootPinChanges(context()), "review");
    showTop();
    spin([&] { return visible("root-pin-tile-0"); });
    click("root-pin-tile-0-accept");
    spin([&] { return visible("root-pin-accept-confirm"); });
    // The host offered the pinned key again: the change is gone.
    mem->put("root_pin_changes.v1", "{}");
    click("root-pin-accept-confirm");
    spin([&] { return visible("root-pin-changes-empty"); });
    EXPECT_EQ(snack(), "");
    EXPECT_EQ(text("root-pin-changes-empty"), "No identity keys have changed.");
    EXPECT_FALSE(async::waitFor(c->read(providers::peerRootStoreProvider)->load("bob.test")));
}

}  // namespace
}  // namespace velmarin::recovery::testing
