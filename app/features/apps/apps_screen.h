// "/apps": every app of the velmarin with its state; a row opens its detail.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::apps {

using OpenApp = std::function<void(const std::string& name)>;

class AppsScreen : public Gtk::Box {
public:
    AppsScreen(std::shared_ptr<state::ProviderContainer> container, l10n::AppLocalizations texts,
               OpenApp onOpen);

    // Pull-to-refresh.
    void refresh();

private:
    void rebuild();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    OpenApp onOpen_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    state::ProviderSubscription apps_;
};

}  // namespace velmarin::apps
