/*
 * Turns the bytes of a picked image into a square JPEG under a byte limit, or gives none when a
 * step fails. The leading bytes choose between libwebp and a GdkPixbuf loader, and both paths
 * check the declared size before pixel memory is set aside. The decoded image is then turned
 * upright, laid on white if it has alpha, cropped to its centre, and encoded at falling qualities
 * and sides until one result fits. Calls share no state.
 */
#include "app/features/velmarin_face/shrink_for_velmarin_face.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/services/identity/velmarin_face.h"

namespace velmarin::features {

namespace {

// Releases one reference, so a Pixbuf may only be built from a reference that is owned; a borrowed
// pointer needs g_object_ref first.
struct Unref {
    void operator()(void* p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

constexpr int kShortSide = 256;

// The parameters are long long so that w * h cannot overflow once the sides have passed. 12000 x
// 10000 is exactly 120,000,000 and passes; 30000 x 30000 has allowed sides but too many pixels.
bool declaredTooLarge(long long w, long long h) {
    return w <= 0 || h <= 0 || w > kFaceMaxDeclaredSide || h > kFaceMaxDeclaredSide ||
           w * h > kFaceMaxDeclaredPixels;
}

struct Prepared {
    bool refused = false;
};

// Decoding at a short side of 256 where the loader can, so a large photo is
// never held at full size.
void onSizePrepared(GdkPixbufLoader* loader, int w, int h, gpointer data) {
    auto* prepared = static_cast<Prepared*>(data);
    if (declaredTooLarge(w, h)) {
        prepared->refused = true;
        // A size of zero makes the loaders stop before they allocate.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int shortSide = std::min(w, h);
    if (shortSide <= kShortSide) return;
    // For 4000 x 3000 the scale is 256 / 3000, which asks for 341 x 256. The std::max keeps
    // rounding from going below the short side.
    const double scale = static_cast<double>(kShortSide) / shortSide;
    gdk_pixbuf_loader_set_size(loader, std::max(kShortSide, static_cast<int>(w * scale + 0.5)),
                               std::max(kShortSide, static_cast<int>(h * scale + 0.5)));
}

Pixbuf decodeWebp(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int w = 0, h = 0;
    // WebPGetInfo reads only the header, so an oversized image is turned away before the
    // allocation below.
    if (!WebPGetInfo(data, bytes.size(), &w, &h) || declaredTooLarge(w, h)) return nullptr;
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, w, h));
    if (!pixbuf) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const size_t length = static_cast<size_t>(stride) * static_cast<size_t>(h);
    if (WebPDecodeRGBAInto(data, bytes.size(), gdk_pixbuf_get_pixels(pixbuf.get()), length,
                           stride) == nullptr)
        return nullptr;
    return pixbuf;
}

Pixbuf decodeWithLoader(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Prepared prepared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &prepared);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error) == TRUE;
    // The loader must be closed even after a failed write, so the call stands before "&& ok". It
    // gets the error pointer only if the write left it unset, as a GError must not be overwritten.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) == TRUE && ok;
    if (error != nullptr) g_error_free(error);
    Pixbuf pixbuf;
    if (ok && !prepared.refused) {
        GdkPixbuf* got = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader only lends its pixbuf; the extra reference keeps it alive past the unref of
        // the loader.
        if (got != nullptr) pixbuf.reset(GDK_PIXBUF(g_object_ref(got)));
    }
    g_object_unref(loader);
    return pixbuf;
}

bool isWebp(const std::string& b) {
    // The length check comes first because compare(8, ...) throws on a string shorter than eight
    // bytes.
    return b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0;
}

std::optional<std::string> encodeJpeg(GdkPixbuf* square, int quality) {
    gchar* buffer = nullptr;
    gsize size = 0;
    // Named because values points into it until the save has returned.
    const std::string q = std::to_string(quality);
    char* keys[] = {const_cast<char*>("quality"), nullptr};
    char* values[] = {const_cast<char*>(q.c_str()), nullptr};
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_bufferv(square, &buffer, &size, "jpeg", keys, values, &error)) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

}  // namespace

std::optional<std::string> shrinkForVelmarinFace(const std::string& imageBytes) {
    return shrinkForVelmarinFaceWithin(imageBytes, identity::kVelmarinFaceMaxBytes);
}

std::optional<std::string> shrinkForVelmarinFaceWithin(const std::string& imageBytes,
                                                       std::size_t maxBytes) {
    if (imageBytes.empty()) return std::nullopt;
    Pixbuf decoded = isWebp(imageBytes) ? decodeWebp(imageBytes) : decodeWithLoader(imageBytes);
    if (!decoded) return std::nullopt;
    Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded.get()));
    if (!upright) return std::nullopt;
    // JPEG has no alpha: transparent parts become white, not whatever lies under them.
    if (gdk_pixbuf_get_has_alpha(upright.get())) {
        const int w = gdk_pixbuf_get_width(upright.get()), h = gdk_pixbuf_get_height(upright.get());
        // Both check colours are white, so the checkerboard is a plain background. WebP images
        // come here even when opaque, as decodeWebp always adds alpha.
        Pixbuf flat(gdk_pixbuf_composite_color_simple(upright.get(), w, h, GDK_INTERP_NEAREST, 255,
                                                      std::max(w, h), 0xffffffu, 0xffffffu));
        if (!flat) return std::nullopt;
        upright = std::move(flat);
    }
    const int w = gdk_pixbuf_get_width(upright.get()), h = gdk_pixbuf_get_height(upright.get());
    const int side = std::min(w, h);
    // Shares the pixels of upright instead of copying them. A 341 x 256 image is cut from x 42, y
    // 0.
    Pixbuf crop(
        gdk_pixbuf_new_subpixbuf(upright.get(), (w - side) / 2, (h - side) / 2, side, side));
    if (!crop) return std::nullopt;
    for (int target : {256, 192, 128}) {
        // Each side is scaled from the crop, not from the previous square, so losses do not add
        // up. Small photos are enlarged here.
        Pixbuf square(gdk_pixbuf_scale_simple(crop.get(), target, target, GDK_INTERP_BILINEAR));
        if (!square) return std::nullopt;
        for (int quality : {85, 75, 65, 55, 45}) {
            auto jpeg = encodeJpeg(square.get(), quality);
            // A JPEG of exactly maxBytes fits. A failed encoding counts as one that does not fit,
            // and the next quality is tried.
            if (jpeg && jpeg->size() <= maxBytes) return jpeg;
        }
    }
    return std::nullopt;
}

}  // namespace velmarin::features
