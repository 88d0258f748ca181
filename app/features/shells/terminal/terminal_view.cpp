/*
 * Connects the model to a GTK widget: model changes queue a draw, and each draw lays out, paints
 * into an image surface and shows it. layoutFor() picks the font size, rebuilds the atlas when
 * needed and, outside fit mode, schedules a report of the grid size from an idle callback. Drags
 * and the wheel both end in dragBy(), which turns pixels into whole lines of history. Exceptions
 * from these paths are mostly caught and logged through warnOnce(), so they do not pass into GTK's
 * signal code.
 */
#include "app/features/shells/terminal/terminal_view.h"

#include <algorithm>
#include <cmath>

#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::shells {

namespace {

const log::Logger kLog("velmarin.shells.terminal");

}  // namespace

TerminalView::TerminalView(std::shared_ptr<TerminalModel> model, TerminalViewOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
    set_name("shell-terminal");
    set_can_focus(false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
               Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::TOUCH_MASK);
    // The callback captures this and the model is shared, so the destructor uses this id to remove
    // it from a model that may outlive the view.
    listener_ = model_->addListener([this] { queue_draw(); });
    property_scale_factor().signal_changed().connect([this] { queue_draw(); });

    tap_ = Gtk::GestureMultiPress::create(*this);
    tap_->set_touch_only(false);
    tap_->signal_released().connect([this](int, double, double) {
        async::DrainOnExit drain;
        // A release that ends a drag also arrives here; moved_ keeps it from counting as a tap.
        if (moved_ || !options_.onTap) return;
        try {
            options_.onTap();
        } catch (const std::exception& e) {
            warnOnce(e);
        }
    });
    drag_ = Gtk::GestureDrag::create(*this);
    drag_->set_touch_only(false);
    drag_->signal_drag_begin().connect([this](double, double) {
        lastOffset_ = 0;
        moved_ = false;
    });
    drag_->signal_drag_update().connect([this](double dx, double dy) {
        // Up to 4 pixels of travel in either direction still count as a tap. Once set, the flag
        // stays until the next drag begins, even if the pointer returns to its start.
        if (std::abs(dx) > 4 || std::abs(dy) > 4) moved_ = true;
        // GTK gives the offset from the start of the drag, while dragBy() wants steps: offsets 10
        // and then 25 become 10 and 15.
        const double delta = dy - lastOffset_;
        lastOffset_ = dy;
        dragBy(delta);
    });
    drag_->signal_drag_end().connect([this](double, double) { endDrag(); });
}

TerminalView::~TerminalView() {
    if (!model_->isDisposed()) model_->removeListener(listener_);
    if (atlas_) atlas_->dispose();
    if (back_ != nullptr) cairo_surface_destroy(back_);
}

void TerminalView::setActive(bool active) {
    if (options_.active == active) return;
    options_.active = active;
    queue_draw();
}

void TerminalView::setFit(bool fit) {
    if (options_.fit == fit) return;
    options_.fit = fit;
    queue_draw();
}

void TerminalView::warnOnce(const std::exception& e) {
    // A fault in painting could recur on every frame, so only the first failure of this view is
    // logged. failed() reads the same flag.
    if (warned_) return;
    warned_ = true;
    kLog.warning(std::string("the terminal failed: ") + e.what());
}

double TerminalView::fittedFontSize(double width, double ratio) {
    double f = options_.fontSize;
    if (!options_.fit) return f;
    // Measured at the base font size, not from the current atlas, whose size may already be
    // shrunk. The result holds for one ratio and is measured again when the ratio changes.
    if (!baseCell_ || baseCell_->first != ratio) {
        GlyphAtlas probe(ratio, options_.fontSize);
        baseCell_ = std::make_pair(ratio, probe.cellWidth());
    }
    const double natural = model_->state().cols * baseCell_->second;
    if (natural > 0 && width < natural) {
        // With 80 columns, a cell 8 wide and font size 13 the natural width is 640; a view 400
        // wide gives 8.125, and the next step makes it 8.0. A view wider than natural keeps the
        // base size.
        f = std::clamp(width * options_.fontSize / natural, 4.0, 40.0);
        // Quarter steps keep small width changes from building a new atlas each time, and rounding
        // down avoids growing past the width.
        f = std::floor(f * 4) / 4;
    }
    return f;
}

void TerminalView::layoutFor(double width, double height, double ratio) {
    const double f = fittedFontSize(width, ratio);
    // Glyphs are rasterised for one font size and one ratio, so a change of either needs a new
    // atlas.
    if (!atlas_ || atlas_->fontSize() != f || atlas_->pixelRatio() != ratio) {
        if (atlas_) atlas_->dispose();
        atlas_ = std::make_unique<GlyphAtlas>(ratio, f);
        ++atlasesMade_;
    }
    if (!options_.fit && options_.onSize) {
        const int cols =
            std::clamp(static_cast<int>(std::floor(width / atlas_->cellWidth())), 2, 1000);
        const int rows =
            std::clamp(static_cast<int>(std::floor(height / atlas_->cellHeight())), 2, 1000);
        const std::pair<int, int> size{cols, rows};
        if (reported_ != size) {
            reported_ = size;
            // A pending callback is reused: if the size changes again before it runs, only the
            // newest pair is delivered.
            if (!toReport_)
                Glib::signal_idle().connect(sigc::mem_fun(*this, &TerminalView::reportSize));
            toReport_ = size;
        }
    }
}

bool TerminalView::reportSize() {
    async::DrainOnExit drain;
    auto size = toReport_;
    // Cleared before the callback, so a layout triggered inside onSize can schedule a report of
    // its own.
    toReport_.reset();
    if (!size || !get_mapped() || !options_.onSize) return false;
    try {
        options_.onSize(size->first, size->second);
    } catch (const std::exception& e) {
        warnOnce(e);
    }
    // Returning false removes the idle handler, so each scheduling runs once.
    return false;
}

void TerminalView::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::DrawingArea::on_size_allocate(allocation);
    try {
        layoutFor(allocation.get_width(), allocation.get_height(), get_scale_factor());
    } catch (const std::exception& e) {
        warnOnce(e);
    }
}

void TerminalView::relayout() {
    layoutFor(get_allocated_width(), get_allocated_height(), get_scale_factor());
}

void TerminalView::dragBy(double dy) {
    try {
        // The alternate screen is left alone, and the movement is not added to the remainder
        // either.
        if ((model_->state().modes & TermModeBits::altScreen) != 0) return;
        if (!atlas_) relayout();
        const double ch = atlas_->cellHeight();
        remainder_ += dy;
        // With a cell 16 high, a drag of 20 scrolls one line and keeps 4; a further 13 makes 17
        // and scrolls another. trunc works the same way in both directions: -20 gives -1 line and
        // keeps -4.
        const auto lines = static_cast<int32_t>(std::trunc(remainder_ / ch));
        if (lines != 0) {
            remainder_ -= lines * ch;
            model_->scroll(lines);
        }
    } catch (const std::exception& e) {
        warnOnce(e);
    }
}

bool TerminalView::on_scroll_event(GdkEventScroll* event) {
    if (!atlas_) relayout();
    // A notch is three lines; GDK's smooth deltas count in notches.
    const double notch = 3 * atlas_->cellHeight();
    double dy = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            dy = notch;
            break;
        case GDK_SCROLL_DOWN:
            dy = -notch;
            break;
        case GDK_SCROLL_SMOOTH:
            // GDK counts downwards as positive while positive lines show older history, hence the
            // sign. At a cell height of 16 a notch is 48, so a delta of -0.25 adds 12 pixels and
            // two of them scroll one line.
            dy = -event->delta_y * notch;
            break;
        default:
            return false;
    }
    dragBy(dy);
    return true;
}

bool TerminalView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    cairo_t* c = cr->cobj();
    cairo_save(c);
    cairo_rectangle(c, 0, 0, w, h);
    cairo_clip(c);
    try {
        // Leads to the fallback below, which paints the plain background instead of asking a
        // disposed model for cells.
        if (model_->isDisposed()) throw std::logic_error("terminal model disposed");
        const int scale = get_scale_factor();
        layoutFor(w, h, scale);
        // Painted on the CPU into an image the size of the view, then shown
        // at once: a sprite drawn straight onto an X surface costs a round
        // trip to the server each.
        const int pw = static_cast<int>(std::ceil(w * scale));
        const int ph = static_cast<int>(std::ceil(h * scale));
        if (back_ == nullptr || cairo_image_surface_get_width(back_) != pw ||
            cairo_image_surface_get_height(back_) != ph) {
            if (back_ != nullptr) cairo_surface_destroy(back_);
            back_ =
                cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(pw, 1), std::max(ph, 1));
            // Lets the painter work in logical pixels while the image has full device resolution.
            cairo_surface_set_device_scale(back_, scale, scale);
        }
        cairo_t* bc = cairo_create(back_);
        try {
            TerminalPainter(*model_, *atlas_, frame_, options_.active).paint(bc, w, h);
        } catch (...) {
            // The context is a raw pointer with no owner, so it is released before the error goes
            // on to the outer handler.
            cairo_destroy(bc);
            throw;
        }
        cairo_destroy(bc);
        cairo_surface_mark_dirty(back_);
        cairo_set_source_surface(c, back_, 0, 0);
        cairo_paint(c);
        cairo_restore(c);
    } catch (const std::exception& e) {
        warnOnce(e);
        // Balances the cairo_save above. The restore on the normal path is the last statement of
        // the try block, so only one of the two runs.
        cairo_restore(c);
        // The painter may have stopped inside a batch: start a clean path.
        cairo_new_path(c);
        // FfiTerminalModel keeps its state copy after dispose(), so the last background colour is
        // still available here.
        const uint32_t bg = model_->state().background;
        cairo_set_source_rgb(c, ((bg >> 16) & 0xFF) / 255.0, ((bg >> 8) & 0xFF) / 255.0,
                             (bg & 0xFF) / 255.0);
        cairo_paint(c);
    }
    return true;
}

}  // namespace velmarin::shells
