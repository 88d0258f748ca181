// The desktop's presence confirmation: polkit's authentication agent where
// one answers, else a dialog with the prompt's title and subtitle.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/platform/shell_presence_handler.h"
#include "toolkit/channels/channels.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::features {

// "Unlock" verifies, "Cancel" or closing cancels; no window: unavailable.
platform::PresenceVerifier dialogPresenceVerifier(std::function<Gtk::Window*()> parent,
                                                  std::function<l10n::AppLocalizations()> texts);

// Serves "co.velmarin.chat/shell_presence" with keys in `store`, asking polkit
// first and the dialog when polkit cannot ask.
void installShellPresence(channels::Channels& channels,
                          std::shared_ptr<keyring::KeyValueStore> store,
                          std::function<Gtk::Window*()> parent,
                          std::function<l10n::AppLocalizations()> texts);

}  // namespace velmarin::features
