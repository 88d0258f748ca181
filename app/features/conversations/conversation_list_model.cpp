/*
 * Turns conversations, groups and provider states into plain values that widgets can show and
 * compare. tileSpecAt picks the row builder by view; both builders fill one TileSpec and take
 * names from counterpartyName, so a counterparty is named by the same rules in either view.
 * listBodyOf chooses which body the tab shows, and loadFailureOf words a failure. No state is kept
 * between calls.
 */
#include "app/features/conversations/conversation_list_model.h"

#include "app/data/transient.h"
#include "app/features/conversations/conversation_timestamp.h"

namespace velmarin::conversations {

std::string displayTitleOf(const Conversation& c) {
    if (c.title) return *c.title;
    if (c.counterpartyKind == "agent") return "Operator";
    if (c.counterpartyKind == "home") return "Home";
    if (c.counterpartyKind == "group") return "Group";
    return c.targetVelmarin;
}

// The order of the checks decides the name: session name, self, agent, group, then an unknown kind
// by its address. Only "principal" and "home" reach the title check at the end, where an empty
// title gives way to the address; displayTitleOf returns an empty title as it stands.
std::string counterpartyName(const l10n::AppLocalizations& texts, const ChatGroup& group) {
    if (group.sessionName()) return "@" + *group.sessionName();
    if (group.isSelf()) return texts.listMyself();
    if (group.isAgent()) return "Operator";
    // A group's address is only the local group address, never a name.
    if (group.kind == "group") return displayTitleOf(group.latest());
    if (group.kind != "principal" && group.kind != "home") return group.address;
    const auto& title = group.latest().title;
    if (title && !title->empty()) return *title;
    return group.address;
}

std::string untitledThreadLabel(const l10n::AppLocalizations& texts, const Conversation& c) {
    const std::string locale = texts.localeName();
    const auto local = c.createdAt.toLocal();
    return texts.listUntitledThread(formatLocalSkeleton(local, "MMMd", locale) + " " +
                                    formatLocalSkeleton(local, "Hm", locale));
}

namespace {

std::optional<std::string> badgeOf(const TileInputs& in) {
    if (!in.severalPaired) return std::nullopt;
    return in.ownAddress;
}

}  // namespace

TileSpec conversationTileSpec(const l10n::AppLocalizations& texts, const TileInputs& in,
                              const Conversation& c) {
    TileSpec spec;
    spec.key = "conversation:" + c.id;
    spec.conversation = c;
    spec.conversations = {c};
    spec.title = c.title ? *c.title : untitledThreadLabel(texts, c);
    spec.subtitle = counterpartyName(texts, groupOf({}, c));
    // A known group name stands in only where the conversation has no title of its own. The
    // subtitle then goes, since the name already tells who is meant.
    if (auto it = in.groupTitles.find(c.id); it != in.groupTitles.end() && !c.title) {
        spec.title = it->second;
        spec.subtitle.reset();
    }
    spec.badge = badgeOf(in);
    // With nothing selected the optional is empty and equals no id.
    spec.selected = in.selected == c.id;
    return spec;
}

TileSpec groupTileSpec(const l10n::AppLocalizations& texts, const TileInputs& in,
                       const ChatGroup& group) {
    TileSpec spec;
    spec.identity = group.identity();
    spec.key = "chat-group:" + spec.identity->first + ":" + spec.identity->second;
    spec.conversation = group.latest();
    spec.conversations = group.conversations;
    spec.title = counterpartyName(texts, group);
    if (auto it = in.groupTitles.find(group.latest().id);
        it != in.groupTitles.end() && group.kind == "group" && !group.latest().title)
        spec.title = it->second;
    const auto& newestTitle = group.latest().title;
    // A newest thread titled "Trip" under the session name "@work" gives the title "@work" and the
    // subtitle "Trip"; where the title already is "Trip", it is not repeated below.
    if (newestTitle && *newestTitle != spec.title) spec.subtitle = *newestTitle;
    spec.threadCount = group.conversations.size();
    spec.badge = badgeOf(in);
    // One open conversation anywhere in the group marks the row, not just the latest.
    if (in.selected)
        for (const auto& c : group.conversations)
            spec.selected = spec.selected || c.id == *in.selected;
    return spec;
}

std::size_t tileCount(const TileInputs& in, const std::vector<Conversation>& conversations,
                      const ChatGroups& groups) {
    return in.view == providers::ConversationListView::conversations ? conversations.size()
                                                                     : groups.size();
}

// The index must be below tileCount for the same inputs, as both choose their source by view. In
// the conversations view at() throws past the end.
TileSpec tileSpecAt(const l10n::AppLocalizations& texts, const TileInputs& in,
                    const std::vector<Conversation>& conversations, const ChatGroups& groups,
                    std::size_t index) {
    if (in.view == providers::ConversationListView::conversations)
        return conversationTileSpec(texts, in, conversations.at(index));
    return groupTileSpec(texts, in, groups[index]);
}

ListBody listBodyOf(const state::AsyncValue<providers::ConversationRows>& visible) {
    // A value with rows wins over loading and over an error. An empty one shows the empty body
    // even beside an error, but gives way to the loading body while a load runs.
    if (const auto* rows = visible.valueOrNull()) {
        if (!rows->empty()) return ListBody::list;
        if (!visible.isLoading()) return ListBody::empty;
    }
    if (visible.isLoading()) return ListBody::loading;
    if (visible.error()) return ListBody::failure;
    return ListBody::empty;
}

LoadFailureFace loadFailureOf(const l10n::AppLocalizations& texts,
                              const std::exception_ptr& error) {
    LoadFailureFace face;
    // A null error is never transient and gets the general text.
    face.transient = error && data::isTransientNetworkFailure(error);
    face.text = face.transient ? texts.listUnreachable() : texts.listLoadFailed();
    return face;
}

}  // namespace velmarin::conversations

namespace velmarin::conversations {

ConnectionFace connectionFaceOf(providers::ConnectionStatus status,
                                std::optional<async::WallTime> lastSeen, async::WallTime now) {
    using S = providers::ConnectionStatus;
    switch (status) {
        case S::unpaired:
            return {"Not paired", "vm-dot-muted", "unpaired", true};
        case S::connecting:
            return {providers::describeConnecting(lastSeen, now,
                                                  l10n::AppLocalizations(l10n::Language::en)),
                    "vm-dot-warning", "connecting", false};
        case S::connected:
            return {"Connected", "vm-dot-success", "connected", false};
        case S::stale:
            return {"Not responding", "vm-dot-warning", "stale", true};
        case S::offline:
            return {"Offline", "vm-dot-error", "offline", true};
        case S::signedOut:
            return {"Signed out", "vm-dot-error", "signedOut", true};
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return {"Connecting…", "vm-dot-warning", "connecting", false};
}

bool refusalLooksIdle(std::optional<jsonkit::DateTime> lastSeen, async::WallTime now) {
    if (!lastSeen) return false;
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // 2'592'000 s is 30 × 86'400 s, so one microsecond beyond that is the first idle difference. A
    // lastSeen ahead of now gives a negative difference and is not idle.
    return nowMicros - lastSeen->unixMicros() > int64_t(2'592'000) * 1'000'000;
}

}  // namespace velmarin::conversations
