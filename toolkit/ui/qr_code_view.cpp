/*
 * Encodes the text once, in the constructor, into a flat row-by-row grid of dark modules, and
 * paints that grid on demand. on_draw and render share paint, which works in logical units from
 * the origin; each caller sets the translation or scale first.
 */
#include "toolkit/ui/qr_code_view.h"

#include <qrencode.h>

#include <cmath>

namespace velmarin::ui {

namespace {

constexpr int kQuietModules = 4;
constexpr double kCornerRadius = 12.0;

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, double r) {
    // Without a new sub-path, arc would draw a line from the current point to the first corner.
    cr->begin_new_sub_path();
    cr->arc(w - r, r, r, -M_PI / 2, 0);
    cr->arc(w - r, h - r, r, 0, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, M_PI);
    cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

}  // namespace

QrCodeView::QrCodeView(std::string text, int size) : text_(std::move(text)), size_(size) {
    set_size_request(size_, size_);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    QRcode* code = QRcode_encodeString(text_.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code != nullptr) {
        modules_ = code->width;
        dark_.resize(static_cast<size_t>(modules_) * modules_);
        // The library keeps the colour in the lowest bit of each byte; the other bits are masked
        // off.
        for (size_t i = 0; i < dark_.size(); ++i)
            dark_[i] = (code->data[i] & 1) != 0;
        QRcode_free(code);
    }
}

void QrCodeView::paint(const Cairo::RefPtr<Cairo::Context>& cr) const {
    const double side = size_;
    cr->set_source_rgb(1, 1, 1);
    roundedRect(cr, side, side, kCornerRadius);
    cr->fill();
    if (modules_ == 0) return;
    // With 25 modules and a side of 240, a cell is 240 / 33 = 7.27: the first module spans 29 to
    // 36 and the next 36 to 43.
    const double cell = side / (modules_ + 2 * kQuietModules);
    cr->set_source_rgb(0, 0, 0);
    for (int y = 0; y < modules_; ++y) {
        for (int x = 0; x < modules_; ++x) {
            if (!dark_[static_cast<size_t>(y) * modules_ + x]) continue;
            // Whole-pixel edges so neighbouring modules leave no seams.
            const double x0 = std::floor((x + kQuietModules) * cell);
            const double y0 = std::floor((y + kQuietModules) * cell);
            const double x1 = std::floor((x + 1 + kQuietModules) * cell);
            const double y1 = std::floor((y + 1 + kQuietModules) * cell);
            cr->rectangle(x0, y0, x1 - x0, y1 - y0);
        }
    }
    cr->fill();
}

bool QrCodeView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double dx = (get_allocated_width() - size_) / 2.0;
    const double dy = (get_allocated_height() - size_) / 2.0;
    cr->save();
    // Half a pixel of offset would undo the whole-pixel module edges, so 30.5 becomes 30.
    cr->translate(std::floor(dx), std::floor(dy));
    paint(cr);
    cr->restore();
    return true;
}

Cairo::RefPtr<Cairo::ImageSurface> QrCodeView::render(int scale) const {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, size_ * scale, size_ * scale);
    auto cr = Cairo::Context::create(surface);
    // This grey stays visible outside the panel's rounded corners.
    cr->set_source_rgb(0.5, 0.5, 0.5);
    cr->paint();
    cr->scale(scale, scale);
    paint(cr);
    surface->flush();
    return surface;
}

}  // namespace velmarin::ui
