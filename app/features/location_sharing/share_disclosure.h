// The sheet that tells, before the first place, who sees a shared place.
#pragma once

#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

// The sheet's content; its buttons close the host's sheet with "cancel" or
// "agree" ("place-disclosure-agree").
Gtk::Widget* placeDisclosureContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                    const std::string& title);

// True only when the user pressed "Continue"; cancel and dismissing answer
// false. Records nothing: the caller records the consent.
async::Future<bool> showPlaceDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                        std::string title);

// The scrollable sheet before the first live share: its buttons close the
// host's sheet with "cancel" or "agree" ("live-disclosure-agree").
Gtk::Widget* liveDisclosureContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                   const std::string& title);

// True only for "Continue"; cancel and dismissing answer false.
async::Future<bool> showLiveDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                       std::string title);

}  // namespace velmarin::sharing
