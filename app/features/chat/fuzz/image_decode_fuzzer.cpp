// Feeds arbitrary bytes, as a received image, through the chat's decoder:
// the header check, then the pixbuf loaders or libwebp. The first byte picks
// the display width. Whatever decodes fits that width and the pixel budget.
#include <gdkmm/wrap_init.h>
#include <glibmm/init.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/features/chat/image_decode.h"

namespace {

constexpr int64_t kMaxPixels = 4096 * 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Glib::init();
    Gdk::wrap_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int width = 8 + data[0] * 2;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    Glib::RefPtr<Gdk::Pixbuf> image = velmarin::chat::decodeImage(bytes, width, kMaxPixels);
    if (image && (image->get_width() > width || image->get_width() <= 0 ||
                  int64_t{image->get_width()} * image->get_height() > kMaxPixels))
        std::abort();
    return 0;
}
