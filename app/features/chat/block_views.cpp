/*
 * Builds the GTK widget for a message block. buildBlockWidget picks a builder by the block's type,
 * and tool results call it again for the blocks inside them. Formatted text arrives as pieces,
 * which showPieces joins into one string with runs while it collects the link targets;
 * attachTargets hangs those on the view and linkTargetsOf reads them back. Opening a link leads to
 * confirmLink, which asks in a sheet and checks the address before launching it. Callbacks that
 * run later hold copies of the context and block data, since the references passed in may be gone
 * by then.
 */
#include "app/features/chat/block_views.h"

#include <glib.h>

#include <algorithm>

#include "app/features/chat/burst_views.h"
#include "app/features/chat/image_loader.h"
#include "app/features/chat/links.h"
#include "app/features/chat/mention_views.h"
#include "app/features/chat/painted.h"
#include "app/features/chat/thread_selection.h"
#include "app/features/chat/url_launcher.h"
#include "app/features/location_sharing/place_bubble.h"
#include "app/features/location_sharing/sharing_now_rows.h"
#include "app/models/text.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {
namespace {

using models::Block;
using theme::Color;

constexpr Color kCodeGround = Color::rgb(0x1E1E1E);
constexpr Color kCodeGrey = Color::rgb(0xBDBDBD);
constexpr Color kWhite = Color::rgb(0xFFFFFF);
// attachTargets and linkTargetsOf must agree on this key and on the stored vector type, because
// GObject data is an untyped pointer and the cast back is not checked.
constexpr const char* kTargetsKey = "velmarin-link-targets";

const log::Logger& logger() {
    static const log::Logger l("velmarin.chat");
    return l;
}

// The view owns the heap copy: GObject calls the deleter when the view is finalized or the key is
// set again. An empty list stores nothing, so linkTargetsOf returns null for a view without links.
void attachTargets(Gtk::Widget& view, std::vector<LinkTarget> targets) {
    if (targets.empty()) return;
    g_object_set_data_full(G_OBJECT(view.gobj()), kTargetsKey,
                           new std::vector<LinkTarget>(std::move(targets)),
                           [](gpointer p) { delete static_cast<std::vector<LinkTarget>*>(p); });
}

// A themed icon in a fixed colour.
Gtk::Image* icon(const char* name, int size, const Gdk::RGBA& colour) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (auto pix = symbolicIcon(name, size, colour)) {
        image->set(pix);
    } else {
        image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    }
    // This overrides ICON_SIZE_BUTTON for an icon set by name. It does not scale a pixbuf, which
    // symbolicIcon was already asked for in this size. The icon set by name does not use `colour`.
    image->set_pixel_size(size);
    return image;
}

// A text without runs acts on no pointer: it needs no window of its own
// (presses and drags reach the selection through the message's).
ui::RichText* plainText(const std::string& text, ui::RichTextStyle style, const std::string& name) {
    auto* view = Gtk::make_managed<ui::RichText>();
    // GTK allows this flag to change only before the widget is realized, so it is cleared right
    // after creation. codeBlockView sets it again for text that has to receive scroll events.
    gtk_widget_set_has_window(GTK_WIDGET(view->gobj()), FALSE);
    view->set(text, {}, style);
    if (!name.empty()) view->set_name(name);
    return view;
}

// A symbolic icon painted at the start of one child, `spacing` before it:
// the row of an icon image and a text without the box and the image. The
// icon is centred down the row, or stands at its top.
class IconRow : public Gtk::Container {
public:
    // `icon` must not be null, since the size and draw methods read it unchecked; withIcon makes a
    // row only when it has a picture. The child is attached with set_parent and not through add(),
    // so this class itself has to measure, place, draw, list and release it.
    IconRow(Glib::RefPtr<Gdk::Pixbuf> icon, int spacing, bool top, Gtk::Widget& child)
        : icon_(std::move(icon)), spacing_(spacing), top_(top), child_(&child) {
        // Read as the box it replaces.
        gtk_widget_class_set_accessible_role(GTK_WIDGET_GET_CLASS(gobj()), ATK_ROLE_FILLER);
        set_has_window(false);
        child.set_parent(*this);
    }
    ~IconRow() override {
        // The base container keeps no record of the child, so the row destroys it here. child_ is
        // already null if on_remove has run for it.
        if (child_) gtk_widget_destroy(child_->gobj());
    }

protected:
    // The distance from the row's start edge to the child: an icon 16 wide with a spacing of 8
    // gives 24. Measuring and allocation both subtract it, and they have to agree, or wrapped text
    // would get a height measured for another width.
    int lead() const { return icon_->get_width() + spacing_; }
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = natural = icon_->get_width();
        // Without a visible child the row is as wide as the icon, and the spacing is dropped too.
        if (!child_ || !child_->get_visible()) return;
        int m = 0, n = 0;
        child_->get_preferred_width(m, n);
        minimum += spacing_ + m;
        natural += spacing_ + n;
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        minimum = natural = icon_->get_height();
        if (!child_ || !child_->get_visible()) return;
        int m = 0, n = 0;
        // The child is asked for its height at the width it will really get: a row 200 wide with a
        // lead of 24 asks at 176. A row narrower than the lead asks at 0 and not at a negative
        // width.
        child_->get_preferred_height_for_width(std::max(0, width - lead()), m, n);
        minimum = std::max(minimum, m);
        natural = std::max(natural, n);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        int m = 0, n = 0;
        // With no width given, the height is the one that fits the natural width, so text that
        // could wrap is measured as unwrapped as it would like to be.
        get_preferred_width_vfunc(m, n);
        get_preferred_height_for_width_vfunc(n, minimum, natural);
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        if (!child_ || !child_->get_visible()) return;
        const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
        // The row has no window, so the child's position is relative to the same window as the
        // row's own allocation and starts from its x and y. For a row 200 wide with a lead of 24,
        // the child is 176 wide and starts 24 in; from right to left it starts at the row's x and
        // leaves the lead free on the right.
        Gtk::Allocation a = allocation;
        a.set_width(std::max(1, allocation.get_width() - lead()));
        if (!rtl) a.set_x(allocation.get_x() + lead());
        int m = 0, n = 0;
        child_->get_preferred_width(m, n);  // GTK asks for it before an allocation
        child_->size_allocate(a);
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const int w = get_allocated_width(), h = get_allocated_height();
        // Drawing starts at the widget's own corner, so the allocation's x and y are not added
        // here. From right to left, a 16 wide icon in a 200 wide row is painted at 184, which
        // leaves the spacing of 8 after a child that ends at 176.
        const int x = get_direction() == Gtk::TEXT_DIR_RTL ? w - icon_->get_width() : 0;
        const int y = top_ ? 0 : (h - icon_->get_height()) / 2;
        Gdk::Cairo::set_source_pixbuf(cr, icon_, x, y);
        cr->paint();
        // This override does not call the base handler, which would draw the children, so it has
        // to pass the drawing on itself.
        if (child_) propagate_draw(*child_, cr);
        return true;
    }
    // GTK reaches the child through this walk, for example in show_all(), so it must report the
    // child for as long as child_ is set.
    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
        if (child_) callback(child_->gobj(), data);
    }
    // The one child is fixed at construction. A later add() does nothing, and child_type_vfunc
    // tells GTK that no further child is accepted.
    void on_add(Gtk::Widget*) override {}
    void on_remove(Gtk::Widget* child) override {
        if (child == nullptr || child != child_) return;
        // Visibility is read first because unparent() may drop the last reference, after which the
        // child must not be touched. child_ is cleared before that call, so anything GTK asks of
        // the row in the meantime finds no child.
        const bool visible = child->get_visible();
        child_ = nullptr;
        child->unparent();
        if (visible) queue_resize();
    }
    GType child_type_vfunc() const override { return G_TYPE_NONE; }

private:
    Glib::RefPtr<Gdk::Pixbuf> icon_;
    int spacing_;
    bool top_;
    Gtk::Widget* child_;
};

// An icon before `child`: painted, or an icon image in a box when the theme
// has no picture to paint.
Gtk::Widget* withIcon(const char* name, int size, const Gdk::RGBA& colour, int spacing, bool top,
                      Gtk::Widget& child) {
    if (auto pix = symbolicIcon(name, size, colour))
        return Gtk::make_managed<IconRow>(pix, spacing, top, child);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, spacing);
    auto* i = icon(name, size, colour);
    if (top) i->set_valign(Gtk::ALIGN_START);
    row->pack_start(*i, false, false);
    row->pack_start(child, true, true);
    return row;
}

ui::RichTextStyle bodyStyle(const ThreadContext& c, double points) {
    ui::RichTextStyle s;
    s.points = points;
    s.colour = rgba(c.tokens.text);
    return s;
}

ui::RichTextStyle mutedStyle(const ThreadContext& c, double points, bool italic) {
    ui::RichTextStyle s;
    s.points = points;
    s.italic = italic;
    s.colour = rgba(c.tokens.textMuted);
    return s;
}

Gtk::Widget* textBlockView(const models::TextBlock& block, const ThreadContext& c) {
    auto* view = Gtk::make_managed<ui::RichText>();
    view->set_name("block-text");
    std::vector<LinkTarget> targets;
    // The collected targets hold byte ranges in exactly the text set here, so text and targets
    // have to be replaced together.
    showPieces(*view, textBlockPieces(block, c.knownNames), c, bodyStyle(c, 15), &targets);
    attachTargets(*view, std::move(targets));
    return view;
}

Gtk::Widget* codeBlockView(const models::CodeBlock& block, const ThreadContext& c) {
    auto* box = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0,
                                              Paint{rgba(kCodeGround), std::nullopt, 6});
    box->set_name("block-code");
    box->set_border_width(10);
    box->set_halign(Gtk::ALIGN_START);
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    // A missing or empty language leaves the label out. The copy button is packed from the end, so
    // it stays at the far side of the header in both cases.
    if (block.language && !block.language->empty()) {
        ui::RichTextStyle s;
        s.points = 11;
        s.monospace = true;
        s.colour = rgba(kCodeGrey);
        s.wrap = false;
        auto* lang = plainText(*block.language, s, "code-language");
        lang->set_valign(Gtk::ALIGN_CENTER);
        header->pack_start(*lang, false, false);
    }
    auto* copy = Gtk::make_managed<Gtk::Button>();
    copy->set_name("code-copy");
    copy->set_relief(Gtk::RELIEF_NONE);
    copy->set_image(*icon("edit-copy-symbolic", 16, rgba(kCodeGrey)));
    copy->set_size_request(48, 48);
    copy->set_tooltip_text(c.l10n.blockCopyCode());
    copy->get_accessible()->set_name(c.l10n.blockCopyCode());
    // The code and the context are captured by value, because the button can be clicked long after
    // the block passed in is gone. clipboardContext is asked at the click, so the copy uses the
    // context of that moment and not the one at build time.
    copy->signal_clicked().connect([code = block.code, c]() {
        services::CopyOptions options;
        if (c.clipboardContext) options.context = c.clipboardContext();
        options.confirmation = c.l10n.blockCodeCopied();
        async::detach(services::AppClipboard::instance().copy(code, std::move(options)),
                      "copy code");
    });
    header->pack_end(*copy, false, false);
    box->pack_start(*header, false, false);

    ui::RichTextStyle s;
    s.points = 13;
    s.monospace = true;
    s.lineHeight = 1.4;
    s.colour = rgba(kWhite);
    s.wrap = false;
    auto* code = plainText(block.code, s, "code-text");
    // The wheel scrolls it sideways: it takes its own scroll events.
    gtk_widget_set_has_window(GTK_WIDGET(code->gobj()), TRUE);
    // Long lines scroll sideways inside the view; the widget never grows
    // beyond what GTK can allocate.
    auto adjustment = Gtk::Adjustment::create(0, 0, 1);
    // The text is not wrapped, so the part that does not fit has to be reached through this
    // adjustment. The scroll bar made below shares it, which keeps bar and text at the same
    // position.
    code->setHorizontalAdjustment(adjustment);
    box->pack_start(*code, false, false);
    // The bar is made the first time the code is wider than its view: most
    // code is not, and a scroll bar costs more to make than the rest of
    // the block.
    auto bar = std::make_shared<Gtk::Scrollbar*>(nullptr);
    // The bar pointer lives behind a shared_ptr because the lambda's own captures are constant,
    // and the bar made in one call has to be found again in the next.
    adjustment->signal_changed().connect([box, bar, adjustment]() {
        // Half a pixel of tolerance keeps rounding from bringing up a bar: with a page of 300, an
        // upper bound of 300.4 is not wide, but 301 is. Once made, the bar is hidden and shown
        // again as the width changes, not made anew.
        const bool wide = adjustment->get_upper() > adjustment->get_page_size() + 0.5;
        if (*bar == nullptr) {
            if (!wide) return;
            *bar = Gtk::make_managed<Gtk::Scrollbar>(adjustment, Gtk::ORIENTATION_HORIZONTAL);
            (*bar)->set_name("code-scrollbar");
            (*bar)->set_no_show_all(true);
            // no_show_all is set before packing, so a show_all() on a parent cannot reveal the bar
            // while set_visible() keeps it hidden.
            box->pack_start(**bar, false, false);
        }
        (*bar)->set_visible(wide);
    });
    return box;
}

Gtk::Widget* richTextBlockView(const models::RichTextBlock& block, const ThreadContext& c) {
    using models::RichBlockKind;
    const double base = 15;
    ui::RichTextStyle style = bodyStyle(c, base);
    int above = 2, below = 2;
    if (block.kind == RichBlockKind::heading) {
        // Levels 1, 2 and 3 give 23, 20 and 18 points. Any other level, including 0 or a negative
        // one, gives 16, which is still larger than the body text of 15.
        style.points = base + (block.level == 1   ? 8
                               : block.level == 2 ? 5
                               : block.level == 3 ? 3
                                                  : 1);
        style.weight = 700;
        style.lineHeight = 1.25;
        above = 10;
        below = 4;
    } else if (block.kind == RichBlockKind::quote) {
        style.italic = true;
    }
    auto* text = Gtk::make_managed<ui::RichText>();
    text->set_name("block-rich-text");
    std::vector<LinkTarget> targets;
    showPieces(*text, richTextPieces(block, c.knownNames), c, style, &targets);
    attachTargets(*text, std::move(targets));
    // The depth is data from the message, so it is limited before it becomes a margin. A list item
    // at depth 2 is indented by 40 pixels, and at the limit of 16 by 264; a negative depth counts
    // as 0.
    const auto depth = static_cast<int>(std::clamp<int64_t>(block.depth, 0, 16));
    if (block.kind == RichBlockKind::listItem) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        row->set_name("block-list-item");
        row->set_margin_start(depth * 16 + 8);
        row->set_margin_top(2);
        Gtk::Widget* marker = nullptr;
        // `checked` has three cases: no value is an ordinary item, while true and false are ticked
        // and open checkboxes. A checkbox wins over an ordinal. Without one, an ordinal of 3 shows
        // "3." and no ordinal shows a bullet.
        if (block.checked) {
            marker = icon(*block.checked ? "object-select-symbolic" : "checkbox-symbolic",
                          static_cast<int>(base + 2), rgba(c.tokens.textMuted));
        } else {
            ui::RichTextStyle m = style;
            m.colour = rgba(c.tokens.textMuted);
            m.wrap = false;
            marker = plainText(block.ordinal ? std::to_string(*block.ordinal) + "." : "•", m,
                               "list-marker");
        }
        // plainText has already set this name on a text marker; the line is here for the checkbox
        // icon, so that both kinds go by the same name.
        marker->set_name("list-marker");
        // At the top, the marker stays beside the first line when the item's text wraps.
        marker->set_valign(Gtk::ALIGN_START);
        row->pack_start(*marker, false, false);
        row->pack_start(*text, true, true);
        return row;
    }
    if (block.kind == RichBlockKind::quote) {
        auto* quote = Gtk::make_managed<PaintedBox>(
            Gtk::ORIENTATION_VERTICAL, 0,
            Paint{std::nullopt, rgba(c.tokens.textMuted), 0, 3, true});
        quote->set_name("block-quote");
        quote->set_margin_start(depth * 8);
        quote->set_margin_top(2);
        quote->set_margin_bottom(2);
        quote->set_border_width(10);
        quote->pack_start(*text, true, true);
        return quote;
    }
    // What is neither a list item nor a quote ends here, with margins of 10 and 4 for a heading
    // and 2 and 2 otherwise. The other two kinds have returned with margins of their own, and the
    // depth has no effect on this one.
    text->set_margin_top(above);
    text->set_margin_bottom(below);
    return text;
}

Gtk::Widget* dividerView(const ThreadContext& c) {
    auto* rule = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_HORIZONTAL, 0,
                                               Paint{rgba(c.tokens.divider), std::nullopt, 0});
    rule->set_name("block-divider");
    // An empty box asks for no height, so the single pixel of the rule has to be requested. The
    // width of -1 leaves that side to the parent.
    rule->set_size_request(-1, 1);
    rule->set_margin_top(4);
    rule->set_margin_bottom(4);
    return rule;
}

Gtk::Widget* titledRow(const char* iconName, const std::string& title, const Gdk::RGBA& iconColour,
                       const Gdk::RGBA& titleColour) {
    ui::RichTextStyle s;
    s.points = 13;
    s.weight = 600;
    s.colour = titleColour;
    return withIcon(iconName, 14, iconColour, 6, false, *plainText(title, s, "tool-title"));
}

Gtk::Widget* toolUseView(const models::ToolUseBlock& block, const ThreadContext& c) {
    auto* box = Gtk::make_managed<PaintedBox>(
        Gtk::ORIENTATION_VERTICAL, 6, Paint{rgba(c.tokens.subtle), rgba(c.tokens.divider), 6});
    box->set_name("block-tool-use");
    box->set_border_width(10);
    box->pack_start(*titledRow("emblem-system-symbolic", block.name, rgba(c.tokens.textMuted),
                               rgba(c.tokens.text)),
                    false, false);
    ui::RichTextStyle s = mutedStyle(c, 12, false);
    s.monospace = true;
    // The input is one plain text without runs, so addresses and names in it are neither links nor
    // mentions.
    box->pack_start(*plainText(jsonkit::writeIndented(block.input), s, "tool-input"), false, false);
    return box;
}

Gtk::Widget* toolResultView(const models::ToolResultBlock& block, const ThreadContext& c) {
    // One tone, picked by isError, goes into the ground, the frame colour and the title row. The
    // error and success forms differ further only in the icon and the title text.
    Color tone = block.isError ? c.tokens.danger : c.tokens.success;
    auto* box = Gtk::make_managed<PaintedBox>(
        Gtk::ORIENTATION_VERTICAL, 6, Paint{over(c.tokens.bubbleIn, tone, 0.12), rgba(tone), 6});
    box->set_name("block-tool-result");
    box->set_border_width(10);
    box->pack_start(*titledRow(block.isError ? "dialog-error-symbolic" : "emblem-ok-symbolic",
                               block.isError ? c.l10n.blockToolError() : c.l10n.blockToolResult(),
                               rgba(tone), rgba(tone)),
                    false, false);
    std::vector<Gtk::Widget*> inner;
    // Nested blocks are built without the outer block's arguments, so its message time and its
    // open callbacks do not reach them. A nested tool result comes back through this function. A
    // block that yields no widget is left out, so `inner` can be shorter than the content.
    for (const Block& b : block.content)
        if (Gtk::Widget* w = buildBlockWidget(b, c)) inner.push_back(w);
    // One block stands where the column would put it; a column for none
    // keeps its place (and the spacing before it).
    if (inner.size() == 1) {
        box->pack_start(*inner.front(), false, false);
        return box;
    }
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    for (Gtk::Widget* w : inner)
        content->pack_start(*w, false, false);
    box->pack_start(*content, false, false);
    return box;
}

Gtk::Widget* systemView(const models::SystemBlock& block, const ThreadContext& c) {
    ui::RichTextStyle s = mutedStyle(c, 13, true);
    s.alignment = Pango::ALIGN_CENTER;
    return plainText(block.text, s, "block-system");
}

Gtk::Widget* iconLine(const char* iconName, const std::string& text, const ThreadContext& c,
                      const std::string& name) {
    // The row may be an IconRow or a plain box, so the name is set on whatever came back. Its text
    // is named after it, for example "unknown-line-text" in the row "unknown-line".
    Gtk::Widget* row = withIcon(iconName, 16, rgba(c.tokens.textMuted), 8, true,
                                *plainText(text, mutedStyle(c, 13, true), name + "-text"));
    row->set_name(name);
    return row;
}

Gtk::Widget* unknownView(const ThreadContext& c) {
    auto* box = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0,
                                              Paint{rgba(c.tokens.subtle), std::nullopt, 6});
    box->set_name("block-unknown");
    box->set_border_width(10);
    box->pack_start(
        *iconLine("dialog-question-symbolic", c.l10n.blockUnsupported(), c, "unknown-line"), false,
        false);
    return box;
}

// A place: its picture, name, address and credit, one tap target that
// opens its map, announced as a button only when it opens one.
Gtk::Widget* placeBubble(const models::PlaceBlock& place, const ThreadContext& c,
                         std::function<void()> open) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    column->set_name("place-column");
    // The smaller of the two widths is requested, so a narrow message bubble is not forced wider
    // by the place in it.
    column->set_size_request(std::min(sharing::kPlaceBubbleMaxWidth, c.bubbleWidth), -1);
    column->pack_start(*Gtk::make_managed<sharing::PlacePicture>(place.thumb(), c.tokens), false,
                       false);
    column->pack_start(*plainText(place.name() ? *place.name() : c.l10n.placeUnnamed(),
                                  bodyStyle(c, 15), "place-name"),
                       false, false);
    if (place.address()) {
        column->pack_start(*plainText(*place.address(), bodyStyle(c, 13), "place-address"), false,
                           false);
    }
    if (place.credit()) {
        column->pack_start(*plainText(*place.credit(), mutedStyle(c, 11, false), "place-credit"),
                           false, false);
    }
    // Without an opener the column itself is the bubble and takes over the name that the button
    // has otherwise, so both forms are found as "place-bubble".
    if (!open) {
        column->set_name("place-bubble");
        column->set_halign(Gtk::ALIGN_START);
        return column;
    }
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name("place-bubble");
    button->set_relief(Gtk::RELIEF_NONE);
    // No padding: the bubble keeps its 280 pixels.
    auto css = Gtk::CssProvider::create();
    // The provider is added to this button's own style context, which does not pass it on to child
    // widgets or other buttons.
    css->load_from_data("button { padding: 0; border-width: 0; }");
    button->get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    button->set_halign(Gtk::ALIGN_START);
    button->add(*column);
    button->get_accessible()->set_name(c.l10n.placeOpenMap());
    button->signal_clicked().connect(open);
    return button;
}

// A live share: its stop as a muted line with the time it ended, anything
// else as the live location that opens the live map.
Gtk::Widget* liveShareBubble(const models::LiveShareBlock& block, const ThreadContext& c,
                             const std::optional<jsonkit::DateTime>& messageTime,
                             std::function<void()> open) {
    // Both forms fill this row. The ended one returns the row itself under the bubble's name; the
    // live one puts it in a button that carries the name.
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    if (block.phase() == models::LivePhase::stop) {
        row->set_name("live-share-bubble");
        row->set_halign(Gtk::ALIGN_START);
        auto* i = icon("location-services-disabled-symbolic", 18, rgba(c.tokens.textMuted));
        i->set_name("live-share-ended-icon");
        row->pack_start(*i, false, false);
        // Without a message time the ended text stands alone, with nothing after it.
        const std::string time = messageTime ? sharing::localClock(*messageTime) : std::string();
        row->pack_start(
            *plainText(c.l10n.liveShareEnded() + time, mutedStyle(c, 13, false), "live-share-text"),
            false, false);
        return row;
    }
    auto* i = icon("location-services-active-symbolic", 18, rgba(c.tokens.accent));
    i->set_name("live-share-icon");
    row->pack_start(*i, false, false);
    row->pack_start(*plainText(c.l10n.liveShareCaption(), bodyStyle(c, 14), "live-share-text"),
                    false, false);
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_name("live-share-bubble");
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_halign(Gtk::ALIGN_START);
    button->add(*row);
    // Unlike a place, a live share is a button even without an opener; it is then insensitive and
    // no handler is connected.
    button->set_sensitive(static_cast<bool>(open));
    if (open) button->signal_clicked().connect(open);
    return button;
}

}  // namespace

// ---- Images -------------------------------------------------------------

namespace {

// The image covering its box (corners of 6), or the 150-pixel broken box.
class ImageBlockView : public Gtk::DrawingArea {
public:
    ImageBlockView(const std::string& url, const ThreadContext& c) : tokens_(c.tokens) {
        set_name("block-image");
        // There are three ways on from here. A cached picture is drawn from the first frame, a
        // context without a loader counts as failed at once, and otherwise a load starts with the
        // placeholder in view.
        if (c.images) image_ = c.images->cached(url, c.bubbleWidth);
        if (image_ || !c.images) {
            failed_ = !image_;
            if (failed_) set_name("block-image-broken");
            return;
        }
        loading_ = true;
        // The load can finish after this view has been destroyed, and the callback's `this` would
        // then dangle. The callback therefore shares a flag that the destructor sets to false and
        // checks it before it touches any member. rowResized is copied as well, because `c` is a
        // reference that need not last that long.
        auto alive = alive_;
        auto loading = c.images->load(url, c.bubbleWidth);
        auto resized = c.rowResized;
        loading.onComplete([this, alive, loading, resized]() {
            if (!*alive) return;
            loading_ = false;
            // A null result of peek() leaves the picture empty, which marks the view as failed.
            const Glib::RefPtr<Gdk::Pixbuf>* got = loading.peek();
            image_ = got ? *got : Glib::RefPtr<Gdk::Pixbuf>();
            failed_ = !image_;
            set_name(failed_ ? "block-image-broken" : "block-image");
            // The height changes from the placeholder's 150 to that of the picture, so GTK has to
            // measure again, and the row's owner is told after that. A failed load takes the same
            // path.
            queue_resize();
            if (resized) resized(*this);
        });
    }
    ~ImageBlockView() override { *alive_ = false; }
    bool failed() const { return failed_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
    }
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        minimum = 48;
        natural = image_ ? image_->get_width() : 240;
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum,
                                              int& natural) const override {
        if (!image_) {
            minimum = natural = 150;
            return;
        }
        // The picture is not measured larger than its own size: at 800 by 600, a width of 400
        // gives a height of 300, and a width of 1000 still gives 600. The multiplication comes
        // before the integer division, as 400 / 800 alone would be 0. A very flat picture keeps at
        // least one pixel.
        int w = std::min(width, image_->get_width());
        minimum = natural =
            std::max(1, image_->get_height() * w / std::max(1, image_->get_width()));
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        get_preferred_height_for_width_vfunc(image_ ? image_->get_width() : 240, minimum, natural);
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        double w = get_allocated_width(), h = get_allocated_height();
        roundedRect(cr, 0, 0, w, h, 6);
        if (image_) {
            // The clip is set before the scaling, so the rounded corners stay at 6 widget pixels
            // whatever the picture's scale.
            cr->clip();
            // The larger ratio makes the picture fill both sides. At 800 by 600 in a box of 400 by
            // 320 the ratios are 0.5 and 0.533; with 0.533 it is about 427 wide, and the clip cuts
            // the surplus on the right, because painting starts at the top left.
            double scale = std::max(w / image_->get_width(), h / image_->get_height());
            cr->scale(scale, scale);
            Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
            cr->paint();
            return true;
        }
        Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.subtle));
        cr->fill();
        // While loading, only the ground is shown; the missing-picture icon appears once there is
        // nothing left to wait for.
        if (!loading_) {
            paintCentredIcon(cr, "image-missing-symbolic", 32, rgba(tokens_.textMuted), w, h);
        }
        return true;
    }

private:
    theme::VelmarinTokens tokens_;
    Glib::RefPtr<Gdk::Pixbuf> image_;
    bool loading_ = false;
    bool failed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// ---- Text ---------------------------------------------------------------

void showPieces(ui::RichText& view, const std::vector<TextPiece>& pieces, const ThreadContext& c,
                ui::RichTextStyle style, std::vector<LinkTarget>* targets) {
    std::string text;
    std::vector<ui::TextRun> runs;
    for (const TextPiece& p : pieces) {
        ui::TextRun run;
        // Runs are byte ranges in the joined string: after "ab", a piece "é" covers 2 to 4, as it
        // takes two bytes in UTF-8. These are not the offsets used when the pieces were cut.
        run.start = text.size();
        text += p.text;
        run.end = text.size();
        if (p.bold) run.weight = 700;
        run.italic = p.italic;
        run.strike = p.strike;
        if (p.code) {
            run.monospace = true;
            run.background = rgba(c.tokens.subtle);
        }
        if (p.mention) {
            // A mention is coloured in any case; only the decoration by c.mentions depends on
            // whether it is interactive.
            run.foreground = rgba(c.tokens.accent);
            if (c.mentions && c.mentions->interactive())
                c.mentions->decorate(run, p.text, c.clearIfSelected);
        }
        if (p.url) {
            run.foreground = rgba(c.tokens.link);
            run.underline = true;
            std::string shown = p.text;
            std::string url = *p.url;
            // The closure owns copies of the context, the text and the address, since it is kept
            // in the run and in the targets after this function returns.
            std::function<void()> open = [c, shown, url]() { confirmLink(c, shown, url); };
            // A tap that only ends a selection opens nothing.
            if (p.tappable) run.action = selectionGuarded<>(c.clearIfSelected, open);
            // Links that do not react to a click are recorded too. The target keeps the unguarded
            // opener, because the selection's menu uses it while a selection exists, and the guard
            // is there to stop a click in just that case.
            if (targets) targets->push_back({url, open, run.start, run.end});
        }
        runs.push_back(std::move(run));
    }
    // A text no pointer acts on (no link, no mention card) needs no window
    // of its own: presses and drags reach the selection through the
    // message's, and a row has one window less to realise and map.
    const bool pointed = std::any_of(runs.begin(), runs.end(), [](const ui::TextRun& r) {
        return static_cast<bool>(r.action) || static_cast<bool>(r.hover);
    });
    // The window can be given up only before the view is realized; a view already on screen keeps
    // the one it has.
    if (!pointed && !view.get_realized()) gtk_widget_set_has_window(GTK_WIDGET(view.gobj()), FALSE);
    view.set(std::move(text), std::move(runs), style);
}

std::vector<TextPiece> linkedSpans(const ThreadContext& context, std::string_view text,
                                   bool skipBacktickCode) {
    return linkedPieces(text, context.knownNames, skipBacktickCode);
}

// Text and address are the same here, so linkTextWarns is false for such a link and its sheet
// shows no warning.
TextPiece autolinkSpan(std::string_view url) {
    TextPiece p;
    p.text = std::string(url);
    p.url = std::string(url);
    p.tappable = true;
    return p;
}

// True when the trimmed text does not occur anywhere in the address. The comparison is exact, so
// for an address containing "docs" the text "docs" gives no warning but "Docs" does. Empty or
// blank text gives none either, because an empty string is found at position 0.
bool linkTextWarns(std::string_view text, std::string_view url) {
    return url.find(models::trimWhiteSpace(text)) == std::string_view::npos;
}

void confirmLink(const ThreadContext& c, const std::string& text, const std::string& url) {
    // Without a host there is nowhere to show the sheet, and the link is then not opened at all.
    // The buttons keep this raw pointer, so the host has to outlive the sheet.
    ui::ViewHost* host = c.host ? c.host() : nullptr;
    if (host == nullptr) return;
    auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    sheet->set_name("link-sheet-content");
    auto* title = ui::makeLabel(c.l10n.linkOpenTitle(), ui::TextStyle::title, "link-sheet-title");
    title->set_halign(Gtk::ALIGN_START);
    title->set_margin_start(16);
    title->set_margin_top(12);
    sheet->pack_start(*title, false, false);
    auto* address = ui::makeLabel(url, ui::TextStyle::bodyMuted, "link-sheet-url");
    address->set_selectable(true);
    address->set_line_wrap(true);
    // An address may have no spaces to break at, so it wraps at any character and stays readable
    // in full.
    address->set_line_wrap_mode(Pango::WRAP_CHAR);
    address->set_halign(Gtk::ALIGN_START);
    address->set_margin_start(16);
    address->set_margin_end(16);
    sheet->pack_start(*address, false, false);
    if (linkTextWarns(text, url)) {
        auto* warning =
            ui::makeLabel(c.l10n.linkTextWarning(std::string(models::trimWhiteSpace(text))),
                          ui::TextStyle::bodyMuted, "link-sheet-warning");
        warning->set_line_wrap(true);
        warning->set_halign(Gtk::ALIGN_START);
        warning->set_margin_start(16);
        warning->set_margin_end(16);
        sheet->pack_start(*warning, false, false);
    }
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_END);
    buttons->set_margin_end(16);
    buttons->set_margin_bottom(8);
    Gtk::Button* cancel =
        ui::makeButton(c.l10n.linkCancel(), ui::ButtonStyle::text, "link-sheet-cancel");
    Gtk::Button* open =
        ui::makeButton(c.l10n.linkOpen(), ui::ButtonStyle::filled, "link-sheet-open");
    buttons->pack_start(*cancel, false, false);
    buttons->pack_start(*open, false, false);
    sheet->pack_start(*buttons, false, false);
    cancel->signal_clicked().connect([host]() { host->closeSheet(); });
    // The address is checked at this point because not every path here has checked it:
    // textBlockPieces and richTextPieces test their link targets, but linkedPieces takes over what
    // findUrls returns without that test.
    open->signal_clicked().connect([host, c, url]() {
        host->closeSheet(std::string("open"));
        // The sheet only ever opens web and mail links, and only parsed ones.
        if (!isSafeLinkTarget(url) || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
            // The entry leaves out the address, so no message content gets into the log from here.
            logger().info("link not opened: not a web or mail address");
            return;
        }
        if (c.launcher) c.launcher->launch(url);
    });
    // The handlers are connected before the sheet is shown. Its result is not awaited or read
    // here, as the launch happens in the click handler itself.
    async::detach(host->showBottomSheet(*sheet, "link-sheet"), "link sheet");
}

// Null means that the view has no links. The view owns the list, so the pointer is valid only
// while the view lives and its targets are not replaced.
const std::vector<LinkTarget>* linkTargetsOf(Gtk::Widget& view) {
    return static_cast<const std::vector<LinkTarget>*>(
        g_object_get_data(G_OBJECT(view.gobj()), kTargetsKey));
}

// Returns a managed widget, to be put in a container that then owns it, or null for a block that
// matches none of the types below, so callers have to test the result. `args` matters to audio
// bursts, places and live shares alone.
Gtk::Widget* buildBlockWidget(const Block& block, const ThreadContext& c, const BlockArgs& args) {
    using namespace models;
    if (auto* b = block.as<TextBlock>()) return textBlockView(*b, c);
    if (auto* b = block.as<CodeBlock>()) return codeBlockView(*b, c);
    if (auto* b = block.as<RichTextBlock>()) return richTextBlockView(*b, c);
    if (block.is<SystemBlock>()) return systemView(*block.as<SystemBlock>(), c);
    if (block.is<DividerBlock>()) return dividerView(c);
    if (auto* b = block.as<AudioBurstBlock>()) return makeAudioBurstView(*b, c, args);
    if (auto* b = block.as<PlaceBlock>()) {
        std::function<void()> open;
        // The test has to come before the wrapping: a lambda around an empty callback would itself
        // count as set, and placeBubble would make a button that throws when clicked. The place is
        // copied, since `b` points into the block passed in.
        if (args.onOpenPlace) open = [f = args.onOpenPlace, place = *b]() { f(place); };
        return placeBubble(*b, c, open);
    }
    if (auto* b = block.as<LiveShareBlock>())
        return liveShareBubble(*b, c, args.messageTime, args.onOpenLive);
    if (auto* b = block.as<ImageBlock>()) return Gtk::make_managed<ImageBlockView>(b->url, c);
    if (auto* b = block.as<ToolUseBlock>()) return toolUseView(*b, c);
    if (auto* b = block.as<ToolResultBlock>()) return toolResultView(*b, c);
    if (block.is<UndecryptableBlock>())
        return iconLine("changes-prevent-symbolic", c.l10n.blockUndecryptable(), c,
                        "block-undecryptable");
    if (block.is<UnknownBlock>()) return unknownView(c);
    if (block.is<PadBlock>()) {
        // A pad block gives an empty box and not null, so the caller still has a widget to place
        // and to find by name.
        auto* pad = Gtk::make_managed<Gtk::Box>();
        pad->set_name("block-pad");
        return pad;
    }
    return nullptr;
}

}  // namespace velmarin::chat
