// What the chat screen's app bar actions and its home footer show, without
// GTK: the radio session button, the thread switcher, the home details
// button and the publish-only footer.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/audio/ptt_session.h"
#include "app/features/homes/homes_provider.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/models/message_list.h"

namespace velmarin::chat {

// ---- Radio session ----

struct RadioButton {
    bool visible = false;
    bool open = false;
    std::string tooltip;
    // What pressing posts into the thread: the end notice while open, else
    // the start notice (the one for an open lane on "principal").
    std::string notice;
};
// `enabled` is push-to-talk's switch, false while unknown; `sessions` the
// conversations whose radio session was opened here.
RadioButton radioButtonFor(const l10n::AppLocalizations& texts,
                           const models::Conversation& conversation, bool enabled,
                           const std::set<std::string>& sessions,
                           const models::MessageList& messages);
// The same, with the thread's newest notice kept in `notice` between calls.
RadioButton radioButtonFor(const l10n::AppLocalizations& texts,
                           const models::Conversation& conversation, bool enabled,
                           const std::set<std::string>& sessions,
                           const std::shared_ptr<const models::MessageList>& messages,
                           audio::PttThreadNotice& notice);

// ---- Thread switcher ----

inline constexpr const char* kNewThreadValue = "__new__";

struct ThreadEntry {
    std::string id;
    std::string label;  // peer text: shown as typed
    bool current = false;
};

struct ThreadSwitcher {
    bool visible = false;
    std::vector<ThreadEntry> threads;  // the counterparty's, newest first
    std::optional<std::string> badge;  // the count, from two threads on
    bool offersNew = false;
    bool newIsAgent = false;  // else a thread with `address`
    std::string address;
};
// Without `labels` the entries carry no label: the button shows only its
// count, and the labels (a date through ICU for an untitled thread) are
// needed once its menu opens.
ThreadSwitcher threadSwitcherFor(const l10n::AppLocalizations& texts,
                                 const std::vector<models::Conversation>& visible,
                                 const models::Conversation& conversation, bool labels = true);

// ---- Homes ----

// The hub name the home details button opens; none hides it.
std::optional<std::string> homeDetailsFor(const models::Conversation& conversation,
                                          const homes::HomesState* homes);

struct PublishOnlyFooter {
    bool missing = false;  // "Disconnected. <name> is no longer linked. …"
    std::string name;
};
PublishOnlyFooter publishOnlyFooterFor(const models::Conversation& conversation,
                                       const homes::HomesState* homes);

}  // namespace velmarin::chat
