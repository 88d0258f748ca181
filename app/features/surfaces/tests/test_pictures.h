// Small pictures for the send tests, written by gdk-pixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdexcept>
#include <string>

namespace velmarin::surfaces::testing {

// A `width` × `height` picture in gdk-pixbuf's "png" or "jpeg" form.
inline std::string picture(const char* type, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(40 + 200 * x / width);
            p[1] = static_cast<guchar>(90 + 120 * y / height);
            p[2] = 180;
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    const gboolean saved =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) throw std::runtime_error("picture not written");
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// A 1 × 1 GIF, which gdk-pixbuf reads but does not write.
inline std::string gif() {
    static const unsigned char bytes[] = {
        'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
        0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The picture grown to `size` bytes by trailing zeros after its end.
inline std::string paddedTo(std::string bytes, std::size_t size) {
    bytes.resize(size, '\0');
    return bytes;
}

}  // namespace velmarin::surfaces::testing
