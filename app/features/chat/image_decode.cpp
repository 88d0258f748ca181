/*
 * Turns received bytes into a pixbuf in stages: the declared size is held against the pixel
 * budget, the end of the data is looked at, the target size is worked out, and only then does a
 * decoder run. WebP goes to libwebp, which scales while it decodes; the other formats go through a
 * GdkPixbufLoader, whose own size report must agree with the header. A refusal at any stage comes
 * back as an empty pointer, with no reason attached.
 */
#include "app/features/chat/image_decode.h"

#include <webp/decode.h>

#include <algorithm>
#include <string_view>

#include "app/features/chat/image_header.h"

namespace velmarin::chat {
namespace {

// Shrinks but never enlarges, and a width of 0 or less means no scaling. 4000x3000 at width 400
// gives 3000 * 400 / 4000 = 300 rows; 5000x3 at width 100 would round down to 0 rows, so the
// height is held at 1.
std::pair<int, int> scaledSize(int64_t w, int64_t h, int width) {
    if (width <= 0 || w <= width) return {static_cast<int>(w), static_cast<int>(h)};
    int64_t sh = std::max<int64_t>(1, h * width / w);
    return {width, static_cast<int>(sh)};
}

Glib::RefPtr<Gdk::Pixbuf> decodeWebp(const std::string& bytes, int tw, int th) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return {};
    config.options.use_scaling = 1;
    config.options.scaled_width = tw;
    config.options.scaled_height = th;
    // Four bytes a pixel in RGBA order, the layout of the pixbuf created below with alpha and 8
    // bits a sample, so rows can be copied unconverted.
    config.output.colorspace = MODE_RGBA;
    if (WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config) !=
        VP8_STATUS_OK)
        return {};
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, tw, th);
    const uint8_t* src = config.output.u.RGBA.rgba;
    int stride = config.output.u.RGBA.stride;
    // Copied row by row, because the two buffers may pad their rows differently.
    for (int y = 0; y < th; ++y)
        std::copy_n(src + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(tw) * 4,
                    pixbuf->get_pixels() + static_cast<std::size_t>(y) * pixbuf->get_rowstride());
    // libwebp allocated this buffer, so it is released here, once the rows are copied.
    WebPFreeDecBuffer(&config.output);
    return pixbuf;
}

// The file's end marker is there: decoders draw a cut file as far as it
// goes, and a half image is shown as broken instead.
bool complete(ImageFormat format, std::string_view b) {
    // Looking through the last 64 bytes, not just at the very end, lets a file with a few stray
    // bytes after its marker pass.
    std::string_view tail = b.substr(b.size() > 64 ? b.size() - 64 : 0);
    switch (format) {
        case ImageFormat::png:
            return tail.find("IEND") != std::string_view::npos;
        case ImageFormat::jpeg:
            return tail.find("\xFF\xD9") != std::string_view::npos;
        case ImageFormat::gif:
            return tail.find(';') != std::string_view::npos;
        case ImageFormat::webp:
            return true;  // libwebp refuses a cut file itself
    }
    return false;
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::string& bytes, int width, int64_t maxPixels) {
    std::optional<ImageHeader> header = readImageHeader(bytes);
    if (!header || header->width <= 0 || header->height <= 0) return {};
    // Dividing avoids a product that could overflow. With a budget of 16777216 and a height of
    // 8192, widths up to 2048 pass. The line above has already ruled out a height of 0.
    if (header->width > maxPixels / header->height) return {};
    if (!complete(header->format, bytes)) return {};
    auto [tw, th] = scaledSize(header->width, header->height, width);
    if (header->format == ImageFormat::webp) return decodeWebp(bytes, tw, th);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool sizeMatches = true;
    struct Want {
        int64_t w, h;
        int tw, th;
        bool* matches;
    } want{header->width, header->height, tw, th, &sizeMatches};
    // The decoder's own idea of the size must be the header's, or the
    // check above proved nothing.
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                         auto* want = static_cast<Want*>(data);
                         if (w != want->w || h != want->h) {
                             *want->matches = false;
                             // Keeps the decoder's allocation tiny; the result is dropped later
                             // because sizeMatches is now false.
                             gdk_pixbuf_loader_set_size(l, 1, 1);
                             return;
                         }
                         // Comparing widths is enough: scaledSize changes the height only when it
                         // changes the width.
                         if (want->tw != w) gdk_pixbuf_loader_set_size(l, want->tw, want->th);
                     }),
                     &want);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error) != FALSE;
    g_clear_error(&error);
    // The loader must be closed before its last reference goes, even after a failed write, so
    // close is called first and the earlier result joined on afterwards.
    ok = (gdk_pixbuf_loader_close(loader, &error) != FALSE) && ok;
    g_clear_error(&error);
    Glib::RefPtr<Gdk::Pixbuf> out;
    if (ok && sizeMatches) {
        // The loader owns this pixbuf; wrapping with true takes a reference of our own, which
        // outlives the unref below.
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out = Glib::wrap(p, true);
    }
    g_object_unref(loader);
    // Covers a loader that did not apply the requested size.
    if (out && out->get_width() > width && width > 0)
        out = out->scale_simple(tw, th, Gdk::INTERP_BILINEAR);
    return out;
}

}  // namespace velmarin::chat
