// "/settings/location": what is active and what stands in the way, the
// feature and capability switches, sending now, zones and tracks, what was
// sent and deleting it. Keeps no state: every change of a watched entry
// rebuilds the content.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::location {

class LocationSettingsScreen : public Gtk::Box {
public:
    LocationSettingsScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                           l10n::AppLocalizations texts);
    ~LocationSettingsScreen() override;

private:
    void scheduleRebuild();
    bool rebuild();
    void message(const std::string& text);
    Gtk::Widget* stateTile();
    Gtk::Widget* switches();
    Gtk::Widget* sentLog();
    template <class P>
    void follow(const P& provider) {
        watching_.push_back(
            container_->listen(provider, [this](const auto*, const auto&) { scheduleRebuild(); }));
    }

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    std::vector<state::ProviderSubscription> watching_;
    bool pending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::location
