// The banner, the settings row and the page of where this account shares
// its live location now.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

// Shown while an entry of `conversationId` (any entry without one) remains;
// takes no space otherwise. Named "sharing-now-indicator".
class SharingNowIndicator : public Gtk::EventBox {
public:
    SharingNowIndicator(std::shared_ptr<state::ProviderContainer> container,
                        l10n::AppLocalizations texts, std::optional<std::string> conversationId,
                        std::function<void()> onTap);

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    std::optional<std::string> conversationId_;
    std::function<void()> onTap_;
    Gtk::Box strip_{Gtk::ORIENTATION_HORIZONTAL, 8};
    state::ProviderSubscription watching_;
};

// The settings row "settings-sharing-now".
class SharingNowTile : public Gtk::Box {
public:
    SharingNowTile(std::shared_ptr<state::ProviderContainer> container,
                   l10n::AppLocalizations texts, std::function<void()> onTap);

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    std::function<void()> onTap_;
    Gtk::Button* button_ = nullptr;
    std::vector<state::ProviderSubscription> watching_;
};

class SharingNowScreen : public Gtk::Box {
public:
    SharingNowScreen(std::shared_ptr<state::ProviderContainer> container,
                     l10n::AppLocalizations texts);
    ~SharingNowScreen() override;

private:
    void scheduleRebuild();
    bool rebuild();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    Gtk::ScrolledWindow scroller_;
    sigc::connection pending_;
    std::vector<state::ProviderSubscription> watching_;
};

}  // namespace velmarin::sharing
