// What a scanner reads in a widget as drawn: every QR symbol's text, through
// libzbar's image scanner.
#pragma once

#include <gtkmm.h>

#include <zbar.h>

#include <string>
#include <vector>

namespace velmarin::features::viewtest {

// Renders the widget off screen at its current allocation, so it must already be size-allocated.
// The result is empty both when no symbol is found and when the scan fails.
inline std::vector<std::string> scanQr(Gtk::Widget& widget) {
    const int w = widget.get_allocated_width(), h = widget.get_allocated_height();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, w, h);
    {
        auto cr = Cairo::Context::create(surface);
        gtk_widget_draw(widget.gobj(), cr->cobj());
    }
    // Pending drawing must reach the pixel memory before it is read directly.
    surface->flush();
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
    const unsigned char* data = surface->get_data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = data + y * surface->get_stride() + x * 4;
            // The three colour bytes weigh the same, so their order doesn't matter; the sum is an
            // int, so white gives 765 / 3 = 255 without overflow.
            grey[static_cast<size_t>(y) * w + x] =
                static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
        }
    }
    zbar::zbar_image_scanner_t* scanner = zbar::zbar_image_scanner_create();
    // Turns every symbology off first; in the reverse order this would switch QR off again.
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner, zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::zbar_image_t* image = zbar::zbar_image_create();
    zbar::zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(image, w, h);
    // With no cleanup handler the image only borrows the buffer, so grey must outlive it.
    zbar::zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
    std::vector<std::string> found;
    if (zbar::zbar_scan_image(scanner, image) > 0) {
        for (const zbar::zbar_symbol_t* s = zbar::zbar_image_first_symbol(image); s != nullptr;
             s = zbar::zbar_symbol_next(s))
            found.emplace_back(zbar::zbar_symbol_get_data(s), zbar::zbar_symbol_get_data_length(s));
    }
    // The symbols belong to the image; their text was copied by length above, before this frees
    // them.
    zbar::zbar_image_destroy(image);
    zbar::zbar_image_scanner_destroy(scanner);
    return found;
}

}  // namespace velmarin::features::viewtest
