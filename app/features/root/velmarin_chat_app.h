#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/features/account/account_views.h"
#include "app/features/binding/qr_scanner.h"
#include "app/features/blocked/screens/blocked_screen.h"
#include "app/features/conversations/conversation_list_screen.h"
#include "app/features/diagnostics/diagnostics_model.h"
#include "app/features/shell/desktop_two_pane.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/app_phase.h"
#include "app/providers/preferences.h"
#include "app/routing/routes.h"
#include "app/services/app_clipboard.h"
#include "toolkit/router/router.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/page_stack.h"
#include "toolkit/ui/scaffold.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

using ThemeMode = providers::ThemeMode;

// The root view: themed from the design tokens (light or dark by the theme
// mode), in the interface language, with the title "Velmarin Chat", showing
// the application router's page stack. The router redirects by the app
// phase; an error page, and a page that fails to build (a bad query value),
// show the blocked screen's general face. Screens on the blocked screen
// follow every phase change.
class VelmarinChatApp {
public:
    // Without a fixed locale or theme mode the view follows the preference
    // entries (the system's while they load or fail).
    VelmarinChatApp(Gtk::Container& container, std::shared_ptr<state::ProviderContainer> providers,
                    std::optional<std::string> fixedLocale = std::nullopt,
                    std::optional<ThemeMode> fixedThemeMode = std::nullopt);
    ~VelmarinChatApp();
    VelmarinChatApp(const VelmarinChatApp&) = delete;
    VelmarinChatApp& operator=(const VelmarinChatApp&) = delete;

    const l10n::AppLocalizations& texts() const { return texts_; }
    void setThemeMode(ThemeMode mode);
    bool darkTheme() const { return dark_; }
    // A language code, or none for the system's; every page is rebuilt.
    void setLocale(std::optional<std::string> languageCode);

    router::Router& router() { return *router_; }
    // Where copies are confirmed: the current catalogue and a snack bar.
    services::ClipboardContext clipboardContext();
    state::ProviderContainer& providers() { return *providers_; }

    // The top page's location and route name ("(error)" for the error page).
    std::string location() const;
    std::string routeName() const;

    // How outside addresses (the status page) open; the default asks the
    // desktop for the browser.
    void setUrlLauncher(UrlLauncher launcher) { launcher_ = std::move(launcher); }

    ui::PageStack& pages() { return pages_; }
    ui::ViewHost& host() { return host_; }
    Gtk::Window* window() const;

    // The two-pane frame while the top page is a signed-in page, else none.
    DesktopShell* shell() const { return shell_.get(); }
    conversations::ListContext listContext();
    recovery::RecoveryScreensContext recoveryContext();

    // How the top page can be left now, and leaving it that way: the back
    // button and the back keys (Alt+Left, the mouse's back button, Escape
    // when nothing inside took it) pop it on the next turn of the loop.
    routing::PageBack topBack() const;
    bool goBack();
    // The scaffold of the top page.
    ui::Scaffold* topScaffold() const;

    // Runs after the top page changed and has been built.
    sigc::signal<void(const std::string& routeName)>& signalPageShown() { return pageShown_; }

private:
    std::unique_ptr<Gtk::Widget> build(const router::Page& page);
    std::unique_ptr<Gtk::Widget> buildBody(const router::Page& page);
    routing::PageBack backOf(const router::Page& page) const;
    void applyBack(ui::Scaffold& scaffold, const router::Page& page);
    void hookBackKeys();
    bool onBackKey(GdkEventKey* event);
    std::unique_ptr<Gtk::Widget> bindingScreen(bool adding = false);
    // The camera scanner, or none when it cannot be made.
    std::unique_ptr<binding::QrScanner> qrScanner();
    std::unique_ptr<Gtk::Widget> joinWaitScreen(const std::string& velmarin, const std::string& op);
    std::unique_ptr<Gtk::Widget> blockedScreen();
    BlockedPhaseInfo blockedInfo() const;
    void applyTheme();
    void sync();

    Gtk::Container& container_;
    std::shared_ptr<state::ProviderContainer> providers_;
    l10n::AppLocalizations texts_;
    ThemeMode themeMode_;
    bool dark_ = false;
    // The desktop's own wish, read before the application sets its own.
    std::optional<bool> systemDark_;
    ui::ViewHost host_;
    ui::PageStack pages_;
    // The reauth banner holds the frame: the shell's list pane (while one
    // lives) beside the detail pane, which holds the page stack.
    Gtk::Box frame_{Gtk::ORIENTATION_HORIZONTAL};
    Gtk::Box detail_{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<DesktopShell> shell_;
    std::unique_ptr<ReauthBanner> reauth_;
    std::shared_ptr<router::Router> router_;
    std::uint64_t routerListener_ = 0;
    state::ProviderSubscription phaseSubscription_, themeSubscription_, localeSubscription_;
    // Kept for the whole run: where this account shares now, and the
    // recovery of shares an earlier run left behind.
    state::ProviderSubscription sharingNowSubscription_, liveShareRecoverySubscription_;
    // Erases a profile's map cache when it signs out.
    state::ProviderSubscription mapCacheLifecycle_;
    // While signed in: group changes the retry queue dropped, in the snack bar.
    async::Subscription groupChangesDropped_;
    // Kept for the whole run: requests answered and conversations deleted
    // elsewhere reach the list and the notifications.
    state::ProviderSubscription requestStateSync_, conversationDeletionSync_;
    providers::AppPhase phase_;
    sigc::signal<void(const std::string&)> pageShown_;
    UrlLauncher launcher_;
    Glib::RefPtr<Gtk::GestureMultiPress> backPress_;
    sigc::connection backKeys_, regionKeys_, hierarchy_;
};

}  // namespace velmarin::features
