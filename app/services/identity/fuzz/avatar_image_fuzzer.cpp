// Feeds arbitrary bytes to the avatar decoder: it answers an image of sane
// size or none, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/services/identity/avatar_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto image = velmarin::identity::decodeAvatarWebp(bytes);
    if (image &&
        (image->get_width() <= 0 || image->get_width() > velmarin::identity::kAvatarMaxSide ||
         image->get_height() <= 0 || image->get_height() > velmarin::identity::kAvatarMaxSide))
        std::abort();
    return 0;
}
