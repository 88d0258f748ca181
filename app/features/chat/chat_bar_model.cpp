/*
 * Derives what the chat bar and footer show as plain structs, from the conversation and the state
 * the caller hands in. The radio part settles visibility first, then open or closed, and from that
 * the tooltip and the notice to post. The switcher part works on the conversation's group among
 * the visible ones, and both home functions rest on the same home lookup. Nothing is kept between
 * calls except in the caller's PttThreadNotice.
 */
#include "app/features/chat/chat_bar_model.h"

#include "app/audio/ptt_providers.h"
#include "app/features/chat/chat_screen_model.h"
#include "app/features/conversations/chat_groups.h"
#include "app/features/conversations/conversation_list_model.h"

namespace velmarin::chat {

namespace {

// `threadSaysOpen` is asked only where the radio shows.
template <class ThreadSaysOpen>
RadioButton radioButton(const l10n::AppLocalizations& texts,
                        const models::Conversation& conversation, bool enabled,
                        const std::set<std::string>& sessions, ThreadSaysOpen threadSaysOpen) {
    RadioButton b;
    b.visible = audio::pttAvailableFor(conversation, enabled);
    if (!b.visible) return b;
    // The set is checked first, so the thread's messages are consulted only when no session was
    // opened here.
    b.open = sessions.count(conversation.id) > 0 || threadSaysOpen();
    if (b.open) {
        b.tooltip = texts.chatRadioEnd();
        b.notice = texts.pttSessionEnded();
    } else {
        b.tooltip = texts.chatRadioStart();
        // Only the start notice depends on the counterparty; the end notice is the same for every
        // kind.
        b.notice = conversation.counterpartyKind == "principal"
                       ? texts.pttSessionStartedNotEncrypted()
                       : texts.pttSessionStarted();
    }
    return b;
}

}  // namespace

RadioButton radioButtonFor(const l10n::AppLocalizations& texts,
                           const models::Conversation& conversation, bool enabled,
                           const std::set<std::string>& sessions,
                           const models::MessageList& messages) {
    return radioButton(texts, conversation, enabled, sessions,
                       [&] { return audio::pttThreadSaysOpen(messages, texts); });
}

RadioButton radioButtonFor(const l10n::AppLocalizations& texts,
                           const models::Conversation& conversation, bool enabled,
                           const std::set<std::string>& sessions,
                           const std::shared_ptr<const models::MessageList>& messages,
                           audio::PttThreadNotice& notice) {
    // The caller must pass the same `notice` on each call for the kept result to be of use.
    return radioButton(texts, conversation, enabled, sessions,
                       [&] { return notice.saysOpen(messages, texts); });
}

ThreadSwitcher threadSwitcherFor(const l10n::AppLocalizations& texts,
                                 const std::vector<models::Conversation>& visible,
                                 const models::Conversation& conversation, bool labels) {
    const conversations::ChatGroup group = conversations::groupOf(visible, conversation);
    ThreadSwitcher s;
    const std::size_t count = group.conversations.size();
    s.offersNew = group.canOpenMoreThreads();
    // A lone thread still shows the switcher if another may be opened, but without a badge. With
    // three threads the badge reads "3" whether or not a new one is offered.
    s.visible = count >= 2 || s.offersNew;
    if (!s.visible) return s;
    if (count >= 2) s.badge = std::to_string(count);
    s.newIsAgent = group.isAgent();
    s.address = group.address;
    for (const models::Conversation& c : group.conversations) {
        ThreadEntry e;
        e.id = c.id;
        e.current = c.id == conversation.id;
        // An absent title and an empty one both get the untitled label.
        if (labels)
            e.label = c.title && !c.title->empty() ? *c.title
                                                   : conversations::untitledThreadLabel(texts, c);
        s.threads.push_back(std::move(e));
    }
    return s;
}

std::optional<std::string> homeDetailsFor(const models::Conversation& conversation,
                                          const homes::HomesState* homes) {
    homes::HomeOfConversation found = homes::homeOfConversation(conversation, homes);
    if (!found.home) return std::nullopt;
    return found.home->name;
}

PublishOnlyFooter publishOnlyFooterFor(const models::Conversation& conversation,
                                       const homes::HomesState* homes) {
    homes::HomeOfConversation found = homes::homeOfConversation(conversation, homes);
    PublishOnlyFooter f;
    f.missing = found.missing;
    // Without a found home the conversation's display name stands in, so the footer can still say
    // who is meant.
    f.name = found.home ? found.home->name : chatDisplayName(conversation);
    return f;
}

}  // namespace velmarin::chat
