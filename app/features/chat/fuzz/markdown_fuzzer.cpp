// Agent answers of any shape through the Markdown converter, finished and
// streaming, and its blocks back to text: it never throws, keeps within its
// nesting limit, and gives the input back whole when it falls back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/features/chat/markdown.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool partial : {false, true}) {
        const auto blocks = chat::blocksFromMarkdown(text, partial);
        for (const models::Block& b : blocks) {
            if (const auto* r = b.as<models::RichTextBlock>()) {
                if (r->depth >= chat::kMarkdownMaxDepth || r->source != text) std::abort();
            } else if (const auto* t = b.as<models::TextBlock>()) {
                if (blocks.size() != 1 || t->text != text) std::abort();
            }
        }
        (void)chat::plainTextOfBlocks(blocks);
    }
    (void)chat::closePartialMarkdown(text);
    return 0;
}
