// "This is what will be sent": the place block as it will go, before Send.
#pragma once

#include "app/l10n/app_localizations.h"
#include "app/models/place_blocks.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

// `droppedPreview`: a map preview was made but does not travel.
Gtk::Widget* placePreviewContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                 const theme::VelmarinTokens& tokens,
                                 const models::PlaceBlock& block, bool droppedPreview);

// True when "Send" ("place-send") was pressed; false when dismissed.
async::Future<bool> showPlacePreview(ui::ViewHost& host, l10n::AppLocalizations texts,
                                     theme::VelmarinTokens tokens, models::PlaceBlock block,
                                     bool droppedPreview);

}  // namespace velmarin::sharing
