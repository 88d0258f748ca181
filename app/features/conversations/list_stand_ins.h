// STAND-INS for neighbours of the conversation list that other work builds:
// each shows nothing or answers empty, under the name the real one will
// have. Replace each with the real one of the same name.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/async/future.h"

namespace velmarin::conversations {

// STAND-IN: the join request sheet; does nothing.
void showJoinRequestSheet(const std::string& address, const std::string& deviceLabel);

// The sign-out question as a kit dialog (the body, "Cancel", "Sign out");
// true only for "Sign out".
async::Future<bool> confirmSignOut(Gtk::Window& parent, const l10n::AppLocalizations& texts);

}  // namespace velmarin::conversations
