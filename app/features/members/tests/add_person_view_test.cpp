// Adding a person in the real root view under Xvfb: the two pages pushed
// above the list, createMember on the loopback host (bodies recorded,
// answers scripted), pictures in both languages in the artefacts.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/features/members/add_person_screen.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/tests/screen_driver.h"
#include "app/features/tests/signed_in_container.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_pairing.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host_api.h"

using namespace velmarin;
using namespace std::chrono_literals;
using features::viewtest::ScreenDriver;
using test::HostApiFake;

namespace {

// Request bodies are compared as parsed values, so the spacing in the literals doesn't matter.
jsonkit::Value jsonOf(const char* text) {
    return jsonkit::parse(text).value();
}

// Runs the whole app once per language with the add page already pushed. The parameter is the
// language code; it goes to the app and selects the expected texts.
class AddPersonView : public ::testing::TestWithParam<std::string>,
                      protected features::viewtest::SignedInContainer {
protected:
    AddPersonView() : SignedInContainer(std::nullopt) {}
    ScreenDriver d;
    Gtk::Box box;
    std::unique_ptr<features::VelmarinChatApp> app;
    // Completes only when the add page closes, so isReady() being false shows that the page has
    // not completed yet.
    async::Future<std::optional<std::string>> result;

    // The container has to exist and be signed in before the app is built on it. The push then
    // waits until the page is visible, so a test can type at once.
    void SetUp() override {
        makeContainer();
        signIn(true);
        d.window.set_default_size(900, 600);
        d.window.add(box);
        app = std::make_unique<features::VelmarinChatApp>(box, c, GetParam(),
                                                          features::ThemeMode::light);
        d.window.show_all();
        d.pump();
        result = members::pushAddPersonScreen(c, app->host(), app->texts());
        d.spin([&] { return d.visible("add-person-screen"); });
    }
    // The app goes before the container it was built on. The pump lets queued work run before the
    // database close is awaited.
    void TearDown() override {
        app.reset();
        c.reset();
        d.pump();
        async::waitFor(db->close());
    }

    // Signing out replaces the pairing state with an unpaired one and lets what follows from it
    // settle. The failure test uses this to check that clicks then send nothing.
    void signIn(bool in) {
        if (in) return SignedInContainer::signIn();
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(
                state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
        async::runUntilIdle();
    }
    bool en() const { return GetParam() == "en"; }
    // False for a missing widget too, so expecting false alone doesn't prove that the widget is
    // there.
    bool sensitive(const std::string& name) {
        Gtk::Widget* w = d.find(name);
        return w != nullptr && w->is_sensitive();
    }
    // Looks in the top page only: the confirmation lies above another page that has an app bar
    // title of the same name.
    std::string pageText(const std::string& name) {
        Gtk::Widget* page = app->pages().top();
        return page ? features::viewtest::textOf(*page, name) : "<no page>";
    }
    bool topIs(const std::string& routeName) { return app->routeName() == routeName; }
    std::string failure() const {
        return en() ? "Couldn\u2019t add this person. Try again."
                    : "Die Person konnte nicht hinzugefügt werden. Versuche es erneut.";
    }
    // The language is part of the file name, so the two runs don't overwrite each other's
    // pictures.
    void shot(const std::string& what) {
        d.shot(d.window, VELMARIN_ARTEFACTS_DIR, what + "-" + GetParam());
    }
};

}  // namespace

TEST_P(AddPersonView, TheNameIsTrimmedAndLimitedAndTheInvitationSendsTheAccountOffer) {
    EXPECT_EQ(pageText("app-bar-title"), en() ? "Add a person" : "Person hinzufügen");
    EXPECT_EQ(d.text("add-person-name-label"), "Name");
    EXPECT_EQ(d.text("add-person-recommended"), en() ? "Recommended" : "Empfohlen");
    EXPECT_EQ(d.text("add-person-with-account"),
              en() ? "Invite with their own account" : "Mit eigenem Konto einladen");
    EXPECT_EQ(d.text("add-person-without-account"),
              en() ? "Add without an account" : "Ohne Konto hinzufügen");
    EXPECT_FALSE(sensitive("add-person-with-account"));
    // Spaces, a tab and a no-break space: trimmedName leaves nothing, so both buttons stay
    // disabled.
    d.type("add-person-name", " \t \u00a0 ");
    EXPECT_FALSE(sensitive("add-person-with-account"));
    EXPECT_FALSE(sensitive("add-person-without-account"));
    // A 65th character cannot be typed.
    const std::string long65(65, 'x');
    d.type("add-person-name", long65);
    EXPECT_EQ(d.text("add-person-name"), std::string(64, 'x'));
    EXPECT_EQ(d.text("add-person-name-counter"), "64/64");

    d.type("add-person-name", "  Ann  ");
    EXPECT_TRUE(sensitive("add-person-with-account"));
    EXPECT_TRUE(sensitive("add-person-without-account"));
    shot("add-person");
    d.click("add-person-with-account");
    d.spin([&] { return result.isReady(); });
    ASSERT_EQ(fake.memberRequests.size(), 1u);
    // The blanks around Ann are gone, and the body carries the offer but no "without_account" key.
    EXPECT_EQ(fake.memberRequests[0], jsonOf(R"({"display_name":"Ann","account_offer":true})"));
    EXPECT_EQ(async::waitFor(result), std::optional<std::string>("u1"));
    // The page has completed by now, yet the text is still found, because the snack bar was shown
    // on the app's host.
    EXPECT_EQ(d.text("snack-bar-text"), en() ? "Ann was added. Add their first device next."
                                             : "Ann wurde hinzugefügt. Füge als Nächstes das "
                                               "erste Gerät hinzu.");
    d.spin([&] { return topIs("HomeRoute"); });
}

TEST_P(AddPersonView, WithoutAnAccountIsConfirmedOrCancelledWithTheNameKept) {
    d.type("add-person-name", " Bo ");
    d.click("add-person-without-account");
    d.spin([&] { return d.visible("no-account-confirm-screen"); });
    EXPECT_EQ(pageText("app-bar-title"), en() ? "Add without an account" : "Ohne Konto hinzufügen");
    // The headline has the trimmed name, while the field below still holds " Bo " as typed.
    EXPECT_EQ(d.text("no-account-headline"),
              en() ? "Add Bo without an account?" : "Bo ohne Konto hinzufügen?");
    EXPECT_EQ(d.text("no-account-cost-recovery"),
              en() ? "You will not be able to help this person get back in if they lose their "
                     "device."
                   : "Du wirst dieser Person nicht helfen können, wieder hineinzukommen, wenn "
                     "sie ihr Gerät verliert.");
    EXPECT_EQ(d.text("no-account-cost-trust"),
              en() ? "Their first device is trusted without them confirming it was them, and "
                     "the people they talk to are told so."
                   : "Ihrem ersten Gerät wird vertraut, ohne dass sie bestätigt, dass sie es "
                     "war, und die Menschen, mit denen sie schreibt, erfahren das.");
    EXPECT_EQ(d.text("no-account-cancel"), en() ? "Cancel" : "Abbrechen");
    shot("no-account-confirm");

    d.click("no-account-cancel");
    d.spin([&] { return d.visible("add-person-screen"); });
    EXPECT_EQ(d.text("add-person-name"), " Bo ");
    EXPECT_TRUE(fake.memberRequests.empty());
    // Cancel completes only the confirmation; the add page's own result stays open and nothing has
    // been sent.
    EXPECT_FALSE(result.isReady());

    // The second click pushes a new confirmation, so a cancelled one doesn't stand in the way.
    d.click("add-person-without-account");
    d.spin([&] { return d.visible("no-account-confirm-screen"); });
    d.click("no-account-confirm");
    d.spin([&] { return result.isReady(); });
    ASSERT_EQ(fake.memberRequests.size(), 1u);
    EXPECT_EQ(fake.memberRequests[0], jsonOf(R"({"display_name":"Bo","without_account":true})"));
    // One id passes through both pages: the confirmation closes with "u1", and its completion
    // closes the add page with the same id.
    EXPECT_EQ(async::waitFor(result), std::optional<std::string>("u1"));
    d.spin([&] { return topIs("HomeRoute"); });
}

TEST_P(AddPersonView, AFailedAddKeepsTheNameAndWithoutAClientNothingHappens) {
    struct Case {
        const char* what;
        test::Reply reply;
        async::Duration wait;
    };
    // Each row has to end as `failed`. The first has a usable id but the wrong status; the next
    // two have the right status but no text id.
    const Case cases[] = {
        {"200 instead of 201", test::Reply::json(200, jsonOf(R"({"id":"u9"})")), 0s},
        {"201 without id", test::Reply::json(201, jsonOf(R"({})")), 0s},
        {"201 with a numeric id", test::Reply::json(201, jsonOf(R"({"id":9})")), 0s},
        {"500", test::Reply::status(500), 0s},
        {"no answer", test::Reply::hang(), 31s},
    };
    d.type("add-person-name", "Ann");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Set anew in each round, so the click below meets this row's reply.
        host.on("POST", "/v1/admin/sub-users", k.reply);
        d.click("add-person-with-account");
        // The hanging request ends through the test clock, so the 31 seconds don't pass in real
        // time.
        if (k.wait > 0s) clock->advance(k.wait);
        // Waits for both signs of the end: the snack bar from reportAdded and the button that
        // update() enables after it.
        d.spin([&] { return d.visible("snack-bar-text") && sensitive("add-person-with-account"); });
        EXPECT_EQ(d.text("snack-bar-text"), failure());
        EXPECT_EQ(d.text("add-person-name"), "Ann");
        EXPECT_TRUE(sensitive("add-person-without-account"));
        EXPECT_TRUE(topIs("AddPersonScreen"));
        // Without this, the next round's wait could be met by the old snack bar.
        app->host().dismissSnackBar();
        d.pump();
    }
    // The confirmation fails the same way and stays.
    host.on("POST", "/v1/admin/sub-users", test::Reply::status(500));
    d.click("add-person-without-account");
    d.spin([&] { return d.visible("no-account-confirm-screen"); });
    d.click("no-account-confirm");
    d.spin([&] { return d.visible("snack-bar-text") && sensitive("no-account-confirm"); });
    EXPECT_EQ(d.text("snack-bar-text"), failure());
    EXPECT_TRUE(sensitive("no-account-cancel"));
    EXPECT_TRUE(topIs("NoAccountConfirmScreen"));
    shot("add-person-failed");
    // A failure on the confirmation completes neither page.
    EXPECT_FALSE(result.isReady());

    app->host().dismissSnackBar();
    signIn(false);
    // Counted after signing out and compared at the end, so requests made earlier don't matter.
    const auto asked = host.requests().size();
    // The skipped add never raises the busy flag, so Cancel still works right after this click.
    d.click("no-account-confirm");
    d.click("no-account-cancel");
    d.spin([&] { return d.visible("add-person-screen"); });
    d.click("add-person-with-account");
    d.pump();
    EXPECT_EQ(host.requests().size(), asked);
    // `skipped` shows no message; the last failure's snack bar was dismissed above, so one seen
    // here would be new.
    EXPECT_FALSE(d.visible("snack-bar-text"));
}

// Needs neither window nor container, as trimmedName works on its argument alone.
TEST(AddPersonName, BlanksOfAnyKindAreTrimmedAtBothEndsOnly) {
    struct Case {
        const char* given;
        const char* expected;
    };
    // In the second row a tab and a no-break space go in front, an em space and a line break at
    // the end, and the space inside "Ann Lee" stays. In the third the front loop uses up the whole
    // text, so the end loop never starts.
    const Case cases[] = {
        {"  Ann  ", "Ann"}, {"\t\u00a0Ann Lee\u2003\n", "Ann Lee"}, {" \u3000 ", ""}, {"", ""},
        {"\xff Ann", ""},  // not UTF-8: nothing to send
    };
    for (const auto& c : cases)
        EXPECT_EQ(members::trimmedName(c.given), c.expected) << c.given;
}

// Runs each TEST_P above once in English and once in German; the AddPersonName test takes no
// parameter and runs once.
INSTANTIATE_TEST_SUITE_P(Languages, AddPersonView, ::testing::Values("en", "de"));
