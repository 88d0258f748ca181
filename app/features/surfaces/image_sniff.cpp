#include "app/features/surfaces/image_sniff.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/decode.h>

#include <cstdint>
#include <cstring>

namespace velmarin::surfaces {

namespace {

bool startsWith(std::string_view bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

struct Declared {
    std::optional<FrameSize> size;
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    if (width > 0 && height > 0) static_cast<Declared*>(data)->size = FrameSize{width, height};
    // A size of zero makes the loaders stop before they allocate any pixels.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// GdkPixbuf's BMP reader grows its buffer to the header size a file declares
// before it checks that size (up to 4 GiB for a few bytes) and then refuses
// every size past 124, its largest header.
bool declaresHugeBmpHeader(std::string_view bytes) {
    if (bytes.size() < 18 || !startsWith(bytes, 0, "BM")) return false;
    const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(uint8_t(bytes[i])); };
    const uint32_t header = byte(14) | byte(15) << 8 | byte(16) << 16 | byte(17) << 24;
    return header > 124;
}

}  // namespace

std::optional<std::string> _sniff(std::string_view bytes) {
    if (bytes.size() >= 12 && startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP"))
        return "image/webp";
    if (bytes.size() >= 8 && startsWith(bytes, 0, "\x89PNG")) return "image/png";
    if (startsWith(bytes, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    return std::nullopt;
}

std::string _kb(std::size_t bytes) {
    return std::to_string((bytes + 512) / 1024) + " KB";
}

std::optional<FrameSize> firstFrameSize(std::string_view bytes) {
    if (_sniff(bytes) == std::optional<std::string>("image/webp")) {
        int width = 0, height = 0;
        if (WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width,
                        &height) == 0 ||
            width <= 0 || height <= 0)
            return std::nullopt;
        return FrameSize{width, height};
    }
    if (bytes.empty() || declaresHugeBmpHeader(bytes)) return std::nullopt;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    Declared declared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &declared);
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                &error) == TRUE;
    if (error != nullptr) g_clear_error(&error);
    // Closing after a failed write only releases the loader.
    gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (error != nullptr) g_clear_error(&error);
    g_object_unref(loader);
    return declared.size;
}

}  // namespace velmarin::surfaces
