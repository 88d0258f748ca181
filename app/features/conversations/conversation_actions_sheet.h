// The actions on a list row, as a sheet and as a context menu at the
// pointer: mute, turn back on, hide with undo, assign, report, delete and
// block, each applied to every conversation of the row in its order.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/conversations/conversation_actions.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "app/routing/routes.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

struct ListContext;

inline constexpr const char* kConversationActionsLogger = "velmarin.chat.conversation_actions";

// What the actions need of the calling screen.
struct ActionsContext {
    std::shared_ptr<state::ProviderContainer> providers;
    ui::ViewHost* host = nullptr;
    l10n::AppLocalizations texts{l10n::Language::en};
    std::shared_ptr<async::Clock> clock;
    std::function<Gtk::Window*()> window = [] { return nullptr; };
    std::function<void(const std::string& location)> push;
    // `openChatRoute` of the route.
    std::function<void(const routing::ChatRoute& route)> openChat;
    // False once the calling screen is gone.
    std::function<bool()> mounted = [] { return true; };
};

// `alive` tells whether the calling screen still stands.
ActionsContext actionsContextOf(const ListContext& list, std::weak_ptr<void> alive);

// Reads the preferences for at most 300 ms (none read: no mutes); none
// when the screen went away meanwhile.
async::Future<std::optional<RowActions>> rowActions(
    ActionsContext context, std::vector<models::Conversation> conversations);

async::Future<void> showConversationActionsSheet(ActionsContext context, std::string name,
                                                 std::vector<models::Conversation> conversations);
// `x`, `y`: the pointer on the screen.
async::Future<void> showConversationContextMenu(ActionsContext context, double x, double y,
                                                std::string name,
                                                std::vector<models::Conversation> conversations);
// The same menu opened by a key: placed at the row, its first entry chosen.
async::Future<void> showConversationContextMenuAt(ActionsContext context, Gtk::Widget& row,
                                                  std::string name,
                                                  std::vector<models::Conversation> conversations);

// True when confirmed and every conversation was deleted.
async::Future<bool> confirmAndDeleteConversations(ActionsContext context, std::string name,
                                                  std::vector<models::Conversation> conversations);
async::Future<void> confirmAndBlock(ActionsContext context, std::string address, std::string name);
async::Future<void> showMuteDurationSheet(ActionsContext context, std::string name,
                                          std::vector<models::Conversation> conversations);
// No duration mutes until turned off.
async::Future<void> muteConversations(ActionsContext context,
                                      std::vector<models::Conversation> conversations,
                                      std::optional<async::Duration> duration);
async::Future<void> liftConversationMutes(ActionsContext context,
                                          std::vector<models::Conversation> conversations);
async::Future<void> hideConversationsWithUndo(ActionsContext context,
                                              std::vector<models::Conversation> conversations);

// The grab handle at the top of this area's sheets (managed).
Gtk::Box* grabHandle();

// "Muted until you turn it off" or "Muted until <MMM d HH:mm, local>".
std::string mutedUntilText(const l10n::AppLocalizations& texts, const jsonkit::DateTime& until);

}  // namespace velmarin::conversations
