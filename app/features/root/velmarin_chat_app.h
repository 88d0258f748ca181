#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/blocked/screens/blocked_screen.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/router/location.h"
#include "toolkit/ui/page_stack.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

enum class ThemeMode { system, light, dark };

// What the root view shows of the app phase: its kind name ("starting",
// "blocked", "ready", ...) and, for Blocked, its cause and message.
struct RootPhase {
    std::string kind = "starting";
    BlockedPhaseInfo blocked;
    friend bool operator==(const RootPhase& a, const RootPhase& b) {
        return a.kind == b.kind && a.blocked.blocked == b.blocked.blocked &&
               a.blocked.keyringCause == b.blocked.keyringCause &&
               a.blocked.message == b.blocked.message;
    }
};

struct RootActions {
    std::function<void()> retryKeyring;
    std::function<void()> reloadAccount;
    std::function<void()> signOut;
};

// The root view: themed from the design tokens (light or dark by the theme
// mode), in the interface language, with the title "Velmarin Chat", and the
// router's pages on a stack. Every location passes the phase redirect; a
// location that matches no route, loops in redirects or whose page fails to
// build shows the error page (the blocked screen's general face).
class VelmarinChatApp {
public:
    VelmarinChatApp(Gtk::Container& container, RootActions actions,
                    std::optional<std::string> localeOverride = std::nullopt,
                    ThemeMode themeMode = ThemeMode::system);
    ~VelmarinChatApp();

    const l10n::AppLocalizations& texts() const { return texts_; }
    void setThemeMode(ThemeMode mode);
    bool darkTheme() const { return dark_; }

    // A new phase: the open screens follow it when its kind changed.
    void setPhase(RootPhase phase);
    const RootPhase& phase() const { return phase_; }

    // Replaces the stack by one page, or pushes one on top.
    void go(const std::string& location);
    void push(const std::string& location);
    bool pop();

    // The location of the top page after redirects, and its route name
    // ("(error)" for the error page).
    std::string location() const;
    std::string routeName() const;

    ui::PageStack& pages() { return pages_; }
    ui::ViewHost& host() { return host_; }
    Gtk::Window* window() const;

    // Runs after the top page changed and has been built.
    sigc::signal<void(const std::string& routeName)>& signalPageShown() { return pageShown_; }

    // The title the route's page shows (placeholder pages use it).
    static std::string pageTitle(const std::string& routeName);

private:
    struct Entry {
        std::string location;  // after redirects
        std::string routeName;
    };
    Entry resolve(const std::string& location) const;
    std::unique_ptr<Gtk::Widget> build(const Entry& entry);
    void applyTheme();
    void refreshStack();

    Gtk::Container& container_;
    RootActions actions_;
    l10n::AppLocalizations texts_;
    ThemeMode themeMode_;
    bool dark_ = false;
    RootPhase phase_;
    ui::ViewHost host_;
    ui::PageStack pages_;
    std::vector<Entry> entries_;
    std::vector<BlockedScreen*> blockedScreens_;
    sigc::signal<void(const std::string&)> pageShown_;
};

}  // namespace velmarin::features
