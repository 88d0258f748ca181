// STAND-INS for neighbours of the conversation list that other work builds:
// each shows nothing or answers empty, under the name the real one will
// have. Replace each with the real one of the same name.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/features/settings/account_tiles.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/async/future.h"

namespace velmarin::conversations {

// STAND-IN: the agents tab's page (empty).
Gtk::Widget* makeAgentsPage();

// STAND-INS: the row sheets and menu, the new-conversation sheet; each
// does nothing.
void showConversationActionsSheet(const std::string& title,
                                  const std::vector<models::Conversation>& conversations);
void showConversationContextMenu(const std::string& title,
                                 const std::vector<models::Conversation>& conversations, double x,
                                 double y);
void showNewConversationSheet();

// The sign-out question of the settings rows, with the list's body.
inline async::Future<bool> confirmSignOut(Gtk::Window& parent,
                                          const l10n::AppLocalizations& texts) {
    return settings::confirmSignOut(parent, texts, texts.listSignOutBody());
}

}  // namespace velmarin::conversations
