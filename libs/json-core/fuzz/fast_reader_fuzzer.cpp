#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../src/builder.h"
#include "../tests/type_exact.h"

namespace {

using namespace velmarin::json;

// Whatever the fast reader takes, nlohmann's parser must take too and build
// the same tree, down to the number types.
template <typename J>
void compare(std::string_view text, size_t depth, DuplicateKeys mode) {
    detail::Builder<J> fast(depth, mode);
    if (!detail::fastRead(text, fast)) return;
    std::string error;
    auto slow = detail::saxParse<J>(text, depth, mode, error);
    if (!slow || !test::typeExact(fast.take(), *slow)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // strictParse refuses these before either reader runs.
    if (text.find('\0') != std::string_view::npos || text.rfind("\xEF\xBB\xBF", 0) == 0) return 0;
    for (auto mode : {DuplicateKeys::Refuse, DuplicateKeys::KeepLast}) {
        compare<Value>(text, 8, mode);
        compare<Value>(text, 64, mode);
        compare<Json>(text, 127, mode);
    }
    return 0;
}
