// The on-screen terminal of a shell session: sizes the terminal to the view
// (or scales the font so the host's columns fit), paints the model, scrolls
// history with vertical drags and the wheel, and reports taps. No
// selection, no copy, no mouse or focus reporting.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/features/shells/terminal/glyph_atlas.h"
#include "app/features/shells/terminal/terminal_model.h"
#include "app/features/shells/terminal/terminal_painter.h"

namespace velmarin::shells {

struct TerminalViewOptions {
    double fontSize = 13;
    // Keep the host's size and shrink the font until its columns fit.
    bool fit = false;
    // (columns, rows) that fit the view, once per new pair, after the frame.
    std::function<void(int, int)> onSize;
    std::function<void()> onTap;
    bool active = false;
};

class TerminalView : public Gtk::DrawingArea {
public:
    TerminalView(std::shared_ptr<TerminalModel> model, TerminalViewOptions options);
    ~TerminalView() override;

    void setActive(bool active);
    void setFit(bool fit);

    // The font size the layout chose for width `width` at ratio `ratio`.
    double fittedFontSize(double width, double ratio);
    // Builds or keeps the atlas for the allocated size and scale factor.
    void relayout();

    // Vertical drag update of dy logical pixels; the drag's end drops the
    // remainder.
    void dragBy(double dy);
    void endDrag() { remainder_ = 0; }

    GlyphAtlas* atlas() const { return atlas_.get(); }
    int atlasesMade() const { return atlasesMade_; }
    double dragRemainder() const { return remainder_; }
    bool failed() const { return warned_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    bool on_scroll_event(GdkEventScroll* event) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void layoutFor(double width, double height, double ratio);
    bool reportSize();
    void warnOnce(const std::exception& e);

    std::shared_ptr<TerminalModel> model_;
    TerminalViewOptions options_;
    std::uint64_t listener_ = 0;
    std::unique_ptr<GlyphAtlas> atlas_;
    int atlasesMade_ = 0;
    TerminalFrame frame_;
    cairo_surface_t* back_ = nullptr;
    std::optional<std::pair<int, int>> reported_;
    std::optional<std::pair<int, int>> toReport_;
    double remainder_ = 0;
    // Cell width at the base font size per ratio, for fitting.
    std::optional<std::pair<double, double>> baseCell_;
    Glib::RefPtr<Gtk::GestureMultiPress> tap_;
    Glib::RefPtr<Gtk::GestureDrag> drag_;
    double lastOffset_ = 0;
    bool moved_ = false;
    bool warned_ = false;
};

}  // namespace velmarin::shells
