/*
 * Recognises an image by its leading bytes and reads the declared size without decoding pixels.
 * PNG and GIF keep it at fixed offsets, JPEG segments are walked until a frame header turns up,
 * and WebP is left to libwebp. The byte helpers do no bounds checks, so each branch tests the
 * length before it calls them.
 */
#include "app/features/chat/image_header.h"

#include <webp/decode.h>

namespace velmarin::chat {
namespace {

uint32_t be16(std::string_view b, std::size_t i) {
    return (static_cast<uint8_t>(b[i]) << 8) | static_cast<uint8_t>(b[i + 1]);
}
uint32_t be32(std::string_view b, std::size_t i) {
    return (be16(b, i) << 16) | be16(b, i + 2);
}
uint32_t le16(std::string_view b, std::size_t i) {
    return static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
}

std::optional<ImageHeader> jpeg(std::string_view b) {
    // Starts after the two-byte start marker that readImageHeader has matched.
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (static_cast<uint8_t>(b[i]) != 0xFF) return std::nullopt;
        uint8_t marker = static_cast<uint8_t>(b[i + 1]);
        // A marker may be preceded by extra 0xFF fill bytes; moving on by one lets the last of
        // them pair with the marker code.
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        // These markers stand alone, with no length field to skip by.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            i += 2;
            continue;
        }
        uint32_t length = be16(b, i + 2);
        if (length < 2) return std::nullopt;
        // C4, C8 and CC fall inside the range of frame headers but are not frame headers.
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (i + 9 > b.size()) return std::nullopt;
            // JPEG stores the height before the width, hence the offsets 7 and then 5.
            ImageHeader h{ImageFormat::jpeg, be16(b, i + 7), be16(b, i + 5)};
            if (h.width == 0 || h.height == 0) return std::nullopt;
            return h;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next one at 20.
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> readImageHeader(std::string_view b) {
    if (b.size() >= 24 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
        b.substr(12, 4) == "IHDR") {
        ImageHeader h{ImageFormat::png, be32(b, 16), be32(b, 20)};
        if (h.width == 0 || h.height == 0) return std::nullopt;
        return h;
    }
    if (b.size() >= 4 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8)
        return jpeg(b);
    if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) {
        // GIF sizes are little-endian: bytes 40 01 in hex give 320.
        ImageHeader h{ImageFormat::gif, le16(b, 6), le16(b, 8)};
        if (h.width == 0 || h.height == 0) return std::nullopt;
        return h;
    }
    if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") {
        int w = 0, h = 0;
        if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &w, &h))
            return std::nullopt;
        return ImageHeader{ImageFormat::webp, w, h};
    }
    return std::nullopt;
}

}  // namespace velmarin::chat
