// The rules of a message bubble without GTK: whose message it is, the
// text-only reply, the reply entry and its address, the report target and
// the texts of its quote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/reply_quote.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/providers/chat_state.h"

namespace velmarin::chat {

// A reply whose blocks are all text, rich text or code: its bubble is as
// wide as its widest line and the quote fills it.
bool isTextOnlyReply(const models::ChatMessage& message);

struct ReplyEntry {
    bool enabled = false;
    std::optional<std::string> reason;  // why it is disabled
};
// None when replies are not offered at all (`allowReply` false, or an
// undecryptable block). `conversation` is none when it is in no list.
std::optional<ReplyEntry> replyEntryFor(const l10n::AppLocalizations& l10n,
                                        const models::ChatMessage& message, bool allowReply,
                                        bool clientHeld, const models::Conversation* conversation);

// Where a reply to the message is addressed when it carries no sender.
std::string replyAddressFor(bool mine, const std::string& ownAddress,
                            const models::Conversation* conversation);

struct ReportTarget {
    std::string target;
    std::string name;
    std::string messageId;
};
// None for the user's own messages and where nothing names a target.
std::optional<ReportTarget> reportTargetFor(const models::ChatMessage& message,
                                            const models::Conversation* conversation);

struct QuoteContext {
    std::optional<std::string> ownPrincipalId;
    std::string ownAddress;
    const models::Conversation* conversation = nullptr;
};
// The texts of the quote of a reply (`message.replyTo` must be set); sized
// always by the stored reference, shown from the resolved message.
QuoteInput quoteInputFor(const l10n::AppLocalizations& l10n, const models::ChatMessage& message,
                         const providers::QuoteResolution* resolution, bool textOnlyReply,
                         const QuoteContext& context);

}  // namespace velmarin::chat
