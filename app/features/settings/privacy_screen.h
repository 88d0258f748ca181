// "/settings/privacy": whether the host publishes the name and photo, the
// public name, the photo on the own Velmarin, and where the history lives.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

// The public name as saved: trimmed, none when nothing is left.
std::optional<std::string> publicNameToSave(std::string_view typed);

class PrivacyScreen : public Gtk::Box {
public:
    PrivacyScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                  l10n::AppLocalizations texts, std::function<Gtk::Window*()> window);
    ~PrivacyScreen() override;

    bool photoBusy() const { return busy_; }

private:
    void scheduleRebuild();
    bool rebuild();
    void publishToggled(bool wanted);
    void setPublished(bool value);
    void editPublicName();
    void runPhotoAction(std::function<async::Future<void>()> action);
    async::Future<void> removePhoto();
    void snack(const std::string& text);

    std::shared_ptr<state::ProviderContainer> providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::function<Gtk::Window*()> window_;
    Gtk::ScrolledWindow scroller_;
    bool busy_ = false;
    sigc::connection pending_;
    std::vector<state::ProviderSubscription> watching_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::settings
