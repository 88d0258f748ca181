// One row per counterparty: which conversations belong together, in what
// order, and where a group stands by its identity. Pure computation over the
// conversation list.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/models/conversation.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/providers.h"

namespace velmarin::conversations {

using models::Conversation;

// (kind, key): "principal" and the conversation id, "session" and the agent
// session name, "home" and the counterparty id, or the working kind and the
// target address.
using ChatIdentity = std::pair<std::string, std::string>;

struct ChatGroup {
    std::optional<std::string> kind;  // as stored on the newest conversation
    std::string address;
    std::vector<Conversation> conversations;  // never empty, newest first

    static ChatIdentity identityOf(const Conversation& conversation);
    // "kind:key".
    static std::string keyOf(const Conversation& conversation);

    const Conversation& latest() const { return conversations.front(); }
    ChatIdentity identity() const { return identityOf(latest()); }
    bool isAgent() const { return latest().isAgent; }
    bool isVelmarin() const { return latest().isVelmarinContact(); }
    bool canOpenMoreThreads() const { return isAgent() || isVelmarin(); }
    bool isSelf() const { return kind == "self" && !latest().agentSessionName; }
    const std::optional<std::string>& sessionName() const { return latest().agentSessionName; }
};

// The grouped list: read-only, each group built the first time it is read,
// and found by identity without a scan. Copies share one list.
class ChatGroups {
public:
    ChatGroups();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    const ChatGroup& operator[](std::size_t index) const;
    // How many groups have been built so far.
    std::size_t builtCount() const;
    std::optional<std::size_t> indexOf(const ChatIdentity& identity) const;

    struct Pending {
        Conversation first;
        std::size_t position = 0;
        std::unique_ptr<std::vector<Conversation>> further;  // none while alone
    };
    struct Data {
        std::vector<Pending> pending;
        std::map<ChatIdentity, std::size_t> byIdentity;
        mutable std::vector<std::unique_ptr<ChatGroup>> cache;
    };
    explicit ChatGroups(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

private:
    std::shared_ptr<const Data> data_;
};

// Stable, newest first; groups in the order of their newest conversation.
ChatGroups groupByCounterparty(const std::vector<Conversation>& conversations);
// The group of `conversation`'s identity within `conversations`; it leads the
// group when the list does not hold it.
ChatGroup groupOf(const std::vector<Conversation>& conversations, const Conversation& conversation);
std::optional<std::size_t> groupIndexOf(const ChatGroups& groups, const ChatIdentity& identity);
std::optional<std::size_t> groupIndexOf(const std::vector<ChatGroup>& groups,
                                        const ChatIdentity& identity);

// The visible conversations grouped; the visible ones with the agent flag,
// in their order; and those grouped. An empty list while there is no value.
extern const state::Provider<ChatGroups> chatGroupsProvider;
extern const state::Provider<std::vector<Conversation>> agentConversationsProvider;
extern const state::Provider<ChatGroups> agentGroupsProvider;

}  // namespace velmarin::conversations
