/*
 * Turns chat messages into text for copying, either plain or as Markdown. Both forms of a whole
 * message walk the blocks from data::sessionDisplayBlocks and join the non-empty results with a
 * blank line. The plain form sends each block through plainTextOfBlock, which hands rich text to
 * decorateBlockText for its list and quote marks. The Markdown form prefers the source text stored
 * on rich blocks and falls back to the plain form for the rest. A selection of several messages
 * works on text the caller has already prepared and only adds headers. Nothing is kept between
 * calls.
 */
#include "app/features/chat/copy_rules.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "app/features/chat/markdown.h"
#include "app/models/text.h"
#include "app/services/chat_repository/session_reply.h"

namespace velmarin::chat {
namespace {

using models::Block;
using models::RichBlockKind;
using models::RichTextBlock;

bool isBlank(std::string_view text) {
    return models::trimWhiteSpace(text).empty();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// Cuts only the end, so leading indentation, which has meaning in Markdown, survives: "  a \n"
// becomes "  a". The pointer arithmetic relies on the trimmed view pointing into `s`; a blank
// input returns before it.
std::string_view trimEnd(std::string_view s) {
    std::string_view t = models::trimWhiteSpace(s);
    if (t.empty()) return t;
    return s.substr(0, static_cast<std::size_t>(t.data() + t.size() - s.data()));
}

bool localDay(int64_t micros, std::tm& out) {
    // Division truncates toward zero, so a negative remainder takes one more second off: -1
    // microsecond gives second -1, not 0.
    std::time_t seconds =
        static_cast<std::time_t>(micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0));
    return localtime_r(&seconds, &out) != nullptr;
}

std::string header(const models::ChatMessage& message, const SenderNameOf& senderName,
                   const models::DateTime& now) {
    std::tm sent{};
    std::tm today{};
    std::string name = senderName ? senderName(message) : std::string();
    // If either time cannot be converted, the header is the name alone.
    if (!localDay(message.createdAt.unixMicros(), sent) || !localDay(now.unixMicros(), today))
        return name;
    char time[64];
    // All three fields must match in local time, so a message from late yesterday gets its date
    // even if it is only minutes old.
    if (sent.tm_year == today.tm_year && sent.tm_mon == today.tm_mon &&
        sent.tm_mday == today.tm_mday) {
        std::snprintf(time, sizeof time, "%02d:%02d", sent.tm_hour, sent.tm_min);
    } else {
        std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d", sent.tm_year + 1900,
                      sent.tm_mon + 1, sent.tm_mday, sent.tm_hour, sent.tm_min);
    }
    return name + ", " + time;
}

}  // namespace

std::string plainTextOfBlock(const Block& block) {
    if (const auto* b = block.as<models::TextBlock>()) return b->text;
    if (const auto* b = block.as<models::CodeBlock>()) return b->code;
    if (const auto* b = block.as<models::SystemBlock>()) return b->text;
    if (const auto* b = block.as<models::AudioBurstBlock>()) return b->transcript.value_or("");
    if (const auto* b = block.as<models::PlaceBlock>()) {
        std::vector<std::string> parts;
        // A missing or blank part is dropped, so no empty line is left in its place.
        for (const auto* part : {&b->name(), &b->address()})
            if (*part && !isBlank(**part)) parts.push_back(**part);
        return joined(parts, "\n");
    }
    if (const auto* b = block.as<RichTextBlock>()) {
        std::string text;
        for (const models::InlineSpanData& span : b->spans)
            text += span.text;
        return decorateBlockText(block, text);
    }
    // Other kinds give an empty string, which the callers here skip.
    return {};
}

std::string decorateBlockText(const Block& block, std::string_view text) {
    const auto* rich = block.as<RichTextBlock>();
    // Empty text returns before any mark is added, so an empty list item never becomes a lone "-".
    if (rich == nullptr || text.empty() || rich->kind == RichBlockKind::paragraph ||
        rich->kind == RichBlockKind::heading) {
        return std::string(text);
    }
    if (rich->kind == RichBlockKind::quote) {
        std::string marks;
        // A quote gets at least one mark, even at depth 0, and at most 64.
        for (int64_t i = 0; i < std::max<int64_t>(rich->depth, 1) && i < 64; ++i)
            marks += "> ";
        std::string out;
        std::size_t start = 0;
        while (true) {
            std::size_t nl = text.find('\n', start);
            out += marks;
            if (nl == std::string_view::npos) {
                out += text.substr(start);
                return out;
            }
            // The newline is copied with its line and the loop then marks the next one: at depth
            // 2, "a\nb" becomes "> > a\n> > b".
            out += text.substr(start, nl + 1 - start);
            start = nl + 1;
        }
    }
    std::string out;
    for (int64_t i = 0; i < rich->depth && i < 64; ++i)
        out += "  ";
    // This tests whether a checked state exists, not its value, so an unticked item still gets "[
    // ]". A checked state wins over a number.
    if (rich->checked) {
        out += *rich->checked ? "[x]" : "[ ]";
    } else if (rich->ordinal) {
        out += std::to_string(*rich->ordinal) + ".";
    } else {
        out += "-";
    }
    out += ' ';
    out += text;
    return out;
}

std::string plainTextOf(const models::ChatMessage& message) {
    std::vector<std::string> parts;
    for (const Block& block : data::sessionDisplayBlocks(message)) {
        std::string text = plainTextOfBlock(block);
        if (!text.empty()) parts.push_back(std::move(text));
    }
    return joined(parts, "\n\n");
}

std::string plainTextOfSelection(const std::vector<SelectedMessageText>& items,
                                 const models::DateTime& now, const SenderNameOf& senderName) {
    std::vector<const SelectedMessageText*> kept;
    for (const SelectedMessageText& item : items)
        if (item.message != nullptr && !isBlank(item.text)) kept.push_back(&item);
    if (kept.empty()) return {};
    // A single remaining message is copied without a header, even when blank ones were dropped
    // beside it.
    if (kept.size() == 1) return kept.front()->text;
    std::vector<std::string> parts;
    parts.reserve(kept.size());
    for (const SelectedMessageText* item : kept)
        parts.push_back(header(*item->message, senderName, now) + "\n" + item->text);
    return joined(parts, "\n\n");
}

bool hasMarkdownSource(const models::ChatMessage& message) {
    for (const Block& block : data::sessionDisplayBlocks(message))
        if (block.is<RichTextBlock>() || block.is<models::CodeBlock>()) return true;
    return false;
}

std::string markdownOf(const models::ChatMessage& message) {
    const std::vector<Block> blocks = data::sessionDisplayBlocks(message);
    // These views, and those in `written`, point into `blocks`, which must stay unchanged until
    // the end. Gathering every source first lets a code block match one that comes later.
    std::vector<std::string_view> sources;
    for (const Block& block : blocks)
        if (const auto* rich = block.as<RichTextBlock>(); rich && !isBlank(rich->source))
            sources.push_back(rich->source);
    std::set<std::string_view> written;
    std::vector<std::string> parts;
    for (const Block& block : blocks) {
        if (const auto* rich = block.as<RichTextBlock>(); rich && !isBlank(rich->source)) {
            // Every block converted from one text shares it: it is written once.
            if (written.insert(rich->source).second) parts.emplace_back(trimEnd(rich->source));
        } else if (const auto* code = block.as<models::CodeBlock>()) {
            // Code already contained in a source would otherwise appear twice. Empty code is
            // excluded because find would match it in any source.
            const bool inSource =
                !code->code.empty() &&
                std::any_of(sources.begin(), sources.end(), [&](std::string_view s) {
                    return s.find(code->code) != std::string_view::npos;
                });
            if (!inSource) parts.push_back(fencedCode(*code));
        } else if (const auto* image = block.as<models::ImageBlock>()) {
            // Images are handled here because plainTextOfBlock returns nothing for them.
            parts.push_back("![" + image->alt.value_or("") + "](" + image->url + ")");
        } else if (std::string text = plainTextOfBlock(block); !text.empty()) {
            parts.push_back(std::move(text));
        }
    }
    return joined(parts, "\n\n");
}

}  // namespace velmarin::chat
