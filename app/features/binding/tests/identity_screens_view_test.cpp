// The sign-in, onboarding, connect and scanner screens in a real GTK window
// over the loopback operator host and the account server fake: widgets found
// by name, buttons clicked, text typed, timers on the fake clock. Each screen
// is saved as a screenshot in English and German through the view report.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/account/account_views.h"
#include "app/features/binding/binding_screen.h"
#include "app/features/onboarding/onboarding_screen.h"
#include "app/features/profiles/profile_views.h"
#include "app/features/root/view_report.h"
#include "app/features/tests/view_support.h"
#include "app/platform/camera/tests/qr_picture.h"
#include "app/providers/database_providers.h"
#include "app/providers/external_links.h"
#include "app/providers/idle_sign_out.h"
#include "app/providers/onboarding.h"
#include "app/providers/profile_activity.h"
#include "app/providers/profile_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/routing/deep_links.h"
#include "app/services/device_label.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "app/theme/theme_css.h"
#include "crypto_core/encoding.h"
#include "test_support/gtk_test_program.h"
#include "test_support/test_support.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

using l10n::AppLocalizations;
using l10n::Language;
using platform::camera::testing::writeQrPng;
using providers::testing::json;
using test::Reply;

// Drives the sign-in, onboarding, connect, scanner and profile switcher screens as a user would:
// widgets are found by name, clicked and typed into, and the results are read from labels,
// providers and the requests the fake servers received. A base fixture owns the window, the view
// host and the current screen, and derived fixtures add an open() or prepared data for one group
// of screens. Nothing moves by itself: pump() runs GTK events and async work, spin() repeats that
// until a condition holds, and timers wait for the fake clock. Signing in rebuilds the provider
// container, so screens and provider states set up before it have to be made again.
void pump() {
    for (int i = 0; i < 4; ++i) {
        // The two queues feed each other: a GTK handler can start async work, and its result can
        // change widgets. Draining them in turn a few times covers short chains; tests that wait
        // for a server answer use spin().
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
    }
}

// Base of the fixtures in these tests. The screen refers to the container and the view host, so
// both must stay alive while it is shown; reopen() and close() keep that order.
struct Screens : providers::testing::PairingWorld {
    data::testing::StoreFixture stores;
    std::shared_ptr<identity::testing::Browser> browser =
        std::make_shared<identity::testing::Browser>();
    std::vector<std::string> opened;  // what the external link launcher got
    // What the launcher reports back; false plays a system that cannot open a browser.
    bool linksOpen = true;
    std::vector<std::string> pushed;
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<Gtk::Widget> screen;

    Screens() {
        account.state.userInfo = json(R"({"sub":"acct-ann","email":"ann@example.org"})");
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(560, 900);
        reopen();
    }
    ~Screens() override { close(); }

    // Takes the screen down first, because it was built on the container that restart() replaces.
    // The launchers are replaced so that no real browser starts and the addresses can be checked.
    // Extra overrides come from the caller and are lost again at the next reopen() that does not
    // pass them.
    void reopen(std::vector<state::Override> extra = {}) {
        close();
        extra.push_back(providers::uriLauncherProvider.overrideWithValue(browser->launcher()));
        extra.push_back(
            providers::externalLinkLauncherProvider.overrideWithValue([this](std::string uri) {
                opened.push_back(uri);
                return async::Future<bool>::ready(linksOpen);
            }));
        extra.push_back(providers::accountRepositoryProvider.overrideWith([this](state::Ref&) {
            return std::make_shared<data::AccountRepository>(stores.environment());
        }));
        // A fixed name, since the real default would differ from machine to machine and tests
        // compare it.
        extra.push_back(services::defaultDeviceLabelProvider.overrideWith(
            [](state::Ref&) { return async::Future<std::string>::ready("Test Laptop"); }));
        restart(std::move(extra));
    }
    // The order matters: the snack bar goes while its host is alive, the window lets go of the
    // view, and the screen is destroyed before the view that showed it. Can be called again with
    // nothing open, as the destructor may do.
    void close() {
        if (view) {
            view->dismissSnackBar();
            window.remove();
        }
        screen.reset();
        view.reset();
        pump();
    }
    // The new screen already exists when the old one is destroyed by the assignment. The returned
    // reference is valid until the next show(), close() or reopen().
    template <class W>
    W& show(std::unique_ptr<W> w) {
        W& ref = *w;
        screen = std::move(w);
        host().setContent(*screen);
        window.show_all();
        pump();
        return ref;
    }
    // Built on first use and again after close(), so a caller can pass host() to a screen's
    // constructor before anything is shown. It runs on the fake clock, which is why snack bars
    // stay until a test moves the time.
    ui::ViewHost& host() {
        if (!view) {
            view = std::make_unique<ui::ViewHost>(clock);
            window.add(*view);
        }
        return *view;
    }

    Gtk::Widget* find(const std::string& name) {
        if (Gtk::Widget* w = ui::findByName(window, name)) return w;
        // Dialogs are windows of their own, so a name that is not in the main window is looked for
        // in the other toplevels.
        for (Gtk::Window* top : Gtk::Window::list_toplevels())
            if (Gtk::Widget* w = ui::findByName(*top, name)) return w;
        return nullptr;
    }
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        // Returns a marker and not an empty string, so a comparison with "" cannot pass because
        // the widget is missing, and the failure message names it.
        if (w == nullptr) return "<missing " + name + ">";
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b->get_label();
        if (auto* e = dynamic_cast<Gtk::Entry*>(w)) return e->get_text();
        return "<not text>";
    }
    bool visible(const std::string& name) {
        Gtk::Widget* w = find(name);
        // The visible flag alone is not enough: a widget inside a hidden parent keeps its own flag
        // but is not mapped.
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    bool sensitive(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_sensitive();
    }
    // As a user clicks: a disabled button does nothing.
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        // An ASSERT in a helper ends the helper and not the test, so the calling test goes on
        // after this failure.
        ASSERT_NE(b, nullptr) << name;
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    void type(const std::string& name, const std::string& value) {
        auto* e = dynamic_cast<Gtk::Entry*>(find(name));
        ASSERT_NE(e, nullptr) << name;
        // Replaces the whole content at once, so a field can be filled again without clearing it
        // first.
        e->set_text(value);
        pump();
    }
    // The hidden label may still hold its last text, so a snack bar that is gone counts as empty.
    std::string snack() { return visible("snack-bar-text") ? text("snack-bar-text") : ""; }
    void spin(const std::function<bool()>& done) {
        // Pumps before each check, since the condition usually depends on widgets or providers
        // that move only while the loops run. The last pump lets the window catch up with the
        // state that ended the wait.
        test::spinUntil([&] {
            pump();
            return done();
        });
        pump();
    }
    // Through the view report hook: "<name>.png" and ".txt" in the artefacts.
    void shot(const std::string& name) {
        const std::string dir = VELMARIN_ARTEFACTS_DIR;
        std::filesystem::create_directories(dir);
        // The .txt is the sign that the report is written. One left by an earlier run would end
        // the wait below at once, with an old picture.
        std::filesystem::remove(dir + "/" + name + ".txt");
        ViewReport report(dir);
        report.pageShown(*screen, name);
        window.queue_draw();
        spin([&] { return std::filesystem::exists(dir + "/" + name + ".txt"); });
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".png")) << name;
    }
    // Folds three cases into nullopt: the provider failed, it has no value yet, or its value says
    // that nobody is signed in. Tests wait on this to know that a sign-in has fully arrived.
    std::optional<models::AccountProfile> profile() {
        const auto value = c->read(providers::accountProvider);
        const auto* v = value.hasError() ? nullptr : value.valueOrNull();
        return v != nullptr ? *v : std::nullopt;
    }
    // Goes through a new container that restores the stored sign-in, as at app start. Screens are
    // closed by this, and provider states a test set earlier are gone, so callers set them again
    // afterwards.
    void signedInWith(const std::string& subject) {
        signIn(subject);
        reopen();
        wait(c->read(providers::identityServiceProvider)->initialize());
        spin([&] { return profile().has_value(); });
    }
    const char* lang(Language l) { return l == Language::en ? "en" : "de"; }
};

// ---- Sign-in screen, banner and account tile ----

struct SignIn : Screens {
    SignInScreen& open(std::optional<std::string> notice = std::nullopt,
                       Language language = Language::en) {
        return show(std::make_unique<SignInScreen>(*c, host(), AppLocalizations(language),
                                                   std::move(notice)));
    }
};

TEST_F(SignIn, ShowsItsTextsAndTheNoticeOnlyWhenGiven) {
    for (Language l : {Language::en, Language::de}) {
        open(std::nullopt, l);
        // Without a notice the widget is not built at all, which is a stronger check than being
        // hidden.
        EXPECT_EQ(find("sign-in-notice"), nullptr);
        shot(std::string("SignInScreen-") + lang(l));
        open("Your session ended.", l);
        EXPECT_EQ(text("sign-in-notice"), "Your session ended.");
        EXPECT_TRUE(visible("sign-in-notice"));
        shot(std::string("SignInScreen-notice-") + lang(l));
    }
    // The loop ended with German, so the screen still shown is the German one.
    EXPECT_EQ(text("sign-in-title"), "Melde dich bei deinem Velmarin-Konto an");
    open();
    EXPECT_EQ(text("sign-in-title"), "Sign in to your Velmarin account");
    EXPECT_EQ(text("sign-in-continue"), "Continue");
    EXPECT_EQ(text("sign-in-without-account"), "Use chat without an account");
    EXPECT_FALSE(visible("sign-in-busy"));
}

TEST_F(SignIn, ContinueEndsSignedInAgainstTheAccountServer) {
    // Lets the account provider settle as signed out before the screen opens, so a later profile
    // can come only from this sign-in.
    wait(c->read(providers::accountProvider.future()));
    auto& screen = open();
    // The browser stays on the sign-in page until the taps below are done:
    // left to run, a sign-in can end within one pump.
    browser->holds = true;
    click("sign-in-continue");
    spin([&] { return !browser->opened.empty(); });
    EXPECT_TRUE(screen.busy());
    EXPECT_TRUE(visible("sign-in-busy"));
    EXPECT_FALSE(sensitive("sign-in-continue"));
    EXPECT_FALSE(sensitive("sign-in-without-account"));
    // A second tap while it runs starts nothing.
    click("sign-in-continue");
    click("sign-in-without-account");
    // Releases the held page, and the one sign-in that was started runs to its end.
    browser->goOn();
    spin([&] { return profile().has_value(); });
    ASSERT_TRUE(profile());
    EXPECT_EQ(profile()->userId, account.state.subject);
    // Still a single browser page after the extra tap on Continue.
    EXPECT_EQ(browser->opened.size(), 1u);
    spin([&] { return !screen.busy(); });
    EXPECT_EQ(snack(), "");
    // The tap on the other button fell into the busy time too and must not have stored the choice
    // to chat without an account.
    EXPECT_FALSE(wait(c->read(providers::chatOnlyModeProvider.future())));
}

TEST_F(SignIn, ACancelledSignInShowsNothingAndABrokenOneSaysSo) {
    auto& screen = open();
    // The browser opens but nothing ever comes back, as when the user closes the page.
    browser->mode = identity::testing::Browser::Mode::nothing;
    click("sign-in-continue");
    ASSERT_TRUE(screen.busy());
    spin([&] { return browser->opened.size() == 1; });
    // The sign-in gives up on its own after a time limit, and 301 seconds are past it. This counts
    // as cancelled, so there is no message.
    clock->advance(std::chrono::seconds(301));
    spin([&] { return !screen.busy(); });
    EXPECT_EQ(snack(), "");
    EXPECT_TRUE(sensitive("sign-in-continue"));
    EXPECT_TRUE(sensitive("sign-in-without-account"));
    EXPECT_FALSE(visible("sign-in-busy"));

    browser->mode = identity::testing::Browser::Mode::follow;
    // Now opening the browser itself fails, which the user has to be told about.
    browser->opens = false;
    click("sign-in-continue");
    spin([&] { return !screen.busy(); });
    EXPECT_EQ(snack(), "Couldn't complete sign-in. Try again.");
    EXPECT_TRUE(sensitive("sign-in-continue"));
    EXPECT_FALSE(profile());
}

TEST_F(SignIn, ChatWithoutAnAccountStoresTheOptIn) {
    open();
    wait(c->read(providers::chatOnlyModeProvider.future()));
    click("sign-in-without-account");
    // The buttons come back once the choice is stored, so this marks the end of the work the click
    // started.
    spin([&] { return sensitive("sign-in-continue"); });
    EXPECT_TRUE(*c->read(providers::chatOnlyModeProvider).valueOrNull());
    EXPECT_EQ(wait(mem->read(providers::kChatOnlyOptInKey)), "true");
    EXPECT_TRUE(browser->opened.empty());
}

TEST_F(SignIn, TheBannerAsksWhileTheRefreshIsRefusedAndGoesAfterSigningIn) {
    wait(c->read(providers::accountProvider.future()));
    for (Language l : {Language::en, Language::de}) {
        auto* page = Gtk::make_managed<Gtk::Label>("page");
        page->set_name("wrapped-page");
        // The banner wraps a page, and the page has to stay visible whether or not the banner
        // shows.
        show(std::make_unique<ReauthBanner>(*c, host(), AppLocalizations(l), *page));
        EXPECT_TRUE(visible("wrapped-page"));
        EXPECT_FALSE(visible("reauth-banner"));
        c->read(providers::needsReauthProvider.notifier())->setState(true);
        pump();
        EXPECT_TRUE(visible("reauth-banner"));
        shot(std::string("ReauthBanner-") + lang(l));
        c->read(providers::needsReauthProvider.notifier())->setState(false);
        pump();
        EXPECT_FALSE(visible("reauth-banner"));
        // It takes no space then.
        EXPECT_EQ(find("reauth-banner")->get_allocated_height() > 1 &&
                      find("reauth-banner")->get_mapped(),
                  false);
    }
    // A new page label is needed, because the earlier one belonged to a banner that show() has
    // replaced.
    auto* page = Gtk::make_managed<Gtk::Label>("page");
    show(std::make_unique<ReauthBanner>(*c, host(), AppLocalizations(Language::en), *page));
    c->read(providers::needsReauthProvider.notifier())->setState(true);
    spin([&] { return visible("reauth-banner"); });
    EXPECT_EQ(text("reauth-banner-text"), "Re-verify your identity to sync your latest data.");
    browser->opens = false;
    click("reauth-sign-in");
    // The button is disabled during an attempt, so being usable again means the failed attempt is
    // over. The banner stays, as the need has not gone away.
    spin([&] { return sensitive("reauth-sign-in"); });
    EXPECT_EQ(snack(), "Couldn't re-verify — try again later.");
    EXPECT_TRUE(visible("reauth-banner"));

    browser->opens = true;
    // Read before the loop runs: a quick sign-in can end within one pump.
    auto* again = dynamic_cast<Gtk::Button*>(find("reauth-sign-in"));
    ASSERT_NE(again, nullptr);
    // Emitted directly and not through click(), which would pump and could run the whole sign-in
    // before the next line reads the label.
    again->clicked();
    EXPECT_EQ(text("reauth-sign-in"), "Signing in…");
    EXPECT_FALSE(sensitive("reauth-sign-in"));
    spin([&] { return !visible("reauth-banner"); });
    EXPECT_FALSE(visible("reauth-banner"));
    EXPECT_FALSE(c->read(providers::needsReauthProvider));
    spin([&] { return profile().has_value(); });
    EXPECT_TRUE(profile());
}

TEST_F(SignIn, TheAccountTileOpensTheAccountPageOnlyWithAProfile) {
    int before = 0;
    show(std::make_unique<ManageAccountTile>(*c, host(), AppLocalizations(Language::en),
                                             [&before] { ++before; }));
    EXPECT_FALSE(visible("manage-account-tile"));
    // Closes the tile and replaces the container, so the tile is built anew in the loop below.
    signedInWith("acct-ann");
    for (Language l : {Language::en, Language::de}) {
        show(std::make_unique<ManageAccountTile>(*c, host(), AppLocalizations(l),
                                                 [&before] { ++before; }));
        EXPECT_TRUE(visible("manage-account-tile"));
        shot(std::string("ManageAccountTile-") + lang(l));
    }
    const std::string issuer = account.baseUrl();
    const std::string hostName = net::Url::parse(issuer)->host();
    show(std::make_unique<ManageAccountTile>(*c, host(), AppLocalizations(Language::en),
                                             [&before] { ++before; }));
    EXPECT_EQ(text("manage-account-tile-title"), "Manage account");
    EXPECT_EQ(text("manage-account-tile-subtitle"),
              "Photo, name and your velmarins. Opens " + hostName + ".");
    // The callback also counts the earlier tiles' use, so it is set back just before the click
    // that matters.
    before = 0;
    click("manage-account-tile");
    EXPECT_EQ(before, 1);
    ASSERT_EQ(opened.size(), 1u);
    // The account server's own address with the path /account; host and port are kept.
    EXPECT_EQ(opened[0], net::Url::parse(issuer)->withRawPath("/account"));
    EXPECT_EQ(snack(), "");
    // With no browser the message has to carry the full address, so the user can type it. It is
    // the second one handed to the launcher, hence opened[1].
    linksOpen = false;
    click("manage-account-tile");
    EXPECT_EQ(snack(), "Could not open a browser. Go to " + opened[1] + ".");
}

// ---- Onboarding ----

TEST_F(Screens, OnboardingPagesThroughTheSlidesAndEitherWayEndsIt) {
    for (Language l : {Language::en, Language::de}) {
        int done = 0;
        auto& screen =
            show(std::make_unique<OnboardingScreen>(AppLocalizations(l), [&] { ++done; }));
        for (int page = 0; page < 3; ++page) {
            shot("OnboardingScreen-" + std::to_string(page) + "-" + lang(l));
            // Pages 0 and 1 have a Next button; the last page has "Get started" in its place,
            // which is clicked after the loop.
            if (page < 2) click("onboarding-next");
        }
        EXPECT_EQ(screen.page(), 2);
        click("onboarding-get-started");
        EXPECT_EQ(done, 1);
    }
    int done = 0;
    auto& screen =
        show(std::make_unique<OnboardingScreen>(AppLocalizations(Language::en), [&] { ++done; }));
    EXPECT_EQ(text("onboarding-title-0"), "Your messages are yours");
    // The slide is centred: the title's text stands over the middle of its
    // line, which is as wide as the body, not at its left edge.
    {
        auto* title = dynamic_cast<Gtk::Label*>(find("onboarding-title-0"));
        ASSERT_NE(title, nullptr);
        // The title has no real width until GTK has laid the window out. The loop allows up to 400
        // rounds of 5 ms, about two seconds, in real time because layout does not follow the fake
        // clock.
        for (int i = 0; i < 400 && title->get_allocated_width() <= 1; ++i) {
            pump();
            g_usleep(5000);
        }
        // Where the title's ink lies in its line, from the drawn window.
        auto surface = features::viewtest::render(window);
        int ox = 0, oy = 0;
        // Turns the label's corner into window coordinates, which are the ones the rendered
        // picture uses.
        title->translate_coordinates(window, 0, 0, ox, oy);
        const int width = title->get_allocated_width();
        // Starts inside out, so if no dark pixel is found right stays below left and the check
        // after the loop reports an undrawn title.
        int left = width, right = -1;
        for (int y = oy; y < oy + title->get_allocated_height(); ++y) {
            // Rows are addressed by the stride, which can be larger than the width times four.
            const unsigned char* row = surface->get_data() + y * surface->get_stride();
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = row + (ox + x) * 4;
                if (p[0] + p[1] + p[2] < 3 * 96) {  // dark text on the light ground
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_GE(right, left) << "no title drawn";
        EXPECT_NEAR((left + right) / 2, width / 2, 4) << left << ".." << right << " of " << width;
    }
    EXPECT_TRUE(visible("onboarding-next"));
    EXPECT_FALSE(visible("onboarding-get-started"));
    EXPECT_TRUE(find("onboarding-dot-0")->get_style_context()->has_class("vm-link"));
    click("onboarding-next");
    EXPECT_EQ(screen.page(), 1);
    EXPECT_EQ(text("onboarding-next"), "Next");
    EXPECT_TRUE(find("onboarding-dot-1")->get_style_context()->has_class("vm-link"));
    EXPECT_FALSE(find("onboarding-dot-0")->get_style_context()->has_class("vm-link"));
    // A swipe to the last slide turns the button into "Get started".
    screen.swipeTo(2);
    pump();
    EXPECT_FALSE(visible("onboarding-next"));
    EXPECT_EQ(text("onboarding-get-started"), "Get started");
    // There is no page 3, so the swipe is ignored and the last slide stays.
    screen.swipeTo(3);
    EXPECT_EQ(screen.page(), 2);
    screen.swipeTo(0);
    pump();
    click("onboarding-skip");
    EXPECT_EQ(done, 1);
    // text() does not ask for visibility, so the second slide's body can be read while the first
    // is shown.
    const std::string body = text("onboarding-body-1");
    EXPECT_NE(body.find("home hub) when you create a new velmarin.\n\nIf you have only one"),
              std::string::npos);
}

TEST_F(Screens, TheOnboardingRoutePageMarksTheSlidesSeen) {
    EXPECT_FALSE(wait(c->read(providers::onboardingSeenProvider.future())));
    show(makeOnboardingRoutePage(*c, AppLocalizations(Language::en)));
    click("onboarding-skip");
    // Marking the slides makes the provider read again, and during a reload an old value may still
    // be there. So the wait asks for a value that is true and no longer loading.
    spin([&] {
        const auto v = c->read(providers::onboardingSeenProvider);
        return v.valueOrNull() != nullptr && *v.valueOrNull() && !v.isLoading();
    });
    EXPECT_EQ(wait(mem->read(providers::kOnboardingSeenKey)), "true");
}

// ---- Connect screen ----

struct Connect : Screens {
    // Velmarin and operator address of each request for the recovery options, in call order.
    std::vector<std::pair<std::string, std::string>> recoveries;
    // Stands for the scanner page: the screen waits on its future, and a test completes it to hand
    // a credential back.
    async::Completer<std::optional<models::PairingCredential>> scanned;
    int scans = 0;

    int paired = 0;

    // `adding`: the page of "/settings/pair", which hears of a pairing.
    BindingScreen& open(Language language = Language::en, bool adding = false) {
        close();
        BindingNavigation nav;
        // Left empty on the plain connect page, so the screen has to cope with no callback there.
        if (adding) nav.paired = [this] { ++paired; };
        nav.push = [this](const std::string& l) { pushed.push_back(l); };
        nav.scan = [this] {
            ++scans;
            // A new completer for each scan, since a future can be completed once. A test must
            // therefore complete it after the click and not before.
            scanned = {};
            return scanned.future();
        };
        nav.recoveryOptions = [this](const std::string& v, const std::string& op) {
            recoveries.emplace_back(v, op);
        };
        return show(std::make_unique<BindingScreen>(*c, host(), AppLocalizations(language),
                                                    std::move(nav), clock));
    }
    // Before the provider has a value this gives a default-made state, so the polling conditions
    // can call it at any time.
    providers::BindingState bindingState() {
        const auto v = c->read(providers::bindingNotifierProvider);
        return v.valueOrNull() ? *v.valueOrNull() : providers::BindingState{};
    }
    // Carries neither a token nor a root pin. Tests for links that must warn add the token
    // themselves.
    models::PairingCredential credential(const std::string& secret) {
        models::PairingCredential k;
        k.operatorUrl = PairingWorld::host.baseUrl();
        k.secret = secret;
        k.velmarin = "ann.test";
        k.source = "deeplink";
        return k;
    }
    // Expects the code card to be open already; its fields do not exist on screen until then, and
    // the final click would find no button to use.
    void fillCode(const std::string& op, const std::string& velmarin, const std::string& code) {
        type("code-operator", op);
        type("code-velmarin", velmarin);
        type("code-pairing", code);
        click("code-connect");
    }
    bool dialogOpen() {
        return find("pair-confirm-dialog") != nullptr && visible("confirm-velmarin");
    }
};

TEST_F(Connect, ShowsEveryWayInAndItsTextsInBothLanguages) {
    wait(c->read(providers::accountProvider.future()));
    for (Language l : {Language::en, Language::de}) {
        open(l);
        EXPECT_TRUE(visible("connect-sign-in"));
        EXPECT_TRUE(visible("connect-scan-qr"));
        EXPECT_TRUE(visible("connect-pair-from-other-device"));
        EXPECT_TRUE(visible("code-card-open"));
        // The card starts closed, so its fields may exist but must not be shown.
        EXPECT_FALSE(visible("code-operator"));
        EXPECT_FALSE(visible("binding-enrolling"));
        shot(std::string("BindingScreen-") + lang(l));
        click("code-card-open");
        // The opened card keeps its fields and its button off its edges.
        Gtk::Widget* card = find("code-card-form");
        ASSERT_NE(card, nullptr);
        for (const char* inner : {"code-operator", "code-operator-label", "code-connect"}) {
            Gtk::Widget* w = find(inner);
            ASSERT_NE(w, nullptr) << inner;
            int x = 0, y = 0;
            // x becomes the gap on the left inside the card. The gap on the right is what remains
            // of the card's width: with a card 500 wide, x at 16 and a widget 468 wide, it is 16
            // as well.
            w->translate_coordinates(*card, 0, 0, x, y);
            EXPECT_GE(x, 12) << inner;
            EXPECT_GE(card->get_allocated_width() - x - w->get_allocated_width(), 12) << inner;
        }
        auto* manual = dynamic_cast<Gtk::Expander*>(find("manual-card"));
        ASSERT_NE(manual, nullptr);
        manual->set_expanded(true);
        pump();
        shot(std::string("BindingScreen-forms-") + lang(l));
    }
    EXPECT_EQ(text("app-bar-title"), "Mit deinem Velmarin verbinden");
    EXPECT_EQ(text("code-velmarin-label"), "Velmarin");
    open();
    EXPECT_EQ(text("app-bar-title"), "Connect to your velmarin");
    EXPECT_EQ(text("connect-intro"), "Pair this device with an operator to start messaging.");
    click("connect-pair-from-other-device");
    EXPECT_EQ(pushed, std::vector<std::string>{"/connect/receive-device"});
}

TEST_F(Connect, TheCodeCardChecksItsFieldsAndEndsPaired) {
    // The fake server knows the code in its normalized form, while the user types ab-cd. Pairing
    // can succeed only if the screen converts it before sending.
    endpoints.pairingCodes["Utg"] = {"ann.test", std::nullopt, false};
    open();
    click("code-card-open");
    // Connecting with empty fields marks them and sends nothing.
    click("code-connect");
    EXPECT_EQ(text("code-operator-error"), "Required");
    EXPECT_EQ(text("code-pairing-error"), "Required");
    const std::string op = PairingWorld::host.baseUrl();
    // Two rows have a bad code and two a bad operator address, and each error has to appear under
    // the field it belongs to.
    const struct {
        std::string op, code, field, error;
    } refused[] = {
        {op, "ABCI-0000", "code-pairing-error",
         "That pairing code could not be read. Check it and try again."},
        {op, "ABC\tD", "code-pairing-error",
         "That pairing code could not be read. Check it and try again."},
        {"operator", "ab-cd", "code-operator-error", "That operator address could not be read."},
        {"http://op.example.org", "ab-cd", "code-operator-error",
         "Use an https address for the operator."},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(k.op + " " + k.code);
        fillCode(k.op, "ann.test", k.code);
        EXPECT_EQ(text(k.field), k.error);
        EXPECT_TRUE(visible(k.field));
        // These refusals are made on the device: no enrollment request may reach the host for
        // input that could not work.
        EXPECT_TRUE(PairingWorld::host.requests("POST", "/v1/endpoints/enrollments").empty());
    }
    shot("BindingScreen-code-error-en");
    // The blanks around the name are dropped, and the error left by the last refused try
    // disappears.
    fillCode(op, " ann.test ", "ab-cd");
    EXPECT_FALSE(visible("code-pairing-error"));
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    ASSERT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
    const auto body = PairingWorld::host.requests("POST", "/v1/endpoints/enrollments").at(0).json();
    EXPECT_EQ(body["pairing_code"], "Utg");
    const auto s = authenticated();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->velmarin, "ann.test");
    // The label is the default one from reopen(), since the code card has no field for it.
    EXPECT_EQ(s->deviceLabel, "Test Laptop");
    EXPECT_EQ(snack(), "");
}

// The connect page is left by the app phase; the page that adds a further
// velmarin has nothing else to leave by, so it hears of the pairing once.
TEST_F(Connect, ThePageThatAddsAVelmarinHearsOfThePairingOnce) {
    for (const bool adding : {false, true}) {
        SCOPED_TRACE(adding ? "adding" : "connecting");
        // Set for each round, so that both pairings start from the same server entry.
        endpoints.pairingCodes["Utg"] = {"ann.test", std::nullopt, false};
        paired = 0;
        open(Language::en, adding);
        click("code-card-open");
        fillCode(PairingWorld::host.baseUrl(), "ann.test", "ab-cd");
        spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
        ASSERT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
        pump();
        EXPECT_EQ(paired, adding ? 1 : 0);
        // Without this the second round would begin in the success state of the first, and its
        // wait would end before anything was paired.
        c->read(providers::bindingNotifierProvider.notifier())->reset();
        pump();
    }
}

TEST_F(Connect, EnterInTheCodeFieldConnectsAsTheButtonDoes) {
    endpoints.pairingCodes["Utg"] = {"ann.test", std::nullopt, false};
    open();
    click("code-card-open");
    type("code-operator", PairingWorld::host.baseUrl());
    type("code-velmarin", "ann.test");
    type("code-pairing", "ab-cd");
    auto* entry = dynamic_cast<Gtk::Entry*>(find("code-pairing"));
    ASSERT_NE(entry, nullptr);
    // Activating the entry is what GTK does on Enter. The single request checked below shows that
    // this does not connect twice.
    entry->activate();
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    EXPECT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
    EXPECT_EQ(PairingWorld::host.requests("POST", "/v1/endpoints/enrollments").size(), 1u);
}

TEST_F(Connect, APendingLinkIsConfirmedWithItsOperatorAndARejectionIsShown) {
    // The server makes the enrollment first, so the link carries a token that can really be
    // redeemed and an id to compare with afterwards.
    const auto& made = endpoints.addEnrollment("ann.test", "Phone");
    auto link = credential(made.token);
    link.token = made.token;
    // Both are set before the screen exists, as when a link starts the app; opening the screen has
    // to pick them up.
    c->read(routing::pendingPairingProvider.notifier())->setState(link);
    c->read(routing::pendingPairingRejectionProvider.notifier())
        ->setState(models::PairingUriRejection::unreachableOperator);
    open();
    spin([&] { return dialogOpen(); });
    ASSERT_TRUE(dialogOpen());
    EXPECT_EQ(text("confirm-velmarin"), "ann.test");
    EXPECT_EQ(text("confirm-operator"), "Operator: 127.0.0.1");
    EXPECT_EQ(text("confirm-warning"),
              "This link carries no key to check the operator with. Connect only if you trust "
              "127.0.0.1.");
    // Its buttons are the view kit's, Connect the filled one.
    for (auto [name, cls] :
         {std::pair{"confirm-connect", "vm-filled"}, std::pair{"confirm-cancel", "vm-text-button"}})
        EXPECT_TRUE(find(name)->get_style_context()->has_class(cls)) << name;
    EXPECT_EQ(snack(), "This pairing link points at an address this device can't reach.");
    // Taking the link empties the provider. If it stayed, the next screen built would ask about
    // the same link again.
    EXPECT_FALSE(c->read(routing::pendingPairingProvider));
    EXPECT_FALSE(c->read(routing::pendingPairingRejectionProvider));
    click("confirm-cancel");
    spin([&] { return !dialogOpen(); });
    EXPECT_TRUE(std::holds_alternative<providers::BindingIdle>(bindingState()));
    // Nothing at all was sent to the operator before the user agreed, not even a probe.
    EXPECT_TRUE(PairingWorld::host.requests().empty());

    // One that arrives while the screen is shown is taken at once.
    c->read(routing::pendingPairingProvider.notifier())->setState(link);
    spin([&] { return dialogOpen(); });
    click("confirm-connect");
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    ASSERT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
    // The id proves that the enrollment from the link was used and not a new one.
    EXPECT_EQ(authenticated()->enrollmentId, made.id);

    c->read(routing::pendingPairingRejectionProvider.notifier())
        ->setState(models::PairingUriRejection::malformed);
    pump();
    EXPECT_EQ(snack(), "This pairing link couldn't be read.");
}

TEST_F(Connect, TheLinksConnectHoldsWhenTheScreenIsBuiltAnewUnderItsDialog) {
    const auto& made = endpoints.addEnrollment("ann.test", "Phone");
    auto link = credential(made.token);
    link.token = made.token;
    open();
    c->read(routing::pendingPairingProvider.notifier())->setState(link);
    spin([&] { return dialogOpen(); });
    ASSERT_TRUE(dialogOpen());
    // The pairing state moved and the router built the connect screen again.
    open();
    // The dialog was raised by a screen that open() has just destroyed together with its view
    // host, and it still has to stand.
    ASSERT_TRUE(dialogOpen());
    // So the button must not rely on that earlier screen; the pairing has to go through the
    // container, which both screens share.
    click("confirm-connect");
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    ASSERT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
    EXPECT_EQ(authenticated()->enrollmentId, made.id);
}

TEST_F(Connect, BindingFailuresGiveTheSnackBarsOfTheTable) {
    // The root key lives on another device and nobody is signed in.
    mls.roots["bob.test"] = crypto::base64UrlEncode(std::vector<uint8_t>(32, 1));
    endpoints.pairingCodes["Utg"] = {"bob.test", std::nullopt, false};
    open();
    click("code-card-open");
    fillCode(PairingWorld::host.baseUrl(), "bob.test", "ab-cd");
    spin([&] { return visible("snack-bar-action"); });
    EXPECT_EQ(
        snack(),
        "This velmarin is already set up on another device. That device can let this one in.");
    EXPECT_EQ(text("snack-bar-action"), "Ask it");
    // The state is idle again while the snack bar is still up, so the user can try another code
    // without dealing with it.
    EXPECT_TRUE(std::holds_alternative<providers::BindingIdle>(bindingState()));
    click("snack-bar-action");
    ASSERT_EQ(recoveries.size(), 1u);
    EXPECT_EQ(recoveries[0], std::make_pair(std::string("bob.test"), PairingWorld::host.baseUrl()));

    endpoints.pairingCodes["Utg"] = {"ann.test", std::nullopt, false};
    PairingWorld::host.on("POST", "/v1/endpoints/enrollments",
                          Reply::bytes(500, "<html>oops</html>", "text/html"));
    // The card is still open from the first try, so its fields are just filled anew.
    fillCode(PairingWorld::host.baseUrl(), "ann.test", "ab-cd");
    spin([&] { return visible("snack-bar-action"); });
    EXPECT_FALSE(snack().empty());
    EXPECT_EQ(text("snack-bar-action"), "Check");
    EXPECT_TRUE(std::holds_alternative<providers::BindingIdle>(bindingState()));
    // It stays until used.
    clock->advance(std::chrono::minutes(5));
    pump();
    ASSERT_TRUE(visible("snack-bar-action"));
    shot("BindingScreen-error-en");
    // The error's action leads to the diagnostics page, while the key mismatch above led to the
    // recovery options.
    click("snack-bar-action");
    EXPECT_EQ(pushed, std::vector<std::string>{"/diagnostics"});
    EXPECT_TRUE(PairingWorld::host.requests("POST", "/v1/endpoints/enrollments").size() >= 2);
}

TEST_F(Connect, AManualPairingSendsTheCodeAsTypedAndAFailureComesBackOnce) {
    open();
    auto* manual = dynamic_cast<Gtk::Expander*>(find("manual-card"));
    ASSERT_NE(manual, nullptr);
    manual->set_expanded(true);
    pump();
    // The label field starts with the device's default name, ready to be overwritten.
    EXPECT_EQ(text("manual-label"), "Test Laptop");
    type("manual-operator", PairingWorld::host.baseUrl());
    type("manual-velmarin", "ann.test");
    // Unlike the code card, this form drops the blanks around the code but does not convert it:
    // the grouped text itself goes to the server, as checked below.
    type("manual-code", " abcd-efgh-jkmn ");
    type("manual-label", " Desk ");
    PairingWorld::host.on("POST", "/v1/endpoints/enrollments", Reply::status(403));
    click("manual-pair");
    spin([&] { return !snack().empty(); });
    const auto sent = PairingWorld::host.requests("POST", "/v1/endpoints/enrollments");
    // One request for one click: the refusal is reported and not tried again.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json()["pairing_code"], "abcd-efgh-jkmn");
    EXPECT_FALSE(snack().empty());
    EXPECT_TRUE(std::holds_alternative<providers::PairingUnpaired>(state()));
}

TEST_F(Connect, ThePickerProbesTheOperatorBeforeOfferingTheAccountWay) {
    // The account server has to list this velmarin before the sign-in, or the picker would have no
    // row.
    account.state.own("ann.test", PairingWorld::host.baseUrl());
    account.state.userInfo = json(R"({"sub":"acct-ann","email":"ann@example.org"})");
    signedInWith("acct-ann");
    const char* config = "/v1/chat/clients/config";
    PairingWorld::host.on("GET", config,
                          Reply::json(200, json(R"({"features":{"hub_enrollment":true}})")));
    for (Language l : {Language::en, Language::de}) {
        open(l);
        ASSERT_TRUE(visible("velmarin-picker-row-0"));
        EXPECT_EQ(text("velmarin-picker-row-0-title"), "ann.test");
        EXPECT_EQ(text("velmarin-picker-row-0-subtitle"), PairingWorld::host.baseUrl());
        click("velmarin-picker-row-0");
        spin([&] { return visible("connect-sheet-hub"); });
        shot(std::string("ConnectSheet-") + lang(l));
    }
    // An operator that answers without the feature, such as with 404, is there: the code way
    // remains and no warning shows. Server errors, unusable bodies and a missing answer show the
    // notice that nothing answers and offer to check again.
    const struct {
        const char* name;
        Reply reply;
        bool hub, silent;
    } cases[] = {
        {"hub", Reply::json(200, json(R"({"features":{"hub_enrollment":true}})")), true, false},
        {"not found", Reply::status(404), false, false},
        {"server error", Reply::status(500), false, true},
        {"not json", Reply::bytes(200, "<html>"), false, true},
        {"odd flag", Reply::json(200, json(R"({"features":{"hub_enrollment":1}})")), false, true},
        {"no answer", Reply::hang(), false, true},
    };
    open();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PairingWorld::host.on("GET", config, k.reply);
        click("velmarin-picker-row-0");
        // A hanging reply never ends by itself, so the clock is moved by five seconds to reach the
        // probe's time limit. Until then the sheet shows that it is still asking.
        if (std::string(k.name) == "no answer") {
            pump();
            EXPECT_TRUE(visible("connect-sheet-pending"));
            clock->advance(std::chrono::seconds(5));
        }
        spin([&] { return !visible("connect-sheet-pending"); });
        EXPECT_EQ(visible("connect-sheet-hub"), k.hub);
        EXPECT_EQ(visible("connect-sheet-nothing-answers"), k.silent);
        EXPECT_EQ(visible("connect-sheet-retry"), k.silent);
        // Entering a code does not depend on the probe, so it is offered in each of these cases.
        EXPECT_TRUE(visible("connect-sheet-enter-code"));
        if (k.silent) shot(std::string("ConnectSheet-silent-en"));
        // The sheet lies over the picker, and the next round needs to click a row again.
        host().closeSheet();
        pump();
    }
    // "Check again" asks once more; "Enter code" opens the code card.
    PairingWorld::host.on("GET", config, Reply::status(503));
    click("velmarin-picker-row-0");
    spin([&] { return visible("connect-sheet-retry"); });
    // The operator comes back between the two tries, so the retry has to replace the earlier
    // result.
    PairingWorld::host.on("GET", config, Reply::status(404));
    click("connect-sheet-retry");
    spin([&] { return !visible("connect-sheet-pending"); });
    EXPECT_FALSE(visible("connect-sheet-nothing-answers"));
    click("connect-sheet-enter-code");
    EXPECT_TRUE(visible("code-operator"));
    // The probe goes out without the account's token, because the operator has not been chosen yet
    // when it is asked.
    EXPECT_EQ(PairingWorld::host.requests("GET", config).back().header("Authorization"), nullptr);

    // The account way enrolls through the account server.
    PairingWorld::host.on("GET", config,
                          Reply::json(200, json(R"({"features":{"hub_enrollment":true}})")));
    click("velmarin-picker-row-0");
    spin([&] { return visible("connect-sheet-hub"); });
    click("connect-sheet-hub");
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    EXPECT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
    // The sheet closes itself once the account way has led to a pairing.
    EXPECT_EQ(host().sheet(), nullptr);
}

TEST_F(Connect, AnAccountWithoutVelmarinsOpensTheAccountSite) {
    account.state.userInfo = json(R"({"sub":"acct-ann","email":"ann@example.org"})");
    signedInWith("acct-ann");
    for (Language l : {Language::en, Language::de}) {
        open(l);
        ASSERT_TRUE(visible("no-velmarin-card"));
        shot(std::string("NoVelmarinCard-") + lang(l));
    }
    open();
    EXPECT_EQ(text("no-velmarin-title"), "This account has no velmarin yet");
    // Signing in is not offered again to somebody who already is.
    EXPECT_FALSE(visible("connect-sign-in"));
    click("no-velmarin-open-account");
    ASSERT_EQ(opened.size(), 1u);
    // The velmarins page of the account server, opened in the browser.
    EXPECT_EQ(opened[0], net::Url::parse(account.baseUrl())->withRawPath("/dashboard/velmarins"));
}

TEST_F(Connect, TheIdleSignOutCardAsksAnotherDevice) {
    c->read(providers::idleSignedOutProvider.notifier())
        ->setState(providers::IdleSignOut{"ann.test", "https://op.example.org"});
    open();
    ASSERT_TRUE(visible("idle-signed-out-card"));
    EXPECT_EQ(text("idle-signed-out-title"),
              "This device was signed out of ann.test after 30 days without use.");
    // Asking another device needs an account, so the button is disabled while nobody is signed in.
    EXPECT_FALSE(sensitive("idle-signed-out-ask"));
    account.state.userInfo = json(R"({"sub":"acct-ann","email":"ann@example.org"})");
    // This replaces the container, and the idle sign-out set above goes with it. That is why it is
    // set a second time.
    signedInWith("acct-ann");
    c->read(providers::idleSignedOutProvider.notifier())
        ->setState(providers::IdleSignOut{"ann.test", "https://op.example.org"});
    open();
    click("idle-signed-out-ask");
    // Asking uses the notice up, so the card does not come back on the next visit.
    EXPECT_FALSE(c->read(providers::idleSignedOutProvider));
    ASSERT_EQ(pushed.size(), 1u);
    // Only the path is compared; what follows the question mark is left open.
    EXPECT_EQ(pushed[0].rfind("/connect/join-device?", 0), 0u);
}

TEST_F(Connect, TheScanButtonEnrollsWhatTheScannerHandsBack) {
    // The secret of the credential handed back below is the pairing code the server knows.
    endpoints.pairingCodes["sec"] = {"ann.test", std::nullopt, false};
    open();
    click("connect-scan-qr");
    EXPECT_EQ(scans, 1);
    scanned.complete(credential("sec"));
    spin([&] { return std::holds_alternative<providers::BindingSuccess>(bindingState()); });
    EXPECT_TRUE(std::holds_alternative<providers::BindingSuccess>(bindingState()));
}

// ---- Scanner ----

struct FakeScanner : binding::QrScanner {
    // Points to a counter in the test, because the scanner itself is handed over to the screen and
    // cannot be asked afterwards.
    int* started;
    explicit FakeScanner(int* s) : started(s) {}
    // Drops both callbacks. Nothing is ever detected by this scanner; the test calls the screen's
    // own onDetect() when it wants a frame.
    void start(std::function<void(Detections)>,
               std::function<void(binding::ScannerError)>) override {
        ++*started;
    }
    void stop() override {}
};

TEST_F(Screens, TheScannerTakesOneCredentialAndHintsAfterTenSeconds) {
    int started = 0;
    std::vector<models::PairingCredential> taken;
    auto& screen = show(std::make_unique<ScannerScreen>(
        AppLocalizations(Language::en), std::make_unique<FakeScanner>(&started), clock,
        [&](models::PairingCredential k) { taken.push_back(std::move(k)); }));
    EXPECT_EQ(started, 1);
    EXPECT_EQ(text("app-bar-title"), "Scan QR code");
    EXPECT_FALSE(visible("scanner-hint"));
    // Texts that are not pairing links hand nothing on, and they do not keep the hint from coming.
    screen.onDetect({std::string("https://example.org"), std::string("not a link")});
    EXPECT_TRUE(taken.empty());
    clock->advance(std::chrono::seconds(10));
    pump();
    EXPECT_TRUE(visible("scanner-hint"));
    EXPECT_EQ(text("scanner-hint"), "No valid code detected — try another QR.");
    shot("ScannerScreen-hint-en");
    // Of two usable links in one frame the first is taken.
    screen.onDetect({std::string("https://example.org"),
                     std::string("velmarin-pair://alice.example/p?s=one"),
                     std::string("velmarin-pair://bob.example/p?s=two")});
    // After one credential the screen is done, so a later frame with another link changes nothing.
    screen.onDetect({std::string("velmarin-pair://carol.example/p?s=three")});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].velmarin, "alice.example");
}

using platform::camera::testing::cameraOf;

TEST_F(Screens, TheScannerShowsTheCameraAndTakesThePairingLinkInThePicture) {
    test::TempDir dir;
    // The link is drawn as a QR picture and fed through the camera pipeline, so reading the code
    // is covered as well as parsing it.
    writeQrPng(dir / "qr.png", "velmarin-pair://alice.example/p?s=c2VjcmV0");
    std::vector<models::PairingCredential> taken;
    auto& screen = show(std::make_unique<ScannerScreen>(
        AppLocalizations(Language::en),
        binding::makeCameraScanner(
            cameraOf(platform::camera::testing::stillPipeline(dir / "qr.png"))),
        clock, [&](models::PairingCredential k) { taken.push_back(std::move(k)); }));
    ASSERT_NE(screen.cameraView(), nullptr);
    // The code and the picture come from two branches of the pipeline, each
    // on its own thread: the code may be read before the first frame shows.
    spin([&] { return !taken.empty() && screen.cameraView()->hasFrame(); });
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].velmarin, "alice.example");
    EXPECT_EQ(taken[0].secret, "c2VjcmV0");
    EXPECT_EQ(taken[0].source, "qr");
    EXPECT_TRUE(screen.cameraView()->hasFrame());
    EXPECT_TRUE(visible("scanner-view"));
    EXPECT_FALSE(visible("scanner-waiting"));
    EXPECT_FALSE(visible("scanner-unavailable"));
    // The picture fills the body below the bar.
    EXPECT_EQ(screen.cameraView()->get_allocated_width(), screen.get_allocated_width());
    // The bar takes part of the height, so more than half of it is asked for and not the whole.
    EXPECT_GT(screen.cameraView()->get_allocated_height(), screen.get_allocated_height() / 2);
    shot("ScannerScreen-camera-en");
    // Later frames of the same code hand on nothing more.
    const auto frames = std::make_shared<int>(0);
    // Counts drawn frames. The last argument puts the handler before the widget's own, and
    // returning false lets the drawing go on. The counter is shared because the handler lives as
    // long as the widget, which can outlast this scope.
    screen.cameraView()->signal_draw().connect(
        [frames](const Cairo::RefPtr<Cairo::Context>&) {
            ++*frames;
            return false;
        },
        false);
    spin([&] { return *frames >= 3; });
    EXPECT_EQ(taken.size(), 1u);
}

TEST_F(Screens, WithAnUnrelatedCodeTheScannerHintsAfterTenSeconds) {
    test::TempDir dir;
    writeQrPng(dir / "qr.png", "https://example.org/menu");
    std::vector<models::PairingCredential> taken;
    auto& screen = show(std::make_unique<ScannerScreen>(
        AppLocalizations(Language::en),
        binding::makeCameraScanner(
            cameraOf(platform::camera::testing::stillPipeline(dir / "qr.png"))),
        clock, [&](models::PairingCredential k) { taken.push_back(std::move(k)); }));
    // The camera has to be running before the clock moves, so that the hint is due to an unrelated
    // code and not to a missing picture.
    spin([&] { return screen.cameraView()->hasFrame(); });
    ASSERT_TRUE(screen.cameraView()->hasFrame());
    clock->advance(std::chrono::seconds(10));
    pump();
    EXPECT_TRUE(visible("scanner-hint"));
    EXPECT_TRUE(taken.empty());
}

TEST_F(Screens, WithoutACameraTheScannerSaysSo) {
    test::TempDir dir;
    // No pipeline at all means there is no camera. The second row has a pipeline whose picture was
    // never written, so it exists but fails to start; the two get different messages.
    const struct {
        std::optional<std::string> pipeline;
        std::string message;
    } cameras[] = {
        {std::nullopt,
         "This device has no camera the scanner can use — emulators and simulators usually "
         "don't. Go back and use \"Enter code\" instead."},
        {platform::camera::testing::stillPipeline(dir / "missing.png"),
         "The camera could not be started. Go back and use \"Enter code\" instead."},
    };
    for (const auto& c : cameras) {
        SCOPED_TRACE(c.message);
        show(std::make_unique<ScannerScreen>(AppLocalizations(Language::en),
                                             binding::makeCameraScanner(cameraOf(c.pipeline)),
                                             clock, [](models::PairingCredential) {}));
        spin([&] { return visible("scanner-unavailable"); });
        ASSERT_TRUE(visible("scanner-unavailable"));
        EXPECT_FALSE(visible("scanner-camera"));
        EXPECT_EQ(text("scanner-unavailable-message"), c.message);
    }
    for (Language l : {Language::en, Language::de}) {
        show(std::make_unique<ScannerScreen>(AppLocalizations(l),
                                             binding::makeCameraScanner(cameraOf(std::nullopt)),
                                             clock, [](models::PairingCredential) {}));
        spin([&] { return visible("scanner-unavailable"); });
        ASSERT_TRUE(visible("scanner-unavailable"));
        shot(std::string("ScannerScreen-no-camera-") + lang(l));
    }
    EXPECT_EQ(text("scanner-unavailable-title"), "Scannen ist hier nicht möglich");
    // A null scanner is allowed and is treated like a device without a camera.
    auto& screen = show(std::make_unique<ScannerScreen>(AppLocalizations(Language::en), nullptr,
                                                        clock, [](models::PairingCredential) {}));
    pump();
    EXPECT_EQ(text("scanner-unavailable-title"), "Scanning isn't available here");
    EXPECT_EQ(text("scanner-unavailable-message"),
              "This device has no camera the scanner can use — emulators and simulators usually "
              "don't. Go back and use \"Enter code\" instead.");
    const struct {
        binding::ScannerErrorKind kind;
        std::string message;
    } kinds[] = {
        {binding::ScannerErrorKind::permissionDenied,
         "Camera access is denied. Allow it in Settings, or go back and use \"Enter code\" "
         "instead."},
        {binding::ScannerErrorKind::other,
         "The camera could not be started. Go back and use \"Enter code\" instead."},
    };
    for (const auto& k : kinds) {
        // Errors are handed in directly, since these kinds are hard to bring about with a picture
        // file. Each one replaces the message of the one before.
        screen.onError({k.kind, "test"});
        pump();
        EXPECT_EQ(text("scanner-unavailable-message"), k.message);
    }
    // The hint never shows once scanning is unavailable.
    clock->advance(std::chrono::seconds(11));
    pump();
    EXPECT_FALSE(visible("scanner-hint"));
}

// ---- Profile switcher ----

using models::Session;

// Prepares three profiles that differ in what the switcher shows: p0 is active, has no label and
// is an owner; p1 has a blank label and an operator-held key; p2 has a real label and no role.
// Sessions and registry entries are tied by the enrollment id.
struct Switcher : Screens {
    std::vector<Session> sessions;
    profiles::ProfileRegistryDoc doc;

    Switcher() {
        // Builds the container again with the app fixed in the foreground, independent of the
        // window's real state. This has to come before the registry is set, as that would be lost
        // with the old container.
        reopen(
            {startup::appLifecycleProvider.overrideWithValue(startup::AppVisibility::foreground)});
        const std::string op = PairingWorld::host.baseUrl();
        const auto added = *jsonkit::DateTime::parse("2026-01-01T00:00:00Z");
        const char* addresses[] = {"ann.test", "kitchen.example.org",
                                   "12345678-abcd-ef01-2345-6789abcdef01.example"};
        const std::optional<std::string> labels[] = {std::nullopt, std::string("  "),
                                                     std::string("Work")};
        const std::optional<std::string> roles[] = {std::string("owner"), std::string("member"),
                                                    std::nullopt};
        for (int i = 0; i < 3; ++i) {
            Session s = session("e" + std::to_string(i), addresses[i], models::NoAccount{});
            sessions.push_back(s);
            profiles::ProfileEntry e;
            e.id = "p" + std::to_string(i);
            e.velmarin = addresses[i];
            e.operatorBaseUrl = op;
            e.enrollmentId = s.enrollmentId;
            e.label = labels[i];
            e.role = roles[i];
            e.keyCustody = i == 1 ? "operator_held" : "client_held";
            e.addedAt = added;
            doc.entries.push_back(e);
        }
        // A profile of another account on the same Velmarin as p1, stored first:
        // its conversations are not p1's.
        Session other = session("e-other", "kitchen.example.org", models::NoAccount{});
        other.token = "tok-other";
        store({other, sessions[0], sessions[1], sessions[2]});
        doc.activeProfileId = "p0";
        // Answers by the token in the request, so the counts show whose session asked. p1 gets
        // three conversations, p2 one and the other account five; a request with another token or
        // none gets 401.
        PairingWorld::host.on("GET", "/v1/chat/conversations", [](const test::HandlerRequest& r) {
            const std::string* auth = r.request.header("Authorization");
            const std::string token = auth ? *auth : "";
            if (token == "Bearer tok-e1")
                return Reply::json(200, json(R"([{"updated_at":"2026-02-01T00:00:00Z"},
                    {"updated_at":"2026-02-02T00:00:00Z"},{"updated_at":"2025-01-01T00:00:00Z"}])"));
            if (token == "Bearer tok-e2")
                return Reply::json(200, json(R"([{"updated_at":"2026-02-01T00:00:00Z"}])"));
            if (token == "Bearer tok-other")
                return Reply::json(200, json(R"([{"updated_at":"2026-02-01T00:00:00Z"},
                    {"updated_at":"2026-02-01T00:00:00Z"},{"updated_at":"2026-02-01T00:00:00Z"},
                    {"updated_at":"2026-02-01T00:00:00Z"},{"updated_at":"2026-02-01T00:00:00Z"}])"));
            return Reply::status(401);
        });
        c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    }
    // Holds plain pointers to the container and the view host, so a context must be made anew
    // after reopen() or close().
    ProfileSwitcherContext context(Language l = Language::en) {
        ProfileSwitcherContext ctx;
        ctx.providers = c.get();
        ctx.host = &host();
        ctx.texts = AppLocalizations(l);
        ctx.push = [this](const std::string& loc) { pushed.push_back(loc); };
        return ctx;
    }
};

TEST_F(Switcher, ListsTheProfilesWithRolesAndActivityFromTheirOwnSessions) {
    for (Language l : {Language::en, Language::de}) {
        show(std::make_unique<ProfileChip>(context(l), true));
        spin([&] { return visible("profile-activity-dot"); });
        EXPECT_TRUE(visible("profile-activity-dot"));
        EXPECT_EQ(text("profile-chip-badge"), "A");
        EXPECT_EQ(text("profile-chip-label"), "ann");
        click("profile-chip-button");
        // Waits for the third tile, since the sheet's content is not there as soon as the button
        // is clicked.
        spin([&] { return visible("profile-tile-2"); });
        shot(std::string("ProfileSwitcher-") + lang(l));
        host().closeSheet();
        pump();
    }
    const auto activity = c->read(providers::profileActivityProvider);
    // p1 has two and not three, because one of its conversations was last changed in 2025, before
    // the profile was added. A five would mean that the other account's token was used for p1. The
    // active p0 has no entry.
    EXPECT_EQ(activity, (providers::ProfileActivity{{"p1", 2}, {"p2", 1}}));
    show(std::make_unique<ProfileChip>(context(), true));
    click("profile-chip-button");
    spin([&] { return visible("profile-tile-2"); });
    EXPECT_EQ(text("profiles-title"), "Your velmarins");
    EXPECT_EQ(text("profile-tile-0-title"), "ann");
    EXPECT_EQ(text("profile-tile-0-subtitle"), "ann.test\nOwner");
    EXPECT_NE(find("profile-tile-0-in-use"), nullptr);
    EXPECT_EQ(text("profile-tile-1-title"), "kitchen");
    EXPECT_EQ(text("profile-tile-1-subtitle"),
              "kitchen.example.org\nMember\n2 threads with new activity");
    EXPECT_EQ(text("profile-tile-2-title"), "Work");
    EXPECT_EQ(text("profile-tile-2-subtitle"),
              "12345678-abcd-ef01-2345-6789abcdef01.example\n1 thread with new activity");
    EXPECT_EQ(text("profile-tile-2-badge"), "W");
    // Nobody is signed in with an account here, so there is no "another" account to offer.
    EXPECT_EQ(find("profiles-another-account"), nullptr);
    click("profiles-add");
    // The sheet is closed before the pairing page opens, so it does not lie over it.
    EXPECT_EQ(host().sheet(), nullptr);
    EXPECT_EQ(pushed, std::vector<std::string>{"/settings/pair"});
    // The asking goes out with each profile's own token, never the other's.
    for (const auto& r : PairingWorld::host.requests("GET", "/v1/chat/conversations")) {
        EXPECT_NE(*r.header("Authorization"), "Bearer tok-other");
        EXPECT_NE(*r.header("Authorization"), "Bearer tok-e0");
    }
}

TEST_F(Switcher, APassiveChipOfASingleProfileShowsNothing) {
    // The whole document is edited and set again; the notifier does not follow changes to the
    // fixture's copy.
    doc.entries.resize(1);
    c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    show(std::make_unique<ProfileChip>(context(), false));
    // With one profile there is nothing to switch, so the passive chip stays empty. The same
    // profile with the flag set still shows its badge, without a label or an activity dot.
    EXPECT_EQ(find("profile-chip-badge"), nullptr);
    show(std::make_unique<ProfileChip>(context(), true));
    EXPECT_EQ(text("profile-chip-badge"), "A");
    EXPECT_EQ(find("profile-chip-label"), nullptr);
    EXPECT_EQ(find("profile-activity-dot"), nullptr);
    // An empty name gives a question mark. The initial is a whole character as the reader sees it:
    // an accent written as a separate code point stays with its letter and is not cut off.
    EXPECT_EQ(profileInitial(""), "?");
    EXPECT_EQ(profileInitial("éa"), "É");
    EXPECT_EQ(profileInitial("e\u0301x"), "E\u0301");
}

TEST_F(Switcher, RemovalWarnsForAClientHeldKeyAndSaysHowItWent) {
    show(std::make_unique<ProfileChip>(context(), true));
    click("profile-chip-button");
    spin([&] { return visible("profile-tile-2"); });
    auto* item = dynamic_cast<Gtk::MenuItem*>(find("profile-tile-2-remove"));
    ASSERT_NE(item, nullptr);
    // Activated without opening the menu, which keeps the test free of popup windows and their
    // grabs.
    item->activate();
    spin([&] { return visible("profile-remove-body"); });
    EXPECT_TRUE(visible("profile-remove-warning"));
    shot("ProfileRemoveDialog-en");
    click("profile-remove-cancel");
    spin([&] { return !visible("profile-remove-body"); });
    // Cancelling closes the dialog alone; the switcher is still open behind it for the next
    // removal.
    EXPECT_NE(host().sheet(), nullptr);
    // An operator-held profile: no lock-out warning.
    dynamic_cast<Gtk::MenuItem*>(find("profile-tile-1-remove"))->activate();
    spin([&] { return visible("profile-remove-body"); });
    // The operator still holds this key, so removing the profile does not lock the user out, and
    // the warning is not built at all.
    EXPECT_EQ(find("profile-remove-warning"), nullptr);
    click("profile-remove-confirm");
    spin([&] { return !snack().empty(); });
    // Both texts are accepted, as either ending means that the profile has gone; the second says
    // some of its files could not be deleted.
    EXPECT_TRUE(snack() == "Removed from this device." ||
                snack() == "Removed, but some files could not be deleted.")
        << snack();
}

TEST_F(Switcher, SigningInWithAnotherAccountHasThreeEndings) {
    signedInWith("acct-ann");
    // Signing in replaced the container, so the profiles prepared by the fixture are put back.
    c->read(providers::profileRegistryDocProvider.notifier())->setState(doc);
    show(std::make_unique<ProfileChip>(context(), true));
    // In order: the browser does not open, the same account comes back, and another account signs
    // in. Pushes are counted over the whole test, so the last row says 1 because the two before it
    // pushed nothing.
    const struct {
        std::string subject;
        bool opens;
        std::string said;
        std::size_t pushes;
    } cases[] = {
        {"acct-bob", false, "That sign-in did not finish. Nothing was changed.", 0},
        {"acct-ann", true, "That is the account you are already using. Nothing was added.", 0},
        {"acct-bob", true, "Signed in. Now pair one of that account's velmarins.", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.said);
        // Decides whom the account server signs in next, which is how the choice of account in the
        // browser is played.
        account.state.subject = k.subject;
        browser->opens = k.opens;
        spin([&] { return profile().has_value(); });
        click("profile-chip-button");
        spin([&] { return visible("profiles-another-account"); });
        EXPECT_EQ(text("profiles-another-account-subtitle"),
                  "You stay signed in to this one. You choose the other account in the browser.");
        click("profiles-another-account");
        EXPECT_EQ(host().sheet(), nullptr);
        spin([&] { return !snack().empty(); });
        EXPECT_EQ(snack(), k.said);
        EXPECT_EQ(pushed.size(), k.pushes);
        // The wait above ends on any text in the snack bar, so the old one has to go before the
        // next round or it would be taken for the new result.
        host().dismissSnackBar();
        pump();
    }
    EXPECT_EQ(pushed, std::vector<std::string>{"/settings/pair"});
    // This standard sign-in parameter asks the server to show its account choice; without it the
    // browser could silently return the account already in use.
    EXPECT_NE(browser->opened.back().find("prompt=select_account"), std::string::npos);
}

}  // namespace
}  // namespace velmarin::features
