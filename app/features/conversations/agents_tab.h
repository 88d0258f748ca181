// The agents tab: the agent conversations, the running agent sessions, the
// inference pool's models, the apps, the paired screens and the homes, in
// sections of entity cards on one list.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/conversations/conversation_actions_sheet.h"
#include "app/features/conversations/conversation_list_screen.h"
#include "app/features/conversations/entity_card.h"
#include "app/models/inference_pool_member.h"
#include "toolkit/ui/lazy_list.h"

namespace velmarin::conversations {

using models::InferencePhase;
using models::InferencePoolMember;

// One agent card and what it stands for.
struct AgentCard {
    EntityCardSpec card;
    Conversation conversation;  // opened by a tap
    std::vector<Conversation> threads;
    std::size_t threadCount = 1;
};

struct AgentCardInputs {
    providers::ConversationListView view = providers::ConversationListView::chats;
    bool severalPaired = false;
    std::string ownAddress;
    async::WallTime now{};
};
std::vector<AgentCard> agentCards(const l10n::AppLocalizations& texts, const AgentCardInputs& in,
                                  const std::vector<Conversation>& agentConversations,
                                  const ChatGroups& agentGroups);

std::string phaseWord(const l10n::AppLocalizations& texts, InferencePhase phase);
std::string phaseGlyph(InferencePhase phase);
// The phase word, and " · " with the advertised models when there are any.
std::string modelSubtitle(const l10n::AppLocalizations& texts, const InferencePoolMember& member);
// Healthy or degraded, with at least one model.
bool modelOpens(const InferencePoolMember& member);

// A running session without a conversation: asks the host for one (the
// device-held repository only) and opens it.
async::Future<void> openAgentSession(ActionsContext context, std::string name);

// "agents-tab"; its list is "agents-list", the empty text "agents-empty".
class AgentsTab : public Gtk::Box {
public:
    explicit AgentsTab(ListContext context);
    ui::LazyList& list() { return list_; }
    void rebuild();

private:
    void watchSessions(bool on);
    ActionsContext actions() const { return actionsContextOf(context_, alive_); }

    ListContext context_;
    Gtk::Stack stack_;
    ui::LazyList list_;
    std::vector<std::function<std::unique_ptr<Gtk::Widget>()>> items_;
    std::vector<state::ProviderSubscription> subs_;
    state::ProviderSubscription sessions_;
    bool watchingSessions_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace velmarin::conversations
