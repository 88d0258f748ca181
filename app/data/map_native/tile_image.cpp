/*
 * Identifies a tile's format and size from its leading bytes, turns accepted tiles into
 * premultiplied ARGB32 Cairo surfaces, and compresses such surfaces back to JPEG under a byte
 * limit. decodeTile starts with readImageHeader, which tries PNG, JPEG and WebP in turn, and
 * checks the declared size before a surface or decoder is created. WebP then goes through libwebp
 * straight into the surface, while PNG and JPEG go through a GdkPixbufLoader and are copied across
 * by fromPixbuf. Failures come back as a null surface or an empty optional, and no state is kept
 * between calls.
 */
#include "app/data/map_native/tile_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <cstring>

namespace velmarin::platform::map_native {

namespace {

// Reads big-endian, as PNG stores its numbers. The caller must have checked that four bytes exist
// from `at`, since the span does no bounds check.
uint32_t be32(std::span<const uint8_t> b, std::size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           uint32_t(b[at + 3]);
}

uint16_t be16(std::span<const uint8_t> b, std::size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

std::optional<ImageSize> pngSize(std::span<const uint8_t> b) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20.
    if (b.size() < 24 || std::memcmp(b.data(), kSignature, 8) != 0) return std::nullopt;
    if (std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    const uint32_t w = be32(b, 16), h = be32(b, 20);
    // Refused before the casts below, because a larger value would turn negative as an int.
    if (w > 0x7fffffff || h > 0x7fffffff) return std::nullopt;
    return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

// Walks the segments from just after the start marker until a frame header gives the size.
// Metadata segments of varying length may come first, so the size has no fixed offset.
std::optional<ImageSize> jpegSize(std::span<const uint8_t> b) {
    if (b.size() < 4 || b[0] != 0xff || b[1] != 0xd8) return std::nullopt;
    std::size_t at = 2;
    // Four bytes cover the marker and the length field, so the reads in the loop stay inside the
    // span.
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) return std::nullopt;
        const uint8_t marker = b[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone without a length field, so only their own two bytes are
        // skipped.
        if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
            at += 2;
            continue;
        }
        const uint16_t length = be16(b, at + 2);
        if (length < 2) return std::nullopt;
        // The range 0xc0 to 0xcf holds the frame headers, except for 0xc4, 0xc8 and 0xcc, which
        // are other segments without a size.
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // The frame header holds marker (2), length (2), sample precision (1), height (2) and
            // width (2), which makes the nine bytes needed here.
            if (at + 9 > b.size() || length < 7) return std::nullopt;
            // JPEG stores the height first, so the width comes from the later offset.
            return ImageSize{be16(b, at + 7), be16(b, at + 5)};
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageSize> webpSize(std::span<const uint8_t> b) {
    // The size test comes first so that both comparisons, the second ending at byte 12, stay
    // within the data.
    if (b.size() < 16 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WEBP", 4) != 0)
        return std::nullopt;
    int w = 0, h = 0;
    if (!WebPGetInfo(b.data(), b.size(), &w, &h)) return std::nullopt;
    return ImageSize{w, h};
}

// Bounds both sides to 1 through kMaxTileSide, which limits a decoded ARGB32 surface to 1024 *
// 1024 * 4 bytes, or 4 MiB.
bool acceptable(const ImageSize& s) {
    return s.width > 0 && s.height > 0 && s.width <= kMaxTileSide && s.height <= kMaxTileSide;
}

// Copies the pixels into a new surface, so the result does not depend on the pixbuf's lifetime.
// Rows are addressed through each side's own stride, as either may pad them.
Surface fromPixbuf(GdkPixbuf* pixbuf) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
        return nullptr;
    Surface surface = ownSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
    uint8_t* dst = cairo_image_surface_get_data(surface.get());
    const int dstStride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
        const guint8* s = src + y * stride;
        auto* d = reinterpret_cast<uint32_t*>(dst + y * dstStride);
        for (int x = 0; x < w; ++x, s += channels) {
            const uint32_t a = channels == 4 ? s[3] : 255;
            // Cairo expects colours already multiplied by alpha: red 200 at alpha 128 becomes 200
            // * 128 / 255 = 100. Without an alpha channel `a` is 255 and the colours stay
            // unchanged.
            const uint32_t r = s[0] * a / 255, g = s[1] * a / 255, bl = s[2] * a / 255;
            d[x] = (a << 24) | (r << 16) | (g << 8) | bl;
        }
    }
    // Cairo must be told that the pixels were changed behind its back, or it may go on using stale
    // cached contents.
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

Surface decodeWebp(std::span<const uint8_t> b, const ImageSize& size) {
    Surface surface =
        ownSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.get());
    uint8_t* dst = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Cairo's ARGB32 is premultiplied B, G, R, A in memory on little-endian.
    if (!WebPDecodeBGRAInto(b.data(), b.size(), dst, static_cast<size_t>(stride) * size.height,
                            stride))
        return nullptr;
    // libwebp delivers straight alpha, so the colour bytes are multiplied in place. The alpha is
    // read first and p[3] itself stays untouched.
    for (int y = 0; y < size.height; ++y) {
        uint8_t* p = dst + y * stride;
        for (int x = 0; x < size.width; ++x, p += 4) {
            const unsigned a = p[3];
            p[0] = static_cast<uint8_t>(p[0] * a / 255);
            p[1] = static_cast<uint8_t>(p[1] * a / 255);
            p[2] = static_cast<uint8_t>(p[2] * a / 255);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

}  // namespace

std::optional<ImageHeader> readImageHeader(std::span<const uint8_t> bytes) {
    if (auto s = pngSize(bytes)) return ImageHeader{ImageKind::png, *s};
    if (auto s = jpegSize(bytes)) return ImageHeader{ImageKind::jpeg, *s};
    if (auto s = webpSize(bytes)) return ImageHeader{ImageKind::webp, *s};
    return std::nullopt;
}

// Takes over the caller's reference, which the last copy of the shared pointer gives back. The
// null test matters because a shared_ptr runs a custom deleter for a null pointer too.
Surface ownSurface(cairo_surface_t* surface) {
    return Surface(surface, [](cairo_surface_t* s) {
        if (s) cairo_surface_destroy(s);
    });
}

Surface decodeTile(std::span<const uint8_t> bytes) {
    const auto header = readImageHeader(bytes);
    if (!header || !acceptable(header->size)) return nullptr;
    if (header->kind == ImageKind::webp) return decodeWebp(bytes, header->size);
    // The loader is tied to the format found in the header, so it does not guess a different one
    // from the data.
    GdkPixbufLoader* loader =
        gdk_pixbuf_loader_new_with_type(header->kind == ImageKind::png ? "png" : "jpeg", nullptr);
    if (!loader) return nullptr;
    Surface out;
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    // Closed even after a failed write, since a loader has to be closed before its last reference
    // goes. Closing also reports data that ended too early.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The decoder's own size must be the one the header declared.
        if (pixbuf && gdk_pixbuf_get_width(pixbuf) == header->size.width &&
            gdk_pixbuf_get_height(pixbuf) == header->size.height)
            out = fromPixbuf(pixbuf);
    }
    // The pixbuf belongs to the loader, so this comes after fromPixbuf has copied the pixels.
    g_object_unref(loader);
    return out;
}

std::optional<std::string> encodeJpegWithin(cairo_surface_t* surface, std::size_t maxBytes) {
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* src = cairo_image_surface_get_data(surface);
    // Cairo returns no data for a surface that is finished, in error or not an image surface.
    if (!src || w <= 0 || h <= 0) return std::nullopt;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!pixbuf) return std::nullopt;
    guint8* dst = gdk_pixbuf_get_pixels(pixbuf);
    const int dstStride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(src + y * stride);
        guint8* d = dst + y * dstStride;
        for (int x = 0; x < w; ++x, d += 3) {
            // Opaque snapshots: the alpha byte is dropped.
            d[0] = static_cast<guint8>(s[x] >> 16);
            d[1] = static_cast<guint8>(s[x] >> 8);
            d[2] = static_cast<guint8>(s[x]);
        }
    }
    std::optional<std::string> out;
    // Tries 90, 80 and so on down to 10 and stops at the first result that fits, which is the best
    // quality among those steps. Each attempt encodes from the same pixbuf, so losses do not add
    // up.
    for (int quality = 90; quality >= 10 && !out; quality -= 10) {
        gchar* buffer = nullptr;
        gsize size = 0;
        const std::string q = std::to_string(quality);
        if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", q.c_str(),
                                      nullptr)) {
            if (size > 0 && size <= maxBytes) out = std::string(buffer, size);
            g_free(buffer);
        }
    }
    g_object_unref(pixbuf);
    return out;
}

}  // namespace velmarin::platform::map_native
