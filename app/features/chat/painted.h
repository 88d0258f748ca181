// A box that paints its own fill and border, for block shapes whose colours
// come from the design tokens at run time.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>

#include "app/theme/color.h"

namespace velmarin::chat {

Gdk::RGBA rgba(theme::Color c, double alpha = 1.0);
// `top` laid over `base` at `alpha`.
Gdk::RGBA over(theme::Color base, theme::Color top, double alpha);

struct Paint {
    std::optional<Gdk::RGBA> fill;
    std::optional<Gdk::RGBA> border;
    double radius = 0;
    double borderWidth = 1;
    bool leftEdgeOnly = false;  // a left rule instead of a frame
};

class PaintedBox : public Gtk::Box {
public:
    PaintedBox(Gtk::Orientation orientation, int spacing, Paint paint);
    void setPaint(Paint paint);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Paint paint_;
};

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 double r);

// The paint's fill and border over a w x h area.
void drawPaint(const Cairo::RefPtr<Cairo::Context>& cr, const Paint& paint, double w, double h);

// A themed symbolic icon at `size` in one colour, rendered once and kept
// (rows are built and painted again as a thread scrolls); none when the
// theme lacks it.
Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const char* name, int size, const Gdk::RGBA& colour);

// A themed symbolic icon in one colour, centred in a w × h box; nothing when
// the theme lacks it.
void paintCentredIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size,
                      const Gdk::RGBA& colour, double w, double h);

}  // namespace velmarin::chat
