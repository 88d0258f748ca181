// The display screens' row on an agent conversation's dashboard: how many
// screens there are, and a tap that opens the only one's conversation or
// the send screen.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"

namespace velmarin::surfaces {

class SurfacesCard : public Gtk::Box {
public:
    SurfacesCard(std::shared_ptr<state::ProviderContainer> container, l10n::AppLocalizations texts,
                 std::function<void(std::optional<std::string> name)> onSend,
                 std::function<void(const std::string& id)> onOpenThread);

    void activate();

private:
    void rebuild();

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    std::function<void(std::optional<std::string>)> onSend_;
    std::function<void(const std::string&)> onOpenThread_;
    state::ProviderSubscription surfaces_;
};

}  // namespace velmarin::surfaces
