// Pasted and typed text of any bytes through the composer's length limit:
// never longer than the limit, never half a pair, the removed count exact.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/features/chat/composer.h"
#include "app/models/text.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // Two bytes steer the selection, one the limit; the rest is the text.
    const auto start = static_cast<int64_t>(static_cast<int8_t>(data[0])) * 4;
    const auto end = static_cast<int64_t>(static_cast<int8_t>(data[1])) * 4;
    const std::size_t limit = data[2] % 2 == 0 ? chat::kComposerMaxLength : data[2] / 2;
    chat::ComposerValue proposed{std::string(reinterpret_cast<const char*>(data + 3), size - 3),
                                 start, end, chat::TextRange{0, 1}};
    std::size_t removed = 0;
    int calls = 0;
    chat::ComposerLengthFormatter f(
        [&](std::size_t n) {
            removed = n;
            ++calls;
        },
        limit);
    const chat::ComposerValue out = f.format(proposed);
    const std::size_t before = models::utf16Length(proposed.text);
    const std::size_t after = models::utf16Length(out.text);
    if (before <= limit) {
        if (!(out == proposed) || calls != 0) __builtin_trap();
        return 0;
    }
    if (after > limit || calls != 1 || removed != before - after) __builtin_trap();
    if (out.selectionStart != out.selectionEnd || out.selectionStart < 0 ||
        static_cast<std::size_t>(out.selectionStart) > after || out.composing)
        __builtin_trap();
    const bool valid = g_utf8_validate_len(proposed.text.data(), proposed.text.size(), nullptr);
    if (valid && !g_utf8_validate_len(out.text.data(), out.text.size(), nullptr)) __builtin_trap();
    const std::string_view cut = chat::composerCut(proposed.text, limit);
    if (models::utf16Length(cut) > limit) __builtin_trap();
    return 0;
}
