/*
 * Folds a flat conversation list into one group per counterparty identity and offers the result
 * through providers. The list is put newest first, then each identity gets a pending entry and a
 * position; the full group is built when its index is first read and kept in a cache that copies
 * of the list share. A single group can also be gathered straight from the list, without that
 * cache. Both ways rest on identityOf(), so a change there merges or splits rows in both.
 */
#include "app/features/conversations/chat_groups.h"

#include <algorithm>
#include <numeric>

#include "app/providers/conversations.h"

namespace velmarin::conversations {
namespace {

// The given list itself when it is already newest first.
const std::vector<Conversation>& newestFirst(const std::vector<Conversation>& in,
                                             std::vector<Conversation>& sorted) {
    bool ordered = true;
    // Equal times count as ordered. Times 9, 7, 7 return the input itself, while 7, 9 stop the
    // loop and go on to the sort.
    for (std::size_t i = 1; i < in.size() && ordered; ++i)
        ordered = !(in[i - 1].updatedAt < in[i].updatedAt);
    // The result refers to one of the two arguments, so both must outlive its use.
    if (ordered) return in;
    std::vector<std::size_t> order(in.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices means each conversation is copied just once, straight into its final place.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return in[b].updatedAt < in[a].updatedAt;
    });
    sorted.reserve(in.size());
    for (std::size_t i : order)
        sorted.push_back(in[i]);
    return sorted;
}

}  // namespace

// The order of the checks matters: a session name wins over the home kind, but principal and group
// rows ignore it. With no stored kind the agent flag decides, so a flagged row without a session
// whose target is "a.example" gives {"agent", "a.example"}.
ChatIdentity ChatGroup::identityOf(const Conversation& c) {
    const std::string kind = c.counterpartyKind.value_or(c.isAgent ? "agent" : "velmarin");
    // Keyed by its own id, so principal conversations with different ids stay apart.
    if (kind == "principal") return {"principal", c.id};
    // Every group shares the one local target address: a group is its own
    // counterparty.
    if (kind == "group") return {"group", c.groupRef.value_or(c.id)};
    if (c.agentSessionName) return {"session", *c.agentSessionName};
    if (kind != "home") return {kind, c.targetVelmarin};
    // Without a counterparty id, a home conversation is keyed by its own id and not merged with
    // others.
    return {"home", c.counterpartyId.value_or(c.id)};
}

std::string ChatGroup::keyOf(const Conversation& c) {
    auto [kind, key] = identityOf(c);
    return kind + ":" + key;
}

ChatGroups::ChatGroups() : data_(std::make_shared<Data>()) {}

std::size_t ChatGroups::size() const {
    return data_->pending.size();
}

// The returned reference survives later reads, since each group sits behind its own pointer, but
// it needs some copy of the list to stay alive. The cache is filled without a lock, so copies must
// not be read from several threads at once.
const ChatGroup& ChatGroups::operator[](std::size_t index) const {
    // Throws for an index past the end, before the unchecked access to pending below.
    auto& slot = data_->cache.at(index);
    if (!slot) {
        const Pending& p = data_->pending[index];
        auto group = std::make_unique<ChatGroup>();
        group->kind = p.first.counterpartyKind;
        group->address = p.first.targetVelmarin;
        group->conversations.reserve(1 + (p.further ? p.further->size() : 0));
        group->conversations.push_back(p.first);
        if (p.further)
            group->conversations.insert(group->conversations.end(), p.further->begin(),
                                        p.further->end());
        slot = std::move(group);
    }
    return *slot;
}

std::size_t ChatGroups::builtCount() const {
    return static_cast<std::size_t>(
        std::count_if(data_->cache.begin(), data_->cache.end(), [](const auto& s) { return !!s; }));
}

std::optional<std::size_t> ChatGroups::indexOf(const ChatIdentity& identity) const {
    auto it = data_->byIdentity.find(identity);
    if (it == data_->byIdentity.end()) return std::nullopt;
    return it->second;
}

ChatGroups groupByCounterparty(const std::vector<Conversation>& conversations) {
    std::vector<Conversation> sorted;
    const std::vector<Conversation>& ordered = newestFirst(conversations, sorted);
    auto data = std::make_shared<ChatGroups::Data>();
    for (const Conversation& c : ordered) {
        ChatIdentity identity = ChatGroup::identityOf(c);
        auto it = data->byIdentity.find(identity);
        if (it == data->byIdentity.end()) {
            const std::size_t position = data->pending.size();
            // The walk is newest first, so the first conversation seen for an identity is its
            // group's latest, and positions follow the groups' newest conversations.
            data->pending.push_back({c, position, nullptr});
            data->byIdentity.emplace(std::move(identity), position);
        } else {
            auto& further = data->pending[it->second].further;
            if (!further) further = std::make_unique<std::vector<Conversation>>();
            further->push_back(c);
        }
    }
    // One empty slot per group; operator[] relies on both lists having the same length.
    data->cache.resize(data->pending.size());
    return ChatGroups(std::move(data));
}

ChatGroup groupOf(const std::vector<Conversation>& conversations,
                  const Conversation& conversation) {
    const std::string key = ChatGroup::keyOf(conversation);
    ChatGroup group;
    // Kind and address come from the given conversation, not from the newest one as in ChatGroups.
    group.kind = conversation.counterpartyKind;
    group.address = conversation.targetVelmarin;
    for (const Conversation& c : conversations)
        if (ChatGroup::keyOf(c) == key) group.conversations.push_back(c);
    std::stable_sort(
        group.conversations.begin(), group.conversations.end(),
        [](const Conversation& a, const Conversation& b) { return b.updatedAt < a.updatedAt; });
    const bool listed = std::any_of(group.conversations.begin(), group.conversations.end(),
                                    [&](const Conversation& c) { return c.id == conversation.id; });
    // Inserted after the sort, so it leads even when a listed conversation is newer, and the group
    // is never empty.
    if (!listed) group.conversations.insert(group.conversations.begin(), conversation);
    return group;
}

std::optional<std::size_t> groupIndexOf(const ChatGroups& groups, const ChatIdentity& identity) {
    return groups.indexOf(identity);
}

std::optional<std::size_t> groupIndexOf(const std::vector<ChatGroup>& groups,
                                        const ChatIdentity& identity) {
    // Works out each group's identity from its first conversation, so no group in the list may be
    // empty.
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].identity() == identity) return i;
    return std::nullopt;
}

namespace {

std::vector<Conversation> visibleOf(state::Ref& ref) {
    const auto value = ref.watch(providers::visibleConversationsProvider);
    const auto* rows = value.valueOrNull();
    return rows != nullptr ? *rows : std::vector<Conversation>{};
}

}  // namespace

const state::Provider<ChatGroups> chatGroupsProvider(
    [](state::Ref& ref) { return groupByCounterparty(visibleOf(ref)); }, {"chatGroups"});

const state::Provider<std::vector<Conversation>> agentConversationsProvider(
    [](state::Ref& ref) {
        std::vector<Conversation> out;
        // visibleOf() returns its own copy, so moving rows out of it leaves the provider's list
        // intact.
        for (Conversation& c : visibleOf(ref))
            if (c.isAgent) out.push_back(std::move(c));
        return out;
    },
    {"agentConversations"});

const state::Provider<ChatGroups> agentGroupsProvider(
    [](state::Ref& ref) { return groupByCounterparty(ref.watch(agentConversationsProvider)); },
    {"agentGroups"});

}  // namespace velmarin::conversations
