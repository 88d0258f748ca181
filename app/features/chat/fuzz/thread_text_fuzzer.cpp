// Message text from any sender through the link finder, the mention finder,
// the caret query, the annotation walk and the image header reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/features/chat/block_spans.h"
#include "app/features/chat/image_header.h"
#include "app/features/chat/links.h"
#include "app/models/text.h"
#include "app/services/mentions.h"

using namespace velmarin;

// A range counts as wrong when it is empty, reversed or ends past the text; the calls cast to void
// have no result checked and need only return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Exactly four bytes is a valid input and gives an empty text.
    if (size < 4) return 0;
    // Four bytes steer the caret and one annotation; the rest is the text.
    auto a = static_cast<int8_t>(data[0]), b = static_cast<int8_t>(data[1]);
    // The caret is 0 to 255 and is not clamped to the text, while a and b run from -128 to 127, so
    // offsets can be negative or past the end.
    auto caret = static_cast<int64_t>(data[2]);
    bool skip = (data[3] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    chat::NameSet names{"scout", "ada", "a-b"};

    // The finders' ranges are compared with the length in UTF-16 units, not with the byte size of
    // the text.
    models::Utf16Index ix(text);
    for (const chat::UrlRange& r : chat::findUrls(text, skip)) {
        if (r.start >= r.end || r.end > ix.length()) __builtin_trap();
        (void)chat::isSafeLinkTarget(r.url);
    }
    for (const chat::TextRange& r : chat::findMentions(text, names))
        if (r.start >= r.end || r.end > ix.length()) __builtin_trap();
    chat::TextValue value{std::string(text), caret, caret};
    // A query that is found must start before its caret, so an empty one traps.
    if (auto q = chat::mentionQueryAt(value)) {
        if (q->start >= q->caret) __builtin_trap();
        (void)chat::insertMention(value, *q, "scout");
    }
    (void)chat::insertMentionAtCaret({std::string(text), a, b}, "ada");
    (void)chat::mentionHighlightRuns(
        text, names,
        chat::TextRange{static_cast<std::size_t>(data[0]), static_cast<std::size_t>(data[1])});

    models::TextBlock block;
    block.text = std::string(text);
    // The same two offsets serve once forwards and once swapped, so unless they are equal one
    // annotation is reversed; the third can end as far out as 255000. Cutting the link at 40 bytes
    // may split a UTF-8 character.
    block.annotations = {{"link", a, b, std::string(text.substr(0, 40))},
                         {"bold", b, a, std::nullopt},
                         {"code", -a, caret * 1000, std::nullopt}};
    (void)chat::textBlockPieces(block, names);
    models::RichTextBlock rich;
    rich.spans = {{std::string(text), false, false, false, false, std::string(text)}};
    (void)chat::richTextPieces(rich, names);
    (void)chat::readImageHeader(text);
    return 0;
}
