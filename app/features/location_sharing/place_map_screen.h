// A received place on a map, with the row that hands it to another
// application.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/place_blocks.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::map {
class VelmarinMap;
}

namespace velmarin::sharing {

// The first place block of the message with `messageId`, if loaded.
std::optional<models::PlaceBlock> placeOfMessage(state::ProviderContainer& container,
                                                 const std::string& conversationId,
                                                 const std::string& messageId);

// The address and a note on the left, "Open in another app" on the right
// ("place-open-elsewhere"); a failed handoff shows a snack bar.
class PlaceHandoff : public Gtk::Box {
public:
    using Open = std::function<bool(const std::optional<std::string>&, double, double)>;
    PlaceHandoff(const models::PlaceBlock& place, ui::ViewHost& host,
                 const l10n::AppLocalizations& texts, Open open);
};

class PlaceMapScreen : public Gtk::Box {
public:
    PlaceMapScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                   l10n::AppLocalizations texts, std::string conversationId, std::string messageId,
                   PlaceHandoff::Open open = {});
    ~PlaceMapScreen() override;

private:
    void update();

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string conversationId_;
    std::string messageId_;
    PlaceHandoff::Open open_;
    ui::AppBar* bar_ = nullptr;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    std::optional<models::PlaceBlock> shown_;
    state::ProviderSubscription messages_;
    async::Subscription mapEvents_;
};

}  // namespace velmarin::sharing
