// The signed-in profile's conversation list: the stored list at once, the
// host's in the background, and the changes the user makes to it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

using ConversationRows = std::vector<models::Conversation>;

// The host answered a hide without a hidden time.
class ConversationHideUnsupported : public std::runtime_error {
public:
    ConversationHideUnsupported()
        : std::runtime_error(
              "ConversationHideUnsupported: the operator did not hide the conversation") {}
};

enum class ConversationListView { chats, conversations };
std::string toString(ConversationListView view);

// Must be owned by a shared_ptr, since the public calls hand weak references to static coroutines.
// Those coroutines lock the reference when they need the object, so a waiting job can find the
// notifier disposed and has to check for it.
class ConversationsNotifier : public state::AsyncNotifier<ConversationRows>,
                              public std::enable_shared_from_this<ConversationsNotifier> {
public:
    // `hiddenRows` outlives a rebuild of the entry.
    ConversationsNotifier(state::Ref ref,
                          std::shared_ptr<std::map<std::string, models::Conversation>> hiddenRows);

    async::Future<ConversationRows> build() override;
    // Reports a host failure through the state, with the earlier rows attached, rather than
    // through the returned future.
    async::Future<void> refresh();
    // Changes the row at once and does not wait for the database write; a failed write is only
    // logged.
    void markAccepted(const std::string& conversationId);
    async::Future<models::Conversation> createNewVelmarinConversation(std::string address);
    async::Future<models::Conversation> createNewAgentConversation();
    async::Future<models::Conversation> createConversation(std::string address);
    async::Future<models::Conversation> ensureSelfConversation();
    // Fails with ConversationHideUnsupported when the host gives no hidden time, and with a
    // logic_error when the notifier is already disposed.
    async::Future<void> hide(std::string conversationId);
    async::Future<void> unhide(std::string conversationId);
    async::Future<void> deleteConversation(std::string conversationId);
    // Removes the conversation from this device without asking the host, and does nothing on a
    // disposed notifier.
    async::Future<void> dropDeleted(std::string conversationId);

private:
    using Weak = std::weak_ptr<ConversationsNotifier>;
    // Selects the repository call in create and decides whether the creation is tracked.
    enum class Creation { velmarin, agent, plain, self };
    static async::Future<ConversationRows> run(Weak weak);
    static async::Future<ConversationRows> fromOperator(Weak weak);
    static async::Future<void> refreshInBackground(Weak weak);
    static async::Future<void> refreshJob(Weak weak);
    static async::Future<models::Conversation> create(Weak weak, Creation kind,
                                                      std::string address);
    static async::Future<void> hideJob(Weak weak, std::string id);
    static async::Future<void> unhideJob(Weak weak, std::string id);
    static async::Future<void> deleteJob(Weak weak, std::string id);
    static async::Future<void> dropJob(Weak weak, std::string id);
    // The host keeps no unread counts: they are this device's, kept with
    // the notification state.
    static async::Future<ConversationRows> withUnread(Weak weak, ConversationRows rows);
    static async::Future<void> heardFresh(Weak weak, std::vector<models::ChatMessage> messages);
    void heardRead(const std::string& conversationId);
    void listenToDeliveries();
    void cache(const ConversationRows& rows, bool complete);
    void setRows(ConversationRows rows);
    // Returns a copy, so callers can edit it freely and publish it with setRows.
    ConversationRows rowsOrEmpty() const;
    async::Future<void> markHidden(std::string id, std::optional<models::DateTime> at);

    state::Ref ref_;
    // Saved rows by conversation id: hide adds them, unhide puts them back, and a deletion
    // discards them. Shared with the notifiers of later builds, so entries may come from an
    // earlier one.
    std::shared_ptr<std::map<std::string, models::Conversation>> hiddenRows_;
    // Set in listenToDeliveries and left empty if the delivery source could not be read.
    async::Subscription freshNews_, readNews_;
};

extern const state::AsyncNotifierProvider<ConversationsNotifier> conversationsProvider;
// Without declined requests and without blocked senders.
extern const state::Provider<state::AsyncValue<ConversationRows>> visibleConversationsProvider;
// The declined counterpart of the view above, likewise without blocked senders.
extern const state::Provider<state::AsyncValue<ConversationRows>> declinedConversationsProvider;
extern const state::StateProvider<ConversationListView> conversationListViewProvider;

}  // namespace velmarin::providers
