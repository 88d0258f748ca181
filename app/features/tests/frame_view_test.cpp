#include <gtest/gtest.h>

#include "app/features/blocked/screens/blocked_screen.h"
#include "app/features/root/velmarin_chat_app.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

void pump() {
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

std::string textOf(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    if (w == nullptr) return "<missing " + name + ">";
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button->get_label();
    return "<not text>";
}

const BlockedPhaseInfo kKeyring{true, true, "No system keyring is running."};
const BlockedPhaseInfo kAccount{true, false, "Your account state could not be loaded."};

TEST(BlockedScreenStateTest, ChoosesTheFaceFromThePhase) {
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    struct Case {
        BlockedPhaseInfo phase;
        BlockedFace face;
        std::string message;
    };
    for (const Case& c :
         {Case{kKeyring, BlockedFace::keyring, ""},
          Case{kAccount, BlockedFace::general, kAccount.message},
          Case{{false, false, ""}, BlockedFace::general, "The app could not work out where it is."},
          // A keyring cause outside the Blocked phase is not read.
          Case{{false, true, "x"},
               BlockedFace::general,
               "The app could not work out where it is."}}) {
        for (const auto* texts : {&en, &de}) {
            BlockedScreenState s = blockedScreenState(c.phase, *texts);
            EXPECT_EQ(s.face, c.face);
            EXPECT_EQ(s.message, c.message);
        }
    }
}

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.set_default_size(900, 700);
        window_.add(box_);
        root_ = std::make_unique<VelmarinChatApp>(
            box_,
            RootActions{[this] { ++retries_; }, [this] { ++reloads_; }, [this] { ++signOuts_; }},
            "en", ThemeMode::light);
        window_.show_all();
        pump();
    }
    void TearDown() override { root_.reset(); }

    Gtk::Widget& top() { return *root_->pages().top(); }

    Gtk::Window window_;
    Gtk::Box box_;
    std::unique_ptr<VelmarinChatApp> root_;
    int retries_ = 0, reloads_ = 0, signOuts_ = 0;
};

TEST_F(RootViewTest, EachPhaseAndLocationReachesItsPage) {
    struct Case {
        std::string kind;
        BlockedPhaseInfo blocked;
        std::string location;
        std::string route;
        std::string widget;
        std::string title;  // app bar title, empty for none
    };
    for (const Case& c : {
             Case{"starting", {}, "/", "SplashRoute", "brand-splash", ""},
             Case{"starting",
                  {},
                  "/diagnostics?velmarin=a",
                  "DiagnosticsRoute",
                  "placeholder-DiagnosticsRoute",
                  "DiagnosticsScreen"},
             Case{"signed-out", {}, "/", "SignInRoute", "placeholder-SignInRoute", "SignInScreen"},
             Case{"blocked", kKeyring, "/settings", "BlockedRoute", "blocked-keyring-face", ""},
             Case{"blocked", kAccount, "/", "BlockedRoute", "blocked-general-face",
                  "Something is in the way"},
             Case{"ready",
                  {},
                  "/sign-in",
                  "HomeRoute",
                  "placeholder-HomeRoute",
                  "ConversationListScreen"},
             Case{"ready",
                  {},
                  "/groups/new",
                  "NewGroupRoute",
                  "placeholder-NewGroupRoute",
                  "NewGroupScreen"},
             Case{"ready",
                  {},
                  "/events",
                  "EventsRoute",
                  "placeholder-EventsRoute",
                  "EventListScreen"},
             Case{"ready",
                  {},
                  "/c/a%20b?write=true",
                  "ChatRoute",
                  "placeholder-ChatRoute",
                  "ChatRoutePage"},
             Case{"ready",
                  {},
                  "/nowhere",
                  "(error)",
                  "blocked-general-face",
                  "Something is in the way"},
             // A page that fails to build shows the error page under its route.
             Case{"ready",
                  {},
                  "/c/x?write=maybe",
                  "ChatRoute",
                  "blocked-general-face",
                  "Something is in the way"},
             Case{"ready",
                  {},
                  "/connect/join-device?velmarin=a",
                  "JoinDeviceRoute",
                  "blocked-general-face",
                  "Something is in the way"},
             Case{"ready",
                  {},
                  "/shells/h/session",
                  "ShellSessionRoute",
                  "blocked-general-face",
                  "Something is in the way"},
         }) {
        SCOPED_TRACE(c.kind + " " + c.location);
        root_->setPhase({c.kind, c.blocked});
        root_->go(c.location);
        pump();
        EXPECT_EQ(root_->routeName(), c.route);
        EXPECT_NE(ui::findByName(top(), c.widget), nullptr);
        if (c.title.empty()) {
            EXPECT_EQ(ui::findByName(top(), "app-bar-title"), nullptr);
        } else {
            EXPECT_EQ(textOf(top(), "app-bar-title"), c.title);
        }
        if (c.widget == "blocked-general-face" && c.kind != "blocked") {
            EXPECT_EQ(textOf(top(), "blocked-message"), "The app could not work out where it is.");
        }
    }
    EXPECT_EQ(window_.get_title(), "Velmarin Chat");
}

TEST_F(RootViewTest, SplashCentresTheMarkWithTheBarBelow) {
    ASSERT_EQ(root_->routeName(), "SplashRoute");
    Gtk::Widget* splash = ui::findByName(top(), "brand-splash");
    Gtk::Widget* mark = ui::findByName(top(), "brand-mark");
    Gtk::Widget* bar = ui::findByName(top(), "brand-accent-bar");
    ASSERT_TRUE(splash && mark && bar);
    EXPECT_NE(dynamic_cast<Gtk::Image*>(mark), nullptr) << "the brand mark did not load";
    int w = splash->get_allocated_width(), h = splash->get_allocated_height();
    Gtk::Allocation m = mark->get_allocation(), b = bar->get_allocation();
    Gtk::Allocation s = splash->get_allocation();
    EXPECT_EQ(m.get_width(), 288);
    EXPECT_EQ(m.get_height(), 288);
    EXPECT_EQ(m.get_x() - s.get_x(), (w - 288) / 2);
    EXPECT_EQ(m.get_y() - s.get_y(), h / 2 - 144);
    EXPECT_EQ(b.get_width(), 96);
    EXPECT_EQ(b.get_height(), 2);
    EXPECT_EQ(b.get_x() - s.get_x(), (w - 96) / 2);
    EXPECT_EQ(b.get_y() - s.get_y(), h / 2 + 90);
}

TEST_F(RootViewTest, PhaseChangesMoveThePageAndKeepItWithinOneKind) {
    EXPECT_EQ(root_->routeName(), "SplashRoute");
    root_->setPhase({"signed-out", {}});
    pump();
    EXPECT_EQ(root_->location(), "/sign-in");
    root_->setPhase({"blocked", kAccount});
    pump();
    EXPECT_EQ(root_->routeName(), "BlockedRoute");
    EXPECT_EQ(textOf(top(), "blocked-message"), kAccount.message);
    Gtk::Widget* page = &top();
    // Another Blocked phase: same page, new face.
    root_->setPhase({"blocked", kKeyring});
    pump();
    EXPECT_EQ(&top(), page);
    EXPECT_NE(ui::findByName(top(), "blocked-keyring-face"), nullptr);
    EXPECT_EQ(textOf(top(), "blocked-title"), "Your system keyring is not running");
}

TEST_F(RootViewTest, BlockedScreenButtonsReachTheirActions) {
    root_->setPhase({"blocked", kKeyring});
    pump();
    auto click = [this](const std::string& name) {
        auto* button = dynamic_cast<Gtk::Button*>(ui::findByName(top(), name));
        ASSERT_NE(button, nullptr) << name;
        button->clicked();
        pump();
    };
    click("blocked-try-again");
    EXPECT_EQ(retries_, 1);
    root_->setPhase({"blocked", kAccount});
    pump();
    EXPECT_EQ(textOf(top(), "blocked-try-again"), "Try again");
    EXPECT_EQ(textOf(top(), "blocked-check-connection"), "Check connection");
    EXPECT_EQ(textOf(top(), "blocked-sign-out"), "Sign out");
    click("blocked-try-again");
    EXPECT_EQ(reloads_, 1);
    click("blocked-sign-out");
    EXPECT_EQ(signOuts_, 1);
    click("blocked-check-connection");
    EXPECT_EQ(root_->routeName(), "DiagnosticsRoute");
    EXPECT_EQ(root_->pages().depth(), 2u);
    EXPECT_TRUE(root_->pop());
    EXPECT_EQ(root_->routeName(), "BlockedRoute");
}

TEST(RootViewGermanTest, KeyringFaceSpeaksGermanAndTheGeneralFaceStaysEnglish) {
    Gtk::Window window;
    Gtk::Box box;
    window.add(box);
    VelmarinChatApp root(box, {}, "de", ThemeMode::dark);
    window.show_all();
    EXPECT_TRUE(root.darkTheme());
    root.setPhase({"blocked", kKeyring});
    pump();
    Gtk::Widget& page = *root.pages().top();
    EXPECT_EQ(textOf(page, "blocked-title"), "Der Schlüsselbund deines Systems läuft nicht");
    EXPECT_EQ(textOf(page, "blocked-try-again"), "Erneut versuchen");
    root.setPhase({"blocked", kAccount});
    pump();
    EXPECT_EQ(textOf(*root.pages().top(), "app-bar-title"), "Something is in the way");
    EXPECT_EQ(textOf(*root.pages().top(), "blocked-try-again"), "Try again");
}

}  // namespace
}  // namespace velmarin::features

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
