// The two host-key questions of a shell launch: the first-use sheet, and
// the full-window warning when a trusted key changed.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::shells {

// A bottom sheet ("shell-host-key-first-use"); true only for "It matches".
// A click beside the sheet, Esc or a newer sheet count as no.
async::Future<bool> showHostKeyFirstUse(ui::ViewHost& host, l10n::AppLocalizations texts,
                                        std::string fingerprint, std::string hostName);

// Covers the whole window ("shell-host-key-changed") until "Go back", or
// the trust button followed by "Trust" in its confirmation.
async::Future<bool> showHostKeyChanged(ui::ViewHost& host, l10n::AppLocalizations texts,
                                       std::string hostName, std::string trusted,
                                       std::string reported);

// A label in the small label style over a selectable monospace fingerprint.
Gtk::Widget* fingerprintBlock(const std::string& label, const std::string& fingerprint,
                              const std::string& name);

}  // namespace velmarin::shells
