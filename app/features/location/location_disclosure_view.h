// The location disclosure over the whole window.
#pragma once

#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::location {

// True only for "Continue"; "Not now", Esc and the cover going away with
// its page answer false.
async::Future<bool> showLocationDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                           std::string name, bool background, bool track = false);

}  // namespace velmarin::location
