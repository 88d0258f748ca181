// The settings list, its sheets and account rows, and the blocked and
// declined lists, in a real GTK window over a paired session of the
// loopback host with real encrypted databases.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include "app/data/multi_session_storage.h"
#include "app/features/settings/account_tiles.h"
#include "app/features/settings/blocked_people_screen.h"
#include "app/features/settings/notification_settings_screen.h"
#include "app/features/settings/privacy_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/settings/tests/settings_world.h"
#include "app/features/tests/screen_driver.h"
#include "app/profiles/profile_stores.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/version_providers.h"
#include "app/routing/routes.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "tests/support/src/loopback_area_kit.h"

namespace velmarin::settings {
namespace {

using models::KnownAccount;
using models::NoAccount;
using providers::testing::json;
using providers::testing::MemoryKeyValueStore;

// Tests first set up the host and the session, then call show() for a screen, act by widget name
// and wait with spin() for the result. Navigation is recorded in pushed and backs and not carried
// out.
struct SettingsView : testing::SettingsWorld, features::viewtest::ScreenDriver {
    std::shared_ptr<state::ProviderContainer> shared;
    std::unique_ptr<ui::ViewHost> view;
    std::vector<std::string> pushed;
    int backs = 0;
    Gtk::Widget* page = nullptr;

    SettingsView() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(480, 900);
    }
    // Closes the screen while the world it reads from still exists. Dialogs are windows of their
    // own, so leftovers are hidden too; otherwise dialog() in a later test could find one by its
    // name.
    ~SettingsView() override {
        close();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w != &window) w->hide();
        pump();
    }
    // Takes the screen down from the inside out: the sheet, then the host's place in the window,
    // then the host itself, with the main loop run in between. Without a view it does nothing, so
    // show() and the destructor can both call it freely.
    void close() {
        if (!view) return;
        view->closeSheet();
        pump();
        window.remove();
        view.reset();
        pump();
    }
    // The container outlives the screens: hand it over without owning it.
    std::shared_ptr<state::ProviderContainer> container() {
        // The empty deleter means this pointer keeps nothing alive: c must stay in place for as
        // long as a screen uses it.
        return std::shared_ptr<state::ProviderContainer>(c.get(), [](auto*) {});
    }
    // Replaces the account provider with a profile that is ready at once, for the same user B that
    // paired() signs in. avatarId is copied into both lambdas because they run after this function
    // has returned.
    static state::Override account(std::optional<std::string> avatarId) {
        return providers::accountProvider.overrideWith([avatarId](state::Ref&) {
            return providers::AccountNotifier::answering([avatarId] {
                models::AccountProfile p;
                p.userId = "B";
                p.email = "ann@example.org";
                p.displayName = "Ann";
                p.avatarId = avatarId;
                return async::Future<providers::AccountValue>::ready(p);
            });
        });
    }
    // The stored session is bound to account B, so B is signed in and the session stored before
    // the providers start. Tests fill in hostApi before calling this, so that the first reads
    // already get those answers.
    void paired(std::vector<state::Override> extra = {}) {
        signIn("B");
        store({session("e-1", "ann.test", KnownAccount{"B"})});
        start(std::move(extra));
        ASSERT_TRUE(authenticated());
    }
    // Replaces whatever screen is up with a new one in a new view host. The constructors differ,
    // so the branch is picked at compile time: notification settings take no view host, privacy
    // also needs the window for its dialogs, and the settings list takes its actions. Other
    // screens use the last branch and must accept container, view host and texts.
    template <class Screen>
    void show(l10n::Language language = l10n::Language::en) {
        close();
        view = std::make_unique<ui::ViewHost>(clock);
        std::unique_ptr<Gtk::Widget> screen;
        if constexpr (std::is_same_v<Screen, NotificationSettingsScreen>) {
            screen = std::make_unique<Screen>(container(), l10n::AppLocalizations(language));
        } else if constexpr (std::is_same_v<Screen, PrivacyScreen>) {
            screen = std::make_unique<PrivacyScreen>(
                container(), *view, l10n::AppLocalizations(language), [this] { return &window; });
        } else if constexpr (std::is_same_v<Screen, SettingsScreen>) {
            SettingsActions actions;
            actions.push = [this](const std::string& l) { pushed.push_back(l); };
            actions.back = [this] { ++backs; };
            actions.window = [this] { return &window; };
            screen = std::make_unique<SettingsScreen>(container(), *view,
                                                      l10n::AppLocalizations(language), actions);
        } else {
            screen = std::make_unique<Screen>(container(), *view, l10n::AppLocalizations(language));
        }
        // manage() hands the screen to its parent widget. page is a plain pointer and is good
        // until the next close() or show().
        page = Gtk::manage(screen.release());
        view->setContent(*page);
        window.add(*view);
        window.show_all();
        settle();
    }
    // For changes without a condition to wait on. The condition given to spin() holds from the
    // start, and the extra pumps give follow-up work its turn.
    void settle() {
        spin([] { return true; });
        for (int i = 0; i < 5; ++i)
            pump();
    }
    std::string subtitle(const std::string& row) { return text(row + "-subtitle"); }
    // Empty when no snack bar is up, which lets tests wait for text to appear. A bar from an
    // earlier step has to be dismissed first, or such a wait ends on the old text.
    std::string snackText() { return view->snackBar() ? text("snack-bar-text") : ""; }
    // Dialogs are separate top-level windows and cannot be found under the view. Hidden ones are
    // passed over, so a dialog that was closed does not count as open.
    Gtk::Window* dialog(const std::string& name) {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w->get_name() == name && w->get_visible()) return w;
        return nullptr;
    }
    // The named rows of the list, top to bottom.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto* list = dynamic_cast<Gtk::Box*>(find("settings-list"));
        if (list == nullptr) return out;
        for (Gtk::Widget* w : list->get_children()) {
            std::string name = w->get_name();
            // Separators are noted as "-" so that the expected lists also pin where the sections
            // begin. This has to happen before the filter below, which would drop them as unnamed.
            if (dynamic_cast<Gtk::Separator*>(w)) name = "-";
            // A row box around its one named button goes by the button.
            if (auto* box = dynamic_cast<Gtk::Box*>(w);
                box && name.rfind("gtkmm", 0) == 0 && box->get_children().size() == 1)
                name = box->get_children()[0]->get_name();
            // A widget nobody named reports its type name, which starts with gtkmm for these
            // classes. Such widgets and hidden rows are left out.
            if (!w->get_visible() || name.rfind("gtkmm", 0) == 0) continue;
            out.push_back(name);
        }
        return out;
    }
    void shot(const std::string& name) { ScreenDriver::shot(*view, VELMARIN_ARTEFACTS_DIR, name); }
};

TEST_F(SettingsView, WithoutAnAccountTheListStartsWithTheDividerAndOffersSignIn) {
    show<SettingsScreen>();
    // The cache row starts as "Checking…" and gets its answer later, so the list is read after
    // that text has changed.
    spin([&] { return subtitle("settings-message-cache") != "Checking…"; });
    const std::vector<std::string> expected = {
        "-",
        "settings-language",
        "settings-appearance",
        "settings-notifications",
        "settings-connection-check",
        "settings-add-velmarin",
        "settings-blocked",
        "settings-declined",
        "-",
        "settings-about",
        "settings-message-cache",
        "settings-app-version",
        "settings-operator-version",
        "-",
        "settings-account",
        "settings-sign-in",
    };
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(subtitle("settings-operator-version"), "Unknown");
    EXPECT_EQ(subtitle("settings-language"), "System default");
    // The text in brackets depends on the store that was opened, so the start alone is compared
    // and the full subtitle is printed on failure.
    EXPECT_EQ(subtitle("settings-message-cache").rfind("Encrypted (", 0), 0u)
        << subtitle("settings-message-cache");
    shot("SettingsScreen-signed-out-en");

    for (auto [row, location] : {std::pair{"settings-notifications", "/settings/notifications"},
                                 std::pair{"settings-connection-check", "/diagnostics"},
                                 std::pair{"settings-add-velmarin", "/settings/pair"},
                                 std::pair{"settings-blocked", "/settings/blocked"},
                                 std::pair{"settings-declined", "/settings/declined"}}) {
        // The action records the location and does not navigate, so the same screen stays up for
        // the next row.
        click(row);
        EXPECT_EQ(pushed.back(), location) << row;
    }
}

TEST_F(SettingsView, SignInInTheBrowserBringsTheAccountRowsAndAFailureSaysSo) {
    auto browser = std::make_shared<identity::testing::Browser>();
    // Qualified because the fixture's own static account() hides the base class's member of that
    // name.
    PairingWorld::account.state.userInfo = json(R"({"sub":"acct-ann","email":"ann@example.org"})");
    start({providers::uriLauncherProvider.overrideWithValue(browser->launcher())});
    show<SettingsScreen>();
    // The first attempt fails because the browser does not open. The row must be usable again
    // afterwards, since the second attempt clicks the same one.
    browser->opens = false;
    click("settings-sign-in");
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "Couldn't complete sign-in. Try again.");
    EXPECT_TRUE(find("settings-sign-in")->is_sensitive());

    view->dismissSnackBar();
    browser->opens = true;
    click("settings-sign-in");
    spin([&] { return find("settings-sign-out") != nullptr; });
    EXPECT_EQ(find("settings-sign-in"), nullptr);
    EXPECT_EQ(text("settings-profile-email"), "ann@example.org");
}

// No publication is set at the host here. Although the account has an avatar, the header's photo
// is then fixed: neither the tappable photo nor the button for changing it exists.
TEST_F(SettingsView, AnAccountWithoutAPublicationHasAFixedHeaderAndTheAccountRows) {
    hostApi.operatorVersion = "4.2.0";
    paired({account("av-1")});
    show<SettingsScreen>();
    spin([&] { return subtitle("settings-operator-version") == "4.2.0"; });
    const auto r = rows();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), "settings-profile-header");
    // Compares the last four rows, the part that differs from the signed-out list at its end:
    // managing, signing out and deleting take the place of the sign-in row.
    EXPECT_EQ(std::vector<std::string>(r.end() - 4, r.end()),
              (std::vector<std::string>{"settings-account", "manage-account", "settings-sign-out",
                                        "settings-delete-account"}));
    EXPECT_NE(find("settings-profile-photo-fixed"), nullptr);
    EXPECT_EQ(find("settings-profile-photo"), nullptr);
    EXPECT_EQ(find("settings-change-avatar"), nullptr);
    EXPECT_EQ(text("settings-profile-name"), "Ann");
    EXPECT_EQ(text("settings-profile-email"), "ann@example.org");
    shot("SettingsScreen-account-en");
}

TEST_F(SettingsView, APublicationMakesTheHeaderTappableAndAFailingPhotoKeepsTheAvatar) {
    // Nothing is expected to answer at this address, so loading the photo fails. The widget for
    // the published photo then stays hidden, while the header remains tappable.
    hostApi.publication = json(R"({"published":true,"blocked":false,
        "avatar_url":"http://127.0.0.1:9/missing.jpg"})");
    paired({account("av-1")});
    // Waits for the publication before the screen is built, so the header is made with the answer
    // at hand.
    async::waitFor(c->read(providers::ownPublicationProvider.future()));
    show<SettingsScreen>(l10n::Language::de);
    EXPECT_TRUE(visible("settings-change-avatar"));
    EXPECT_TRUE(visible("settings-profile-photo"));
    settle();
    EXPECT_FALSE(visible("settings-profile-published-photo"));
    EXPECT_EQ(text("settings-account"), "KONTO");
    shot("SettingsScreen-account-de");
    click("settings-change-avatar");
    EXPECT_NE(view->sheet(), nullptr);
}

// A rebuild destroys the header while its photo is still on the way; the
// late photo must not reach the header it was asked for.
TEST_F(SettingsView, APhotoArrivingAfterARebuildOnlyShowsOnTheNewHeader) {
    // An 8 by 8 image with three bytes per pixel: 192 bytes in all and 24 per row. A real image is
    // needed because the header has to decode it before it can show it.
    std::vector<uint8_t> rgb(8 * 8 * 3, 200);
    uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), 8, 8, 8 * 3, &encoded);
    // The encoder allocates its output, so the bytes are copied into the string before WebPFree
    // releases them.
    const std::string photo(reinterpret_cast<char*>(encoded), size);
    WebPFree(encoded);
    // The host holds this request open, which leaves time for the rebuild between asking for the
    // photo and getting it.
    host.on("GET", "/published/photo.webp", test::Reply::hang());
    hostApi.publication = json((R"({"published":true,"blocked":false,"avatar_url":")" +
                                host.baseUrl() + R"(/published/photo.webp"})")
                                   .c_str());
    paired({account("av-1")});
    async::waitFor(c->read(providers::ownPublicationProvider.future()));
    show<SettingsScreen>();
    spin([&] { return host.hungCount() == 1; });
    ASSERT_EQ(host.hungCount(), 1u);
    Gtk::Widget* before = find("settings-profile-published-photo");
    ASSERT_NE(before, nullptr);
    // The weak reference turns null once the widget is destroyed, which is how the test learns of
    // the rebuild. The plain pointer must not be used after that.
    ui::WeakWidget<Gtk::Widget> old(*before);

    // Any watched entry changing rebuilds the list, header and all.
    async::waitFor(
        c->read(providers::themeModeProvider.notifier())->setThemeMode(providers::ThemeMode::dark));
    settle();
    ASSERT_EQ(old.get(), nullptr) << "the rebuild kept the old header";
    // The bytes arrive after the old header is gone, so a visible photo can only be on the new
    // one.
    host.release(test::Reply::bytes(200, photo, "image/webp"));
    spin([&] { return visible("settings-profile-published-photo"); });
    EXPECT_TRUE(visible("settings-profile-published-photo"));
    settle();
}

// Three taps on the first screen and one on the second make four, so the fourth message says 7 - 4
// = 3 more. The seventh tap enables the mode and the eighth reports that it is on already.
TEST_F(SettingsView, SevenTapsUnlockDeveloperModeAndTheCountOutlivesTheScreen) {
    show<SettingsScreen>();
    std::vector<std::string> seen;
    auto tap = [&] {
        // Clears the last message first, so a silent tap is recorded as an empty string and not as
        // a repeat of the text before it.
        view->dismissSnackBar();
        click("settings-app-version");
        settle();
        seen.push_back(snackText());
    };
    // The counter is one for the whole run.
    SettingsScreen::tapCounter() = providers::DevModeTapCounter();
    for (int i = 0; i < 3; ++i)
        tap();
    show<SettingsScreen>();
    for (int i = 0; i < 5; ++i)
        tap();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "", "", "", "3 more taps for developer mode",
                        "2 more taps for developer mode", "1 more tap for developer mode",
                        "Developer mode enabled", "Developer mode is already enabled"}));
    EXPECT_EQ(mem->entries().at(providers::kDevModeKey), "true");
    EXPECT_TRUE(visible("settings-dev-mode"));
    shot("SettingsScreen-developer-en");

    auto* details = dynamic_cast<Gtk::Switch*>(find("settings-technical-details-switch"));
    ASSERT_NE(details, nullptr);
    details->set_active(true);
    settle();
    EXPECT_EQ(mem->entries().at("velmarin_message_technical_details"), "true");

    dynamic_cast<Gtk::Switch*>(find("settings-dev-mode-switch"))->set_active(false);
    settle();
    // Switching the mode off removes the key instead of storing "false". It also resets the
    // counter, as the next tap counts as one.
    EXPECT_FALSE(mem->contains(providers::kDevModeKey));
    EXPECT_EQ(find("settings-dev-mode"), nullptr);
    // A new count from one.
    tap();
    EXPECT_EQ(SettingsScreen::tapCounter().count(), 1);
}

TEST_F(SettingsView, LanguageAndAppearanceSheetsWriteTheirKeys) {
    // A stored language that the sheet does not offer. The row shows "System default" for it, but
    // no radio button is selected, because the stored value is not the system choice either.
    mem->put(providers::kLocaleOverrideKey, "fr");
    start();
    show<SettingsScreen>();
    EXPECT_EQ(subtitle("settings-language"), "System default");
    click("settings-language");
    ASSERT_NE(view->sheet(), nullptr);
    for (const char* radio : {"language-system", "language-en", "language-de"})
        EXPECT_FALSE(dynamic_cast<Gtk::RadioButton*>(find(radio))->get_active()) << radio;
    shot("SettingsScreen-language-sheet-en");
    // Selecting a radio button is the whole action: it writes the key and closes the sheet, with
    // no button to confirm.
    dynamic_cast<Gtk::RadioButton*>(find("language-de"))->set_active(true);
    settle();
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_EQ(mem->entries().at(providers::kLocaleOverrideKey), "de");
    EXPECT_EQ(subtitle("settings-language"), "Deutsch");

    click("settings-appearance");
    EXPECT_TRUE(dynamic_cast<Gtk::RadioButton*>(find("appearance-system"))->get_active());
    dynamic_cast<Gtk::RadioButton*>(find("appearance-dark"))->set_active(true);
    settle();
    EXPECT_EQ(mem->entries().at(providers::kThemeModeKey), "dark");
    EXPECT_EQ(subtitle("settings-appearance"), "Dark");
    click("settings-appearance");
    dynamic_cast<Gtk::RadioButton*>(find("appearance-system"))->set_active(true);
    settle();
    // Following the system is stored as the absence of the key, so choosing it again removes
    // "dark".
    EXPECT_FALSE(mem->contains(providers::kThemeModeKey));
}

TEST_F(SettingsView, TheCacheRowShowsAFailedStoreByItsFailure) {
    // The read of the database key for this profile fails, so the store cannot open and the row
    // gives the failure instead of a cipher.
    mem->failOn(MemoryKeyValueStore::Op::read, profiles::ProfileStores::dbKey(testing::kProfile));
    show<SettingsScreen>();
    spin([&] { return subtitle("settings-message-cache") != "Checking…"; });
    EXPECT_EQ(subtitle("settings-message-cache").rfind("Not available (", 0), 0u)
        << subtitle("settings-message-cache");
}

// After the texts, messageCacheRow takes whether the check is done, whether the store is open, the
// failure, the cipher and whether the cache was reset. An unfinished check outranks the rest: the
// first case is open with cipher "x" and still says "Checking…". A missing failure reads "unknown"
// and a missing cipher "?".
TEST(SettingsRows, CacheAndVersionTexts) {
    const l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    EXPECT_EQ(messageCacheRow(en, false, true, {}, "x", false).subtitle, "Checking…");
    EXPECT_EQ(messageCacheRow(en, true, false, {}, {}, false).subtitle, "Not available (unknown)");
    EXPECT_EQ(messageCacheRow(en, true, false, "corrupt", {}, false).subtitle,
              "Not available (corrupt)");
    const CacheRow open = messageCacheRow(en, true, true, {}, std::string("sqlcipher"), false);
    EXPECT_EQ(open.subtitle, "Encrypted (sqlcipher), open");
    EXPECT_TRUE(open.locked);
    EXPECT_EQ(messageCacheRow(en, true, true, {}, {}, true).subtitle,
              "Encrypted (?), open — cache was reset");
    EXPECT_EQ(messageCacheRow(de, true, true, {}, {}, true).subtitle,
              "Verschlüsselt (?), geöffnet — Cache wurde zurückgesetzt");
    EXPECT_FALSE(messageCacheRow(en, true, false, "corrupt", {}, false).locked);

    using V = state::AsyncValue<std::string>;
    // Loading has its own mark, while an empty version and a failed read both come out as unknown.
    EXPECT_EQ(versionSubtitle(en, V::loading()), "…");
    EXPECT_EQ(versionSubtitle(en, V::data("")), "Unknown");
    EXPECT_EQ(versionSubtitle(de, V::error(std::make_exception_ptr(std::runtime_error("x")))),
              "Unbekannt");
    EXPECT_EQ(versionSubtitle(en, V::data("1.0.0")), "1.0.0");
    // A language the app does not offer counts as the system default. The known ones are shown by
    // their own name, so German texts still say "English".
    EXPECT_EQ(languageSubtitle(de, std::string("fr")), "Systemstandard");
    EXPECT_EQ(languageSubtitle(de, std::string("en")), "English");
}

// The word is compared after trimming and depends on the language of the dialog: "delete" is
// refused in the German one. The confirm button starts disabled in each case.
TEST_F(SettingsView, TheDeleteDialogWantsTheWordOfItsLanguage) {
    struct Case {
        l10n::Language language;
        const char* typed;
        bool enabled;
    };
    for (const Case& k :
         {Case{l10n::Language::en, "  delete  ", true}, Case{l10n::Language::en, "delet", false},
          Case{l10n::Language::de, "löschen", true}, Case{l10n::Language::de, "delete", false}}) {
        auto answer = showDeleteAccountDialog(window, l10n::AppLocalizations(k.language));
        pump();
        Gtk::Window* d = dialog("delete-account-dialog");
        ASSERT_NE(d, nullptr);
        auto* field = dynamic_cast<Gtk::Entry*>(ui::findByName(*d, "delete-account-word"));
        auto* confirm = ui::findByName(*d, "delete-account-confirm");
        EXPECT_FALSE(confirm->is_sensitive());
        field->set_text(k.typed);
        pump();
        EXPECT_EQ(confirm->is_sensitive(), k.enabled) << k.typed;
        if (k.language == l10n::Language::de && k.enabled)
            ScreenDriver::shot(*d, VELMARIN_ARTEFACTS_DIR, "DeleteAccountDialog-de");
        // Closes the dialog as its window button would. The answer must be false even in the cases
        // where the right word had enabled the confirm button.
        dynamic_cast<Gtk::Dialog*>(d)->response(GTK_RESPONSE_DELETE_EVENT);
        pump();
        EXPECT_FALSE(async::waitFor(answer));
    }
}

TEST_F(SettingsView, AFailedSignOutStepSaysSoAndTheRowStaysUsable) {
    paired({account("av-1")});
    show<SettingsScreen>();
    // Both ways of changing the stored session list are made to fail, so the sign-out cannot
    // finish whether it rewrites the list or removes it.
    mem->failOn(MemoryKeyValueStore::Op::write, data::MultiSessionStorage::kSessionsKey);
    mem->failOn(MemoryKeyValueStore::Op::remove, data::MultiSessionStorage::kSessionsKey);
    click("settings-sign-out");
    spin([&] { return dialog("sign-out-confirmation") != nullptr; });
    Gtk::Window* d = dialog("sign-out-confirmation");
    EXPECT_EQ(d->get_title(), "Sign out?");
    dynamic_cast<Gtk::Button*>(ui::findByName(*d, "sign-out-confirm"))->clicked();
    spin([&] { return snackText() == "Sign-out did not finish. Try again."; });
    // The screen is not left after a failure; the message and the row for trying again are both on
    // it.
    EXPECT_EQ(backs, 0);
    auto* row = find("settings-sign-out");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->is_sensitive());
}

// ---- notification settings --------------------------------------------------

struct NotificationSettings : SettingsView {
    // Takes the name of a switch row or of a radio button. A row's switch carries the suffix
    // "-switch"; if there is none, the name itself must belong to a toggle button.
    bool on(const std::string& name) {
        if (auto* s = dynamic_cast<Gtk::Switch*>(find(name + "-switch"))) return s->get_active();
        return dynamic_cast<Gtk::ToggleButton*>(find(name))->get_active();
    }
    // Reads the stored row through the repository, so a test can check what was saved apart from
    // what the screen shows.
    std::optional<data::ColumnMap> row() {
        return wait(c->read(providers::accountRepositoryProvider)->notificationPrefsRow());
    }
};

TEST_F(NotificationSettings, DefaultsUntilLoadedThenTheStoredValues) {
    // All three values differ from the defaults, so it shows when the stored row has taken over.
    // The start() that follows gives new providers that have not read it yet.
    wait(c->read(providers::accountRepositoryProvider)
             ->saveNotificationPrefsRow(false, false, "nameOnly"));
    start();
    // Built before the stored row is read.
    view = std::make_unique<ui::ViewHost>(clock);
    // Built by hand because show() settles at the end, by which time the stored row could have
    // replaced the defaults this test wants to see.
    auto* screen = Gtk::manage(
        new NotificationSettingsScreen(container(), l10n::AppLocalizations(l10n::Language::en)));
    // The screen is not in the window yet, so the lookup starts at the screen itself instead of
    // going through on().
    auto get = [screen](const std::string& name) {
        Gtk::Widget* w = ui::findByName(*screen, name);
        if (auto* s = dynamic_cast<Gtk::Switch*>(w)) return s->get_active();
        return dynamic_cast<Gtk::ToggleButton*>(w)->get_active();
    };
    EXPECT_TRUE(get("notification-settings-enabled-switch"));
    EXPECT_TRUE(get("notification-preview-nameAndMessage"));
    EXPECT_TRUE(get("notification-settings-hide-switch"));
    view->setContent(*screen);
    window.add(*view);
    window.show_all();
    spin([&] { return !on("notification-settings-enabled"); });
    EXPECT_TRUE(on("notification-preview-nameOnly"));
    EXPECT_FALSE(on("notification-settings-hide"));
}

TEST_F(NotificationSettings, NoPreviewIsStoredAndShownOnReopenAndOffKeepsTheRest) {
    show<NotificationSettingsScreen>();
    shot("NotificationSettingsScreen-en");
    dynamic_cast<Gtk::RadioButton*>(find("notification-preview-none"))->set_active(true);
    settle();
    // Turning notifications off must leave the other settings alone: "none" is still stored below,
    // and the lock screen switch is still on after reopening.
    dynamic_cast<Gtk::Switch*>(find("notification-settings-enabled-switch"))->set_active(false);
    settle();
    auto stored = row();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->at("preview"), "none");
    start();
    show<NotificationSettingsScreen>(l10n::Language::de);
    spin([&] { return on("notification-preview-none"); });
    EXPECT_FALSE(on("notification-settings-enabled"));
    EXPECT_TRUE(on("notification-settings-hide"));
    EXPECT_EQ(text("notification-settings-hide-title"),
              "Nachrichtentext auf dem Sperrbildschirm ausblenden");
    shot("NotificationSettingsScreen-de");
}

// ---- privacy ------------------------------------------------------------------

struct Privacy : SettingsView {
    // The order matters: the host's publication is set before the session starts, and its answer
    // is awaited before the screen is built, so the switch begins with the host's state.
    void open(const char* publication, l10n::Language language = l10n::Language::en) {
        hostApi.publication = json(publication);
        paired({account("av-1")});
        async::waitFor(c->read(providers::ownPublicationProvider.future()));
        show<PrivacyScreen>(language);
    }
    bool switchOn() {
        return dynamic_cast<Gtk::Switch*>(find("privacy-publish-switch"))->get_active();
    }
    // Pumps once without settling, so a test can look at the switch right after the flip, before
    // the host has answered.
    void flip(bool on) {
        dynamic_cast<Gtk::Switch*>(find("privacy-publish-switch"))->set_active(on);
        pump();
    }
    // The dialog may open a moment after the click, so it is awaited before its button is looked
    // up.
    void press(const std::string& dialogName, const std::string& button) {
        spin([&] { return dialog(dialogName) != nullptr; });
        dynamic_cast<Gtk::Button*>(ui::findByName(*dialog(dialogName), button))->clicked();
        settle();
    }
    std::size_t puts() { return host.requests("PUT", "/v1/me/publication").size(); }
};

// The session is not paired here, so the rows for publishing and for the photo do not exist at
// all, as opposed to being disabled.
TEST_F(Privacy, WithoutAPairedHostOnlyTheHistoryIsShown) {
    show<PrivacyScreen>();
    EXPECT_TRUE(visible("privacy-history"));
    EXPECT_EQ(find("privacy-publish"), nullptr);
    EXPECT_EQ(find("privacy-remove-photo"), nullptr);
}

TEST_F(Privacy, PublishingAsksFirstAndTheSwitchFollowsTheHost) {
    open(R"({"published":false,"blocked":false,"display_name":"Ann P."})");
    EXPECT_EQ(subtitle("privacy-public-name"), "Ann P.");
    shot("PrivacyScreen-en");
    flip(true);
    EXPECT_FALSE(switchOn());  // never ahead of the host
    // Cancelling the question sends nothing, and the switch stays off.
    press("privacy-consent", "privacy-consent-cancel");
    EXPECT_EQ(puts(), 0u);
    EXPECT_FALSE(switchOn());

    flip(true);
    press("privacy-consent", "privacy-consent-enable");
    // The switch turns on once the host has taken the change, and the single PUT shows that the
    // cancelled attempt left nothing behind.
    spin([&] { return switchOn(); });
    EXPECT_EQ(puts(), 1u);

    // Off goes at once; a refusal of the owner has its own text.
    host.on("DELETE", "/v1/me/publication",
            test::errorReply(403, "publication_blocked", "owner said no"));
    flip(false);
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(),
              "The owner of this velmarin has turned publishing off for you. Only the owner can "
              "turn it back on.");
    // After a refused removal the publication still stands at the host, so the switch shows on
    // again. The second attempt fails without the owner's code and gets the general text.
    EXPECT_TRUE(switchOn());
    view->dismissSnackBar();
    host.on("DELETE", "/v1/me/publication", test::Reply::status(500));
    flip(false);
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "That did not work. Nothing was changed.");
}

TEST_F(Privacy, ABlockedPublicationExplainsAndHoldsTheSwitch) {
    open(R"({"published":false,"blocked":true})", l10n::Language::de);
    EXPECT_EQ(subtitle("privacy-publish"),
              "Der Eigentümer dieses Velmarin hat die Veröffentlichung für dich ausgeschaltet. Nur "
              "der Eigentümer kann sie wieder einschalten.");
    // A block by the owner disables the switch and puts the reason in its row, but the public name
    // can still be edited.
    EXPECT_FALSE(find("privacy-publish-switch")->is_sensitive());
    EXPECT_TRUE(find("privacy-public-name")->is_sensitive());
    shot("PrivacyScreen-blocked-de");
}

TEST_F(Privacy, ABlankPublicNameIsSentAsNull) {
    open(R"({"published":true,"blocked":false,"display_name":"Ann P."})");
    click("privacy-public-name");
    spin([&] { return dialog("privacy-public-name-dialog") != nullptr; });
    auto* field = dynamic_cast<Gtk::Entry*>(
        ui::findByName(*dialog("privacy-public-name-dialog"), "privacy-public-name-field"));
    EXPECT_EQ(field->get_text(), "Ann P.");
    field->set_text(std::string(100, 'x'));
    // The field cuts its text at 80 characters: 100 were put in.
    EXPECT_EQ(field->get_text_length(), 80);
    // Spaces alone count as no name. The host gets null rather than an empty string, and the row
    // then loses its subtitle.
    field->set_text("   ");
    press("privacy-public-name-dialog", "privacy-public-name-save");
    spin([&] { return !hostApi.publishedNames.empty(); });
    EXPECT_EQ(hostApi.publishedNames, std::vector<std::optional<std::string>>{std::nullopt});
    spin([&] { return find("privacy-public-name-subtitle") == nullptr; });
    EXPECT_EQ(publicNameToSave("  Ann  "), "Ann");
    EXPECT_EQ(publicNameToSave(" \t\n"), std::nullopt);
}

TEST_F(Privacy, PhotoRowsAreBusyTogetherAndRemovalReportsItsOutcome) {
    open(R"({"published":true,"blocked":false})");
    EXPECT_TRUE(find("privacy-use-account-photo")->is_sensitive());
    // Holding the reply keeps the removal in progress, so the busy state can be checked. All three
    // photo rows are disabled together, although one was clicked.
    host.on("DELETE", "/v1/me/avatar", test::Reply::hang());
    click("privacy-remove-photo");
    spin([&] { return host.hungCount() == 1; });
    for (const char* row :
         {"privacy-change-avatar", "privacy-use-account-photo", "privacy-remove-photo"})
        EXPECT_FALSE(find(row)->is_sensitive()) << row;
    // A click while the first removal is still running must send nothing; the count of one DELETE
    // below checks that.
    click("privacy-remove-photo");
    host.release(test::Reply::status(204));
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "The photo was removed from this velmarin.");
    EXPECT_EQ(host.requests("DELETE", "/v1/me/avatar").size(), 1u);
    // The rows come back after the outcome, and the failing attempt that follows relies on that.
    EXPECT_TRUE(find("privacy-remove-photo")->is_sensitive());

    view->dismissSnackBar();
    host.on("DELETE", "/v1/me/avatar", test::Reply::status(500));
    click("privacy-remove-photo");
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "The photo could not be removed.");
}

TEST_F(Privacy, WithoutAnAccountPhotoThereIsNothingToCopy) {
    hostApi.publication = json(R"({"published":true,"blocked":false})");
    // The account has no avatar, so the copy row is disabled and its subtitle gives the reason.
    paired({account(std::nullopt)});
    async::waitFor(c->read(providers::ownPublicationProvider.future()));
    show<PrivacyScreen>();
    EXPECT_FALSE(find("privacy-use-account-photo")->is_sensitive());
    EXPECT_EQ(subtitle("privacy-use-account-photo"), "Your account has no photo to copy.");
}

// ---- blocked people and declined requests ------------------------------------

TEST_F(SettingsView, BlockedPeopleAreListedWithTheirDateAndUnblocked) {
    paired();
    show<BlockedPeopleScreen>();
    // The list comes from the host: empty once it has answered.
    spin([&] { return find("blocked-people-empty") != nullptr; });
    EXPECT_EQ(text("blocked-people-empty"), "You have not blocked anyone.");
    hostApi.blocked = {"eve.test", "mal.test"};
    // The list was read before these names were added at the host. Invalidating the provider makes
    // it ask again, and the open screen follows.
    c->invalidate(providers::blockedSendersProvider);
    spin([&] { return find("blocked-eve.test") != nullptr; });
    // The fake host gives no blocking time: the moment of reading.
    EXPECT_EQ(text("blocked-eve.test-subtitle").rfind("Blocked ", 0), 0u);
    shot("BlockedPeopleScreen-en");
    click("blocked-unblock-eve.test");
    spin([&] { return find("blocked-eve.test") == nullptr; });
    // Unblocking goes through to the host's own list and leaves the other name in place.
    EXPECT_EQ(hostApi.blocked, std::vector<std::string>{"mal.test"});

    host.on("DELETE", "/v1/chat/blocks/:address", test::Reply::status(500));
    click("blocked-unblock-mal.test");
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "Could not unblock them. Nothing was changed — try again.");
    // The row stays after a failure, since the person is still blocked at the host.
    EXPECT_NE(find("blocked-mal.test"), nullptr);
}

TEST_F(SettingsView, ADeclinedRequestIsAcceptedOnceAndLeavesTheList) {
    auto declined = [](const std::string& id, const std::string& target) {
        auto c = test::HostApiFake::conversation(id, target);
        c["request_state"] = "declined";
        return c;
    };
    // c2 is declined and its sender is also blocked, which puts it in both groups at the host.
    hostApi.conversations = {declined("c1", "eve.test"), declined("c2", "mal.test")};
    hostApi.blocked = {"mal.test"};
    paired();
    show<DeclinedRequestsScreen>();
    spin([&] { return find("declined-request-c1") != nullptr; });
    // The blocked one shows only among the blocked.
    EXPECT_EQ(find("declined-request-c2"), nullptr);
    shot("DeclinedRequestsScreen-en");

    // The first accept waits at the host; a second tap meanwhile does nothing.
    host.on("POST", "/v1/chat/conversations/:id/accept", test::Reply::hang());
    click("declined-request-accept-c1");
    click("declined-request-accept-c1");
    spin([&] { return host.hungCount() == 1; });
    EXPECT_FALSE(find("declined-request-accept-c1")->is_sensitive());
    // accepting() holds the ids whose accept is still under way; that is what disables the button
    // and swallows the second tap.
    auto* s = dynamic_cast<DeclinedRequestsScreen*>(page);
    EXPECT_EQ(s->accepting().count("c1"), 1u);
    // The held request is answered with a bare 202, so the fake does not change the conversation
    // by itself. It is set before the release so that a reload after the answer finds it accepted
    // and the list empty.
    hostApi.conversations[0]["request_state"] = "accepted";
    host.release(test::Reply::status(202));
    spin([&] { return find("declined-requests-empty") != nullptr; });
    EXPECT_EQ(host.requests("POST", "/v1/chat/conversations/:id/accept").size(), 1u);
    EXPECT_EQ(text("declined-requests-empty"), "You have not declined any requests.");
}

TEST_F(SettingsView, AFailedAcceptSaysSoAndTheRowStays) {
    auto conversation = test::HostApiFake::conversation("c1", "eve.test");
    conversation["request_state"] = "declined";
    hostApi.conversations = {conversation};
    paired();
    show<DeclinedRequestsScreen>(l10n::Language::de);
    spin([&] { return find("declined-request-c1") != nullptr; });
    // Replaces the reply after the list has loaded, so the accept alone fails.
    host.on("POST", "/v1/chat/conversations/:id/accept", test::Reply::status(500));
    click("declined-request-accept-c1");
    spin([&] { return !snackText().empty(); });
    EXPECT_EQ(snackText(), "Das hat nicht geklappt. Versuche es noch einmal.");
    // The list may be rebuilt after the failure, so the button is looked up anew before checking
    // that it can be pressed again.
    spin([&] { return find("declined-request-accept-c1") != nullptr; });
    EXPECT_TRUE(find("declined-request-accept-c1")->is_sensitive());
}

}  // namespace
}  // namespace velmarin::settings
