/*
 * Turns design-token colours into Cairo paint and draws the outlines, frames and tinted icons that
 * the chat's widgets share. drawPaint() lays a fill and then a border over an area through
 * roundedRect(). PaintedBox calls it with its whole allocation before its children are drawn, so
 * they end up on top. Icons go through symbolicIcon(), whose cache is shared by all callers and
 * has no lock, so calls belong on the GTK thread.
 */
#include "app/features/chat/painted.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "toolkit/ui/themed_icon.h"

namespace velmarin::chat {

// The alpha multiplies the colour's own: an `a` of 128 with an alpha of 0.5 gives about 0.25.
Gdk::RGBA rgba(theme::Color c, double alpha) {
    Gdk::RGBA out;
    out.set_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, (c.a / 255.0) * alpha);
    return out;
}

Gdk::RGBA over(theme::Color base, theme::Color top, double alpha) {
    return rgba(theme::Color::lerp(base, top, alpha));
}

void roundedRect(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                 double r) {
    // The radius stops at half the shorter side: a 10 x 6 box asked for 8 gets 3. A negative side
    // gives 0.
    r = std::max(0.0, std::min({r, w / 2, h / 2}));
    // Without a new sub-path, a current point left on the context would be joined to the first arc
    // by a line.
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

Glib::RefPtr<Gdk::Pixbuf> symbolicIcon(const char* name, int size, const Gdk::RGBA& colour) {
    using Key = std::tuple<std::string, int, std::string>;
    static std::map<Key, Glib::RefPtr<Gdk::Pixbuf>> kept;
    static bool watching = false;
    auto theme = Gtk::IconTheme::get_default();
    if (!watching) {
        watching = true;
        theme->signal_changed().connect([] { kept.clear(); });
    }
    Key key{name, size, colour.to_string()};
    // A kept empty picture is a hit as well, so an icon that could not be had is not looked up
    // again until the cache is cleared.
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    Glib::RefPtr<Gdk::Pixbuf> pix;
    // The theme's picture scaled rather than its SVG, which would load librsvg.
    if (Gtk::IconInfo info =
            ui::lookupThemedIcon(theme, name, size, 1, Gtk::ICON_LOOKUP_FORCE_SIZE)) {
        try {
            bool symbolic = false;
            pix = info.load_symbolic(colour, colour, colour, colour, symbolic);
        } catch (const Glib::Error&) {
        }
    }
    // Names, sizes and theme colours are few; the cap only guards a caller
    // that would make colours up.
    if (kept.size() >= 256) kept.clear();
    kept.emplace(std::move(key), pix);
    return pix;
}

void paintCentredIcon(const Cairo::RefPtr<Cairo::Context>& cr, const char* name, int size,
                      const Gdk::RGBA& colour, double w, double h) {
    auto pix = symbolicIcon(name, size, colour);
    if (!pix) return;
    Gdk::Cairo::set_source_pixbuf(cr, pix, (w - pix->get_width()) / 2, (h - pix->get_height()) / 2);
    cr->paint();
}

PaintedBox::PaintedBox(Gtk::Orientation orientation, int spacing, Paint paint)
    : Gtk::Box(orientation, spacing), paint_(std::move(paint)) {}

void PaintedBox::setPaint(Paint paint) {
    paint_ = std::move(paint);
    queue_draw();
}

void drawPaint(const Cairo::RefPtr<Cairo::Context>& cr, const Paint& paint, double w, double h) {
    if (paint.fill) {
        Gdk::Cairo::set_source_rgba(cr, *paint.fill);
        roundedRect(cr, 0, 0, w, h, paint.radius);
        cr->fill();
    }
    if (paint.border) {
        Gdk::Cairo::set_source_rgba(cr, *paint.border);
        if (paint.leftEdgeOnly) {
            cr->rectangle(0, 0, paint.borderWidth, h);
            cr->fill();
        } else {
            // Cairo strokes half the width to each side of the path, so the path moves in by that
            // half: a border of 1 runs at 0.5 and stays wholly inside the area.
            double b = paint.borderWidth / 2;
            roundedRect(cr, b, b, w - 2 * b, h - 2 * b, paint.radius);
            cr->set_line_width(paint.borderWidth);
            cr->stroke();
        }
    }
}

bool PaintedBox::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    drawPaint(cr, paint_, get_allocated_width(), get_allocated_height());
    return Gtk::Box::on_draw(cr);
}

}  // namespace velmarin::chat
