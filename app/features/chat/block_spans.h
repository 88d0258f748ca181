// The styled pieces of message text, before any view: the annotation walk
// of text blocks, links and known mentions in plain text, and rich-text
// spans. Pure code, shared by the block views and the fuzzer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/block.h"
#include "app/services/mentions.h"

namespace velmarin::chat {

struct TextPiece {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    bool mention = false;
    // A link: its destination, drawn in the link colour and underlined.
    std::optional<std::string> url;
    // Autolinks and rich-text links open on a click; annotation links only
    // through the selection's menu.
    bool tappable = false;

    friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// The text with its web links and known mentions marked, each piece in
// `style` (its text ignored).
std::vector<TextPiece> linkedPieces(std::string_view text, const NameSet& knownNames,
                                    bool skipBacktickCode, const TextPiece& style = {});

// The pieces of a text block: plain text through linkedPieces, annotated
// text walked in start order. Offsets from outside are clamped to the text
// and to code points; a link whose target may not be opened is plain text.
std::vector<TextPiece> textBlockPieces(const models::TextBlock& block, const NameSet& knownNames);

// The pieces of one rich-text block's inline spans.
std::vector<TextPiece> richTextPieces(const models::RichTextBlock& block,
                                      const NameSet& knownNames);

}  // namespace velmarin::chat
