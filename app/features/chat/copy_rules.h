// The text every copy action of the chat puts on the clipboard: a message's
// plain text, its Markdown, and a selection across messages. Pure: no GTK.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/block.h"
#include "app/models/chat_message.h"

namespace velmarin::chat {

// The display blocks' plain texts, the empty ones skipped, joined by a blank
// line.
std::string plainTextOf(const models::ChatMessage& message);
std::string plainTextOfBlock(const models::Block& block);
// Quote marks for quotes, indent and marker for list items; anything else
// unchanged.
std::string decorateBlockText(const models::Block& block, std::string_view text);

struct SelectedMessageText {
    const models::ChatMessage* message = nullptr;
    std::string text;
};
using SenderNameOf = std::function<std::string(const models::ChatMessage&)>;

// One message: its text as selected. Several: each headed "<sender>, HH:mm"
// (or "yyyy-MM-dd HH:mm" when not sent on `now`'s local day), blank lines
// between. Items whose text is blank are dropped.
std::string plainTextOfSelection(const std::vector<SelectedMessageText>& items,
                                 const models::DateTime& now, const SenderNameOf& senderName);

// A message converted from Markdown as written (each source once), code
// fenced unless a source holds it, images in their Markdown form.
std::string markdownOf(const models::ChatMessage& message);
bool hasMarkdownSource(const models::ChatMessage& message);

}  // namespace velmarin::chat
