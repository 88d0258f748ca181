/*
 * Builds the quote button shown for an answered message and the delivery mark, and picks the words
 * for quoted lines and author names. ReplyQuote measures its width once from the sizing texts;
 * later updates swap the visible texts but leave width and height alone, so a message resolved
 * late does not move the thread. Both widgets paint themselves from the design tokens, the quote
 * drawing its background and bar before its child. Accessible names follow the texts and the
 * status, and the quote's is set only once its accessible object has been asked for.
 */
#include "app/features/chat/reply_quote.h"

#include <algorithm>
#include <cmath>

#include "app/features/chat/painted.h"
#include "app/services/chat_repository/session_reply.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::chat {
namespace {

// U+2068 and U+2069, Unicode's first strong isolate and its end: the snippet takes its direction
// from its own first strong letter and does not reorder the text around it.
constexpr const char* kIsolateOpen = "\u2068";
constexpr const char* kIsolateClose = "\u2069";
constexpr double kQuoteHeight = 43.2;

// The accent bar left of the texts: 3 wide with 8 to the texts, 4 in from
// the top and bottom of the row, painted by the quote itself.
constexpr int kBarWidth = 3;
constexpr int kBarGap = 8;
constexpr int kBarInset = 4;

// A text of the quote: it acts on no pointer, so it needs no window of its
// own; presses reach the quote's button.
ui::RichText* quoteText(const std::string& text, const ui::RichTextStyle& style, const char* name) {
    auto* view = Gtk::manage(new ui::RichText());
    gtk_widget_set_has_window(GTK_WIDGET(view->gobj()), FALSE);
    view->set(text, {}, style);
    view->set_name(name);
    view->layout()->set_ellipsize(Pango::ELLIPSIZE_END);
    // To Pango a negative height counts lines, so -1 keeps one line per paragraph and the ellipsis
    // falls at its end.
    view->layout()->set_height(-1);
    return view;
}

}  // namespace

std::string quoteSnippetText(const l10n::AppLocalizations& l10n, models::ReplyKind kind,
                             std::string_view snippet) {
    // The kind matters only when cleaning leaves nothing: a snippet that survives wins over the
    // word for a photo or a voice message.
    std::string line = models::quoteLine(snippet);
    if (!line.empty()) return line;
    switch (kind) {
        case models::ReplyKind::image:
            return l10n.quotePhoto();
        case models::ReplyKind::audio:
            return l10n.quoteVoiceMessage();
        case models::ReplyKind::place:
            return l10n.quotePlace();
        case models::ReplyKind::live:
            return l10n.quoteLiveLocation();
        case models::ReplyKind::code:
            return l10n.quoteCode();
        // A text without a usable snippet has no word of its own and shares the general one below.
        case models::ReplyKind::text:
        case models::ReplyKind::other:
            break;
    }
    return l10n.quoteMessage();
}

std::optional<std::string> bubbleAuthorName(const l10n::AppLocalizations& l10n,
                                            const models::ChatMessage& message,
                                            const std::optional<std::string>& peerName,
                                            bool outgoing, const std::string& ownName) {
    // System messages take the own name too, even when they are not outgoing.
    if (outgoing || message.role == models::ChatRole::system) return ownName;
    std::optional<data::SessionAuthorLine> line = data::sessionAuthorLineFor(message);
    if (!line) return peerName;
    // The name line is tried first; what is left is read as a device line, and std::get would
    // throw on a further alternative, so a new kind of line needs its branch here.
    if (auto* s = std::get_if<data::SessionNameLine>(&*line)) {
        if (!s->velmarin) return s->name;
        return l10n.authorAtAddress(s->name, *s->velmarin);
    }
    return std::get<data::DeviceNameLine>(*line).label;
}

// Order counts: measure() needs input_, and fillContent() needs column_. An empty `tap` leaves a
// button that does nothing when clicked.
ReplyQuote::ReplyQuote(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& tokens,
                       theme::Color bubble, QuoteInput input, std::function<void()> tap)
    : l10n_(l10n), tokens_(tokens), bubble_(bubble), input_(std::move(input)) {
    set_name("reply-quote");
    set_relief(Gtk::RELIEF_NONE);
    set_margin_bottom(6);
    set_halign(input_.fill ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
    set_hexpand(input_.fill);
    set_tooltip_text(l10n_.quoteShowOriginal());
    if (tap) signal_clicked().connect(tap);
    measured_ = measure();
    // The bar is painted in the room the column's start margin leaves.
    row_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    column_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    column_->set_valign(Gtk::ALIGN_CENTER);
    column_->set_margin_start(kBarWidth + kBarGap);
    column_->set_margin_end(10);
    row_->pack_start(*column_, true, true);
    add(*row_);
    fillContent();
}

// The wider text decides, plus 22 for the room at its sides, of which the column's margins take 21
// (3 + 8 before, 10 after). An author of 80 and a snippet of 120 give 142. The isolates are
// measured as well because the snippet is drawn with them, and the weights 600 and 400 have to
// match the styles in fillContent().
int ReplyQuote::measure() const {
    int author = ui::lineWidthOnScreen(input_.sizingAuthor, 12, 600);
    int snippet =
        ui::lineWidthOnScreen(kIsolateOpen + input_.sizingSnippet + kIsolateClose, 12, 400);
    return std::max(author, snippet) + 22;
}

std::string ReplyQuote::accessibleLabel() const {
    std::string label = l10n_.quoteLabel(input_.author, input_.snippet);
    if (input_.missing) label += l10n_.quoteMissingSuffix();
    return label;
}

// The new input's sizing texts are dropped for the first ones, and measured_ is not computed
// again. A longer resolved snippet is therefore cut with an ellipsis instead of widening the
// bubble.
void ReplyQuote::update(QuoteInput input) {
    input.sizingAuthor = input_.sizingAuthor;
    input.sizingSnippet = input_.sizingSnippet;
    input_ = std::move(input);
    fillContent();
}

void ReplyQuote::fillContent() {
    // get_children() returns a list of its own, so taking children out does not disturb the loop.
    for (Gtk::Widget* child : column_->get_children()) {
        column_->remove(*child);
        delete child;
    }
    ui::RichTextStyle a;
    a.points = 12;
    a.weight = 600;
    a.lineHeight = 1.3;
    a.colour = rgba(tokens_.accent);
    column_->pack_start(*quoteText(input_.author, a, "reply-quote-author"), false, false);

    ui::RichTextStyle s;
    s.points = 12;
    s.lineHeight = 1.3;
    s.italic = input_.missing;
    s.colour = rgba(tokens_.textMuted, input_.missing ? 0.7 : 1.0);
    ui::RichText* snippet =
        quoteText(kIsolateOpen + input_.snippet + kIsolateClose, s, "reply-quote-text");
    // A missing message gets a small history icon before its snippet, which is also italic and
    // fainter. The row's height request is fixed, so this does not make the quote taller.
    if (input_.missing) {
        auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
        auto* history = Gtk::manage(new Gtk::Image());
        history->set_from_icon_name("document-open-recent-symbolic", Gtk::ICON_SIZE_MENU);
        history->set_pixel_size(13);
        history->set_opacity(0.7);
        history->set_name("reply-quote-missing");
        line->pack_start(*history, false, false);
        line->pack_start(*snippet, true, true);
        column_->pack_start(*line, false, false);
    } else {
        column_->pack_start(*snippet, false, false);
    }
    // GTK 3 widgets start hidden, and on an update the quote itself is already on screen, so
    // nothing else would show the new texts.
    column_->show_all();
    // Only an accessible that already exists is renamed here; asking for it regardless would
    // create one for every quote and undo the late naming.
    if (accessibleMade_) nameAccessible(get_accessible());
}

void ReplyQuote::nameAccessible(const Glib::RefPtr<Atk::Object>& accessible) const {
    accessible->set_name(accessibleLabel());
    accessible->set_description(l10n_.quoteShowOriginal());
}

// The first call that yields an object names it, from the input_ of that moment; later changes
// come through fillContent(). The flag goes up before the naming, so a call that came back here
// meanwhile would not name it twice.
Glib::RefPtr<Atk::Object> ReplyQuote::get_accessible_vfunc() {
    Glib::RefPtr<Atk::Object> accessible = Gtk::Button::get_accessible_vfunc();
    if (!accessibleMade_ && accessible) {
        accessibleMade_ = true;
        nameAccessible(accessible);
    }
    return accessible;
}

Gtk::SizeRequestMode ReplyQuote::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void ReplyQuote::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // Never wider than the bubble allows; its own width from the stored
    // reference otherwise.
    minimum = std::min(measured_, 48);
    natural = measured_;
}

void ReplyQuote::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    // The same 44 (43.2 rounded up) at every width, with minimum equal to natural, so neither a
    // resize nor a resolved text changes the height asked for.
    minimum = natural = static_cast<int>(std::ceil(kQuoteHeight));
}

void ReplyQuote::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = static_cast<int>(std::ceil(kQuoteHeight));
}

void ReplyQuote::on_size_allocate(Gtk::Allocation& allocation) {
    // A parent may hand out more than the natural width. Without `fill`, a quote measured at 142
    // and offered 300 keeps 142, and its background, bar and click area end there.
    if (!input_.fill) allocation.set_width(std::min(allocation.get_width(), measured_));
    Gtk::Button::on_size_allocate(allocation);
}

// The button's own drawing is not called, so the theme's background and frame do not appear; the
// child therefore has to be drawn explicitly below. The fill is the text colour at 8% over the
// bubble's, which tints light and dark bubbles alike.
bool ReplyQuote::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    Gdk::Cairo::set_source_rgba(cr, over(bubble_, tokens_.text, 0.08));
    roundedRect(cr, 0, 0, get_allocated_width(), get_allocated_height(), 8);
    cr->fill();
    // The bar at the row's start, as tall as the row less its insets.
    const Gtk::Allocation self = get_allocation(), row = row_->get_allocation();
    const bool rtl = row_->get_direction() == Gtk::TEXT_DIR_RTL;
    // Allocations are given in the parent window's coordinates while Cairo's origin is the quote's
    // corner, hence the subtraction. Right to left, the bar moves to the other end: in a row 200
    // wide it starts 197 in, matching the start margin that GTK mirrors.
    const int x = row.get_x() - self.get_x() + (rtl ? row.get_width() - kBarWidth : 0);
    const int height = row.get_height() - 2 * kBarInset;
    if (height > 0) {
        Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.accent));
        roundedRect(cr, x, row.get_y() - self.get_y() + kBarInset, kBarWidth, height, 2);
        cr->fill();
    }
    if (Gtk::Widget* child = get_child()) propagate_draw(*child, cr);
    // Reached by Tab from its message: the ring the message's own focus shows.
    if (ui::showsFocus(*this)) {
        Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.focusRing));
        roundedRect(cr, 1, 1, get_allocated_width() - 2, get_allocated_height() - 2, 7);
        cr->set_line_width(2);
        cr->stroke();
    }
    return true;
}

CheckMark::CheckMark(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& tokens,
                     models::DeliveryStatus status)
    : tokens_(tokens), status_(status) {
    set_name("check-mark");
    // Paint only: no window of its own to realise with every bubble.
    set_has_window(false);
    set_size_request(14, 14);
    nameStatus(l10n, false);
}

void CheckMark::setStatus(const l10n::AppLocalizations& l10n, models::DeliveryStatus status) {
    // An unchanged status returns before naming and drawing, so a reused row costs nothing here.
    if (status == status_) return;
    status_ = status;
    nameStatus(l10n, true);
    queue_draw();
}

void CheckMark::nameStatus(const l10n::AppLocalizations& l10n, bool renamed) {
    using models::DeliveryStatus;
    std::string name;
    switch (status_) {
        case DeliveryStatus::sending:
            name = l10n.deliverySending();
            break;
        case DeliveryStatus::sent:
            name = l10n.deliverySent();
            break;
        case DeliveryStatus::delivered:
            name = l10n.deliveryDelivered();
            break;
        case DeliveryStatus::read:
            name = l10n.deliveryRead();
            break;
        case DeliveryStatus::failed:
            break;
    }
    // A failed send has no name of its own; one that was named loses it.
    if (!name.empty() || renamed) get_accessible()->set_name(name);
}

bool CheckMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    using models::DeliveryStatus;
    Gdk::RGBA colour = rgba(status_ == DeliveryStatus::read     ? tokens_.accent
                            : status_ == DeliveryStatus::failed ? tokens_.danger
                                                                : tokens_.textMuted);
    Gdk::Cairo::set_source_rgba(cr, colour);
    cr->set_line_width(1.5);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_line_join(Cairo::LINE_JOIN_ROUND);
    // One tick, 8.5 wide, shifted right by `dx`. Its stroke empties the path, so a second tick is
    // not joined to the first.
    auto check = [&](double dx) {
        cr->move_to(1.5 + dx, 7.5);
        cr->line_to(4.5 + dx, 10.5);
        cr->line_to(10 + dx, 4);
        cr->stroke();
    };
    switch (status_) {
        // A clock: the ring, then both hands as one line through the centre.
        case DeliveryStatus::sending:
            cr->arc(7, 7, 5.5, 0, 2 * M_PI);
            cr->stroke();
            cr->move_to(7, 4);
            cr->line_to(7, 7);
            cr->line_to(9.5, 8.5);
            cr->stroke();
            break;
        case DeliveryStatus::sent:
            check(1);
            break;
        case DeliveryStatus::delivered:
        case DeliveryStatus::read:
            // Two ticks 3.5 apart, spanning 1 to 13. With half the line width of 0.75 at each end
            // they reach from 0.25 to 13.75, just inside the 14 asked for, so there is no room for
            // a thicker line or a wider gap.
            check(-0.5);
            check(3);
            break;
        case DeliveryStatus::failed:
            // An exclamation mark in a ring: the stem is stroked, the dot filled.
            cr->arc(7, 7, 5.5, 0, 2 * M_PI);
            cr->stroke();
            cr->move_to(7, 4);
            cr->line_to(7, 7.5);
            cr->stroke();
            cr->arc(7, 10, 0.6, 0, 2 * M_PI);
            cr->fill();
            break;
    }
    return true;
}

}  // namespace velmarin::chat
