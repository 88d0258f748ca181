// "Send place": a place handed in from outside, sent into one of the
// conversations the sharing gate lets receive it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/sharing_gate.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "app/routing/deep_links.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

// A gate answer that lets a place go: allowed, or held only by a consent or
// the OS grant that the send asks for.
bool placeOffered(const std::optional<SharingBlock>& answer);

class SharePlaceScreen : public Gtk::Box {
public:
    SharePlaceScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                     l10n::AppLocalizations texts, theme::VelmarinTokens tokens,
                     std::function<void()> close);
    ~SharePlaceScreen() override;

    const std::optional<routing::IncomingShare>& share() const { return share_; }
    bool busy() const { return busy_; }

private:
    void watchGates();
    void rebuildList();
    void setBusy(bool busy);
    static async::Future<void> sendTo(SharePlaceScreen* self, std::shared_ptr<bool> alive,
                                      models::Conversation conversation);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    theme::VelmarinTokens tokens_;
    std::function<void()> close_;
    std::optional<routing::IncomingShare> share_;
    bool busy_ = false;
    Gtk::ProgressBar* progress_ = nullptr;
    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL, 2};
    state::ProviderSubscription conversations_;
    std::map<std::pair<std::optional<std::string>, bool>, state::ProviderSubscription> gates_;
    sigc::connection cleared_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::sharing
