// A QR code of a text (8-bit mode, medium error correction) drawn with Cairo
// on a white rounded panel at a fixed logical size, with a quiet zone of
// four modules, so that scanners read it in light and dark themes alike.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include <cairomm/surface.h>

namespace velmarin::ui {

class QrCodeView : public Gtk::DrawingArea {
public:
    // `size`: the side of the panel in logical pixels.
    explicit QrCodeView(std::string text, int size = 240);

    const std::string& text() const { return text_; }
    // Modules per side, without the quiet zone; 0 when the text could not
    // be encoded (the panel stays empty).
    int modules() const { return modules_; }

    // The panel drawn at `scale` device pixels per logical pixel.
    Cairo::RefPtr<Cairo::ImageSurface> render(int scale = 1) const;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void paint(const Cairo::RefPtr<Cairo::Context>& cr) const;

    std::string text_;
    int size_;
    int modules_ = 0;
    std::vector<bool> dark_;
};

}  // namespace velmarin::ui
