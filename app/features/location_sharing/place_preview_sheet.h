// "This is what will be sent": the place block as it will go, before Send.
#pragma once

#include <memory>
#include <string>

#include "app/features/map/map_platform.h"
#include "app/l10n/app_localizations.h"
#include "app/models/place_blocks.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

inline constexpr const char* kOsmCredit = "© OpenStreetMap contributors";

struct PreparedPlace {
    models::PlaceBlock block;
    // A map preview was made but does not travel: the place was too large
    // with it.
    bool droppedPreview = false;
};

// The block to be sent: a precise place at (lat, lon) with `extras`, the map
// platform's snapshot as its thumbnail when it makes one, and without the
// thumbnail when the share is too large with it.
async::Future<PreparedPlace> preparePlace(std::shared_ptr<map::MapPlatform> platform, double lat,
                                          double lon, models::PlaceOrigin origin,
                                          models::PlaceBlock::Extras extras);

// Sends the one place block through the conversation's chat state; false
// when the send failed.
async::Future<bool> sendPlace(std::shared_ptr<state::ProviderContainer> container,
                              std::string conversationId, models::PlaceBlock block);

// `droppedPreview`: a map preview was made but does not travel.
Gtk::Widget* placePreviewContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                 const theme::VelmarinTokens& tokens,
                                 const models::PlaceBlock& block, bool droppedPreview);

// True when "Send" ("place-send") was pressed; false when dismissed.
async::Future<bool> showPlacePreview(ui::ViewHost& host, l10n::AppLocalizations texts,
                                     theme::VelmarinTokens tokens, models::PlaceBlock block,
                                     bool droppedPreview);

// Shows the preview and, on "Send", sends the place: true once it was sent.
// A failed send shows "The place couldn't be sent." while `alive` holds.
async::Future<bool> previewAndSend(ui::ViewHost& host, l10n::AppLocalizations texts,
                                   theme::VelmarinTokens tokens,
                                   std::shared_ptr<state::ProviderContainer> container,
                                   std::string conversationId, PreparedPlace prepared,
                                   std::shared_ptr<bool> alive);

}  // namespace velmarin::sharing
