// Markdown answers (agents, inference pools) as message blocks, and blocks
// back as plain Markdown-like text. Pure: no GTK.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/models/block.h"

namespace velmarin::chat {

// Deeper blocks and inline elements are left out.
inline constexpr int kMarkdownMaxDepth = 13;
// Conversion stops after the first top-level node that passes this count.
inline constexpr std::size_t kMarkdownMaxBlocks = 2000;

// Rich text, code and divider blocks of a GitHub-flavoured Markdown text.
// Blank text gives none; a text that converts to nothing, or any failure,
// gives one TextBlock holding the input. With `partial`, what a stream has
// left open on its last line (a fence, emphasis, a link, a table row, a
// heading marker) is closed first; every rich block's source is still the
// text as given.
std::vector<models::Block> blocksFromMarkdown(std::string_view text, bool partial = false);

// The blocks of a Markdown text that grows at its end (a streamed answer),
// as blocksFromMarkdown(text, true) gives them, each call converting only
// what follows the last closed part: a part ends before a line that opens a
// paragraph, heading or fence after a blank line outside any fence, where
// nothing later can change it. A closed part is its blocks' source; a text
// with a link or footnote definition, which may change any earlier part, is
// converted whole.
class MarkdownStream {
public:
    void append(std::string_view more);
    void clear();
    const std::string& text() const { return text_; }
    std::vector<models::Block> blocks() const;

private:
    void scanLine(std::size_t from, std::size_t to);
    void closeBefore(std::size_t at);

    std::string text_;
    std::size_t scanned_ = 0;  // start of the first line not yet complete
    std::size_t closed_ = 0;   // text_[0, closed_) is in closedBlocks_
    std::vector<models::Block> closedBlocks_;
    bool whole_ = false;
    bool previousBlank_ = false;
    bool html_ = false;              // an HTML line since closed_
    std::size_t partialFences_ = 0;  // lines closePartialMarkdown takes for fences
    char fence_ = 0;                 // the open fence's character, 0 outside one
    std::size_t fenceLength_ = 0;
};

// Headings with "#", numbered items with their number, code fenced; no
// bullets, checkboxes, quote marks or emphasis. Trimmed at both ends.
std::string plainTextOfBlocks(const std::vector<models::Block>& blocks);

// A code block fenced: "```<language>\n<code>\n```" (no line break after).
std::string fencedCode(const models::CodeBlock& code);

// The streaming text with its open last line closed (exposed for tests).
std::string closePartialMarkdown(std::string_view text);

}  // namespace velmarin::chat
