// The format and size an image file declares in its header, read before
// any pixel is decoded, so a sender cannot make us allocate a huge image.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmarin::chat {

enum class ImageFormat { png, jpeg, gif, webp };

struct ImageHeader {
    ImageFormat format;
    int64_t width = 0;
    int64_t height = 0;
};

// None when the bytes are not a PNG, JPEG, GIF or WebP header or the
// header is incomplete or declares no size.
std::optional<ImageHeader> readImageHeader(std::string_view bytes);

}  // namespace velmarin::chat
