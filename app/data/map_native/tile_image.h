// Map tile images: their size read from the header alone, so a tile that
// declares an absurd size is refused before any pixel is decoded, and
// decoding PNG, JPEG and WebP into Cairo image surfaces (no GTK).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace velmarin::platform::map_native {

inline constexpr int kTileSize = 256;
// Larger than any raster tile we draw (512 px high-density tiles included).
inline constexpr int kMaxTileSide = 1024;

struct ImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

enum class ImageKind { png, jpeg, webp };

// The kind and declared size of a PNG, JPEG or WebP, from its header; none
// for anything else or a header cut short.
struct ImageHeader {
    ImageKind kind;
    ImageSize size;
};
std::optional<ImageHeader> readImageHeader(std::span<const uint8_t> bytes);

using Surface = std::shared_ptr<cairo_surface_t>;
Surface ownSurface(cairo_surface_t* surface);

// The decoded tile as an ARGB32 surface; null for bytes that are no image,
// or declare a side of 0 or beyond kMaxTileSide.
Surface decodeTile(std::span<const uint8_t> bytes);

// JPEG of an ARGB32 surface at falling quality until it fits `maxBytes`;
// none when even the lowest quality does not.
std::optional<std::string> encodeJpegWithin(cairo_surface_t* surface, std::size_t maxBytes);

}  // namespace velmarin::platform::map_native
