// Decoding an avatar image from the CDN: WebP only, into a Cairo surface.
#pragma once

#include <cairomm/surface.h>

#include <string>

namespace velmarin::identity {

inline constexpr int kAvatarMaxSide = 4096;
// A WebP image as a premultiplied ARGB32 surface; none for anything else,
// a cut file or a side beyond kAvatarMaxSide.
Cairo::RefPtr<Cairo::ImageSurface> decodeAvatarWebp(const std::string& bytes);

}  // namespace velmarin::identity
