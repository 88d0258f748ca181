// The radio session: a conversation-level notice around push-to-talk, the
// set of conversations whose session was opened here, and what a thread's
// newest notice says.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/message_list.h"
#include "toolkit/state/providers.h"

namespace velmarin::audio {

using PttSessions = std::set<std::string>;

class PttSessionNotifier : public state::Notifier<PttSessions> {
public:
    explicit PttSessionNotifier(state::Ref ref);

    // Never fail: a notice that cannot be posted is logged; the set changes
    // either way.
    async::Future<void> start(std::string conversationId, std::string notice);
    async::Future<void> stop(std::string conversationId, std::string notice);

private:
    async::Future<void> post(std::string conversationId, std::string notice);

    state::Ref ref_;
};

// Whether the newest session notice among `messages` (oldest first) says
// that a session is open, in the language of `l10n`.
bool pttThreadSaysOpen(const models::MessageList& messages, const l10n::AppLocalizations& l10n);

// The same answer, kept between calls: a thread that only grew since the
// last call is read back only as far as its new messages.
class PttThreadNotice {
public:
    bool saysOpen(const std::shared_ptr<const models::MessageList>& messages,
                  const l10n::AppLocalizations& l10n);

private:
    std::shared_ptr<const models::MessageList> read_;
    std::optional<l10n::Language> language_;
    bool open_ = false;
};

}  // namespace velmarin::audio
