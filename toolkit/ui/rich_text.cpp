/*
 * Lays out one text with Pango and draws it with Cairo, with runs that carry their own attributes
 * and may react to the pointer or the keyboard. set stores text, runs and style, and rebuild turns
 * them into a single layout that measuring, drawing and hit testing share. Measuring changes the
 * width of that layout, so drawing and hit testing set it again through layoutAt first. Run
 * offsets count bytes, and an optional adjustment shifts the drawing and the pointer's x by the
 * same amount.
 */
#include "toolkit/ui/rich_text.h"

#include <algorithm>
#include <cmath>

#include "toolkit/ui/focus.h"

namespace velmarin::ui {
namespace {

// A run the pointer can click and the keyboard can reach.
bool acts(const TextRun& run) {
    return run.action && run.end > run.start;
}

guint16 channel(double v) {
    // Pango colours have 16 bits a channel: 0.5 becomes 32767. The clamp keeps values outside 0 to
    // 1 from wrapping round in the cast.
    return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535.0);
}

void insert(PangoAttrList* list, PangoAttribute* a, std::size_t start, std::size_t end) {
    a->start_index = static_cast<guint>(start);
    a->end_index = static_cast<guint>(end);
    // The list takes ownership of the attribute, so callers must not free it or insert it twice.
    pango_attr_list_insert(list, a);
}

}  // namespace

int lineWidthOnScreen(const std::string& text, double points, int weight) {
    // The GDK call returns a new reference, which the wrapper takes over.
    Glib::RefPtr<Pango::Context> context =
        Glib::wrap(gdk_pango_context_get_for_screen(gdk_screen_get_default()));
    auto layout = Pango::Layout::create(context);
    layout->set_text(text);
    Pango::FontDescription font("Sans");
    // Pango sizes count 1024ths of a point, so 10.5 points become 10752 and fractions survive the
    // cast to int.
    font.set_size(static_cast<int>(points * PANGO_SCALE));
    font.set_weight(static_cast<Pango::Weight>(weight));
    layout->set_font_description(font);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return width;
}

RichText::RichText() {
    set_name("rich-text");
    add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
               Gdk::LEAVE_NOTIFY_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    // Gives the widget a layout from the start, so that it can be measured and drawn before set is
    // called.
    rebuild();
}

void RichText::set(std::string text, std::vector<TextRun> runs, RichTextStyle style) {
    text_ = std::move(text);
    // Pango needs valid UTF-8; outside bytes were checked when decoded, this
    // only guards the layout.
    if (!g_utf8_validate(text_.data(), static_cast<gssize>(text_.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(text_.data(), static_cast<gssize>(text_.size()));
        text_ = valid;
        g_free(valid);
    }
    runs_ = std::move(runs);
    for (TextRun& r : runs_) {
        // The end is clamped first, then the start against it. In a text of 10 bytes, 8..15
        // becomes 8..10, and 12..15 becomes 10..10, an empty run that rebuild skips. This must
        // come after the UTF-8 step, which can change the length of the text.
        r.end = std::min(r.end, text_.size());
        r.start = std::min(r.start, r.end);
    }
    style_ = style;
    selStart_ = selEnd_ = 0;
    // hovered_ points into runs_, whose elements were just replaced, so it is dropped without a
    // call to the old run's hover. focusedRun_ is an index into the same vector and goes as well.
    hovered_ = nullptr;
    focusedRun_.reset();
    // A text whose runs act (links, mentions) is a tab stop, as a pointer
    // reaches them.
    set_can_focus(std::any_of(runs_.begin(), runs_.end(), acts));
    rebuild();
    // Before the accessible object is first asked for there is nothing to rename:
    // get_accessible_vfunc gives it the name current at that time.
    if (accessibleMade_) get_accessible()->set_name(accessibleName());
    queue_resize();
}

std::string RichText::accessibleName() const {
    return text_.size() > 4096 ? text_.substr(0, 4096) : text_;
}

Glib::RefPtr<Atk::Object> RichText::get_accessible_vfunc() {
    Glib::RefPtr<Atk::Object> accessible = Gtk::DrawingArea::get_accessible_vfunc();
    if (!accessibleMade_ && accessible) {
        accessibleMade_ = true;
        accessible->set_name(accessibleName());
    }
    return accessible;
}

void RichText::rebuild() {
    // Both cached sizes belong to the old layout and must go whenever it is replaced.
    naturalWidth_.reset();
    heightAt_.reset();
    // The font is the layout's own (below), so the widget's style is not
    // asked for one: a new widget is not in the tree yet, and its style
    // would be computed here for nothing, then again once it is placed.
    if (!context_) {
        // Kept from one set to the next; on_style_updated drops it when it no longer matches the
        // screen or the direction.
        context_ =
            Glib::wrap(gdk_pango_context_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(gobj()))));
        context_->set_base_dir(baseDirection());
    }
    layout_ = Pango::Layout::create(context_);
    layout_->set_text(text_);
    Pango::FontDescription font;
    font.set_family(style_.monospace ? "Monospace" : "Sans");
    font.set_size(static_cast<int>(style_.points * PANGO_SCALE));
    font.set_weight(static_cast<Pango::Weight>(style_.weight));
    font.set_style(style_.italic ? Pango::STYLE_ITALIC : Pango::STYLE_NORMAL);
    layout_->set_font_description(font);
    layout_->set_alignment(style_.alignment);
    // Breaks between words, and inside a word only when it does not fit on a line by itself.
    layout_->set_wrap(Pango::WRAP_WORD_CHAR);
    // A factor on the line height: 1.5 puts baselines one and a half line heights apart. Zero or
    // less keeps Pango's default spacing.
    if (style_.lineHeight > 0)
        pango_layout_set_line_spacing(layout_->gobj(), static_cast<float>(style_.lineHeight));
    PangoAttrList* list = pango_attr_list_new();
    for (const TextRun& r : runs_) {
        if (r.start >= r.end) continue;
        if (r.weight)
            insert(list, pango_attr_weight_new(static_cast<PangoWeight>(*r.weight)), r.start,
                   r.end);
        if (r.italic) insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), r.start, r.end);
        if (r.strike) insert(list, pango_attr_strikethrough_new(TRUE), r.start, r.end);
        if (r.underline)
            insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), r.start, r.end);
        if (r.monospace) insert(list, pango_attr_family_new("Monospace"), r.start, r.end);
        if (r.points)
            insert(list, pango_attr_size_new(static_cast<int>(*r.points * PANGO_SCALE)), r.start,
                   r.end);
        if (r.foreground) {
            const Gdk::RGBA& c = *r.foreground;
            insert(list,
                   pango_attr_foreground_new(channel(c.get_red()), channel(c.get_green()),
                                             channel(c.get_blue())),
                   r.start, r.end);
        }
        if (r.background) {
            const Gdk::RGBA& c = *r.background;
            insert(list,
                   pango_attr_background_new(channel(c.get_red()), channel(c.get_green()),
                                             channel(c.get_blue())),
                   r.start, r.end);
            // Pango's colour attributes hold no alpha, so the background's opacity needs an
            // attribute of its own.
            insert(list, pango_attr_background_alpha_new(channel(c.get_alpha())), r.start, r.end);
        }
    }
    pango_layout_set_attributes(layout_->gobj(), list);
    // The layout holds its own reference to the list; this gives up the one from
    // pango_attr_list_new.
    pango_attr_list_unref(list);
}

void RichText::layoutAt(int width) const {
    // Pango takes widths in 1024ths of a pixel, so 300 becomes 307200; -1 turns wrapping off. The
    // layout remembers the last width set, even though the methods that set it are const.
    if (style_.wrap && width > 0)
        layout_->set_width(width * PANGO_SCALE);
    else
        layout_->set_width(-1);
}

int RichText::heightForWidth(int width) const {
    // Holds only the last width asked for. A hit returns without touching the layout, so callers
    // can't count on the layout having this width afterwards.
    if (heightAt_ && heightAt_->first == width) return heightAt_->second;
    layoutAt(width);
    int w = 0, h = 0;
    layout_->get_pixel_size(w, h);
    heightAt_ = std::pair(width, h);
    return h;
}

int RichText::naturalWidth() const {
    if (naturalWidth_) return *naturalWidth_;
    // Measured unwrapped, which leaves the layout without a width: whoever draws or hit-tests next
    // has to call layoutAt.
    layout_->set_width(-1);
    int w = 0, h = 0;
    layout_->get_pixel_size(w, h);
    naturalWidth_ = w;
    return w;
}

Gtk::SizeRequestMode RichText::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void RichText::get_preferred_width_vfunc(int& minimum, int& natural) const {
    int w = naturalWidth();
    if (hadj_) {
        // Scrolls inside whatever width it gets.
        minimum = std::min(w, 48);
        natural = std::min(w, 30000);
        return;
    }
    natural = std::min(w, 30000);
    // For a text 500 pixels wide the minimum is 24 when it wraps and 500 when it does not. With an
    // adjustment, handled above, it is 48.
    minimum = style_.wrap ? std::min(natural, 24) : natural;
}

void RichText::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = heightForWidth(width);
}

void RichText::get_preferred_height_vfunc(int& minimum, int& natural) const {
    // With no width given, the height is that of the text at its natural width, as capped by the
    // width request.
    int w = 0, n = 0;
    get_preferred_width_vfunc(w, n);
    minimum = natural = heightForWidth(n);
}

Pango::Direction RichText::baseDirection() const {
    return get_direction() == Gtk::TEXT_DIR_RTL ? Pango::DIRECTION_RTL : Pango::DIRECTION_LTR;
}

// GTK brings a widget's own context up to date here; the context made above
// is brought along too when the screen's resolution or font options or the
// direction changed, and kept (with its sizes) when they did not.
void RichText::on_style_updated() {
    Gtk::DrawingArea::on_style_updated();
    if (!context_) return;
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gobj()));
    PangoContext* c = context_->gobj();
    const cairo_font_options_t* now = gdk_screen_get_font_options(screen);
    const cairo_font_options_t* had = pango_cairo_context_get_font_options(c);
    // The pointers may differ while the options are equal, so the contents are compared too;
    // options missing on one side only count as a change.
    const bool sameOptions =
        now == had || (now != nullptr && had != nullptr && cairo_font_options_equal(now, had));
    if (sameOptions && pango_cairo_context_get_resolution(c) == gdk_screen_get_resolution(screen) &&
        context_->get_base_dir() == baseDirection())
        return;
    // rebuild makes a context only when there is none, so it must be dropped first. Text, runs,
    // selection and focused run stay as they are.
    context_.reset();
    rebuild();
    queue_resize();
}

void RichText::on_size_allocate(Gtk::Allocation& allocation) {
    // The base class stores the new allocation, which updateAdjustment then reads as the page
    // size.
    Gtk::DrawingArea::on_size_allocate(allocation);
    updateAdjustment();
}

void RichText::setHorizontalAdjustment(Glib::RefPtr<Gtk::Adjustment> adjustment) {
    hadj_ = std::move(adjustment);
    if (hadj_) hadj_->signal_value_changed().connect(sigc::mem_fun(*this, &RichText::queue_draw));
    updateAdjustment();
    queue_resize();
}

void RichText::updateAdjustment() {
    if (!hadj_) return;
    double page = std::max(1, get_allocated_width());
    // The upper bound is at least one page, so a text of 200 in a width of 300 can't scroll. With
    // a text of 1000 the value ranges from 0 to 700, and a wider allocation pulls a value beyond
    // the new limit back.
    double upper = std::max<double>(naturalWidth(), page);
    hadj_->configure(std::clamp(hadj_->get_value(), 0.0, upper - page), 0, upper, 24, page * 0.9,
                     page);
}

double RichText::offsetX() const {
    return hadj_ ? hadj_->get_value() : 0;
}

bool RichText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // A size request since the last frame may have left another width on the layout.
    layoutAt(get_allocated_width());
    double dx = -offsetX();
    // Filled before the text is drawn, so the glyphs stay on top of the tint.
    if (selEnd_ > selStart_) {
        int range[2] = {static_cast<int>(selStart_), static_cast<int>(selEnd_)};
        cairo_region_t* region =
            gdk_pango_layout_get_clip_region(layout_->gobj(), static_cast<int>(dx), 0, range, 1);
        Gdk::RGBA sel;
        // The fixed colour is used when the theme does not define the named one.
        if (!get_style_context()->lookup_color("vm_accent", sel)) sel.set("#3390ec");
        cr->set_source_rgba(sel.get_red(), sel.get_green(), sel.get_blue(), 0.3);
        gdk_cairo_region(cr->cobj(), region);
        cr->fill();
        cairo_region_destroy(region);
    }
    const Gdk::RGBA& c = style_.colour;
    cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
    cr->move_to(dx, 0);
    layout_->show_in_cairo_context(cr);
    if (focusedRun_ && showsFocus(*this)) {
        // The focused run outlined in its own colour, a box for each line it spans.
        const TextRun& r = runs_[*focusedRun_];
        // The index is still valid here: on_focus takes it from runs_, and set clears it when the
        // runs are replaced.
        int range[2] = {static_cast<int>(r.start), static_cast<int>(r.end)};
        cairo_region_t* region =
            gdk_pango_layout_get_clip_region(layout_->gobj(), static_cast<int>(dx), 0, range, 1);
        const Gdk::RGBA ring = r.foreground.value_or(style_.colour);
        cr->set_source_rgba(ring.get_red(), ring.get_green(), ring.get_blue(), 1);
        cr->set_line_width(1.5);
        for (int k = 0; k < cairo_region_num_rectangles(region); ++k) {
            cairo_rectangle_int_t box;
            cairo_region_get_rectangle(region, k, &box);
            // The stroke is 1.5 wide, half of it on either side of the path. A box 20 high from y
            // = 0 gets a path from 0.75 to 19.25, so the ink stays within 0 to 20 and does not run
            // into the next line.
            cr->rectangle(box.x - 1.25, box.y + 0.75, box.width + 2.5, box.height - 1.5);
        }
        cr->stroke();
        cairo_region_destroy(region);
    }
    return true;
}

bool RichText::on_focus(Gtk::DirectionType direction) {
    // Only Tab and Shift+Tab walk through the runs; other directions are declined.
    if (direction != Gtk::DIR_TAB_FORWARD && direction != Gtk::DIR_TAB_BACKWARD) return false;
    const bool forward = direction == Gtk::DIR_TAB_FORWARD;
    std::vector<std::size_t> acting;
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (acts(runs_[i])) acting.push_back(i);
    if (acting.empty() || !is_sensitive()) return false;
    std::optional<std::size_t> next;
    // On entry from outside, an index left from an earlier visit is ignored: Tab starts at the
    // first acting run, Shift+Tab at the last.
    if (!has_focus() || !focusedRun_) {
        next = forward ? acting.front() : acting.back();
    } else {
        auto at = std::find(acting.begin(), acting.end(), *focusedRun_);
        if (at == acting.end()) {
            next = forward ? acting.front() : acting.back();
        } else if (forward && at + 1 != acting.end()) {
            next = *(at + 1);
        } else if (!forward && at != acting.begin()) {
            next = *(at - 1);
        }
    }
    // With runs 1 and 3 acting, Tab visits 1, then 3, then ends here. Returning false tells GTK to
    // move the focus on to another widget; returning true would trap it.
    if (!next) {
        focusedRun_.reset();
        queue_draw();
        return false;
    }
    focusedRun_ = next;
    if (!has_focus()) grab_focus();
    queue_draw();
    return true;
}

bool RichText::on_key_press_event(GdkEventKey* event) {
    // The mask drops Caps Lock and Num Lock, which would otherwise make mods non-zero and block
    // activation.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const guint k = event->keyval;
    const bool activate = k == GDK_KEY_Return || k == GDK_KEY_KP_Enter || k == GDK_KEY_ISO_Enter ||
                          k == GDK_KEY_space || k == GDK_KEY_KP_Space;
    if (!activate || mods != 0 || !focusedRun_ || *focusedRun_ >= runs_.size())
        return Gtk::DrawingArea::on_key_press_event(event);
    // Called through a copy, because the action may call set, which replaces the runs and destroys
    // the stored function while it is running.
    std::function<void()> action = runs_[*focusedRun_].action;
    if (!action) return Gtk::DrawingArea::on_key_press_event(event);
    action();
    return true;
}

bool RichText::on_focus_out_event(GdkEventFocus* event) {
    // The outline depends on the focus, so it has to be drawn anew. focusedRun_ itself is kept.
    queue_draw();
    return Gtk::DrawingArea::on_focus_out_event(event);
}

std::optional<std::size_t> RichText::indexAt(double x, double y) const {
    layoutAt(get_allocated_width());
    int index = 0, trailing = 0;
    // Turns the widget's x into the layout's: on_draw moves the text left by this offset, so it is
    // added back here.
    x += offsetX();
    // Pango reports false for a point outside the text. That gives no index here, so empty space
    // beside a line does not count as a run; indexNear takes the closest position instead.
    if (!layout_->xy_to_index(static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE),
                              index, trailing))
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::size_t RichText::indexNear(double x, double y) const {
    layoutAt(get_allocated_width());
    int index = 0, trailing = 0;
    x += offsetX();
    layout_->xy_to_index(static_cast<int>(x * PANGO_SCALE), static_cast<int>(y * PANGO_SCALE),
                         index, trailing);
    auto at = static_cast<std::size_t>(std::max(index, 0));
    // A point on the far half of a character sets trailing, the number of characters to step over.
    // For a two-byte character at byte 4, the near half gives 4 and the far half 6.
    for (; trailing > 0 && at < text_.size(); --trailing)
        at = static_cast<std::size_t>(g_utf8_next_char(text_.data() + at) - text_.data());
    return std::min(at, text_.size());
}

const TextRun* RichText::runAt(double x, double y) const {
    std::optional<std::size_t> at = indexAt(x, y);
    if (!at) return nullptr;
    // The last run wins: later runs are drawn over earlier ones.
    const TextRun* found = nullptr;
    for (const TextRun& r : runs_)
        if (r.start <= *at && *at < r.end) found = &r;
    return found;
}

void RichText::setSelection(std::size_t start, std::size_t end) {
    // The ends may come in either order: 9 and 4 select bytes 4 to 9. Equal ends leave no
    // selection.
    selStart_ = std::min({start, end, text_.size()});
    selEnd_ = std::min(std::max(start, end), text_.size());
    queue_draw();
}

std::string RichText::selectedText() const {
    return selEnd_ > selStart_ ? text_.substr(selStart_, selEnd_ - selStart_) : std::string();
}

void RichText::setHovered(const TextRun* run, double rootX, double rootY) {
    // Motion within one run stops here, so hover fires only on a change, with the old run told
    // before the new one.
    if (run == hovered_) return;
    const TextRun* old = hovered_;
    hovered_ = run;
    if (old != nullptr && old->hover) old->hover(false, rootX, rootY);
    if (run != nullptr && run->hover) run->hover(true, rootX, rootY);
}

bool RichText::on_motion_notify_event(GdkEventMotion* event) {
    const TextRun* r = runAt(event->x, event->y);
    setHovered(r, event->x_root, event->y_root);
    bool click = r != nullptr && r->action;
    // The cursor is set only when the state flips, not on each motion event. Without a window the
    // flag stays unchanged, so the next motion tries again.
    if (click != clickCursor_ && get_window()) {
        clickCursor_ = click;
        get_window()->set_cursor(click ? Gdk::Cursor::create(get_display(), "pointer")
                                       : Glib::RefPtr<Gdk::Cursor>());
    }
    return false;
}

bool RichText::on_leave_notify_event(GdkEventCrossing* event) {
    setHovered(nullptr, event->x_root, event->y_root);
    if (clickCursor_ && get_window()) get_window()->set_cursor();
    clickCursor_ = false;
    return false;
}

bool RichText::on_button_press_event(GdkEventButton* event) {
    // GDK sends double and triple clicks as extra events of other types, which are left out here.
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
        pressAt_ = std::make_pair(event->x, event->y);
    return false;
}

bool RichText::on_button_release_event(GdkEventButton* event) {
    if (event->button != 1 || !pressAt_) return false;
    auto [px, py] = *pressAt_;
    // Cleared before the checks, so one press gives at most one click.
    pressAt_.reset();
    // A drag is a selection, not a click.
    if (std::hypot(event->x - px, event->y - py) > 4) return false;
    const TextRun* r = runAt(event->x, event->y);
    if (r == nullptr || !r->action) return false;
    // Copied for the same reason as on a key press: the action may replace the runs.
    std::function<void()> action = r->action;
    action();
    return true;
}

bool RichText::on_scroll_event(GdkEventScroll* event) {
    if (!hadj_) return false;
    double dx = 0;
    // Smooth scrolling uses the horizontal delta, or the vertical one while Shift is held. A plain
    // vertical scroll leaves dx at 0 and is declined below, so a container around this widget can
    // scroll instead.
    if (event->direction == GDK_SCROLL_SMOOTH)
        dx = event->delta_x != 0 ? event->delta_x
                                 : ((event->state & GDK_SHIFT_MASK) ? event->delta_y : 0);
    else if (event->direction == GDK_SCROLL_LEFT)
        dx = -1;
    else if (event->direction == GDK_SCROLL_RIGHT)
        dx = 1;
    if (dx == 0) return false;
    // One step is 48 pixels. With an upper bound of 1000 and a page of 300, a step from 680 stops
    // at 700 rather than 728.
    hadj_->set_value(
        std::clamp(hadj_->get_value() + dx * 48, 0.0, hadj_->get_upper() - hadj_->get_page_size()));
    return true;
}

}  // namespace velmarin::ui
