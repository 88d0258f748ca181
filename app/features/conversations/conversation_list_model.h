// What the chats tab shows, without GTK: the rows of both views, the name of
// a counterparty, the label of an untitled thread and the body of the tab.
#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/features/conversations/chat_groups.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/conversations.h"
#include "toolkit/state/async_value.h"

namespace velmarin::conversations {

// The title, else "Operator", "Home" or "Group" by kind, else the address.
std::string displayTitleOf(const Conversation& conversation);
std::string counterpartyName(const l10n::AppLocalizations& texts, const ChatGroup& group);
// "Untitled thread · Jan 5 14:05" (creation time, local).
std::string untitledThreadLabel(const l10n::AppLocalizations& texts,
                                const Conversation& conversation);

// One row of the chats tab.
struct TileSpec {
    std::string key;                          // "conversation:<id>" or "chat-group:<kind>:<key>"
    std::optional<ChatIdentity> identity;     // chats view only
    Conversation conversation;                // the one shown and opened
    std::vector<Conversation> conversations;  // every one behind the row
    std::string title;
    std::optional<std::string> subtitle, badge;
    std::size_t threadCount = 1;
    bool selected = false;
};

struct TileInputs {
    providers::ConversationListView view = providers::ConversationListView::chats;
    std::optional<std::string> selected;
    // More than one stored session: every row carries the own address.
    bool severalPaired = false;
    std::string ownAddress;
    // Group names by conversation id (groupTitlesProvider).
    std::map<std::string, std::string> groupTitles;
};

TileSpec conversationTileSpec(const l10n::AppLocalizations& texts, const TileInputs& in,
                              const Conversation& conversation);
TileSpec groupTileSpec(const l10n::AppLocalizations& texts, const TileInputs& in,
                       const ChatGroup& group);
std::size_t tileCount(const TileInputs& in, const std::vector<Conversation>& conversations,
                      const ChatGroups& groups);
TileSpec tileSpecAt(const l10n::AppLocalizations& texts, const TileInputs& in,
                    const std::vector<Conversation>& conversations, const ChatGroups& groups,
                    std::size_t index);

enum class ListBody { loading, failure, empty, list };
// An earlier value stays on screen through a refresh or a failed one.
ListBody listBodyOf(const state::AsyncValue<providers::ConversationRows>& visible);

struct LoadFailureFace {
    bool transient = false;
    std::string text;
};
LoadFailureFace loadFailureOf(const l10n::AppLocalizations& texts, const std::exception_ptr& error);

}  // namespace velmarin::conversations

#include "app/providers/connection_status.h"

namespace velmarin::conversations {

// The status line under the title, its dot and whether a tap opens the
// connection check. The lines are English in both languages.
struct ConnectionFace {
    std::string line;
    std::string dotClass;  // "vm-dot-success", "-warning", "-error", "-muted"
    std::string member;    // "connected", "stale", ...
    bool opensDiagnostics = false;
};
ConnectionFace connectionFaceOf(providers::ConnectionStatus status,
                                std::optional<async::WallTime> lastSeen, async::WallTime now);

// The host signed this device out after it stayed away for more than 30
// days (exactly 30 days is not idle).
bool refusalLooksIdle(std::optional<jsonkit::DateTime> lastSeen, async::WallTime now);

}  // namespace velmarin::conversations
