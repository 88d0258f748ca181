// "/apps/<unit>": one app's state, connection, remedy, steps, storage and
// definition, with its start and stop.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::apps {

class AppDetailScreen : public Gtk::Box {
public:
    AppDetailScreen(std::shared_ptr<state::ProviderContainer> container,
                    l10n::AppLocalizations texts, std::string name);
    ~AppDetailScreen() override;

    void start();
    // Asks first; only a yes sends the stop.
    void stop();
    bool busy() const { return busy_; }

private:
    void rebuild();
    void run(bool starting);
    static async::Future<void> act(std::weak_ptr<bool> alive, AppDetailScreen* self, bool starting);
    static async::Future<void> askThenStop(std::weak_ptr<bool> alive, AppDetailScreen* self);

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    std::string name_;
    bool busy_ = false;
    std::optional<std::string> error_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box actions_{Gtk::ORIENTATION_VERTICAL, 6};
    state::ProviderSubscription apps_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::apps
