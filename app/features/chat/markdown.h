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

// Headings with "#", numbered items with their number, code fenced; no
// bullets, checkboxes, quote marks or emphasis. Trimmed at both ends.
std::string plainTextOfBlocks(const std::vector<models::Block>& blocks);

// A code block fenced: "```<language>\n<code>\n```" (no line break after).
std::string fencedCode(const models::CodeBlock& code);

// The streaming text with its open last line closed (exposed for tests).
std::string closePartialMarkdown(std::string_view text);

}  // namespace velmarin::chat
