/*
 * Turns a camera frame into JPEG bytes in memory through gdk-pixbuf. Both entry points first check
 * that the pixel buffer is as large as its dimensions claim, then copy it into an RGB pixbuf. One
 * shrinks the picture to a side limit and encodes once; the other searches for the best quality
 * within a byte limit, halving the picture when no quality fits.
 */
#include "app/platform/camera/camera_still.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <string>

namespace velmarin::platform::camera {

namespace {

// The frame's colour pixels as a pixbuf (R, G, B), owning its memory.
GdkPixbuf* pixbufOf(const CameraFrame& frame) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, frame.width, frame.height);
    if (pixbuf == nullptr) return nullptr;
    guchar* to = gdk_pixbuf_get_pixels(pixbuf);
    // The pixbuf may pad its rows, so its own stride is used for writing and the frame's for
    // reading.
    const int toStride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * frame.stride;
        guchar* out = to + static_cast<std::size_t>(y) * toStride;
        for (int x = 0; x < frame.width; ++x) {
            // Swaps blue and red and drops the fourth byte: 10, 20, 30, x becomes 30, 20, 10.
            out[3 * x] = row[4 * x + 2];
            out[3 * x + 1] = row[4 * x + 1];
            out[3 * x + 2] = row[4 * x];
        }
    }
    return pixbuf;
}

// An empty string means that encoding failed.
std::string encode(GdkPixbuf* pixbuf, int quality) {
    gchar* buffer = nullptr;
    gsize size = 0;
    const std::string q = std::to_string(std::clamp(quality, 1, 100));
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", q.c_str(),
                                   nullptr)) {
        g_clear_error(&error);
        return {};
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Gives a reference the caller must drop, even when the size is unchanged. 1280 × 720 with maxSide
// 640 scales by min(0.5, 0.89) to 640 × 360; a very thin side stays at least 1.
GdkPixbuf* scaled(GdkPixbuf* pixbuf, int maxSide) {
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    if (maxSide <= 0 || (w <= maxSide && h <= maxSide)) return GDK_PIXBUF(g_object_ref(pixbuf));
    const double scale =
        std::min(static_cast<double>(maxSide) / w, static_cast<double>(maxSide) / h);
    return gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(w * scale)),
                                   std::max(1, static_cast<int>(h * scale)), GDK_INTERP_BILINEAR);
}

// pixbufOf() reads without bounds checks and relies on this.
bool usable(const CameraFrame& frame) {
    return frame.width > 0 && frame.height > 0 && frame.stride >= frame.width * 4 &&
           frame.pixels.size() >= static_cast<std::size_t>(frame.stride) * frame.height;
}

}  // namespace

std::string jpegOf(const CameraFrame& frame, int quality, int maxSide) {
    if (!usable(frame)) return {};
    GdkPixbuf* whole = pixbufOf(frame);
    if (whole == nullptr) return {};
    GdkPixbuf* pixbuf = scaled(whole, maxSide);
    g_object_unref(whole);
    std::string bytes = pixbuf ? encode(pixbuf, quality) : std::string();
    if (pixbuf) g_object_unref(pixbuf);
    return bytes;
}

std::optional<std::string> jpegWithin(const CameraFrame& frame, std::size_t maxBytes) {
    if (!usable(frame)) return std::nullopt;
    GdkPixbuf* pixbuf = pixbufOf(frame);
    if (pixbuf == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (!best) {
        // The file grows with the quality, so the largest that fits is found
        // by halving the range.
        int low = 1, high = 100;
        while (low <= high) {
            // If 60 is the highest quality that fits, the tries are 50, 75, 62, 56, 59, 60, 61,
            // and the result of 60 stays in `best`.
            const int mid = (low + high) / 2;
            std::string bytes = encode(pixbuf, mid);
            if (!bytes.empty() && bytes.size() <= maxBytes) {
                best = std::move(bytes);
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        if (best) break;
        const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        // A single pixel cannot be halved, so the result is none.
        if (w <= 1 && h <= 1) break;
        GdkPixbuf* half = gdk_pixbuf_scale_simple(pixbuf, std::max(1, w / 2), std::max(1, h / 2),
                                                  GDK_INTERP_BILINEAR);
        g_object_unref(pixbuf);
        pixbuf = half;
        if (pixbuf == nullptr) return std::nullopt;
    }
    g_object_unref(pixbuf);
    return best;
}

}  // namespace velmarin::platform::camera
