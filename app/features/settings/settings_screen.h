// The settings list ("/settings"): look and language, the other settings
// screens, the message store, the versions, the account rows and, once
// unlocked, the developer switches.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/settings/account_tiles.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/preferences.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

struct SettingsActions {
    std::function<void(const std::string& location)> push;
    std::function<void()> back;
    std::function<void()> unwind;
    std::function<Gtk::Window*()> window;
};

// The subtitles that depend on stored values.
std::string languageSubtitle(const l10n::AppLocalizations& texts,
                             const std::optional<std::string>& code);
std::string themeSubtitle(const l10n::AppLocalizations& texts, providers::ThemeMode mode);
// The message cache row; `checked` once the first open attempt finished.
struct CacheRow {
    std::string subtitle;
    bool locked = false;
};
CacheRow messageCacheRow(const l10n::AppLocalizations& texts, bool checked, bool open,
                         std::optional<std::string_view> failure,
                         const std::optional<std::string>& cipher, bool reset);
// A version row's value: "…" while loading, the fallback when it failed
// or is empty.
std::string versionSubtitle(const l10n::AppLocalizations& texts,
                            const state::AsyncValue<std::string>& value);

class SettingsScreen : public Gtk::Box {
public:
    SettingsScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                   l10n::AppLocalizations texts, SettingsActions actions);
    ~SettingsScreen() override;

    // One counter for the whole run, across every opening of the screen.
    static providers::DevModeTapCounter& tapCounter();

private:
    void scheduleRebuild();
    bool rebuild();
    void onVersionTap();
    void snack(const std::string& text);
    void openLanguageSheet();
    void openAppearanceSheet();
    void openAvatarSheet();
    Gtk::Widget* profileHeader(const models::AccountProfile& profile, bool published,
                               const std::optional<std::string>& photoUrl);

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    SettingsActions actions_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Widget* list_ = nullptr;  // the built list, in the scroller's viewport
    bool cacheChecked_ = false;
    sigc::connection pending_;
    std::vector<state::ProviderSubscription> watching_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::settings
