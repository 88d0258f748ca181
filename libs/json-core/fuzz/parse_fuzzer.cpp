#include <cstddef>
#include <cstdint>
#include <span>

#include "json_core/json.h"

// Parses with both duplicate-key modes and a tight depth, and checks that
// whatever parses writes back to text that parses to the same value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin::json;
    std::span<const uint8_t> input(data, size);
    for (auto mode : {DuplicateKeys::Refuse, DuplicateKeys::KeepLast}) {
        auto value = parse(input, ParseOptions{16, mode});
        if (!value) continue;
        const std::string text = write(*value);
        auto again = parse(text, ParseOptions{16, mode});
        if (!again || *again != *value) __builtin_trap();
        (void)writeSorted(*value);
    }
    return 0;
}
