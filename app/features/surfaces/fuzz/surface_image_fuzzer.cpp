// Feeds arbitrary bytes to the picture readers: the sniff answers only by
// its magic numbers, and a declared size is always positive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/features/surfaces/image_sniff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto type = velmarin::surfaces::_sniff(bytes);
    if (type) {
        const bool webp = *type == "image/webp" && size >= 12 && bytes.substr(0, 4) == "RIFF" &&
                          bytes.substr(8, 4) == "WEBP";
        const bool png = *type == "image/png" && size >= 8 && bytes.substr(0, 4) == "\x89PNG";
        const bool jpeg =
            *type == "image/jpeg" && size >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF";
        if (!webp && !png && !jpeg) std::abort();
    }
    if (velmarin::surfaces::_kb(size).size() < 4) std::abort();
    const auto frame = velmarin::surfaces::firstFrameSize(bytes);
    if (frame && (frame->width <= 0 || frame->height <= 0)) std::abort();
    return 0;
}
