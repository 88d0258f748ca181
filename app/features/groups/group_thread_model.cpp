/*
 * Loads what a group conversation shows, words its lines, and carries out sending, accepting and
 * leaving. groupThreadProvider loads through loadGroupThread and does so again when the updates
 * provider changes. The three actions keep one order: get the service, await its calls, then write
 * to the thread store and invalidate the provider, so a call that throws leaves the store as it
 * was. The text functions work on the values given to them, without store or service.
 */
#include "app/features/groups/group_thread_model.h"

#include "app/features/groups/new_group_model.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/group_providers.h"
#include "app/services/groups/group_log.h"
#include "toolkit/async/error_text.h"

namespace velmarin::groups {

namespace {

// Reads leniently: a missing key or a value that is no array gives an empty list, and items that
// are not strings are skipped.
std::vector<std::string> textsAt(const jsonkit::Value& map, std::string_view key) {
    std::vector<std::string> out;
    const jsonkit::Value* list = jsonkit::find(map, key);
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& item : *list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace

// Returns the thread as far as it could be filled: without a store, or for a conversation linked
// to no group, groupRef stays empty and nothing more is read. The arguments are taken by value, as
// they are used after the coroutine has been suspended.
async::Future<GroupThread> loadGroupThread(std::shared_ptr<GroupThreadStore> store,
                                           std::string conversationId) {
    GroupThread thread;
    if (!store) co_return thread;
    auto linking = store->groupRefFor(conversationId);
    thread.groupRef = co_await linking;
    if (!thread.groupRef) co_return thread;
    auto inviting = store->invitedBy(*thread.groupRef);
    thread.invitedBy = co_await inviting;
    // An invitation without a known inviter is still pending.
    if (!thread.invitedBy) {
        auto hiding = store->hiddenByInvitation(conversationId);
        const bool pending = co_await hiding;
        // invitedBy thus has three states: no value when no invitation is pending, an empty string
        // when the inviter is unknown, else the inviter.
        if (pending) thread.invitedBy = std::string();
    }
    // Names of a wrong JSON type are logged and left out, so the entries are still read and
    // addresses can stand in for names. Other exceptions reach the caller.
    try {
        auto naming = store->names(*thread.groupRef);
        thread.names = co_await naming;
    } catch (const jsonkit::TypeError& e) {
        groupLogger().warning("group names unreadable", e.what());
    }
    auto reading = store->entries(conversationId);
    thread.entries = co_await reading;
    co_return thread;
}

const state::FutureProviderFamily<GroupThread, std::string> groupThreadProvider(
    [](state::Ref& ref, const std::string& conversationId) {
        ref.watch(providers::groupThreadUpdatesProvider);
        return loadGroupThread(ref.watch(providers::groupThreadStoreProvider), conversationId);
    },
    {"groupThread", true});

// Returns nothing for a change that is no object, has no kind, or has a kind not listed here. A
// listed kind without details gives an empty string instead, such as rolesChanged with neither
// made nor dismissed.
std::optional<std::string> groupLineText(const l10n::AppLocalizations& texts,
                                         const jsonkit::Value& change,
                                         const std::string& groupTitle, const Naming& name) {
    if (!change.is_object()) return std::nullopt;
    const auto kind = jsonkit::tolerantString(change, "change");
    if (!kind) return std::nullopt;
    const std::string who = name(jsonkit::tolerantString(change, "who").value_or(""));
    if (*kind == "personAdded") return texts.groupLinePersonAdded(who);
    if (*kind == "personLeft") return texts.groupLinePersonLeft(who);
    if (*kind == "personRemoved") return texts.groupLinePersonRemoved(who);
    if (*kind == "deviceAdded") return texts.groupLineDeviceAdded(who);
    if (*kind == "deviceRemoved") return texts.groupLineDeviceRemoved(who);
    if (*kind == "policyChanged") return texts.groupLinePolicy();
    if (*kind == "removedMe") return texts.groupLineRemovedMe(groupTitle);
    std::vector<std::string> sentences;
    if (*kind == "rolesChanged") {
        for (const auto& key : textsAt(change, "made"))
            sentences.push_back(texts.groupLineMadeAdmin(name(key)));
        for (const auto& key : textsAt(change, "dismissed"))
            sentences.push_back(texts.groupLineDismissedAdmin(name(key)));
    } else if (*kind == "profileChanged") {
        if (const auto title = jsonkit::tolerantString(change, "title"))
            sentences.push_back(texts.groupLineRenamed(*title));
        // Comparing with true makes a missing entry count as no new picture.
        if (jsonkit::tolerantBool(change, "picture") == true)
            sentences.push_back(texts.groupLinePicture());
    } else {
        return std::nullopt;
    }
    // With made [a, b] and dismissed [c] this gives three lines in that order, with no line break
    // at the end.
    std::string out;
    for (const auto& s : sentences)
        out += (out.empty() ? "" : "\n") + s;
    return out;
}

// Joins the text blocks by line breaks and skips the others. first is tracked apart from out, so
// an empty first block still counts: an empty text and "a" give a line break, then "a".
std::string groupMessageText(const std::vector<models::Block>& blocks) {
    std::string out;
    bool first = true;
    for (const auto& block : blocks) {
        const auto* text = block.as<models::TextBlock>();
        if (text == nullptr) continue;
        if (!first) out += "\n";
        out += text->text;
        first = false;
    }
    return out;
}

bool removedFromGroup(const std::vector<GroupThreadEntry>& entries) {
    for (const auto& entry : entries) {
        const auto* line = std::get_if<GroupThreadLine>(&entry);
        if (line && line->map.is_object() &&
            jsonkit::tolerantString(line->map, "change") == "removedMe")
            return true;
    }
    return false;
}

std::string nameIn(const std::map<std::string, std::string>& names, const std::string& address) {
    const auto it = names.find(address);
    return it == names.end() ? address : it->second;
}

// A missing inviter and an empty one are both told as someone; a known one without a name is shown
// as stored.
std::string inviterLabel(const l10n::AppLocalizations& texts, const GroupThread& thread) {
    const std::string by = thread.invitedBy.value_or("");
    if (by.empty()) return texts.groupSomeone();
    return nameIn(thread.names, by);
}

// With "hi" sent and the current text blank, "hi" comes back; with "new" typed meanwhile the
// result is empty, so the newer text is not overwritten.
std::optional<std::string> draftAfterFailedSend(const std::string& sent,
                                                const std::string& current) {
    if (!trimmedText(current).empty()) return std::nullopt;
    return sent;
}

// False means there was no service and nothing was sent; a failed send is thrown instead.
async::Future<bool> sendGroupText(std::shared_ptr<state::ProviderContainer> providers,
                                  std::string conversationId, std::string groupRef,
                                  std::string text) {
    auto serving = providers->read(providers::groupServiceProvider.future());
    auto service = co_await serving;
    if (!service) co_return false;
    std::vector<models::Block> blocks{models::TextBlock{std::move(text), {}, {}, {}, {}}};
    auto sending = service->sendBlocks(groupIdOf(groupRef), blocks, std::nullopt);
    co_await sending;
    // Recorded after the send has succeeded, since a failure leaves by exception above. blocks is
    // moved here because this is its last use.
    if (auto store = providers->read(providers::groupThreadStoreProvider)) {
        auto recording = store->message(conversationId, std::move(blocks),
                                        providers->read(providers::ownerVelmarinProvider));
        co_await recording;
    }
    providers->invalidate(groupThreadProvider(conversationId));
    co_return true;
}

async::Future<bool> acceptGroupInvitation(std::shared_ptr<state::ProviderContainer> providers,
                                          std::string conversationId, std::string groupRef) {
    auto serving = providers->read(providers::groupServiceProvider.future());
    auto service = co_await serving;
    if (!service) co_return false;
    const Bytes groupId = groupIdOf(groupRef);
    auto accepting = service->accept(groupId);
    co_await accepting;
    // A message with no blocks that carries just the owner value. It goes out before the store is
    // told of the acceptance, so if it fails the store still holds the invitation.
    auto naming =
        service->sendBlocks(groupId, {}, providers->read(providers::ownerVelmarinProvider));
    co_await naming;
    if (auto store = providers->read(providers::groupThreadStoreProvider)) {
        auto clearing = store->accepted(groupRef);
        co_await clearing;
    }
    providers->invalidate(groupThreadProvider(conversationId));
    co_return true;
}

async::Future<void> leaveGroupInvitation(std::shared_ptr<state::ProviderContainer> providers,
                                         std::string conversationId, std::string groupRef) {
    auto serving = providers->read(providers::groupServiceProvider.future());
    auto service = co_await serving;
    // Nothing is forgotten unless the leave went out: the invitation would
    // be gone while the group's messages keep arriving.
    if (!service) co_return;
    auto leaving = service->leave(groupIdOf(groupRef));
    co_await leaving;
    if (auto store = providers->read(providers::groupThreadStoreProvider)) {
        auto forgetting = store->forget(conversationId, groupRef);
        co_await forgetting;
    }
    providers->invalidate(groupThreadProvider(conversationId));
}

}  // namespace velmarin::groups
