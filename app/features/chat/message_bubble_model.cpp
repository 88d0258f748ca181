/*
 * Settles what a message bubble offers and says, from plain values and without touching a widget.
 * Most functions take the message and the conversation, which may be null, and answer with a value
 * or with none when the feature does not apply. quoteInputFor does the most: it first fills the
 * quote from the reference stored in the reply, then replaces the shown texts once the quoted
 * message is resolved. Nothing is kept between calls.
 */
#include "app/features/chat/message_bubble_model.h"

#include <algorithm>

#include "app/features/chat/message_detail.h"
#include "app/services/chat_repository/session_reply.h"

namespace velmarin::chat {

// all_of is true for an empty list, so a reply with no blocks counts as text-only. A message that
// is not a reply never does, whatever its blocks.
bool isTextOnlyReply(const models::ChatMessage& message) {
    if (!message.replyTo) return false;
    return std::all_of(message.blocks.begin(), message.blocks.end(), [](const models::Block& b) {
        return b.is<models::TextBlock>() || b.is<models::RichTextBlock>() ||
               b.is<models::CodeBlock>();
    });
}

std::optional<ReplyEntry> replyEntryFor(const l10n::AppLocalizations& l10n,
                                        const models::ChatMessage& message, bool allowReply,
                                        bool clientHeld, const models::Conversation* conversation) {
    // Two outcomes must stay apart: none leaves the entry out, while an entry with enabled false
    // is shown with its reason. A single undecryptable block among readable ones is enough for
    // none.
    if (!allowReply) return std::nullopt;
    bool undecryptable =
        std::any_of(message.blocks.begin(), message.blocks.end(),
                    [](const models::Block& b) { return b.is<models::UndecryptableBlock>(); });
    if (undecryptable) return std::nullopt;
    // A null conversation does not disable the reply; only a known one of kind "principal" does.
    // With clientHeld true and that kind the result is {false, reason}.
    bool allowed = clientHeld && (!conversation || conversation->counterpartyKind != "principal");
    if (allowed) return ReplyEntry{true, std::nullopt};
    return ReplyEntry{false, l10n.bubbleReplyUnavailable()};
}

std::string replyAddressFor(bool mine, const std::string& ownAddress,
                            const models::Conversation* conversation) {
    if (mine) return ownAddress;
    // With no conversation to name the other side, an incoming message falls back to the own
    // address too, so the result is empty only if the address chosen is.
    if (conversation) return conversation->targetVelmarin;
    return ownAddress;
}

std::optional<ReportTarget> reportTargetFor(const models::ChatMessage& message,
                                            const models::Conversation* conversation) {
    if (message.role == models::ChatRole::user || !conversation) return std::nullopt;
    if (conversation->targetVelmarin.empty()) return std::nullopt;
    // The address stands in for the name only when the title is unset; a title that is set but
    // empty is passed on as it is.
    return ReportTarget{conversation->targetVelmarin,
                        conversation->title.value_or(conversation->targetVelmarin), message.id};
}

QuoteInput quoteInputFor(const l10n::AppLocalizations& l10n, const models::ChatMessage& message,
                         const providers::QuoteResolution* resolution, bool textOnlyReply,
                         const QuoteContext& context) {
    // Dereferenced unchecked, so callers test replyTo first, as buildFramed and updateQuote do.
    const models::ReplyRef& ref = *message.replyTo;
    const models::Conversation* c = context.conversation;
    // The name for the quoted side: the title, else a non-empty address, else the sender in the
    // reference.
    std::string fallback = c && c->title                     ? *c->title
                           : c && !c->targetVelmarin.empty() ? c->targetVelmarin
                                                             : ref.from;
    // bySession wins over the address test. That test needs a non-empty own address, or a
    // reference with an empty sender would be labelled as the user's own.
    QuoteInput in;
    if (ref.bySession)
        in.sizingAuthor = *ref.bySession;
    else if (!context.ownAddress.empty() && ref.from == context.ownAddress)
        in.sizingAuthor = l10n.bubbleQuoteYou();
    else
        in.sizingAuthor = fallback;
    in.sizingSnippet = quoteSnippetText(l10n, ref.kind, ref.snippet);
    in.author = in.sizingAuthor;
    in.snippet = in.sizingSnippet;
    in.fill = textOnlyReply;
    // Only author and snippet change from here on. The sizing pair keeps the stored texts, so a
    // quote that resolves later does not alter what it is measured by.
    if (resolution) {
        if (auto* found = std::get_if<providers::QuoteFound>(resolution)) {
            const models::ChatMessage& quoted = found->message;
            if (messageIsOutgoing(quoted, context.ownPrincipalId))
                in.author = l10n.bubbleQuoteYou();
            else
                in.author = bubbleAuthorName(l10n, quoted, fallback, false, l10n.bubbleQuoteYou())
                                .value_or(fallback);
            auto [kind, snippet] = models::replySnippetOf(data::sessionDisplayBlocks(quoted));
            in.snippet = quoteSnippetText(l10n, kind, snippet);
        } else {
            // Not found: the stored author and snippet stay and only the flag is raised.
            in.missing = true;
        }
    }
    return in;
}

}  // namespace velmarin::chat
