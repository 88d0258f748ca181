// What the chat screen decides without GTK: which page a conversation route
// shows, the empty thread's state, the status line, the banners and the
// names of authors.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/chat/message_detail.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/models/session.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_state.h"
#include "app/providers/connection_status.h"

namespace velmarin::chat {

// ---- The route page ----

enum class ChatRouteView { requestScreen, groupScreen, chatScreen, pending, notAvailable };

struct ChatRouteChoice {
    ChatRouteView view = ChatRouteView::pending;
    std::optional<models::Conversation> conversation;  // the three screens only
    // The page sets its flag and refreshes the list after this frame.
    bool requestRefresh = false;
};

struct ChatRouteInputs {
    std::string conversationId;
    bool write = false;
    bool refreshRequested = false;
    // The visible list's value, none while it has none; and whether it loads.
    const std::vector<models::Conversation>* visible = nullptr;
    bool visibleLoading = false;
    // The unfiltered list's value, none while it has none.
    const std::vector<models::Conversation>* all = nullptr;
};

ChatRouteChoice chooseChatRoutePage(const ChatRouteInputs& in);

// Which screen a found conversation opens: pending requests the request
// screen, groups the group thread, everything else the chat screen.
ChatRouteView screenFor(const models::Conversation& conversation);

// ---- The thread ----

enum class ThreadEmptyState {
    loading,
    nothingYet,
    laneNotRecognised,
    contentWithheld,
    predatesThisDevice
};
// "ThreadEmptyState.<member>".
std::string toString(ThreadEmptyState state);

// The session of an Authenticated pairing state, else none.
std::optional<models::Session> sessionOf(const providers::ChatPairingState& pairing);

std::optional<ThreadEmptyState> threadEmptyState(const models::Conversation& conversation,
                                                 providers::ThreadLoad load,
                                                 std::size_t messageCount,
                                                 const std::optional<models::Session>& session);

struct EmptyPanelTexts {
    std::string icon;  // an icon name of the theme
    std::string title;
    std::string body;
};
// None for `loading` (a progress ring). Peer text stays plain text.
std::optional<EmptyPanelTexts> emptyPanelTexts(const l10n::AppLocalizations& l10n,
                                               ThreadEmptyState state,
                                               const std::optional<std::string>& kind);

// The list's bottom inset: the reply strip's height while a reply is set.
inline constexpr int kReplyStripInset = 56;
int bottomInsetFor(const providers::ChatScreenState& state);

// ---- The app bar ----

// The title, else "Operator", "Home" or "Group" by kind, else the address.
std::string chatDisplayName(const models::Conversation& conversation);

LaneProtection protectionOf(const models::Conversation& conversation,
                            const providers::ChatPairingState& pairing);

// The status line of an end-to-end conversation; none while unknown.
std::optional<std::string> presenceText(const l10n::AppLocalizations& l10n,
                                        const models::Conversation& conversation,
                                        const std::optional<providers::ConnectionStatus>& status);

struct StatusLine {
    bool operatorHeld = false;  // the open lock and its text
    std::optional<std::string> text;
};
StatusLine statusLineFor(const l10n::AppLocalizations& l10n,
                         const models::Conversation& conversation,
                         const providers::ChatPairingState& pairing,
                         const std::optional<providers::ConnectionStatus>& status);

// ---- Banners ----

enum class EpochBanner { none, rejoin, catchingUp };
// The sets are none while their stream has not given a value.
EpochBanner epochBannerFor(const std::string& conversationId,
                           const std::optional<std::set<std::string>>& rejoinRequested,
                           const std::optional<std::set<std::string>>& reestablishmentNeeded);
std::string epochBannerText(const l10n::AppLocalizations& l10n, EpochBanner banner);

struct ErrorBanner {
    std::string text;
    bool retry = false;  // only a failed load offers "Retry"
};
ErrorBanner errorBannerFor(const l10n::AppLocalizations& l10n, providers::ChatScreenError error);

// ---- Author names ----

// The account's display name, else its email, else the session's address,
// else "".
std::string ownNameOf(const std::optional<models::AccountProfile>& account,
                      const providers::ChatPairingState& pairing);

struct AuthorNameInputs {
    std::optional<std::string> ownPrincipalId;
    std::string ownName;
    std::string peerName;  // the conversation's display name
};
std::string senderName(const l10n::AppLocalizations& l10n, const models::ChatMessage& message,
                       const AuthorNameInputs& in);
// None for the user's own message.
std::optional<std::string> replyAuthorName(const l10n::AppLocalizations& l10n,
                                           const models::ChatMessage& message,
                                           const AuthorNameInputs& in);

}  // namespace velmarin::chat
