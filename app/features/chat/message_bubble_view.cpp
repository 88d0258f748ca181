/*
 * Builds, measures and draws one row of the thread. MessageBubbleView turns its inputs into
 * widgets and places them in a BubbleFrame, a container that stacks quote, author, blocks and a
 * footer of time and mark, laying out its two text lines itself instead of using labels. A changed
 * message takes the cheapest path that fits: updateMessage replaces only the blocks that differ,
 * rebind refills the same frame if its shape is unchanged, and otherwise the row is built anew.
 * The frame owns its children, so the view's raw pointers to them must be cleared whenever they
 * are destroyed.
 */
#include "app/features/chat/message_bubble_view.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <map>

#include "app/features/chat/burst_views.h"
#include "app/features/chat/copy_rules.h"
#include "app/features/chat/painted.h"
#include "app/features/chat/reply_quote.h"
#include "app/features/chat/thread_selection_view.h"
#include "app/features/conversations/conversation_list_model.h"
#include "app/features/conversations/conversation_timestamp.h"
#include "app/services/chat_repository/session_reply.h"
#include "toolkit/ui/accessible.h"

namespace velmarin::chat {

namespace {

// The own avatar beside a bubble: its size and the gap before it.
constexpr int kAvatarSize = 24;
constexpr int kAvatarStart = 6;

// Views that show nothing but their block: a bubble of these alone changes
// in place.
bool changesInPlace(const models::Block& b) {
    return b.is<models::RichTextBlock>() || b.is<models::CodeBlock>() ||
           b.is<models::DividerBlock>();
}

bool sameSpans(const std::vector<models::InlineSpanData>& a,
               const std::vector<models::InlineSpanData>& b) {
    // Sizes are compared first, as the loop indexes both lists by the length of a. Order counts:
    // the same spans in another order are different.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].bold != b[i].bold || a[i].italic != b[i].italic ||
            a[i].strike != b[i].strike || a[i].code != b[i].code || a[i].href != b[i].href)
            return false;
    }
    return true;
}

bool sameBlock(const models::Block& a, const models::Block& b) {
    // Only two blocks of the same kind can match, and each comparison covers the fields of that
    // kind. Two dividers are always the same; kinds not handled here never match, not even with
    // themselves, so such a block would be made again.
    const auto* x = a.as<models::RichTextBlock>();
    const auto* y = b.as<models::RichTextBlock>();
    if (x && y)
        return x->source == y->source && x->kind == y->kind && x->level == y->level &&
               x->depth == y->depth && x->ordinal == y->ordinal && x->checked == y->checked &&
               sameSpans(x->spans, y->spans);
    const auto* c = a.as<models::CodeBlock>();
    const auto* d = b.as<models::CodeBlock>();
    if (c && d) return c->code == d->code && c->language == d->language;
    return a.is<models::DividerBlock>() && b.is<models::DividerBlock>();
}

// The time of a bubble, "Hm" in local time in the interface language. The
// pattern generator is costly, so each language's format is made once.
std::string bubbleTime(const jsonkit::DateTime& time, const std::string& locale) {
    // Shared by all bubbles and not locked, as fits code that runs on GTK's thread. A language
    // whose format could not be made is stored as null, so the costly attempt is not repeated for
    // it.
    static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formats;
    auto it = formats.find(locale);
    if (it == formats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale icuLocale(locale.c_str());
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(icuLocale, status));
        std::unique_ptr<icu::SimpleDateFormat> format;
        if (U_SUCCESS(status) && generator) {
            icu::UnicodeString pattern =
                generator->getBestPattern(icu::UnicodeString("Hm"), status);
            if (U_SUCCESS(status))
                format = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale, status);
            // The constructor can fail after the object exists, so a bad status drops it and the
            // null entry selects the fallback below.
            if (U_FAILURE(status)) format.reset();
        }
        it = formats.emplace(locale, std::move(format)).first;
    }
    if (!it->second) return conversations::formatLocalSkeleton(time, "Hm", locale);
    icu::UnicodeString text;
    // ICU counts milliseconds, the time gives microseconds: 1,500,000 becomes 1,500.
    it->second->format(static_cast<UDate>(time.unixMicros() / 1000), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool holdsAudioBurst(const models::ChatMessage& m) {
    return std::any_of(m.blocks.begin(), m.blocks.end(),
                       [](const models::Block& b) { return b.is<models::AudioBurstBlock>(); });
}

}  // namespace

CappedBubble::CappedBubble(Paint paint, int cap)
    : PaintedBox(Gtk::ORIENTATION_VERTICAL, 0, paint), cap_(cap) {}

Gtk::SizeRequestMode CappedBubble::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void CappedBubble::get_preferred_width_vfunc(int& minimum, int& natural) const {
    PaintedBox::get_preferred_width_vfunc(minimum, natural);
    // Both values are capped, so the minimum cannot end above the natural width. With a cap of
    // 300, a box of 340 and 420 reports 300 and 300, and one of 40 and 200 is left alone.
    minimum = std::min(minimum, cap_);
    natural = std::min(natural, cap_);
}

// The height is ignored: width is settled first and height follows from it.
void CappedBubble::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

// ---- BubbleFrame ---------------------------------------------------------

namespace {
constexpr int kAuthorBelow = 2;
constexpr int kFooterSpacing = 4;
}  // namespace

// The named ObjectBase gives the frame a GType of its own, so the role set on the class below does
// not reach other containers. Padding is fixed here for good, which is why a change between padded
// and flat needs a new frame.
BubbleFrame::BubbleFrame(Paint paint, int cap, bool padded, Gtk::Align content)
    : Glib::ObjectBase("VelmarinBubbleFrame"),
      paint_(std::move(paint)),
      cap_(cap),
      padX_(padded ? 12 : 0),
      padY_(padded ? 8 : 0),
      content_(content) {
    // Read as the box it replaces: a filler around the message's parts.
    gtk_widget_class_set_accessible_role(GTK_WIDGET_GET_CLASS(gobj()), ATK_ROLE_FILLER);
    // Without a window of its own the frame draws on its parent's. Children are therefore
    // allocated with the frame's own x and y added, while on_draw starts from the frame's corner.
    set_has_window(false);
}

// The children are gathered in a separate list, because each destroy runs on_remove, which edits
// the members being walked.
BubbleFrame::~BubbleFrame() {
    // GTK would remove them once this object is gone: while it stands, so
    // that on_remove still runs here.
    std::vector<Gtk::Widget*> children = blocks_;
    if (quote_) children.push_back(quote_);
    if (mark_) children.push_back(mark_);
    for (Gtk::Widget* child : children)
        gtk_widget_destroy(child->gobj());
}

// Callers store the pointer in quote_, blocks_ or mark_ first; on_remove and forall_vfunc know a
// child only by those members.
void BubbleFrame::adopt(Gtk::Widget& child) {
    child.set_parent(*this);
    queue_resize();
}

void BubbleFrame::setQuote(Gtk::Widget* quote) {
    // Destroying the old quote runs on_remove, which clears quote_. The new pointer is assigned
    // after that, or it would be lost. setMark follows the same order.
    if (quote_) gtk_widget_destroy(quote_->gobj());
    quote_ = quote;
    if (quote) adopt(*quote);
}

void BubbleFrame::appendBlock(Gtk::Widget& view) {
    blocks_.push_back(&view);
    adopt(view);
}

void BubbleFrame::setMark(Gtk::Widget* mark) {
    if (mark_) gtk_widget_destroy(mark_->gobj());
    mark_ = mark;
    if (mark) adopt(*mark);
}

// A plain add() is taken as one more block at the end; quote and mark have to come through their
// setters.
void BubbleFrame::on_add(Gtk::Widget* child) {
    if (child) appendBlock(*child);
}

void BubbleFrame::on_remove(Gtk::Widget* child) {
    if (!child) return;
    bool found = false;
    if (child == quote_) {
        quote_ = nullptr;
        found = true;
    } else if (child == mark_) {
        mark_ = nullptr;
        found = true;
    } else if (auto it = std::find(blocks_.begin(), blocks_.end(), child); it != blocks_.end()) {
        blocks_.erase(it);
        found = true;
    }
    // A widget this frame does not hold is left with its parent.
    if (!found) return;
    // Read before unparent, which may release the last reference to the child. A hidden child took
    // no room, so its removal needs no new layout.
    const bool visible = child->get_visible();
    child->unparent();
    if (visible) queue_resize();
}

void BubbleFrame::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // In the column's order; a copy, as the callback may remove the child.
    std::vector<Gtk::Widget*> children;
    children.reserve(blocks_.size() + 2);
    if (quote_) children.push_back(quote_);
    children.insert(children.end(), blocks_.begin(), blocks_.end());
    if (mark_) children.push_back(mark_);
    for (Gtk::Widget* child : children)
        callback(child->gobj(), data);
}

GType BubbleFrame::child_type_vfunc() const {
    return Gtk::Widget::get_type();
}

void BubbleFrame::setLine(Line& line, const std::string& text, double points, int weight,
                          const Gdk::RGBA& colour) {
    line.text = text;
    // Pango needs valid UTF-8. As the length is given, an embedded NUL counts as invalid too; bad
    // bytes are replaced and the rest of the text is kept.
    if (!g_utf8_validate(line.text.data(), static_cast<gssize>(line.text.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(line.text.data(), static_cast<gssize>(line.text.size()));
        line.text = valid;
        g_free(valid);
    }
    line.points = points;
    line.weight = weight;
    line.colour = colour;
    layLine(line);
    queue_resize();
}

void BubbleFrame::setAuthor(const std::string& text, const Gdk::RGBA& colour) {
    setLine(author_, text, 13, 600, colour);
}

void BubbleFrame::setTime(const std::string& text, const Gdk::RGBA& colour) {
    setLine(time_, text, 11, 400, colour);
}

// As `ui::RichText` lays out a text: a context of its own for the screen,
// the font of the line, wrapped by word and character.
void BubbleFrame::layLine(Line& line) {
    // The cached sizes belong to the old layout and go with it. An empty text stops here without a
    // layout, which the other methods read as a line that takes no room; for the author it means
    // no piece at all.
    line.natural.reset();
    line.heightAt.reset();
    line.layout.reset();
    if (line.text.empty()) return;
    if (!context_) {
        // One context serves both lines and is kept until on_style_updated finds it out of date.
        context_ =
            Glib::wrap(gdk_pango_context_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(gobj()))));
        context_->set_base_dir(get_direction() == Gtk::TEXT_DIR_RTL ? Pango::DIRECTION_RTL
                                                                    : Pango::DIRECTION_LTR);
    }
    line.layout = Pango::Layout::create(context_);
    line.layout->set_text(line.text);
    Pango::FontDescription font;
    font.set_family("Sans");
    // Pango takes font sizes in units of 1/1024 point: 13 points become 13312.
    font.set_size(static_cast<int>(line.points * PANGO_SCALE));
    font.set_weight(static_cast<Pango::Weight>(line.weight));
    font.set_style(Pango::STYLE_NORMAL);
    line.layout->set_font_description(font);
    line.layout->set_alignment(Pango::ALIGN_LEFT);
    line.layout->set_wrap(Pango::WRAP_WORD_CHAR);
}

int BubbleFrame::lineNatural(const Line& line) const {
    if (!line.layout) return 0;
    // Measured unwrapped, with width -1, and kept until the line is laid again. This leaves the
    // shared layout at that width, so whoever needs another has to set it first, as lineHeight and
    // on_draw do.
    if (!line.natural) {
        line.layout->set_width(-1);
        int w = 0, h = 0;
        line.layout->get_pixel_size(w, h);
        line.natural = std::min(w, 30000);
    }
    return *line.natural;
}

int BubbleFrame::lineHeight(const Line& line, int width) const {
    if (!line.layout) return 0;
    // Only the last width asked for is remembered, which serves the usual run of measuring and
    // then allocating at one width. A width of 0 or less measures the text unwrapped.
    if (line.heightAt && line.heightAt->first == width) return line.heightAt->second;
    line.layout->set_width(width > 0 ? width * PANGO_SCALE : -1);
    int w = 0, h = 0;
    line.layout->get_pixel_size(w, h);
    line.heightAt = std::pair(width, h);
    return h;
}

// GTK brings a widget's own context up to date here; the lines' context is
// brought along when the screen's resolution, font options or the direction
// changed, as a `ui::RichText`'s is.
void BubbleFrame::on_style_updated() {
    Gtk::Container::on_style_updated();
    // No context yet means no line has been laid, and the first one will pick up the current
    // settings.
    if (!context_) return;
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gobj()));
    PangoContext* c = context_->gobj();
    const cairo_font_options_t* now = gdk_screen_get_font_options(screen);
    const cairo_font_options_t* had = pango_cairo_context_get_font_options(c);
    // Either pointer may be null; one null and one set counts as a change.
    const bool sameOptions =
        now == had || (now != nullptr && had != nullptr && cairo_font_options_equal(now, had));
    const Pango::Direction dir =
        get_direction() == Gtk::TEXT_DIR_RTL ? Pango::DIRECTION_RTL : Pango::DIRECTION_LTR;
    if (sameOptions && pango_cairo_context_get_resolution(c) == gdk_screen_get_resolution(screen) &&
        context_->get_base_dir() == dir)
        return;
    // layLine makes a new context when there is none, so dropping it first is what brings in the
    // new settings. Text, size, weight and colour are kept in the lines themselves.
    context_.reset();
    layLine(author_);
    layLine(time_);
    queue_resize();
}

// The footer as a row would hold it: the time, then the mark.
void BubbleFrame::footerWidth(int& minimum, int& natural) const {
    const int timeNatural = lineNatural(time_);
    // The time may be squeezed to 24 px, where it wraps. With a time of 31 and a mark of 16, the
    // minimum is 24 + 4 + 16 = 44 and the natural width 31 + 4 + 16 = 51.
    minimum = std::min(timeNatural, 24);
    natural = timeNatural;
    if (mark_ && mark_->get_visible()) {
        int m = 0, n = 0;
        gtk_widget_get_preferred_width(mark_->gobj(), &m, &n);
        minimum += kFooterSpacing + m;
        natural += kFooterSpacing + n;
    }
}

// The mark gets its natural width first and the time what is left. In a width of 40 with a mark of
// 16, the mark and its gap take 20, so a time of 31 is laid in 20 and wraps. The time's width is
// handed out through timeWidth, if given, so that allocation places it by the same figure.
int BubbleFrame::footerHeight(int width, int* timeWidth) const {
    int markWidth = 0, markHeight = 0;
    if (mark_ && mark_->get_visible()) {
        int m = 0, n = 0;
        gtk_widget_get_preferred_width(mark_->gobj(), &m, &n);
        markWidth = kFooterSpacing + n;
        gtk_widget_get_preferred_height_for_width(mark_->gobj(), n, &m, &markHeight);
    }
    const int t = std::max(0, std::min(lineNatural(time_), width - markWidth));
    if (timeWidth) *timeWidth = t;
    return std::max(lineHeight(time_, t), markHeight);
}

// The one list of what takes part in the column, from top to bottom; measuring and allocating both
// go by it, so they agree on order and on what is hidden. The footer is always there, even with no
// time, because the mark is placed only as part of it. The pieces point into this object and must
// not outlive a change to its children or lines.
std::vector<BubbleFrame::Piece> BubbleFrame::pieces() const {
    std::vector<Piece> out;
    out.reserve(blocks_.size() + 3);
    if (quote_ && quote_->get_visible()) out.push_back({quote_, nullptr, 0, false});
    if (author_.layout) out.push_back({nullptr, &author_, kAuthorBelow, false});
    for (Gtk::Widget* view : blocks_)
        if (view->get_visible()) out.push_back({view, nullptr, 0, false});
    out.push_back({nullptr, &time_, 0, true});
    return out;
}

void BubbleFrame::contentWidth(int& minimum, int& natural) const {
    // The widest piece decides. A text line asks for at most 24 as its minimum, since it can wrap.
    minimum = natural = 0;
    for (const Piece& p : pieces()) {
        int m = 0, n = 0;
        if (p.child) {
            gtk_widget_get_preferred_width(p.child->gobj(), &m, &n);
        } else if (p.footer) {
            footerWidth(m, n);
        } else {
            n = lineNatural(*p.line);
            m = std::min(n, 24);
        }
        minimum = std::max(minimum, m);
        natural = std::max(natural, n);
    }
}

// The column's width in a frame `width` wide: all of it when it fills,
// else at most its natural width.
int BubbleFrame::columnWidth(int width) const {
    // In a padded frame of 300 the inner width is 276. Content of natural width 200 gets 200, or
    // the full 276 when it fills.
    const int inner = std::max(0, width - 2 * padX_);
    if (content_ == Gtk::ALIGN_FILL) return inner;
    int m = 0, n = 0;
    contentWidth(m, n);
    return std::min(inner, n);
}

void BubbleFrame::pieceHeight(const Piece& p, int width, int& minimum, int& natural,
                              int* timeWidth) const {
    // timeWidth is written for the footer only and may be null. A text line's height includes the
    // gap below it, which allocation takes off again for the drawn area.
    if (p.child) {
        gtk_widget_get_preferred_height_for_width(p.child->gobj(), width, &minimum, &natural);
    } else if (p.footer) {
        int fm = 0, fn = 0;
        footerWidth(fm, fn);
        minimum = natural = footerHeight(std::min(width, fn), timeWidth);
    } else {
        minimum = natural = lineHeight(*p.line, width) + p.below;
    }
}

void BubbleFrame::columnHeight(int width, int& minimum, int& natural) const {
    minimum = natural = 0;
    for (const Piece& p : pieces()) {
        int m = 0, n = 0;
        pieceHeight(p, width, m, n, nullptr);
        minimum += m;
        natural += n;
    }
}

Gtk::SizeRequestMode BubbleFrame::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void BubbleFrame::get_preferred_width_vfunc(int& minimum, int& natural) const {
    contentWidth(minimum, natural);
    // The cap is applied after the padding, so it bounds the whole frame: content of 400 with 12
    // on each side and a cap of 360 gives 360, of which 336 are left for the pieces.
    minimum = std::min(minimum + 2 * padX_, cap_);
    natural = std::min(natural + 2 * padX_, cap_);
}

void BubbleFrame::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void BubbleFrame::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                       int& natural) const {
    // Measured at the column's width and not at the frame's, exactly as allocation does it;
    // otherwise text would wrap differently from the height asked for.
    columnHeight(columnWidth(width), minimum, natural);
    minimum += 2 * padY_;
    natural += 2 * padY_;
}

void BubbleFrame::get_preferred_height_vfunc(int& minimum, int& natural) const {
    // With no width given, the height is the one that goes with the natural width.
    int m = 0, n = 0;
    get_preferred_width_vfunc(m, n);
    get_preferred_height_for_width_vfunc(n, minimum, natural);
}

void BubbleFrame::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    const int inner = std::max(0, allocation.get_width() - 2 * padX_);
    const int width = columnWidth(allocation.get_width());
    int x = allocation.get_x() + padX_;
    Gtk::Align align = content_;
    // Positions below are plain left-to-right coordinates, so start and end swap in a
    // right-to-left interface.
    if (rtl && align == Gtk::ALIGN_START)
        align = Gtk::ALIGN_END;
    else if (rtl && align == Gtk::ALIGN_END)
        align = Gtk::ALIGN_START;
    // With an inner width of 276 and a column of 200, the end position shifts it by 76 and the
    // centre by 38.
    if (align == Gtk::ALIGN_END) x += inner - width;
    if (align == Gtk::ALIGN_CENTER) x += (inner - width) / 2;

    // Each piece its natural height, as a column of pieces that do not
    // expand; less room than that shares it out as GTK's boxes do.
    const std::vector<Piece> column = pieces();
    std::vector<GtkRequestedSize> sizes(column.size());
    std::vector<int> footerTime(column.size(), 0);
    // Each piece's minimum is taken off the room, and what remains is for growing towards the
    // natural heights.
    int room = std::max(0, allocation.get_height() - 2 * padY_);
    for (std::size_t i = 0; i < column.size(); ++i) {
        int m = 0, n = 0;
        pieceHeight(column[i], width, m, n, &footerTime[i]);
        sizes[i].data = nullptr;
        sizes[i].minimum_size = m;
        sizes[i].natural_size = n;
        room -= m;
    }
    // The call raises minimum_size in place, so from here on it holds the final height. Minimums
    // of 20 and 40 with naturals of 30 and 40 in a room of 65 leave 5, and the first piece ends at
    // 25. Without spare room the minimums stand.
    if (room > 0) room = gtk_distribute_natural_allocation(room, sizes.size(), sizes.data());
    int y = allocation.get_y() + padY_;
    for (std::size_t i = 0; i < column.size(); ++i) {
        const Piece& p = column[i];
        const int h = sizes[i].minimum_size;
        if (p.child) {
            Gtk::Allocation slot(x, y, width, h);
            p.child->size_allocate(slot);
        } else if (p.footer) {
            int fm = 0, fn = 0;
            footerWidth(fm, fn);
            // The same limit as in pieceHeight, so the time width recorded there fits this footer.
            const int fw = std::min(width, fn);
            // At the column's end edge; the time first, the mark after it.
            const int fx = rtl ? x : x + width - fw;
            const int tw = footerTime[i];
            const int tx = rtl ? fx + fw - tw : fx;
            // Line areas are relative to the frame, as on_draw needs them; child slots keep the
            // frame's offset.
            time_.area = Gdk::Rectangle(tx - allocation.get_x(), y - allocation.get_y(), tw, h);
            if (mark_ && mark_->get_visible()) {
                // The mark gets what the time and the gap leave: 51 - 31 - 4 = 16. In a
                // right-to-left interface it stands left of the time.
                const int mw = std::max(0, fw - tw - kFooterSpacing);
                const int mx = rtl ? fx : fx + tw + kFooterSpacing;
                Gtk::Allocation slot(mx, y, mw, h);
                mark_->size_allocate(slot);
            }
        } else {
            // pieces() is const and so hands out pointers to const; the line is a member of this
            // object, which is not const here, so writing its area is allowed.
            Line& line = const_cast<Line&>(*p.line);
            line.area =
                Gdk::Rectangle(x - allocation.get_x(), y - allocation.get_y(), width, h - p.below);
        }
        y += h;
    }
    // An empty author is no piece, so the loop did not touch its area and an old one would remain.
    if (!author_.layout) author_.area = Gdk::Rectangle();
    // Nothing is drawn outside the frame.
    GdkRectangle clip = *allocation.gobj();
    gtk_widget_set_clip(GTK_WIDGET(gobj()), &clip);
}

bool BubbleFrame::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    drawPaint(cr, paint_, get_allocated_width(), get_allocated_height());
    for (const Line* line : {&author_, &time_}) {
        if (!line->layout || line->area.get_width() <= 0) continue;
        // Measuring may have left the layout at another width, so the allocated one is set again
        // before drawing.
        line->layout->set_width(line->area.get_width() * PANGO_SCALE);
        const Gdk::RGBA& c = line->colour;
        cr->set_source_rgba(c.get_red(), c.get_green(), c.get_blue(), c.get_alpha());
        cr->move_to(line->area.get_x(), line->area.get_y());
        line->layout->show_in_cairo_context(cr);
    }
    // Children are painted after the background and the lines, and so lie on top of them.
    if (quote_) propagate_draw(*quote_, cr);
    for (Gtk::Widget* view : blocks_)
        propagate_draw(*view, cr);
    if (mark_) propagate_draw(*mark_, cr);
    return false;
}

MessageBubbleView::MessageBubbleView(const ThreadContext& context, BubbleInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), context_(context), inputs_(std::move(inputs)) {
    set_name("message-row");
    build();
}

void MessageBubbleView::build() {
    // System messages have no frame, author, time or mark and take a path of their own.
    if (inputs_.message.role == models::ChatRole::system)
        buildSystem();
    else
        buildFramed();
    // Comes last, since the name includes time_, which buildFramed sets.
    nameForAssistiveTech();
}

// The session's author line; a flat message without one takes the label.
std::optional<std::string> MessageBubbleView::authorName() const {
    if (inputs_.mine) return std::nullopt;
    std::optional<std::string> author =
        bubbleAuthorName(context_.l10n, inputs_.message, std::nullopt, false, {});
    if (!author && !inputs_.bubbleIncoming) author = inputs_.authorLabel;
    return author;
}

// The key that tells whether an existing frame can be refilled: it holds what buildFramed fixes
// when it makes the frame and the avatar. The flat test and the cap are worked out in both places
// and have to stay equal. For the author only its presence counts, as its text can be changed in
// place.
MessageBubbleView::Frame MessageBubbleView::frameFor() const {
    const models::ChatMessage& m = inputs_.message;
    Frame f;
    f.mine = inputs_.mine;
    f.flat = !f.mine && !inputs_.bubbleIncoming;
    f.textOnly = isTextOnlyReply(m);
    f.avatar = f.mine && !holdsAudioBurst(m);
    f.author = authorName().has_value();
    f.cap = f.flat ? inputs_.threadWidth - 16 : maxBubbleWidth();
    f.ownName = inputs_.ownName;
    return f;
}

MessageBubbleView::~MessageBubbleView() = default;

void MessageBubbleView::setSelection(std::unique_ptr<MessageSelectionContainer> selection) {
    selection_ = std::move(selection);
}

bool MessageBubbleView::rebindInFrame() {
    const models::ChatMessage& m = inputs_.message;
    // Checked before anything is touched, so false leaves the row as it was. Replies are always
    // built anew, since a quote is created only in buildFramed.
    if (!frameState_ || !frame_ || m.role == models::ChatRole::system || m.replyTo || quote_ ||
        frameFor() != *frameState_)
        return false;
    // Each destroy also takes the view out of the frame through on_remove. Entries may be null,
    // for blocks that gave no widget.
    for (Gtk::Widget* view : views_)
        if (view) gtk_widget_destroy(view->gobj());
    views_.clear();
    // No branch for a missing author is needed: equal frames mean the line was there before
    // exactly if it is now.
    if (const std::optional<std::string> author = authorName())
        frame_->setAuthor(*author, rgba(context_.tokens.accent));
    ThreadContext blocks = context_;
    // The stored width still holds, because the cap and the flat state are part of the comparison
    // above. The same goes for flat_ and textOnly_, which blockView reads.
    blocks.bubbleWidth = blocksWidth_;
    shown_ = data::sessionDisplayBlocks(m);
    inPlace_ = true;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        inPlace_ = inPlace_ && changesInPlace(shown_[i]);
        Gtk::Widget* view = blockView(shown_[i], i, blocks);
        if (view) frame_->appendBlock(*view);
        views_.push_back(view);
    }
    time_ = bubbleTime(m.createdAt, context_.l10n.localeName());
    frame_->setTime(time_, rgba(context_.tokens.textMuted));
    if (mark_) mark_->setStatus(context_.l10n, m.status);
    nameForAssistiveTech();
    return true;
}

void MessageBubbleView::rebind(const ThreadContext& context, BubbleInputs inputs) {
    // Context and inputs are replaced first, as both the refill and the full build read them from
    // the members.
    context_ = context;
    inputs_ = std::move(inputs);
    // Menus made for the message before keep what they were given.
    updated_ = std::make_shared<std::optional<models::ChatMessage>>();
    if (rebindInFrame()) return;
    // From here the raw pointers refer to destroyed widgets, so they are all cleared before
    // build() runs. The paths that test quote_, mark_ or frame_ rely on null meaning there is
    // none.
    for (Gtk::Widget* child : get_children())
        gtk_widget_destroy(child->gobj());
    frameState_.reset();
    frame_ = nullptr;
    mark_ = nullptr;
    avatar_.reset();
    quote_ = nullptr;
    inPlace_ = flat_ = textOnly_ = false;
    blocksWidth_ = 0;
    time_.clear();
    shown_.clear();
    views_.clear();
    build();
}

// Read as one message: who sent it, what it says and when.
void MessageBubbleView::nameForAssistiveTech() {
    const models::ChatMessage& m = inputs_.message;
    std::string name;
    // A system message is read without a sender. Otherwise the name comes from the message, then
    // the author label, then the conversation's title, and the result reads like "Sender: hello,
    // 14:05".
    if (m.role != models::ChatRole::system) {
        std::optional<std::string> sender;
        if (inputs_.mine) {
            sender = context_.l10n.bubbleQuoteYou();
        } else {
            sender = bubbleAuthorName(context_.l10n, m, std::nullopt, false, {});
            if (!sender) sender = inputs_.authorLabel;
            if (!sender && inputs_.conversation)
                sender = conversations::displayTitleOf(*inputs_.conversation);
        }
        if (sender && !sender->empty()) name = *sender + ": ";
    }
    name += plainTextOf(m);
    if (!time_.empty()) name += ", " + time_;
    ui::setAccessibleName(*this, name);
}

int MessageBubbleView::maxBubbleWidth() const {
    // The product is cut to whole pixels and kept at 1 or more, so a thread that has no width yet
    // still gives a usable cap.
    return std::max(1, static_cast<int>(inputs_.threadWidth * kBubbleWidthShare));
}

void MessageBubbleView::buildSystem() {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column->set_name("message-system");
    column->set_margin_start(16);
    column->set_margin_end(16);
    column->set_margin_top(4);
    column->set_margin_bottom(4);
    column->set_hexpand(true);
    ThreadContext blocks = context_;
    // The 32 are the two side margins of 16 set above.
    blocks.bubbleWidth = std::max(1, inputs_.threadWidth - 32);
    for (std::size_t i = 0; i < inputs_.message.blocks.size(); ++i) {
        // Blocks without a widget are skipped, but the selection index stays the block's position
        // in the message.
        if (Gtk::Widget* view = buildBlockWidget(inputs_.message.blocks[i], blocks)) {
            markSelectionBlock(*view, i);
            column->pack_start(*view, false, false);
        }
    }
    pack_start(*column, true, true);
}

// Makes the widget of one block, or null if the block has none. Callers store the null as well, so
// that views_ and shown_ keep the same indexes. It reads flat_ and textOnly_, which therefore have
// to be set before the first call.
Gtk::Widget* MessageBubbleView::blockView(const models::Block& block, std::size_t index,
                                          const ThreadContext& blocks) {
    const models::ChatMessage& m = inputs_.message;
    BlockArgs args;
    args.messageTime = m.createdAt;
    args.onPlayBurst = inputs_.onPlayBurst;
    args.onOpenPlace = inputs_.onOpenPlace;
    args.onOpenLive = inputs_.onOpenLive;
    Gtk::Widget* view = nullptr;
    const auto* burst = block.as<models::AudioBurstBlock>();
    // A burst gets the view that follows playback only if there is a playback to follow; otherwise
    // it is an ordinary block.
    if (burst && inputs_.playback)
        view = Gtk::make_managed<BurstProgress>(
            m.id, *burst, inputs_.mine,
            inputs_.mine ? std::optional<std::string>(inputs_.ownName) : std::nullopt,
            inputs_.onPlayBurst, blocks, inputs_.playback);
    else
        view = buildBlockWidget(block, blocks, args);
    if (!view) return nullptr;
    markSelectionBlock(*view, index);
    view->set_margin_bottom(4);
    if (!flat_ && block.is<models::CodeBlock>()) {
        view->set_margin_start(2);
        view->set_margin_end(2);
        view->set_margin_top(2);
    }
    if (textOnly_) view->set_halign(Gtk::ALIGN_FILL);
    return view;
}

// Changes the blocks of the shown message in place, as when its text grows. Every return of false
// comes before the first change, so the caller can still rebind the untouched row. Status, time
// and text-only state must be equal, because the widgets that show them are not renewed here.
bool MessageBubbleView::updateMessage(const models::ChatMessage& m) {
    const models::ChatMessage& was = inputs_.message;
    if (!inPlace_ || m.id != was.id || m.role != was.role || m.status != was.status || m.replyTo ||
        isTextOnlyReply(m) != textOnly_ ||
        bubbleTime(m.createdAt, context_.l10n.localeName()) != time_)
        return false;
    std::vector<models::Block> shown = data::sessionDisplayBlocks(m);
    for (const models::Block& b : shown)
        if (!changesInPlace(b)) return false;
    std::size_t same = 0;
    // Only the common beginning is kept, since appendBlock adds at the end alone. If the third of
    // four blocks changed, same is 2: the last two views are destroyed and made again, although
    // the fourth is equal.
    while (same < shown.size() && same < shown_.size() && sameBlock(shown[same], shown_[same]))
        ++same;
    for (std::size_t i = same; i < views_.size(); ++i)
        if (views_[i]) gtk_widget_destroy(views_[i]->gobj());
    views_.resize(same);
    // The shared value is written and not replaced, so whoever holds it since the last rebind
    // finds the newer message; rebind starts a fresh one instead.
    inputs_.message = m;
    *updated_ = m;
    ThreadContext blocks = context_;
    blocks.bubbleWidth = blocksWidth_;
    for (std::size_t i = same; i < shown.size(); ++i) {
        Gtk::Widget* view = blockView(shown[i], i, blocks);
        if (view) {
            frame_->appendBlock(*view);
            // Widgets start hidden, and pieces() passes over hidden ones.
            view->show_all();
        }
        views_.push_back(view);
    }
    shown_ = std::move(shown);
    return true;
}

void MessageBubbleView::buildFramed() {
    const models::ChatMessage& m = inputs_.message;
    const bool mine = inputs_.mine;
    const bool flat = !mine && !inputs_.bubbleIncoming;
    const bool textOnly = isTextOnlyReply(m);
    const theme::Color colour = mine ? context_.tokens.bubbleOut : context_.tokens.bubbleIn;

    Paint paint;
    // A flat message keeps the paint's default fill and has no padding either.
    if (!flat) paint.fill = rgba(colour);
    paint.radius = 18;
    const int cap = flat ? inputs_.threadWidth - 16 : maxBubbleWidth();
    const Gtk::Align side = mine ? Gtk::ALIGN_END : Gtk::ALIGN_START;
    auto* bubble =
        Gtk::make_managed<BubbleFrame>(paint, cap, !flat, textOnly ? Gtk::ALIGN_FILL : side);
    bubble->set_name("message-bubble");
    // Its own width only: no expanding child may widen or centre it.
    bubble->set_hexpand(false);
    frame_ = bubble;

    ThreadContext blocks = context_;
    // The 24 are the frame's padding of 12 on both sides: a cap of 300 leaves 276 for the blocks.
    blocks.bubbleWidth = std::max(1, cap - (flat ? 0 : 24));

    if (m.replyTo) {
        // The context points into inputs_, so it serves for this call and is not to be kept.
        QuoteContext qc{inputs_.ownPrincipalId, inputs_.ownAddress,
                        inputs_.conversation ? &*inputs_.conversation : nullptr};
        QuoteInput in = quoteInputFor(context_.l10n, m, inputs_.quote ? &*inputs_.quote : nullptr,
                                      textOnly, qc);
        // The quote always gets something to call; without a handler a tap does nothing.
        quote_ = Gtk::make_managed<ReplyQuote>(
            context_.l10n, context_.tokens, colour, in,
            inputs_.onQuoteTap ? inputs_.onQuoteTap : [] {});
        quote_->set_margin_bottom(6);
        quote_->set_halign(textOnly ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
        bubble->setQuote(quote_);
    }

    if (const std::optional<std::string> author = authorName())
        bubble->setAuthor(*author, rgba(context_.tokens.accent));

    // Set before the loop, because blockView reads both. blocksWidth_ is kept for later refills,
    // which do not work it out again.
    flat_ = flat;
    textOnly_ = textOnly;
    blocksWidth_ = blocks.bubbleWidth;
    shown_ = data::sessionDisplayBlocks(m);
    // One block of another kind, or a quote, rules out in-place changes for the whole bubble.
    inPlace_ = !m.replyTo;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        inPlace_ = inPlace_ && changesInPlace(shown_[i]);
        Gtk::Widget* view = blockView(shown_[i], i, blocks);
        if (view) bubble->appendBlock(*view);
        views_.push_back(view);
    }

    time_ = bubbleTime(m.createdAt, context_.l10n.localeName());
    bubble->setTime(time_, rgba(context_.tokens.textMuted));
    // Only the user's own messages carry a mark, so mark_ stays null for all others.
    if (mine) {
        mark_ = Gtk::make_managed<CheckMark>(context_.l10n, context_.tokens, m.status);
        mark_->set_valign(Gtk::ALIGN_CENTER);
        bubble->setMark(mark_);
    }
    // Recorded for the frame just made, so that the next rebind can compare against it.
    frameState_ = frameFor();

    if (flat) {
        bubble->set_margin_start(kBubbleInset);
        bubble->set_margin_end(kBubbleInset);
        bubble->set_margin_top(4);
        bubble->set_margin_bottom(4);
        // A flat message takes the full width of the row; the bubbles below are packed without
        // expanding and keep their own.
        pack_start(*bubble, true, true);
        return;
    }
    bubble->set_margin_start(kBubbleInset);
    bubble->set_margin_end(kBubbleInset);
    if (mine && !holdsAudioBurst(m)) {
        // The avatar is painted in the room kept at the bubble's end.
        bubble->set_margin_end(kAvatarStart + kAvatarSize + kBubbleInset);
        gunichar first = 0;
        const std::string& name = inputs_.ownName;
        // An empty or invalid name gives an empty avatar_, which still draws the disc, only
        // without a letter. An unset avatar_ means no disc at all.
        if (!name.empty() && g_utf8_validate(name.c_str(), -1, nullptr))
            first = g_unichar_toupper(g_utf8_get_char(name.c_str()));
        avatar_ = first != 0 ? Glib::ustring(1, first) : Glib::ustring();
        pack_end(*bubble, false, false);
    } else if (mine) {
        pack_end(*bubble, false, false);
    } else {
        pack_start(*bubble, false, false);
    }
}

std::optional<Gdk::Rectangle> MessageBubbleView::avatarArea() const {
    // Unset for incoming messages and for those holding an audio burst, whose bubble keeps no room
    // for a disc.
    if (!avatar_) return std::nullopt;
    const int w = get_allocated_width(), h = get_allocated_height();
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    // At the end, below: as a 24 px disc packed after the bubble.
    const int x = rtl ? kBubbleInset : w - kBubbleInset - kAvatarSize;
    // Aligned with the bottom of the row: at a height of 60 the disc starts at 36.
    return Gdk::Rectangle(x, h - kAvatarSize, kAvatarSize, kAvatarSize);
}

// The own avatar: the initial of the own name in a round accent disc.
bool MessageBubbleView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // The bubble is drawn first. The value returned is false, so GTK goes on with its other draw
    // handlers.
    Gtk::Box::on_draw(cr);
    const std::optional<Gdk::Rectangle> area = avatarArea();
    if (!area) return false;
    cr->save();
    cr->translate(area->get_x(), area->get_y());
    const double r = kAvatarSize / 2.0;
    Gdk::Cairo::set_source_rgba(cr, rgba(context_.tokens.accent));
    cr->arc(r, r, r, 0, 2 * G_PI);
    cr->fill();
    if (!avatar_->empty()) {
        auto layout = create_pango_layout(*avatar_);
        Pango::FontDescription font;
        // The letter is 0.45 of the disc: 24 gives 10.8 points.
        font.set_size(static_cast<int>(kAvatarSize * 0.45 * PANGO_SCALE));
        font.set_weight(Pango::WEIGHT_SEMIBOLD);
        layout->set_font_description(font);
        int w = 0, h = 0;
        layout->get_pixel_size(w, h);
        Gdk::Cairo::set_source_rgba(cr, rgba(context_.tokens.onAccent));
        // Centred on the disc by the measured size: with a radius of 12, a letter of 8 by 16
        // starts at 8, 4.
        cr->move_to(r - w / 2.0, r - h / 2.0);
        layout->show_in_cairo_context(cr);
    }
    cr->restore();
    return false;
}

void MessageBubbleView::updateQuote(std::optional<providers::QuoteResolution> quote) {
    // Stored even when no quote is shown, so a later build uses the newest resolution. The whole
    // input is made again, but its sizing texts come from the stored reference and stay the same.
    inputs_.quote = std::move(quote);
    if (!quote_ || !inputs_.message.replyTo) return;
    QuoteContext qc{inputs_.ownPrincipalId, inputs_.ownAddress,
                    inputs_.conversation ? &*inputs_.conversation : nullptr};
    quote_->update(quoteInputFor(context_.l10n, inputs_.message,
                                 inputs_.quote ? &*inputs_.quote : nullptr,
                                 isTextOnlyReply(inputs_.message), qc));
}

}  // namespace velmarin::chat
