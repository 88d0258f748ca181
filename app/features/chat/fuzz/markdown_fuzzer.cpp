// Agent answers of any shape through the Markdown converter, finished and
// streaming, and its blocks back to text: it never throws, keeps within its
// nesting limit, and gives the input back whole when it falls back; streamed
// in pieces, it gives the blocks of the whole text (sources aside).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/chat/markdown.h"
#include "toolkit/json/value.h"

using namespace velmarin;

namespace {

std::string withoutSource(const std::vector<models::Block>& blocks) {
    std::string out;
    for (const models::Block& b : blocks) {
        const auto* r = b.as<models::RichTextBlock>();
        out += jsonkit::write(r ? r->toJson(false) : b.toJson());
        out += '\n';
    }
    return out;
}

}  // namespace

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
    // Pieces of 1 to 16 bytes, their lengths from the input's first byte.
    if (size > 0 && size < 4096) {
        chat::MarkdownStream stream;
        const std::size_t step = (data[0] & 15) + 1;
        for (std::size_t at = 0; at < size; at += step) {
            stream.append(text.substr(at, step));
            const std::string_view sofar = text.substr(0, std::min(size, at + step));
            if (withoutSource(stream.blocks()) !=
                withoutSource(chat::blocksFromMarkdown(sofar, true)))
                std::abort();
        }
    }
    return 0;
}
