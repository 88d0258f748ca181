// The foreign-session screen: its texts as tables, then the real screen in
// the foreign-session phase over the real pairing state, the fake account
// server signing in through a browser-less launcher, and the loopback host.
#include "app/features/foreign_session/foreign_session_screen.h"

#include <gtest/gtest.h>

#include "app/features/tests/view_support.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/app_phase.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "app/providers/tests/pairing_world.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "test_support/gtk_test_program.h"

namespace velmarin::foreign_session {
namespace {

namespace viewtest = features::viewtest;
using providers::testing::json;
using viewtest::textOf;

TEST(ForeignSessionTexts, BreakableHostAndTheThreeBodies) {
    // The break mark comes after the dot or dash, so that character stays at the end of the line
    // and the next part starts the new one.
    EXPECT_EQ(breakableHost("ann.my-host.example"), "ann.\u200Bmy-\u200Bhost.\u200Bexample");
    EXPECT_EQ(breakableHost("plain"), "plain");
    EXPECT_EQ(breakableHost(""), "");

    providers::PhaseForeignSession phase;
    phase.session.velmarin = "ann.test";
    // The expected texts contain the break mark as well, because the bodies are built with the
    // breakable form of the name.
    const std::string host = "ann.\u200Btest";
    struct Case {
        const char* name;
        std::optional<std::string> email;
        bool needsReauth;
        l10n::Language language;
        std::string title, body;
    };
    // The third case crosses the two inputs: needsReauth picks the title, but with no e-mail the
    // body is the general one and not the one about an ended sign-in.
    const Case cases[] = {
        {"sign-in ended", "ann@example.org", true, l10n::Language::en, "Sign in again",
         "Your sign-in as ann@example.org has ended. This computer is still connected to " + host +
             "; sign in again to open it."},
        {"set up by a known account", "ann@example.org", false, l10n::Language::en,
         "Signed in as someone else",
         "This computer is still connected to " + host +
             ", set up by ann@example.org. It is not shown here, because what you would see "
             "would belong to them."},
        {"ended, but no e-mail known", std::nullopt, true, l10n::Language::en, "Sign in again",
         "This computer is still connected to " + host +
             ", but that connection was set up by a different account. It is not shown here, "
             "because what you would see would belong to them."},
        {"German", std::nullopt, false, l10n::Language::de, "Als jemand anderes angemeldet",
         "Dieser Computer ist weiterhin mit " + host +
             " verbunden, aber diese Verbindung wurde von einem anderen Konto eingerichtet. Sie "
             "wird hier nicht angezeigt, denn was du sähest, gehörte ihnen."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One phase object is used for all the cases, so both fields are set in every round and
        // nothing is left over from the case before.
        phase.email = c.email;
        phase.needsReauth = c.needsReauth;
        const auto texts = foreignSessionTexts(l10n::AppLocalizations(c.language), phase);
        EXPECT_EQ(texts.title, c.title);
        EXPECT_EQ(texts.body, c.body);
    }
}

// Sets up a computer that holds Ann's session while Bob is signed in. The constructor prepares the
// stored data and the account, and open() builds the screen afterwards, once the phase is right.
struct ForeignScreen : providers::testing::PairingWorld {
    std::shared_ptr<identity::testing::Browser> browser =
        std::make_shared<identity::testing::Browser>();
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<ForeignSessionScreen> screen;

    ForeignScreen() {
        viewtest::lightTheme();
        window.set_default_size(560, 720);
        // Bob is signed in; the stored session was set up by Ann.
        account.state.subject = "acct-bob";
        // The user info has to speak of the same subject as the line above, so the two are changed
        // together here and again for the third account.
        account.state.userInfo = json(R"({"sub":"acct-bob","email":"bob@example.org"})");
        signIn("acct-bob");
        // The known account is what the screen later expects: a sign-in as anyone but acct-ann
        // counts as the wrong one. The id e1 comes back at the end as the enrollment that was
        // revoked.
        const models::Session theirs =
            session("e1", "ann.my-host.test", models::KnownAccount{"acct-ann"});
        store({theirs});
        profiles::ProfileRegistryDoc doc;
        profiles::ProfileEntry entry;
        // The entry describes the stored session, so the address, URL and enrollment are copied
        // from it and not typed again. The profile id is derived from the same address and
        // subject, and it is the active one.
        entry.velmarin = theirs.velmarin;
        entry.hubSubject = "acct-ann";
        entry.id = profiles::profileIdFor(theirs.velmarin, std::string("acct-ann"));
        entry.operatorBaseUrl = theirs.operatorBaseUrl;
        entry.enrollmentId = theirs.enrollmentId;
        doc.entries = {entry};
        doc.activeProfileId = entry.id;
        saveRegistry(doc);
        // The session and the registry are written before this, so that the restarted world finds
        // them. The overrides belong to the new container, which is why later reads go through c.
        restart({
            providers::uriLauncherProvider.overrideWithValue(browser->launcher()),
            providers::accountProvider.overrideWith([](state::Ref&) {
                // This provider keeps answering Bob, whatever subject the account server hands out
                // later. Signing in as a third person therefore does not change the account the
                // phase is derived from.
                return providers::AccountNotifier::answering([] {
                    models::AccountProfile bob;
                    bob.userId = "acct-bob";
                    bob.email = "bob@example.org";
                    return async::Future<providers::AccountValue>::ready(bob);
                });
            }),
            providers::chatOnlyModeProvider.overrideWith([](state::Ref&) {
                return providers::ChatOnlyModeNotifier::answering(
                    [] { return async::Future<bool>::ready(false); });
            }),
        });
        // The identity service has to be ready before a test presses the sign-in button. It is
        // read after the restart, because that is the instance the screen will use.
        async::waitFor(c->read(providers::identityServiceProvider)->initialize());
        state();
    }
    ~ForeignScreen() override {
        // The view is taken out of the window only if open() has put it there. The screen goes
        // next, then the view that held it; the container both depend on belongs to the base and
        // is destroyed later.
        if (view) window.remove();
        screen.reset();
        view.reset();
    }
    bool foreign() {
        return std::holds_alternative<providers::PhaseForeignSession>(
            c->read(providers::appPhaseProvider));
    }
    ForeignSessionScreen& open() {
        // The view host is the layer on which the screen shows its snack bars. Tests look for
        // those in the view and not in the screen.
        view = std::make_unique<ui::ViewHost>(clock);
        screen = std::make_unique<ForeignSessionScreen>(*c, *view,
                                                        l10n::AppLocalizations(l10n::Language::en));
        view->setContent(*screen);
        window.add(*view);
        window.show_all();
        viewtest::pump();
        return *screen;
    }
    void waitFor(const std::function<bool()>& done) {
        // A failed ASSERT leaves only this helper. The test is marked as failed but runs on, so
        // the lines after a wait are still executed.
        ASSERT_TRUE(test::spinUntil([&] {
            viewtest::pump();
            return done();
        }));
    }
    bool sensitive(const std::string& name) {
        // A missing widget counts as not sensitive. Both buttons are disabled while an action
        // runs, so waiting for one to become sensitive means waiting for the action to end.
        Gtk::Widget* w = ui::findByName(*screen, name);
        return w != nullptr && w->get_sensitive();
    }
};

TEST_F(ForeignScreen, AThirdAccountIsTheWrongOneAndDisconnectingLeaves) {
    // The phase settles asynchronously. A screen opened before it is a foreign session would have
    // no texts to show.
    waitFor([&] { return foreign(); });
    auto& s = open();
    EXPECT_EQ(textOf(s, "foreign-session-title"), "Signed in as someone else");
    EXPECT_EQ(textOf(s, "foreign-session-body"),
              "This computer is still connected to ann.\u200Bmy-\u200Bhost.\u200Btest, but that "
              "connection was set up by a different account. It is not shown here, because what "
              "you would see would belong to them.");
    EXPECT_FALSE(viewtest::shown(s, "foreign-session-wrong-account"));
    viewtest::saveShot(window, "foreign-session");

    // Closing the browser without signing in: nothing to say.
    browser->mode = identity::testing::Browser::Mode::noCode;
    dynamic_cast<Gtk::Button*>(ui::findByName(s, "foreign-session-sign-in"))->clicked();
    // No pumping is needed before this check: the click handler sets the busy flag and renders
    // before clicked() returns.
    EXPECT_FALSE(sensitive("foreign-session-sign-in"));
    waitFor([&] { return sensitive("foreign-session-sign-in"); });
    // textOf() gives this placeholder for a widget it cannot find, so the comparison proves that
    // no snack bar was shown.
    EXPECT_EQ(textOf(*view, "snack-bar-text"), "<missing snack-bar-text>");
    EXPECT_FALSE(viewtest::shown(s, "foreign-session-wrong-account"));
    // Set back so that the next sign-in goes through to the end.
    browser->mode = identity::testing::Browser::Mode::follow;

    // The chooser gives a third account.
    account.state.subject = "acct-cid";
    account.state.userInfo = json(R"({"sub":"acct-cid","email":"cid@example.org"})");
    dynamic_cast<Gtk::Button*>(ui::findByName(s, "foreign-session-sign-in"))->clicked();
    EXPECT_FALSE(sensitive("foreign-session-disconnect"));
    // The sign-in succeeds, but acct-cid is not the acct-ann that set up the session, so the
    // message appears.
    waitFor([&] { return viewtest::shown(s, "foreign-session-wrong-account"); });
    waitFor([&] { return sensitive("foreign-session-sign-in"); });
    EXPECT_TRUE(sensitive("foreign-session-disconnect"));
    EXPECT_EQ(
        textOf(s, "foreign-session-wrong-account"),
        "That is a different account from the one that set up ann.\u200Bmy-\u200Bhost.\u200Btest. "
        "Nothing has changed: sign in with that account, or disconnect the velmarin.");
    EXPECT_EQ(textOf(*view, "snack-bar-text"), "<missing snack-bar-text>");
    // A wrong account leaves everything as it was: the session is still held and both actions are
    // open again.
    EXPECT_TRUE(foreign());
    viewtest::saveShot(window, "foreign-session-wrong-account");

    dynamic_cast<Gtk::Button*>(ui::findByName(s, "foreign-session-disconnect"))->clicked();
    // The screen does not close by itself. Removing the session makes the phase come out as
    // something else, and that is what the test waits for.
    waitFor([&] { return !foreign(); });
    // Disconnecting must do both: revoke the enrollment, exactly once, and delete the session
    // stored on this computer.
    EXPECT_EQ(revoked(), std::vector<std::string>{"e1"});
    EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace velmarin::foreign_session
