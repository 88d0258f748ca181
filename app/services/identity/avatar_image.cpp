/*
 * Turns WebP bytes into a Cairo surface in three steps: check the header, decode straight into the
 * surface's own memory, then premultiply the colours in place. An empty pointer reports a refusal
 * at either of the first two steps.
 */
#include "app/services/identity/avatar_image.h"

#include <webp/decode.h>

namespace velmarin::identity {

Cairo::RefPtr<Cairo::ImageSurface> decodeAvatarWebp(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int w = 0, h = 0;
    if (!WebPGetInfo(data, bytes.size(), &w, &h)) return {};
    // Checked before the surface is created, so a header cannot make the decoder allocate more
    // than 4096 by 4096 pixels.
    if (w <= 0 || h <= 0 || w > kAvatarMaxSide || h > kAvatarMaxSide) return {};
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
    surface->flush();
    // Cairo's ARGB32 is premultiplied and native-endian: BGRA in memory here.
    uint8_t* out = WebPDecodeBGRAInto(data, bytes.size(), surface->get_data(),
                                      static_cast<std::size_t>(surface->get_stride()) * h,
                                      surface->get_stride());
    if (out == nullptr) return {};
    unsigned char* px = surface->get_data();
    // WebP gives straight alpha. A colour byte of 200 with alpha 128 becomes 200 * 128 / 255 =
    // 100, rounded down. Rows are found by stride, not by width.
    for (int y = 0; y < h; ++y) {
        unsigned char* row = px + static_cast<std::size_t>(y) * surface->get_stride();
        for (int x = 0; x < w; ++x) {
            unsigned char* p = row + x * 4;
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<unsigned char>(p[c] * a / 255);
        }
    }
    surface->mark_dirty();
    return surface;
}

}  // namespace velmarin::identity
