/*
 * Runs the app's root view in a real GTK window and checks which page each phase and location
 * leads to, and what that page shows. The fixture replaces the phase provider with one the tests
 * set, keeps secure storage in memory and lets the test end the keyring probe by hand. Setting a
 * phase or going to a location only queues work, so a pump has to follow before the page on top is
 * read. Other tests cover the splash, the blocked screen, the theme and language preferences, and
 * copying to the clipboard with its snack bar. Widgets are found by name from the current top page
 * or the host.
 */
#include <gtest/gtest.h>

#include "app/features/blocked/screens/blocked_screen.h"
#include "app/features/placeholder/placeholder_page.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/splash/brand_splash.h"
#include "app/providers/app_phase.h"
#include "app/providers/identity_providers.h"
#include "app/providers/keyring_status.h"
#include "app/providers/preferences.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

// Drains GTK's events and the async queue in turn, three times, as each can add to the other. The
// resize check lays out each toplevel at once, so the tests can read allocations without waiting
// for a frame.
void pump() {
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

// Gives the text of a label or button. A missing widget or one of another kind gives a marker in
// angle brackets, so the caller's comparison fails with the reason in its message instead of
// crashing.
std::string textOf(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    if (w == nullptr) return "<missing " + name + ">";
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button->get_label();
    return "<not text>";
}

// The first flag says the phase is Blocked, the second that the keyring is the cause, and the text
// is the phase's own message.
const BlockedPhaseInfo kKeyring{true, true, "No system keyring is running."};
const BlockedPhaseInfo kAccount{true, false, "Your account state could not be loaded."};

TEST(BlockedScreenStateTest, ChoosesTheFaceFromThePhase) {
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    struct Case {
        BlockedPhaseInfo phase;
        BlockedFace face;
        std::string message;
    };
    // The keyring face carries no message. The general face shows the phase's message, or the
    // fixed fallback when the phase is not Blocked.
    for (const Case& c :
         {Case{kKeyring, BlockedFace::keyring, ""},
          Case{kAccount, BlockedFace::general, kAccount.message},
          Case{{false, false, ""}, BlockedFace::general, "The app could not work out where it is."},
          // A keyring cause outside the Blocked phase is not read.
          Case{{false, true, "x"},
               BlockedFace::general,
               "The app could not work out where it is."}}) {
        // Both languages expect the same message, because the general face's text stays English.
        for (const auto* texts : {&en, &de}) {
            BlockedScreenState s = blockedScreenState(c.phase, *texts);
            EXPECT_EQ(s.face, c.face);
            EXPECT_EQ(s.message, c.message);
        }
    }
}

// The phase the tests put the app in: the app's phase entry follows it.
const state::StateProvider<providers::AppPhase> testPhase([](state::Ref&) {
    return providers::AppPhase(providers::PhaseStarting{});
});

// Turns the plain facts of a case into the app's phase. The keyring cause is set only when the
// case asks for it, and that is what later picks the keyring face.
providers::AppPhase blockedBy(const BlockedPhaseInfo& info) {
    providers::PhaseBlocked blocked{info.message, nullptr, std::nullopt};
    if (info.keyringCause) blocked.cause = providers::BlockedCause::keyringUnavailable;
    return blocked;
}

class RootViewTest : public ::testing::Test {
protected:
    void SetUp() override { start("en", ThemeMode::light); }
    // Drops the app before the fixture's members are destroyed. probe_ is declared after root_ and
    // would otherwise go first, while the app still stands.
    void TearDown() override { root_.reset(); }

    // Builds the whole app for one locale and theme. It is separate from SetUp so that a derived
    // fixture can start with other values.
    void start(const std::string& locale, ThemeMode mode) {
        startup::KeyringStatusNotifier::Options options;
        options.initial = startup::KeyringStatus::unavailable;
        // The probe counts its calls and hands out a future that stays pending until the test
        // completes probe_, so a test can look at the app while a check is still running.
        options.check.probe = [this] {
            ++probes_;
            return probe_.future();
        };
        // The app's phase entry watches testPhase, so setting that one provider moves the app as a
        // real phase change would.
        providers_ = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
            providers::appPhaseProvider.overrideWith(
                [](state::Ref& ref) { return ref.watch(testPhase); }),
            startup::keyringStatusProvider.overrideWith([options](state::Ref&) {
                return std::make_shared<startup::KeyringStatusNotifier>(options);
            }),
            // The sign-in and connect screens read the account and pairing
            // state, which live in the keyring.
            providers::secureStorageProvider.overrideWithValue(
                std::make_shared<keyring::MemoryKeyValueStore>())});
        // Wide enough for two panes, which decides what the "/" location shows in the Ready phase.
        window_.set_default_size(900, 700);
        window_.add(box_);
        root_ = std::make_unique<VelmarinChatApp>(box_, providers_, locale, mode);
        window_.show_all();
        pump();
    }

    // Returns after the app has reacted, so callers can read the new page straight away.
    void setPhase(providers::AppPhase phase) {
        providers_->read(testPhase.notifier())->setState(std::move(phase));
        pump();
    }

    // Looks up the top page on each call. A reference kept across a phase change or navigation may
    // point to a page that is gone.
    Gtk::Widget& top() { return *root_->pages().top(); }

    Gtk::Window window_;
    Gtk::Box box_;
    std::shared_ptr<state::ProviderContainer> providers_;
    std::unique_ptr<VelmarinChatApp> root_;
    async::Completer<void> probe_;
    int probes_ = 0;
};

TEST_F(RootViewTest, EachPhaseAndLocationReachesItsPage) {
    using namespace providers;
    struct Case {
        AppPhase phase;
        std::string location;
        std::string route;
        std::string widget;
        std::string title;  // app bar title, empty for none
    };
    // The phase can overrule the location: "/settings" while unpaired leads to ConnectRoute, and
    // "/sign-in" when ready leads home. An event's title is the first eight characters of its id,
    // so "abcdefghij" shows as "abcdefgh". An unknown location has the route name "(error)", while
    // a page that cannot be built keeps its own route's name.
    for (const Case& c : {
             Case{PhaseStarting{}, "/", "SplashRoute", "brand-splash", ""},
             Case{PhaseStarting{}, "/diagnostics?velmarin=a", "DiagnosticsRoute",
                  "diagnostics-screen", "Connection check"},
             Case{PhaseSignedOut{}, "/", "SignInRoute", "sign-in-screen", ""},
             Case{PhaseUnpaired{}, "/settings", "ConnectRoute", "binding-screen",
                  "Connect to your velmarin"},
             Case{PhaseOnboarding{}, "/", "OnboardingRoute", "onboarding-screen", ""},
             Case{blockedBy(kKeyring), "/settings", "BlockedRoute", "blocked-keyring-face", ""},
             Case{blockedBy(kAccount), "/", "BlockedRoute", "blocked-general-face",
                  "Something is in the way"},
             // Two panes at this width: "/" is the empty detail page beside the list.
             Case{PhaseReady{}, "/sign-in", "HomeRoute", "empty-conversation-pane", ""},
             Case{PhaseReady{}, "/groups/new", "NewGroupRoute", "new-group-screen", "New group"},
             Case{PhaseReady{}, "/events", "EventsRoute", "events-screen", "Inbound events"},
             Case{PhaseReady{}, "/events/abcdefghij", "EventDetailRoute", "event-detail-screen",
                  "abcdefgh"},
             Case{PhaseReady{}, "/c/a%20b?write=true", "ChatRoute", "chat-route-page", ""},
             Case{PhaseReady{}, "/nowhere", "(error)", "blocked-general-face",
                  "Something is in the way"},
             // A page that fails to build shows the error page under its route.
             Case{PhaseReady{}, "/c/x?write=maybe", "ChatRoute", "blocked-general-face",
                  "Something is in the way"},
             Case{PhaseReady{}, "/connect/join-device?velmarin=a", "JoinDeviceRoute",
                  "blocked-general-face", "Something is in the way"},
             Case{PhaseReady{}, "/shells/h/session", "ShellSessionRoute", "blocked-general-face",
                  "Something is in the way"},
             // An operator GLib parses but cannot write back is not a URI.
             Case{PhaseReady{}, "/connect/join-device?velmarin=a&operator=x%3A%2F.%2F%2Fb",
                  "JoinDeviceRoute", "blocked-general-face", "Something is in the way"},
             // Signed in to no hub, the request cannot be made: the wait screen
             // gives way to the recovery options at once.
             Case{PhaseReady{}, "/connect/join-device?velmarin=a&operator=https%3A%2F%2Fop",
                  "RecoveryOptionsScreen", "recovery-options-screen", "Restore secure messaging"},
             Case{PhaseUnpaired{}, "/connect/receive-device", "ReceiveDeviceRoute",
                  "root-transfer-receive-screen", "Pair from another device"},
         }) {
        SCOPED_TRACE(std::string(kindName(c.phase)) + " " + c.location);
        // The phase comes first, since changing it can itself move the page. The location is then
        // judged under the phase the row names.
        setPhase(c.phase);
        root_->router().go(c.location);
        pump();
        EXPECT_EQ(root_->routeName(), c.route);
        EXPECT_NE(ui::findByName(top(), c.widget), nullptr);
        // An empty title means the page has no app bar title at all, not one with empty text.
        if (c.title.empty()) {
            EXPECT_EQ(ui::findByName(top(), "app-bar-title"), nullptr);
        } else {
            EXPECT_EQ(textOf(top(), "app-bar-title"), c.title);
        }
        // Outside the Blocked phase this face stands for an error and shows the fallback message.
        // The Blocked rows are left out because their message comes from the phase.
        if (c.widget == "blocked-general-face" && !std::holds_alternative<PhaseBlocked>(c.phase)) {
            EXPECT_EQ(textOf(top(), "blocked-message"), "The app could not work out where it is.");
        }
    }
    EXPECT_EQ(window_.get_title(), "Velmarin Chat");
}

TEST_F(RootViewTest, TheReauthBannerSitsOverThePagesOfTheSignedInShellOnly) {
    // The banner is searched from the host because it lies outside the pages. It may exist while
    // hidden, so being mapped is what counts as shown.
    auto shown = [this] {
        Gtk::Widget* banner = ui::findByName(root_->host(), "reauth-banner");
        return banner != nullptr && banner->get_mapped();
    };
    providers_->read(providers::needsReauthProvider.notifier())->setState(true);
    setPhase(providers::PhaseReady{});
    root_->router().go("/events");
    pump();
    EXPECT_TRUE(shown());
    EXPECT_NE(ui::findByName(top(), "events-screen"), nullptr);
    providers_->read(providers::needsReauthProvider.notifier())->setState(false);
    pump();
    EXPECT_FALSE(shown());
    // The flag is raised again before signing out, so the banner's absence afterwards comes from
    // the phase and not from the flag.
    providers_->read(providers::needsReauthProvider.notifier())->setState(true);
    setPhase(providers::PhaseSignedOut{});
    EXPECT_EQ(root_->routeName(), "SignInRoute");
    EXPECT_FALSE(shown());
}

TEST_F(RootViewTest, SplashCentresTheMarkWithTheBarBelow) {
    // The fixture starts in the Starting phase, so the splash is up without any navigation.
    ASSERT_EQ(root_->routeName(), "SplashRoute");
    Gtk::Widget* splash = ui::findByName(top(), "brand-splash");
    Gtk::Widget* mark = ui::findByName(top(), "brand-mark");
    Gtk::Widget* bar = ui::findByName(top(), "brand-accent-bar");
    ASSERT_TRUE(splash && mark && bar);
    EXPECT_NE(dynamic_cast<Gtk::Image*>(mark), nullptr) << "the brand mark did not load";
    int w = splash->get_allocated_width(), h = splash->get_allocated_height();
    // The mark's and bar's allocations are not relative to the splash, so its own origin is
    // subtracted in the checks below.
    Gtk::Allocation m = mark->get_allocation(), b = bar->get_allocation();
    Gtk::Allocation s = splash->get_allocation();
    EXPECT_EQ(m.get_width(), 288);
    EXPECT_EQ(m.get_height(), 288);
    EXPECT_EQ(m.get_x() - s.get_x(), (w - 288) / 2);
    // Half of 288 is 144, which centres the mark. In a splash 700 high the mark starts at 350 -
    // 144 = 206.
    EXPECT_EQ(m.get_y() - s.get_y(), h / 2 - 144);
    EXPECT_EQ(b.get_width(), 96);
    EXPECT_EQ(b.get_height(), 2);
    EXPECT_EQ(b.get_x() - s.get_x(), (w - 96) / 2);
    // The bar is placed from the centre, not from the mark's edge. At a height of 700 it starts at
    // 440, inside the lower part of the mark's square, which ends at 494.
    EXPECT_EQ(b.get_y() - s.get_y(), h / 2 + 90);
}

// Splashes that stand together show one decoded mark; once the last is
// gone, the next decodes it again rather than reaching for the one freed.
TEST(BrandSplashTest, SplashesShareTheirMarkOnlyWhileOneStands) {
    // Hands back the image's pixbuf, or an empty pointer when there is no image, which the
    // assertions catch before it is used.
    auto markOf = [](BrandSplash& splash) {
        auto* image = dynamic_cast<Gtk::Image*>(ui::findByName(splash, "brand-mark"));
        return image != nullptr ? image->get_pixbuf() : Glib::RefPtr<Gdk::Pixbuf>();
    };
    // Held by pointer so that the test can destroy it at a chosen moment, after the second splash
    // has gone.
    auto first = std::make_unique<BrandSplash>();
    {
        BrandSplash second;
        ASSERT_TRUE(markOf(*first));
        // The same underlying object, not just an equal picture: the second splash decoded nothing
        // of its own.
        EXPECT_EQ(markOf(*first)->gobj(), markOf(second)->gobj());
    }
    first.reset();
    // Each turn builds a splash when no other stands and destroys it at the end, so the second
    // turn repeats the step from none to one. Reading the width touches the pixbuf and would
    // expose a stale one.
    for (int i = 0; i < 2; ++i) {
        BrandSplash again;
        auto mark = markOf(again);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->get_width(), 288);
    }
}

TEST_F(RootViewTest, PhaseChangesMoveThePageAndTheBlockedScreenFollows) {
    EXPECT_EQ(root_->routeName(), "SplashRoute");
    setPhase(providers::PhaseSignedOut{});
    // Nobody navigated here: the phase change alone moved the location.
    EXPECT_EQ(root_->location(), "/sign-in");
    setPhase(blockedBy(kAccount));
    EXPECT_EQ(root_->routeName(), "BlockedRoute");
    EXPECT_EQ(textOf(top(), "blocked-message"), kAccount.message);
    Gtk::Widget* page = &top();
    // Another Blocked phase: the same page, the other face.
    setPhase(blockedBy(kKeyring));
    // The same address shows that the page was updated in place. A rebuilt page would lose
    // whatever state it held.
    EXPECT_EQ(&top(), page);
    EXPECT_NE(ui::findByName(top(), "blocked-keyring-face"), nullptr);
    EXPECT_EQ(textOf(top(), "blocked-title"), "Your system keyring is not running");
}

// GTK's errors are no std::exception: a page whose style sheet GTK refuses
// is the blocked screen, and a callback that meets one is logged.
TEST_F(RootViewTest, APageGtkRefusesIsTheBlockedScreenAndACallbackIsLogged) {
    auto refuse = [] { throw Gtk::CssProviderError(Gtk::CssProviderError::SYNTAX, "bad css"); };
    setPhase(providers::PhaseReady{});
    std::vector<std::string> warnings;
    // The subscriber writes into a local list by reference, so it has to be unsubscribed before
    // the test ends. Records of other levels are passed over.
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level == log::Level::warning) warnings.push_back(r.message + ": " + r.error);
    });
    // The builder throws while the page is being made, so its return is never reached. Nobody
    // waits for the push's result, hence the detach.
    async::detach(root_->router().pushPage("RefusedPage",
                                           ui::PageBuilder([&]() -> std::unique_ptr<Gtk::Widget> {
                                               refuse();
                                               return nullptr;
                                           })),
                  "refused page");
    pump();
    EXPECT_NE(ui::findByName(top(), "blocked-general-face"), nullptr);
    // Runs the same throw from GTK's main loop, where no caller of ours is on the stack to catch
    // it.
    Glib::signal_idle().connect_once(refuse);
    pump();
    log::unsubscribe(id);
    // Both failures appear once each and in order: first the page, named by its route, then the
    // idle callback.
    EXPECT_EQ(warnings, (std::vector<std::string>{"page failed to build: RefusedPage: bad css",
                                                  "a GTK callback failed: bad css"}));
}

TEST_F(RootViewTest, BlockedScreenButtonsReachTheirActions) {
    setPhase(blockedBy(kKeyring));
    // Looks the button up at each click, as the page may have changed since the last one. A failed
    // assertion leaves only this lambda, not the test around it.
    auto click = [this](const std::string& name) {
        auto* button = dynamic_cast<Gtk::Button*>(ui::findByName(top(), name));
        ASSERT_NE(button, nullptr) << name;
        button->clicked();
        pump();
    };
    // Two quick presses probe once.
    click("blocked-try-again");
    // The first probe is still pending here, so the second press must not start another.
    click("blocked-try-again");
    EXPECT_EQ(probes_, 1);
    // Ends the pending probe with an error. The failure is taken as an answer: the status stays
    // unavailable and nothing escapes the pump.
    probe_.completeErrorWith(std::runtime_error("still no keyring"));
    pump();
    EXPECT_EQ(providers_->read(startup::keyringStatusProvider),
              startup::KeyringStatus::unavailable);

    setPhase(blockedBy(kAccount));
    EXPECT_EQ(textOf(top(), "blocked-try-again"), "Try again");
    EXPECT_EQ(textOf(top(), "blocked-check-connection"), "Check connection");
    EXPECT_EQ(textOf(top(), "blocked-sign-out"), "Sign out");
    click("blocked-try-again");
    click("blocked-sign-out");
    // On the general face neither trying again nor signing out leaves the page in this setup, as
    // the phase the test set still says Blocked.
    EXPECT_EQ(root_->routeName(), "BlockedRoute");
    click("blocked-check-connection");
    EXPECT_EQ(root_->routeName(), "DiagnosticsRoute");
    // Diagnostics was pushed above the blocked page instead of replacing it, so popping returns
    // there.
    EXPECT_EQ(root_->pages().depth(), 2u);
    root_->router().pop();
    pump();
    EXPECT_EQ(root_->routeName(), "BlockedRoute");
}

TEST(RootViewPreferencesTest, FollowsTheThemeModeAndLanguagePreferences) {
    // An empty store in memory, so the theme and language preferences start out unset.
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    auto providers = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        providers::secureStorageProvider.overrideWithValue(
            std::shared_ptr<data::KeyValueStore>(store)),
        providers::appPhaseProvider.overrideWithValue(providers::AppPhase(blockedBy(kKeyring)))});
    Gtk::Window window;
    Gtk::Box box;
    window.add(box);
    // No locale or theme is passed, unlike in the fixture, so the app takes both from the
    // preferences. The phase is fixed to the keyring cause because that face is translated and its
    // title shows the language.
    VelmarinChatApp root(box, providers);
    window.show_all();
    pump();
    // Stored values are none yet: the system's language and theme.
    EXPECT_FALSE(root.darkTheme());
    // The futures of the preference changes are not awaited; the pump below lets them finish and
    // the app take them up.
    async::detach(
        providers->read(providers::themeModeProvider.notifier())->setThemeMode(ThemeMode::dark));
    async::detach(providers->read(providers::localeOverrideProvider.notifier())->setLocale("de"));
    pump();
    EXPECT_TRUE(root.darkTheme());
    EXPECT_EQ(textOf(*root.pages().top(), "blocked-title"),
              "Der Schlüsselbund deines Systems läuft nicht");
    // Switching back shows that the running app follows each change, not only the first value it
    // finds. The top page is fetched anew for each check.
    async::detach(providers->read(providers::localeOverrideProvider.notifier())->setLocale("en"));
    pump();
    EXPECT_EQ(textOf(*root.pages().top(), "blocked-title"), "Your system keyring is not running");
}

// What the snack bars' accessible objects announce to assistive technology.
struct SnackBarAnnouncements {
    std::vector<std::string> texts;
    // Zero when this ATK has no such signal; the hook is then not set and the test reports it.
    // Members are initialized in the order they are declared, so the signal has to stand before
    // the hook that uses it.
    guint signal = g_signal_lookup("announcement", ATK_TYPE_OBJECT);
    gulong hook = signal == 0 ? 0 : g_signal_add_emission_hook(signal, 0, heard, this, nullptr);
    // The hook keeps a pointer to this object, so it is removed before the object goes. For the
    // same reason the object must stay where it was made.
    ~SnackBarAnnouncements() {
        if (hook != 0) g_signal_remove_emission_hook(signal, hook);
    }
    // Called for the signal on any ATK object in the process. The first value is the object that
    // emitted it, the second the announced text.
    static gboolean heard(GSignalInvocationHint*, guint n, const GValue* values, gpointer self) {
        GtkWidget* widget =
            gtk_accessible_get_widget(GTK_ACCESSIBLE(g_value_get_object(&values[0])));
        // Keeps only announcements from a widget named "snack-bar". The count is checked before
        // the second value is read.
        if (n >= 2 && widget != nullptr && g_strcmp0(gtk_widget_get_name(widget), "snack-bar") == 0)
            static_cast<SnackBarAnnouncements*>(self)->texts.push_back(
                g_value_get_string(&values[1]));
        // Returning TRUE keeps the hook installed; FALSE would remove it after the first
        // announcement.
        return TRUE;
    }
};

TEST_F(RootViewTest, CopiesReachTheSystemClipboardAndAreConfirmedInASnackBar) {
    // The real GTK clipboard stands behind the service, so the text read back has gone through the
    // system clipboard. The clock is a fake one that the test never advances.
    auto platform = std::make_shared<GtkClipboardPlatform>();
    auto clock = std::make_shared<async::FakeClock>();
    auto clipboard = std::make_shared<services::AppClipboard>(platform, clock);
    struct Case {
        std::string text;
        std::optional<std::string> confirmation;
        std::string shown;
    };
    SnackBarAnnouncements announced;
    ASSERT_NE(announced.signal, 0u) << "this ATK has no announcements";
    // Without a confirmation of its own a copy shows the default text. The second row also sends
    // accented letters and a check mark through the clipboard, where a wrong encoding would show.
    for (const Case& c : {Case{"hello", std::nullopt, "Copied to clipboard"},
                          Case{"ünïcödé ✓", std::string("Link copied"), "Link copied"}}) {
        services::CopyOptions options;
        // Ties the copy to this app, in whose host the snack bar is then looked for.
        options.context = root_->clipboardContext();
        options.confirmation = c.confirmation;
        auto copied = clipboard->copy(c.text, options);
        pump();
        ASSERT_TRUE(copied.hasValue());
        EXPECT_TRUE(*copied.peek());
        EXPECT_EQ(textOf(root_->host(), "snack-bar-text"), c.shown);
        // Exactly one announcement per copy, with the same words as on screen. The list is emptied
        // afterwards so the next row starts from none.
        EXPECT_EQ(announced.texts, std::vector<std::string>{c.shown});
        announced.texts.clear();
        auto read = platform->getText();
        // The clipboard answers through the main loop, so the read may not be ready at once and
        // the loop is run until it is.
        async::runUntil([&read] { return read.isReady(); });
        ASSERT_TRUE(read.hasValue());
        EXPECT_EQ(*read.peek(), std::optional<std::string>(c.text));
    }
}

// The same app started in German with the dark theme. SetUp replaces the parent's instead of
// adding to it, so only one app is built; the teardown is inherited.
class GermanRootViewTest : public RootViewTest {
protected:
    void SetUp() override { start("de", ThemeMode::dark); }
};

// The counterpart of the state test above, on the real page: only the keyring face is translated,
// so changing the cause also changes the language of the button.
TEST_F(GermanRootViewTest, KeyringFaceSpeaksGermanAndTheGeneralFaceStaysEnglish) {
    EXPECT_TRUE(root_->darkTheme());
    setPhase(blockedBy(kKeyring));
    EXPECT_EQ(textOf(top(), "blocked-title"), "Der Schlüsselbund deines Systems läuft nicht");
    EXPECT_EQ(textOf(top(), "blocked-try-again"), "Erneut versuchen");
    setPhase(blockedBy(kAccount));
    EXPECT_EQ(textOf(top(), "app-bar-title"), "Something is in the way");
    EXPECT_EQ(textOf(top(), "blocked-try-again"), "Try again");
}

TEST_F(GermanRootViewTest, PlaceholderPagesShowTheAppTitleNotACodeName) {
    setPhase(providers::PhaseReady{});
    ASSERT_EQ(root_->routeName(), "HomeRoute");
    EXPECT_EQ(textOf(top(), "empty-conversation-text"), "Wähle eine Unterhaltung");
    // Every route has its screen now: a placeholder stands only for a
    // route without one.
    PlaceholderPage placeholder(l10n::AppLocalizations(l10n::Language::de), "LaterRoute", "/later");
    // The title is the app's name; the route name "LaterRoute" passed in must not show up in it.
    EXPECT_EQ(textOf(placeholder, "app-bar-title"), "Velmarin Chat");
    EXPECT_EQ(textOf(placeholder, "placeholder-note"),
              "Dieser Bildschirm ist in dieser Version noch nicht enthalten.");
    root_->router().go("/settings/voice-overlay");
    pump();
    // A settings page with its own screen has a translated title, unlike the placeholder.
    ASSERT_EQ(root_->routeName(), "VoiceOverlayRoute");
    EXPECT_EQ(textOf(top(), "app-bar-title"), "Sprach-Overlay");
}

TEST_F(GermanRootViewTest, TheLiveRouteBuildsTheLiveMap) {
    setPhase(providers::PhaseReady{});
    root_->router().go("/c/c1/live");
    pump();
    ASSERT_EQ(root_->routeName(), "LiveMapRoute");
    EXPECT_TRUE(ui::findByName(top(), "live-map-screen"));
    EXPECT_EQ(textOf(top(), "app-bar-title"), "Live-Standort");
    // Nothing in this test shares a location, so the map page shows its German text for an empty
    // list.
    EXPECT_EQ(textOf(top(), "live-share-nobody"), "Gerade teilt hier niemand.");
}

}  // namespace
}  // namespace velmarin::features
