// What a picture for a display screen is, read from its own bytes: the
// type by its first bytes, its size in kilobytes, and the pixel size of its
// first frame. Plain gdk-pixbuf and libwebp, no GTK, so it can be fuzzed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::surfaces {

// The largest picture a screen takes; pictures are never shrunk to fit.
inline constexpr std::size_t kSurfaceImageLimit = 65520;

// "image/webp", "image/png", "image/jpeg" by the file's first bytes, tried
// in that order; none for anything else.
std::optional<std::string> _sniff(std::string_view bytes);

// The byte count in whole kilobytes, rounded: 65520 reads "64 KB".
std::string _kb(std::size_t bytes);

struct FrameSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The first frame's size as the file declares it (libwebp for WebP,
// gdk-pixbuf's loaders for everything else); none when no decoder reads
// one. Nothing is decoded past the header.
std::optional<FrameSize> firstFrameSize(std::string_view bytes);

}  // namespace velmarin::surfaces
