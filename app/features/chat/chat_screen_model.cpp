/*
 * Decides, without touching a widget, what the chat route and the chat screen show, so each rule
 * can be followed from its arguments alone. The route choice turns the conversation lists into a
 * page, and may ask its caller to refresh and come back with `refreshRequested` set. The other
 * functions turn conversation, pairing, load and connection state into an empty-thread state,
 * status line, banners and author names. Nothing is kept between calls, so the caller passes fresh
 * state each time. Where several answers could apply, the order of the tests sets the priority.
 */
#include "app/features/chat/chat_screen_model.h"

#include <algorithm>

#include "app/features/chat/reply_quote.h"
#include "app/features/conversations/conversation_list_model.h"

namespace velmarin::chat {

namespace {

// Gives a pointer into the caller's vector, usable only while that vector stays unchanged; callers
// here copy the conversation out at once. A null list, meaning no value yet, gives the same answer
// as a list without the id.
const models::Conversation* findById(const std::vector<models::Conversation>* list,
                                     const std::string& id) {
    if (!list) return nullptr;
    auto it = std::find_if(list->begin(), list->end(),
                           [&](const models::Conversation& c) { return c.id == id; });
    return it == list->end() ? nullptr : &*it;
}

// Exact, case-sensitive match. A kind outside these six makes an empty thread say that the lane is
// not recognised.
bool isKnownLane(const std::string& kind) {
    static const char* const known[] = {"self",      "agent",   "velmarin",
                                        "principal", "surface", "home"};
    return std::any_of(std::begin(known), std::end(known),
                       [&](const char* k) { return kind == k; });
}

// These three are also in the known list above, so a lane reaching this test has passed that one.
// An empty optional compares unequal to each literal, so a conversation without a kind is no
// operator lane.
bool isOperatorLane(const std::optional<std::string>& kind) {
    return kind == "principal" || kind == "surface" || kind == "home";
}

}  // namespace

// The request test comes first, so a group that is still a request opens the request screen, not
// the group thread.
ChatRouteView screenFor(const models::Conversation& conversation) {
    if (conversation.isRequest()) return ChatRouteView::requestScreen;
    if (conversation.isGroup()) return ChatRouteView::groupScreen;
    return ChatRouteView::chatScreen;
}

// The visible list wins over every other input, even while it reloads. Example: an id in no list,
// with the list loaded and write off, gives pending with requestRefresh true; called again with
// refreshRequested set, it gives notAvailable. The refresh is therefore asked for once, as long as
// the caller keeps its flag.
ChatRouteChoice chooseChatRoutePage(const ChatRouteInputs& in) {
    if (const models::Conversation* found = findById(in.visible, in.conversationId))
        return {screenFor(*found), *found, false};
    if (in.visibleLoading) return {ChatRouteView::pending, std::nullopt, false};
    if (in.write) {
        // Only a route opened for writing looks in the unfiltered list, and only a declined
        // conversation counts there. It goes straight to the chat screen without passing through
        // screenFor. Any other hit falls through to the refresh.
        const models::Conversation* declined = findById(in.all, in.conversationId);
        if (declined && declined->isDeclined())
            return {ChatRouteView::chatScreen, *declined, false};
    }
    if (in.refreshRequested) return {ChatRouteView::notAvailable, std::nullopt, false};
    return {ChatRouteView::pending, std::nullopt, true};
}

std::string toString(ThreadEmptyState state) {
    switch (state) {
        case ThreadEmptyState::loading:
            return "ThreadEmptyState.loading";
        case ThreadEmptyState::nothingYet:
            return "ThreadEmptyState.nothingYet";
        case ThreadEmptyState::laneNotRecognised:
            return "ThreadEmptyState.laneNotRecognised";
        case ThreadEmptyState::contentWithheld:
            return "ThreadEmptyState.contentWithheld";
        case ThreadEmptyState::predatesThisDevice:
            return "ThreadEmptyState.predatesThisDevice";
    }
    // No default label above, so a compiler can warn about a member left out. Only a value outside
    // the enum gets here.
    return "ThreadEmptyState.?";
}

std::optional<models::Session> sessionOf(const providers::ChatPairingState& pairing) {
    if (auto* a = std::get_if<providers::PairingAuthenticated>(&pairing)) return a->session;
    return std::nullopt;
}

// The first matching rule wins, from the most certain reason for emptiness to the plain "nothing
// yet". None means that no empty state is due: there are messages, or the load failed.
std::optional<ThreadEmptyState> threadEmptyState(const models::Conversation& c,
                                                 providers::ThreadLoad load,
                                                 std::size_t messageCount,
                                                 const std::optional<models::Session>& session) {
    if (messageCount > 0 || load == providers::ThreadLoad::failed) return std::nullopt;
    if (load == providers::ThreadLoad::loading) return ThreadEmptyState::loading;
    // A conversation without a kind is not called unrecognised; it goes on to the later rules.
    if (c.counterpartyKind && !isKnownLane(*c.counterpartyKind))
        return ThreadEmptyState::laneNotRecognised;
    // Unread messages are counted while none can be listed, so the thread has content that is not
    // being shown.
    if (c.unreadCount > 0) return ThreadEmptyState::contentWithheld;
    // The age rule below applies only to a session that is client-held; without one, an older
    // conversation is simply empty.
    if (!session || !session->isClientHeld()) return ThreadEmptyState::nothingYet;
    if (isOperatorLane(c.counterpartyKind)) return ThreadEmptyState::nothingYet;
    // Strictly earlier: a conversation created at 100 with a session from 200 predates it, while
    // equal times give nothingYet.
    if (c.createdAt < session->createdAt) return ThreadEmptyState::predatesThisDevice;
    return ThreadEmptyState::nothingYet;
}

std::optional<EmptyPanelTexts> emptyPanelTexts(const l10n::AppLocalizations& l10n,
                                               ThreadEmptyState state,
                                               const std::optional<std::string>& kind) {
    switch (state) {
        case ThreadEmptyState::loading:
            return std::nullopt;
        case ThreadEmptyState::nothingYet:
            if (kind == "home")
                return EmptyPanelTexts{"go-home-symbolic", l10n.chatEmptyHomeTitle(),
                                       l10n.chatEmptyHomeBody()};
            return EmptyPanelTexts{"mail-unread-symbolic", l10n.chatEmptyTitle(),
                                   l10n.chatEmptyBody()};
        case ThreadEmptyState::contentWithheld:
            return EmptyPanelTexts{"changes-prevent-symbolic", l10n.chatWithheldTitle(),
                                   l10n.chatWithheldBody()};
        case ThreadEmptyState::predatesThisDevice:
            return EmptyPanelTexts{"document-open-recent-symbolic", l10n.chatPredatesTitle(),
                                   l10n.chatPredatesBody()};
        case ThreadEmptyState::laneNotRecognised:
            // threadEmptyState picks this state only when a kind is set, so "?" serves other
            // callers.
            return EmptyPanelTexts{"help-about-symbolic", l10n.chatUnrecognisedTitle(),
                                   l10n.chatUnrecognisedBody(kind ? *kind : "?")};
    }
    return std::nullopt;
}

// 56 while a reply target is set, otherwise 0, so the last message is not covered by the strip.
int bottomInsetFor(const providers::ChatScreenState& state) {
    return state.replyTarget ? kReplyStripInset : 0;
}

std::string chatDisplayName(const models::Conversation& conversation) {
    return conversations::displayTitleOf(conversation);
}

LaneProtection protectionOf(const models::Conversation& conversation,
                            const providers::ChatPairingState& pairing) {
    return chatProtection(&conversation, &pairing);
}

std::optional<std::string> presenceText(const l10n::AppLocalizations& l10n,
                                        const models::Conversation& conversation,
                                        const std::optional<providers::ConnectionStatus>& status) {
    using providers::ConnectionStatus;
    if (!status) return std::nullopt;
    switch (*status) {
        case ConnectionStatus::connecting:
            return l10n.chatPresenceConnecting();
        case ConnectionStatus::stale:
            return l10n.chatPresenceStale();
        case ConnectionStatus::offline:
            return l10n.chatPresenceOffline();
        case ConnectionStatus::signedOut:
            return l10n.chatPresenceSignedOut();
        // No text rather than an empty string: the caller hides the whole status row on none.
        case ConnectionStatus::unpaired:
            return std::nullopt;
        case ConnectionStatus::connected:
            return conversation.isAgent ? std::string("online") : l10n.chatPresenceLastSeenToday();
    }
    return std::nullopt;
}

StatusLine statusLineFor(const l10n::AppLocalizations& l10n,
                         const models::Conversation& conversation,
                         const providers::ChatPairingState& pairing,
                         const std::optional<providers::ConnectionStatus>& status) {
    // This outranks the connection: an operator-held lane shows its notice even while offline, and
    // presenceText is not asked.
    if (protectionOf(conversation, pairing) == LaneProtection::operatorHeld)
        return {true, l10n.chatOperatorCanRead()};
    return {false, presenceText(l10n, conversation, status)};
}

EpochBanner epochBannerFor(const std::string& id,
                           const std::optional<std::set<std::string>>& rejoinRequested,
                           const std::optional<std::set<std::string>>& reestablishmentNeeded) {
    // An id in both sets shows the rejoin banner. A set without a value yet counts as not holding
    // the id.
    if (rejoinRequested && rejoinRequested->count(id) != 0) return EpochBanner::rejoin;
    if (reestablishmentNeeded && reestablishmentNeeded->count(id) != 0)
        return EpochBanner::catchingUp;
    return EpochBanner::none;
}

std::string epochBannerText(const l10n::AppLocalizations& l10n, EpochBanner banner) {
    switch (banner) {
        case EpochBanner::rejoin:
            return l10n.chatEpochRejoin();
        case EpochBanner::catchingUp:
            return l10n.chatEpochCatchingUp();
        case EpochBanner::none:
            break;
    }
    return {};
}

ErrorBanner errorBannerFor(const l10n::AppLocalizations& l10n, providers::ChatScreenError error) {
    using providers::ChatScreenError;
    switch (error) {
        case ChatScreenError::loadFailed:
            return {l10n.chatErrorLoadFailed(), true};
        case ChatScreenError::sendFailed:
            return {l10n.chatErrorSendFailed(), false};
        case ChatScreenError::encryptionUnavailable:
            return {l10n.chatErrorEncryptionUnavailable(), false};
        case ChatScreenError::targetUnreachable:
            return {l10n.chatErrorTargetUnreachable(), false};
        case ChatScreenError::selfConversationUnavailable:
            return {l10n.chatErrorSelfUnavailable(), false};
    }
    return {};
}

std::string ownNameOf(const std::optional<models::AccountProfile>& account,
                      const providers::ChatPairingState& pairing) {
    // An empty display name is passed over like a missing one: name "" with email "a@b" gives
    // "a@b".
    if (account && account->displayName && !account->displayName->empty())
        return *account->displayName;
    if (account && !account->email.empty()) return account->email;
    if (std::optional<models::Session> session = sessionOf(pairing)) return session->velmarin;
    return {};
}

std::string senderName(const l10n::AppLocalizations& l10n, const models::ChatMessage& message,
                       const AuthorNameInputs& in) {
    bool outgoing = messageIsOutgoing(message, in.ownPrincipalId);
    // Falls back to the peer's name when the bubble rule gives no author.
    return bubbleAuthorName(l10n, message, in.peerName, outgoing, in.ownName).value_or(in.peerName);
}

std::optional<std::string> replyAuthorName(const l10n::AppLocalizations& l10n,
                                           const models::ChatMessage& message,
                                           const AuthorNameInputs& in) {
    if (messageIsOutgoing(message, in.ownPrincipalId)) return std::nullopt;
    return senderName(l10n, message, in);
}

}  // namespace velmarin::chat
