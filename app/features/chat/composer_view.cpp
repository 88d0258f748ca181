/*
 * Ties a GtkTextView to a MessageInputBarState and builds the widgets around it. User edits go
 * from the buffer's signals through readValue into the state, whose hooks come back as rebuild for
 * the lists and writeValue for the text; writing_ keeps such writes from being read in again. The
 * slash list sits in the bar's own column, while the reply strip and the mention list are children
 * of the outer overlay, placed above the bar by positionChild. The state counts UTF-16 units, the
 * buffer characters and the strings bytes, so offsets are converted wherever they cross. Replaced
 * widgets are released from an idle callback, since one of them may still be handling the click.
 */
#include "app/features/chat/composer_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/features/chat/mention_views.h"
#include "app/features/chat/painted.h"
#include "app/features/chat/reply_quote.h"
#include "app/features/location/send_location_view.h"
#include "app/features/location_sharing/send_place_button.h"
#include "app/models/text.h"
#include "app/providers/version_providers.h"
#include "app/services/command_texts.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/announcer.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {

namespace {

using models::Utf16Index;

int64_t i64(std::size_t v) {
    return static_cast<int64_t>(v);
}

// UTF-16 offset <-> character offset of the buffer.
int charOffsetOf(const std::string& text, const Utf16Index& ix, int64_t unit) {
    // Goes through bytes, the one measure both sides share. In a text of one emoji and "a", unit 2
    // is byte 4 and character 1.
    const std::size_t byte = ix.byteAt(unit);
    return static_cast<int>(g_utf8_pointer_to_offset(text.data(), text.data() + byte));
}

// The way back: for one emoji and "a", character 1 is byte 4 and unit 2. An offset past the text
// stops at its end.
int64_t unitOf(const std::string& text, const Utf16Index& ix, int charOffset) {
    const char* end = text.data() + text.size();
    // g_utf8_find_next_char answers null when the next character would begin at the end, so null
    // is taken as the end.
    const char* at = text.data();
    for (int i = 0; i < charOffset && at < end; ++i)
        at = g_utf8_find_next_char(at, end) ? g_utf8_find_next_char(at, end) : end;
    return i64(ix.unitAt(static_cast<std::size_t>(at - text.data())));
}

ui::RichText* line(const std::string& text, double points, int weight, Gdk::RGBA colour,
                   bool mono = false) {
    ui::RichTextStyle s;
    s.points = points;
    s.weight = weight;
    s.colour = colour;
    s.monospace = mono;
    auto* r = Gtk::make_managed<ui::RichText>();
    r->set(text, {}, s);
    r->layout()->set_ellipsize(Pango::ELLIPSIZE_END);
    // A negative Pango height counts lines instead of units: one line per paragraph, then the
    // ellipsis.
    r->layout()->set_height(-1);
    return r;
}

}  // namespace

// Answers null for an empty list, which rebuild uses to leave the slot empty and hidden. The
// widget is managed, so the container it is packed into owns it.
Gtk::Widget* makeSlashAutocompleteSheet(const l10n::AppLocalizations& l10n,
                                        const theme::VelmarinTokens& t,
                                        const std::vector<commands::SlashCommand>& list,
                                        std::size_t highlighted,
                                        std::function<void(const commands::SlashCommand&)> select,
                                        std::function<void(std::size_t)> hover) {
    if (list.empty()) return nullptr;
    auto* frame = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0,
                                                Paint{rgba(t.card), rgba(t.divider), 12});
    frame->set_name("slash-suggestions");
    frame->set_margin_start(8);
    frame->set_margin_end(8);
    frame->set_margin_bottom(4);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Up to 240 pixels the sheet is as tall as its rows; beyond that the rows scroll.
    scroll->set_max_content_height(240);
    scroll->set_propagate_natural_height(true);
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const commands::SlashCommand& c = list[i];
        // A plain box has no window of its own to receive pointer events, hence the event box
        // around each row.
        auto* row = Gtk::make_managed<Gtk::EventBox>();
        row->set_name("slash-row:" + c.name);
        auto* box = Gtk::make_managed<PaintedBox>(
            Gtk::ORIENTATION_HORIZONTAL, 10,
            Paint{i == highlighted ? std::optional<Gdk::RGBA>(rgba(t.hover)) : std::nullopt,
                  std::nullopt, 8});
        box->set_border_width(8);
        box->pack_start(*line("/" + c.name, 14, 600, rgba(t.text), true), false, false);
        box->pack_start(*line(commands::descriptionIn(l10n, c), 13, 400, rgba(t.textMuted)), true,
                        true);
        if (!c.args.empty()) {
            // Arguments "user" and "reason" are shown as "<user> <reason>".
            std::string names;
            for (const auto& a : c.args)
                names += (names.empty() ? "<" : " <") + a.name + ">";
            box->pack_start(*line(names, 12, 400, rgba(t.textMuted), true), false, false);
        }
        row->add(*box);
        row->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::BUTTON_RELEASE_MASK);
        row->signal_enter_notify_event().connect([hover, i](GdkEventCrossing*) {
            if (hover) hover(i);
            return false;
        });
        // The command is captured by value: selecting it replaces the list and takes this row out
        // of the sheet while the handler is still running.
        row->signal_button_release_event().connect([select, c](GdkEventButton*) {
            if (select) select(c);
            async::runUntilIdle();
            return true;
        });
        rows->pack_start(*row, false, false);
    }
    scroll->add(*rows);
    frame->pack_start(*scroll, true, true);
    frame->show_all();
    return frame;
}

// A missing author name stands for the user's own message and picks the other title.
Gtk::Widget* makeReplyStrip(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& t,
                            const providers::ReplyTarget& target,
                            const std::optional<std::string>& authorName,
                            std::function<void()> cancel) {
    auto* band = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_HORIZONTAL, 10,
                                               Paint{rgba(t.panel), rgba(t.divider), 0});
    band->set_name("reply-strip");
    // positionChild lifts the mention list by this same constant, so the strip's height and that
    // offset have to change together.
    band->set_size_request(-1, kReplyStripHeight);
    band->set_border_width(0);
    auto* accent = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0,
                                                 Paint{rgba(t.accent), std::nullopt, 1.5});
    accent->set_size_request(3, 34);
    accent->set_valign(Gtk::ALIGN_CENTER);
    accent->set_margin_start(12);
    band->pack_start(*accent, false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    column->set_valign(Gtk::ALIGN_CENTER);
    const std::string who =
        authorName ? l10n.composerReplyingTo(*authorName) : l10n.composerReplyingToYourself();
    auto* first = line(who, 12, 600, rgba(t.accent));
    first->set_name("reply-strip-title");
    column->pack_start(*first, false, false);
    auto* snippet = line(quoteSnippetText(l10n, target.ref.kind, target.ref.snippet), 13, 400,
                         rgba(t.textMuted));
    snippet->set_name("reply-strip-snippet");
    column->pack_start(*snippet, false, false);
    band->pack_start(*column, true, true);
    auto* close = Gtk::make_managed<Gtk::Button>();
    close->set_name("reply-strip-close");
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_tooltip_text(l10n.composerCancelReply());
    // Neither a click nor Tab may take the focus from the text field. From the keyboard the reply
    // is cancelled with Escape.
    close->set_focus_on_click(false);
    close->set_can_focus(false);
    close->set_valign(Gtk::ALIGN_CENTER);
    close->set_margin_end(8);
    close->signal_clicked().connect([cancel] {
        if (cancel) cancel();
        async::runUntilIdle();
    });
    band->pack_end(*close, false, false);
    band->show_all();
    return band;
}

void ComposerField::setAccessibleName(std::string name) {
    accessibleName_ = std::move(name);
    // Asking for the accessible object would create it, so until something else has asked for it
    // the name is only stored.
    if (accessibleMade_) get_accessible()->set_name(accessibleName_);
}

// Puts the stored name on the object at the first request that yields one; later names are set
// directly by setAccessibleName.
Glib::RefPtr<Atk::Object> ComposerField::get_accessible_vfunc() {
    Glib::RefPtr<Atk::Object> accessible = Gtk::TextView::get_accessible_vfunc();
    if (!accessibleMade_ && accessible) {
        accessibleMade_ = true;
        accessible->set_name(accessibleName_);
    }
    return accessible;
}

// Plays the part of a scrolled window. It owns the adjustments that hold() hands to the text view,
// and the text view scrolls itself by them within the height it is allocated.
ComposerFieldBox::ComposerFieldBox()
    : hadjustment_(Gtk::Adjustment::create(0, 0, 0)),
      vadjustment_(Gtk::Adjustment::create(0, 0, 0)) {
    set_has_window(false);
    set_name("composer-field-box");
}

// Meant to be called once, with release() as its counterpart before the field goes away. The
// padding has to equal the field's top and bottom margins together, since the height limits are
// computed from it.
void ComposerFieldBox::hold(Gtk::TextView& field, int lines, int padding, Gtk::Overlay& indicators,
                            std::shared_ptr<async::Clock> clock) {
    clock_ = std::move(clock);
    lines_ = lines;
    padding_ = padding;
    indicators_ = &indicators;
    add(field);
    // The line's height follows the field's font, once it is styled in place.
    connections_.push_back(field.signal_style_updated().connect([this] {
        // Zero means not measured; the next size request measures again with the new font.
        lineHeight_ = 0;
        queue_resize();
    }));
    // From here on the text view keeps the range and page size of these adjustments up to date,
    // and overflows() reads them.
    field.set_hadjustment(hadjustment_);
    field.set_vadjustment(vadjustment_);
    // The field's text window passes the wheel on to here.
    field.add_events(Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK | Gdk::POINTER_MOTION_MASK);
    connections_.push_back(
        field.signal_scroll_event().connect(sigc::mem_fun(*this, &ComposerFieldBox::onScroll)));
    connections_.push_back(field.signal_motion_notify_event().connect([this](GdkEventMotion*) {
        // False lets the motion go on to the text view, which needs it for selecting by dragging.
        if (overflows()) showIndicator();
        return false;
    }));
    // A caret moved out of view or a scroll shows where the view is.
    connections_.push_back(vadjustment_->signal_value_changed().connect([this] {
        if (overflows()) showIndicator();
    }));
    // The range also changes when text is deleted; once it all fits, the indicator goes at once
    // without waiting for its timer.
    connections_.push_back(vadjustment_->signal_changed().connect([this] {
        if (indicator_ != nullptr && !overflows()) indicator_->hide();
    }));
}

// Ends what could still call into this box: the field's and adjustment's signals and the fade
// timer. Without indicators_ a late showIndicator returns early. The bar's destructor calls this
// first, while the field is still whole.
void ComposerFieldBox::release() {
    for (auto& c : connections_)
        c.disconnect();
    connections_.clear();
    fade_.cancel();
    indicators_ = nullptr;
}

bool ComposerFieldBox::overflows() const {
    // The half pixel absorbs rounding, so text that just fits does not count as overflowing.
    return vadjustment_->get_upper() - vadjustment_->get_lower() >
           vadjustment_->get_page_size() + 0.5;
}

// Shows the bar and restarts its one-second timer, so it fades a second after the last scroll or
// pointer move. The scrollbar is created the first time it is needed, which most short messages
// never reach.
void ComposerFieldBox::showIndicator() {
    if (indicators_ == nullptr) return;
    if (indicator_ == nullptr) {
        indicator_ = Gtk::make_managed<Gtk::Scrollbar>(vadjustment_, Gtk::ORIENTATION_VERTICAL);
        indicator_->set_name("composer-field-indicator");
        indicator_->get_style_context()->add_class("overlay-indicator");
        indicator_->set_halign(Gtk::ALIGN_END);
        indicator_->set_valign(Gtk::ALIGN_FILL);
        // A show_all on a parent must not reveal it while the text fits.
        indicator_->set_no_show_all(true);
        indicator_->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
        // Wide while the pointer is on it, as a scrolled window's indicator.
        indicator_->signal_enter_notify_event().connect([this](GdkEventCrossing*) {
            overIndicator_ = true;
            indicator_->get_style_context()->add_class("hovering");
            // With the pointer on it the bar stays; leaving calls showIndicator, which starts the
            // timer again.
            fade_.cancel();
            return false;
        });
        indicator_->signal_leave_notify_event().connect([this](GdkEventCrossing*) {
            overIndicator_ = false;
            indicator_->get_style_context()->remove_class("hovering");
            showIndicator();
            return false;
        });
        indicators_->add_overlay(*indicator_);
    }
    indicator_->show();
    fade_.cancel();
    // Without a clock there is no fading, and the indicator stays until the text fits again.
    if (overIndicator_ || !clock_) return;
    fade_ = clock_->startTimer(std::chrono::seconds(1), [this] {
        if (!overIndicator_) indicator_->hide();
    });
}

bool ComposerFieldBox::onScroll(GdkEventScroll* event) {
    // A field that shows all its text leaves the wheel to the widgets around it.
    if (!overflows()) return false;
    // A scrolled window's step: the page's height to the power 2/3.
    const double unit = std::pow(vadjustment_->get_page_size(), 2.0 / 3.0);
    double delta = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP:
            delta = -unit;
            break;
        case GDK_SCROLL_DOWN:
            delta = unit;
            break;
        case GDK_SCROLL_SMOOTH:
            delta = event->delta_y * unit;
            break;
        default:
            return false;
    }
    const double top = vadjustment_->get_upper() - vadjustment_->get_page_size();
    // std::clamp requires an upper bound that is not below the lower one; the max keeps that true
    // when the page is taller than the text.
    vadjustment_->set_value(std::clamp(vadjustment_->get_value() + delta, vadjustment_->get_lower(),
                                       std::max(top, 0.0)));
    return true;
}

// Measured on the field itself, so its font applies, then cached until the style changes. The
// lower bound of 16 covers a missing child or an empty measurement.
int ComposerFieldBox::lineHeight() const {
    if (lineHeight_ == 0) {
        // The cast is needed because create_pango_layout is not a const method; the field is not
        // changed by it.
        auto* field = const_cast<Gtk::Widget*>(get_child());
        int w = 0, h = 0;
        if (field != nullptr) field->create_pango_layout("Xg")->get_pixel_size(w, h);
        lineHeight_ = std::max(h, 16);
    }
    return lineHeight_;
}

namespace {

// What a scrolled window's vertical scroll bar asks at least, which was the
// field's least height in one: measured once per theme, not per screen.
int scrollBarFloor() {
    static int floor = -1;
    static std::string theme;
    auto settings = Gtk::Settings::get_default();
    const std::string name = settings ? settings->property_gtk_theme_name().get_value() : "";
    // The -1 forces the first measurement; after that only a different theme name does, as another
    // theme may give the bar another size.
    if (floor < 0 || name != theme) {
        Gtk::Scrollbar bar(Gtk::Adjustment::create(0, 0, 0), Gtk::ORIENTATION_VERTICAL);
        bar.show();
        int natural = 0;
        bar.get_preferred_height(floor, natural);
        theme = name;
    }
    return floor;
}

}  // namespace

// With a line of 20 pixels, padding of 16 and a lower scroll bar floor, one line asks for 36
// pixels.
int ComposerFieldBox::minimumHeight() const {
    return std::max(lineHeight() + padding_, scrollBarFloor());
}

// Eight lines of 20 and padding of 16 give 176. The result is at least the minimum height, which
// the clamp in the height request depends on.
int ComposerFieldBox::maximumHeight() const {
    return std::max(lines_ * lineHeight() + padding_, minimumHeight());
}

// Tells GTK that height is not negotiated against width; the two variants that get the other
// dimension ignore it and forward to the plain ones.
Gtk::SizeRequestMode ComposerFieldBox::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

// As a scrolled window that never scrolls sideways: the field's minimum
// width; its height between the two limits, the natural one the field's.
void ComposerFieldBox::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // The natural width equals the minimum, so a long line does not widen the bar. The extra width
    // comes from the expanding slot in the row.
    minimum = natural = 0;
    const Gtk::Widget* child = get_child();
    if (child == nullptr || !child->get_visible()) return;
    int ignored = 0;
    child->get_preferred_width(minimum, ignored);
    natural = minimum;
}

void ComposerFieldBox::get_preferred_height_vfunc(int& minimum, int& natural) const {
    // The height of one line is asked for even without a visible child, so the bar does not
    // collapse.
    minimum = natural = minimumHeight();
    const Gtk::Widget* child = get_child();
    if (child == nullptr || !child->get_visible()) return;
    int childMinimum = 0, childNatural = 0;
    child->get_preferred_height(childMinimum, childNatural);
    // With limits of 36 and 176, a field that wants 96 gets 96 and one that wants 300 gets 176 and
    // scrolls.
    natural = std::clamp(childNatural, minimum, maximumHeight());
}

void ComposerFieldBox::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    get_preferred_height_vfunc(minimum, natural);
}

void ComposerFieldBox::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

// The box has no window, so the child shares its coordinates and takes the allocation as it is.
void ComposerFieldBox::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    Gtk::Widget* child = get_child();
    if (child != nullptr && child->get_visible()) child->size_allocate(allocation);
}

// The order matters towards the end: widgets and signals first, then show_all, then the state's
// start, then the first rebuild, which sets the visibility of hint and slash slot from the started
// state.
MessageInputBar::MessageInputBar(state::ProviderContainer& container, Gtk::Overlay& overlay,
                                 ui::ViewHost* host, l10n::AppLocalizations l10n,
                                 theme::VelmarinTokens tokens, MessageInputBarOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(container),
      overlay_(overlay),
      host_(host),
      l10n_(l10n),
      tokens_(tokens),
      talkControlBuilder_(std::move(options.talkControlBuilder)) {
    set_name("composer");
    ComposerHooks hooks;
    // The hooks hold a bare this, so the state must not call them once the bar is gone; the
    // destructor drops the state for that reason.
    hooks.rebuild = [this] { rebuild(); };
    hooks.valueChanged = [this] { writeValue(); };
    hooks.focus = [this] { field_.grab_focus(); };
    hooks.announce = [this](const std::string& text) { ui::announceFrom(*this, text); };
    hooks.pasteTruncated = [this](std::size_t n) { deferNotice(n); };
    state_ = std::make_shared<MessageInputBarState>(container_, l10n_, std::move(options.inputs),
                                                    std::move(hooks));

    pack_start(slashSlot_, false, false);
    // Shown only while it holds the slash list: an empty box in view is
    // still styled and sized at every opening.
    slashSlot_.set_no_show_all(true);
    auto* rule = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    pack_start(*rule, false, false);
    row_.set_border_width(8);
    pack_start(row_, false, false);
    if (options.leading != nullptr) {
        // Aligned to the end, like the send control, so both stay beside the last line when the
        // field grows.
        options.leading->set_valign(Gtk::ALIGN_END);
        row_.pack_start(*options.leading, false, false);
    }

    field_.set_name("composer-field");
    field_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    field_.set_left_margin(10);
    field_.set_right_margin(10);
    field_.set_top_margin(8);
    field_.set_bottom_margin(8);
    field_.set_input_purpose(Gtk::INPUT_PURPOSE_FREE_FORM);
    // Tab moves the focus on (the composer takes it only for a suggestion).
    field_.set_accepts_tab(false);
    ui::applyTextStyle(field_, ui::TextStyle::body);
    field_.setAccessibleName(l10n_.composerHint());
    // One to eight lines, with the field's margins above and below.
    fieldBox_.hold(field_, 8, 16, fieldOverlay_, container_.read(startup::appClockProvider));
    fieldOverlay_.add(fieldBox_);
    hint_.set_text(l10n_.composerHint());
    hint_.set_name("composer-hint");
    ui::applyTextStyle(hint_, ui::TextStyle::bodyMuted);
    hint_.set_halign(Gtk::ALIGN_START);
    hint_.set_valign(Gtk::ALIGN_START);
    hint_.set_margin_start(12);
    hint_.set_margin_top(8);
    fieldOverlay_.add_overlay(hint_);
    // A click on the hint has to reach the field under it and place the caret.
    fieldOverlay_.set_overlay_pass_through(hint_, true);
    fieldFrame_.add(fieldOverlay_);
    fieldFrame_.set_shadow_type(Gtk::SHADOW_IN);
    fieldFrame_.get_style_context()->add_class("vm-composer-box");
    row_.pack_start(fieldFrame_, true, true);
    sendSlot_.set_valign(Gtk::ALIGN_END);
    row_.pack_start(sendSlot_, false, false);

    auto buffer = field_.get_buffer();
    mentionTag_ = buffer->create_tag("composer-mention");
    mentionTag_->property_foreground_rgba() = rgba(tokens_.link);
    // Connected through the C API because onInsertText needs the handler's id to block it and has
    // to stop the emission. A handler connected this way runs before the buffer's default one, so
    // the text is not in the buffer yet.
    insertHandler_ =
        g_signal_connect(buffer->gobj(), "insert-text", G_CALLBACK(insertTextThunk), this);
    connections_.push_back(buffer->signal_changed().connect([this] { readValue(); }));
    connections_.push_back(buffer->signal_mark_set().connect(
        [this](const Gtk::TextIter&, const Glib::RefPtr<Gtk::TextMark>& mark) {
            // The signal comes for other marks too; only the caret's is read.
            if (mark == field_.get_buffer()->get_insert()) readValue();
        }));
    // The false places the handler ahead of the text view's own. Otherwise Enter would already
    // have become a line break before the composer saw it.
    connections_.push_back(field_.signal_key_press_event().connect(
        [this](GdkEventKey* e) { return onKey(e, true); }, false));
    connections_.push_back(field_.signal_key_release_event().connect(
        [this](GdkEventKey* e) { return onKey(e, false); }, false));
    // After the focus has gone, key releases go elsewhere. A key left in held_ would make its next
    // press look like a repeat.
    connections_.push_back(field_.signal_focus_out_event().connect([this](GdkEventFocus*) {
        held_.clear();
        return false;
    }));

    // Ahead of the overlay's default placement, which would otherwise position the strip and the
    // list itself.
    positionConnection_ = overlay_.signal_get_child_position().connect(
        sigc::mem_fun(*this, &MessageInputBar::positionChild), false);
    connections_.push_back(signal_size_allocate().connect([this](Gtk::Allocation&) {
        // The strip and the list are placed relative to the bar, so they must follow when it moves
        // or grows. The request waits for idle because a resize queued in the middle of an
        // allocation can get lost.
        if (strip_ != nullptr || mentions_ != nullptr) {
            Glib::signal_idle().connect_once(sigc::mem_fun(overlay_, &Gtk::Widget::queue_resize));
        }
    }));

    show_all();
    const bool focus = state_->start();
    rebuild();
    if (focus) {
        // The bar has no parent yet inside its constructor, so the focus can only be taken later.
        // The slot is dropped by itself if the field is destroyed first.
        Glib::signal_idle().connect_once(sigc::mem_fun(field_, &Gtk::Widget::grab_focus));
    }
}

// The overlay and possibly the buffer live on after the bar, so whatever was handed to them is
// taken back by hand: the two floating children, the placement handler and the raw insert handler.
// The idles and other connections go before, as they call into this object.
MessageInputBar::~MessageInputBar() {
    fieldBox_.release();
    noticeIdle_.disconnect();
    positionConnection_.disconnect();
    reap_.disconnect();
    for (auto& c : connections_)
        c.disconnect();
    // The reaping idle has been disconnected above, so the references that retire() took are given
    // back here.
    for (Gtk::Widget* w : retired_)
        w->unreference();
    if (strip_ != nullptr) static_cast<Gtk::Container&>(overlay_).remove(*strip_);
    if (mentions_ != nullptr) static_cast<Gtk::Container&>(overlay_).remove(*mentions_);
    g_signal_handler_disconnect(field_.get_buffer()->gobj(), insertHandler_);
    // Dropped while the members its hooks refer to still exist.
    state_.reset();
}

void MessageInputBar::insertTextThunk(GtkTextBuffer*, GtkTextIter* location, char* text, int length,
                                      gpointer self) {
    static_cast<MessageInputBar*>(self)->onInsertText(location, text, length);
}

// Works out the text as it would be after the insertion, runs it through the limit and, if that
// cuts, inserts just the part that fits. With 10 units before the caret, 15988 after it and 5
// pasted, 3 are too many, so the first 2 go in and the total is 16000.
void MessageInputBar::onInsertText(GtkTextIter* location, const char* text, int length) {
    // Text from writeValue has passed the limit already.
    if (writing_) return;
    GtkTextBuffer* buffer = field_.get_buffer()->gobj();
    // A negative length means that the text ends with a null byte.
    const std::string inserted(text,
                               length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
    const std::string current = field_.get_buffer()->get_text(true);
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gchar* head = gtk_text_buffer_get_text(buffer, &start, location, TRUE);
    const std::string before(head);
    g_free(head);
    const std::string after = current.substr(std::min(before.size(), current.size()));
    const auto caret = i64(models::utf16Length(before) + models::utf16Length(inserted));
    ComposerValue proposed = ComposerValue::collapsed(before + inserted + after, caret);
    // The truncation notice comes from this call. The edit that follows from readValue sees a text
    // within the limit and so does not report a second time.
    const ComposerValue accepted = state_->lengthLimit().format(proposed);
    if (accepted.text == proposed.text) return;
    // Only the inserted text is ever longer than the room left, so what is
    // kept is its head.
    std::string kept;
    // The accepted text must still begin and end with what was in the buffer; the middle is then
    // the part to keep. If it doesn't, nothing is inserted.
    if (accepted.text.size() >= before.size() + after.size() &&
        accepted.text.compare(0, before.size(), before) == 0 &&
        accepted.text.compare(accepted.text.size() - after.size(), after.size(), after) == 0) {
        kept = accepted.text.substr(before.size(),
                                    accepted.text.size() - before.size() - after.size());
    }
    // Keeps the default handler from inserting the full text after this one returns.
    g_signal_stop_emission_by_name(buffer, "insert-text");
    if (!kept.empty()) {
        // The insertion below emits the same signal, so the handler is blocked to keep it from
        // running inside itself. That insertion also updates location in place, which GTK asks of
        // a handler that changes the buffer.
        g_signal_handler_block(buffer, insertHandler_);
        gtk_text_buffer_insert(buffer, location, kept.data(), static_cast<int>(kept.size()));
        g_signal_handler_unblock(buffer, insertHandler_);
    }
}

// Runs for text changes and caret moves alike and tells them apart by comparing the text with the
// state's.
void MessageInputBar::readValue() {
    if (writing_) return;
    auto buffer = field_.get_buffer();
    std::string text = buffer->get_text(true);
    Utf16Index ix(text);
    // The selection's start is its fixed end and its end is the caret, so a selection made
    // backwards has a start greater than its end.
    const int64_t bound = unitOf(text, ix, buffer->get_selection_bound()->get_iter().get_offset());
    const int64_t caret = unitOf(text, ix, buffer->get_insert()->get_iter().get_offset());
    if (text != state_->value().text) {
        const ComposerValue& accepted = state_->edit({std::move(text), bound, caret, std::nullopt});
        if (accepted.text != buffer->get_text(true)) {
            // The state kept a different text. The write back waits for idle, because this code
            // runs inside the buffer's own change signal.
            Glib::signal_idle().connect_once(sigc::mem_fun(*this, &MessageInputBar::writeValue));
        }
        paintMentions();
    } else {
        state_->select(bound, caret);
    }
    hint_.set_visible(state_->value().text.empty());
}

// Copies the state's value into the buffer. It serves as the valueChanged hook and as the idle
// write after an edit that was not accepted whole.
void MessageInputBar::writeValue() {
    const ComposerValue& v = state_->value();
    auto buffer = field_.get_buffer();
    writing_ = true;
    // Setting equal text would throw away the mention tags and cause a needless relayout.
    if (buffer->get_text(true) != v.text) buffer->set_text(v.text);
    Utf16Index ix(v.text);
    // A negative end puts the caret after the text, and a negative start collapses the selection
    // onto the caret.
    const int64_t caret = v.selectionEnd < 0 ? i64(ix.length()) : v.selectionEnd;
    const int64_t anchor = v.selectionStart < 0 ? caret : v.selectionStart;
    // The caret goes first: select_range takes the insertion point, then the other end.
    buffer->select_range(buffer->get_iter_at_offset(charOffsetOf(v.text, ix, caret)),
                         buffer->get_iter_at_offset(charOffsetOf(v.text, ix, anchor)));
    writing_ = false;
    paintMentions();
    hint_.set_visible(v.text.empty());
}

// Compares the stretches that should be tagged with those that are, and touches the buffer only if
// they differ.
void MessageInputBar::paintMentions() {
    auto buffer = field_.get_buffer();
    const std::string& text = state_->value().text;
    // The wanted stretches in character offsets, found in one pass.
    std::vector<std::pair<int, int>> wanted;
    if (const auto runs = mentionHighlightRuns(text, state_->knownNames())) {
        const char* at = text.data();
        const char* end = at + text.size();
        std::size_t unit = 0;
        int chars = 0;
        // Walks forward only, so the runs have to come in ascending order. Characters from 0x10000
        // up count as two units, and so do not shift what follows: after one emoji, a mention at
        // units 2 to 5 covers characters 1 to 4. An invalid byte sequence counts as one unit.
        const auto advanceTo = [&](std::size_t target) {
            while (unit < target && at < end) {
                const gunichar c = g_utf8_get_char_validated(at, end - at);
                unit +=
                    c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2) && c >= 0x10000
                        ? 2
                        : 1;
                const char* next = g_utf8_find_next_char(at, end);
                at = next ? next : end;
                ++chars;
            }
            return chars;
        };
        for (const HighlightRun& r : *runs) {
            if (!r.mention) continue;
            // Taken in a statement of its own, since the order in which function arguments are
            // evaluated is not fixed and the end must not be reached before the start.
            const int from = advanceTo(r.start);
            wanted.emplace_back(from, advanceTo(r.end));
        }
    }
    // What the buffer holds already: tags move with its edits, so an edit
    // away from every mention changes nothing here and costs no relayout.
    std::vector<std::pair<int, int>> held;
    Gtk::TextIter it = buffer->begin();
    // A tag that begins at the very first character has no toggle ahead of it to find, so that
    // case is checked before searching.
    if (!it.starts_tag(mentionTag_)) it.forward_to_tag_toggle(mentionTag_);
    while (!it.is_end() && it.starts_tag(mentionTag_)) {
        Gtk::TextIter stop = it;
        stop.forward_to_tag_toggle(mentionTag_);
        held.emplace_back(it.get_offset(), stop.get_offset());
        it = stop;
        // Moves from the end of one tagged stretch to the start of the next, or to the buffer's
        // end, which ends the loop.
        it.forward_to_tag_toggle(mentionTag_);
    }
    if (held == wanted) return;
    buffer->remove_tag(mentionTag_, buffer->begin(), buffer->end());
    for (const auto& [from, to] : wanted)
        buffer->apply_tag(mentionTag_, buffer->get_iter_at_offset(from),
                          buffer->get_iter_at_offset(to));
}

// The plain send button is built once and kept. With a talk control builder the slot is filled
// again whenever the field turns from empty to non-empty or back.
void MessageInputBar::placeSendControl() {
    const bool hasText = state_->hasText();
    if (sendBuilt_ && (!talkControlBuilder_ || hasText == shownHasText_)) return;
    for (Gtk::Widget* child : sendSlot_.get_children())
        sendSlot_.remove(*child);
    // The control may hold on to this callback for longer than the state lives, so it gets a weak
    // reference.
    std::weak_ptr<MessageInputBarState> weak = state_;
    auto send = [weak] {
        if (auto s = weak.lock()) s->send();
        async::runUntilIdle();
    };
    // The builder may answer null, and the plain send button then takes its place.
    Gtk::Widget* control = talkControlBuilder_ ? talkControlBuilder_(hasText, send) : nullptr;
    if (control == nullptr) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name("composer-send");
        button->set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
        button->set_tooltip_text(l10n_.composerSend());
        button->set_size_request(44, 44);
        button->set_focus_on_click(false);
        button->signal_clicked().connect(send);
        control = button;
    }
    sendSlot_.pack_start(*control, false, false);
    control->show_all();
    sendBuilt_ = true;
    shownHasText_ = hasText;
}

// Takes a widget out of its parent at once but keeps it alive until the next idle.
void MessageInputBar::retire(Gtk::Container& parent, Gtk::Widget* widget) {
    // A row or button may be running its own click handler; it goes once
    // that has returned.
    widget->reference();
    parent.remove(*widget);
    retired_.push_back(widget);
    // One idle serves all the widgets retired before it runs. It ends itself by returning false,
    // so a later retire starts a new one.
    if (!reap_.connected()) {
        reap_ = Glib::signal_idle().connect([this] {
            for (Gtk::Widget* w : retired_)
                w->unreference();
            retired_.clear();
            return false;
        });
    }
}

// Builds the lists and the reply strip anew from the state instead of updating them. It runs on
// each highlight move too, so it must not change the state, whose hook called it.
void MessageInputBar::rebuild() {
    placeSendControl();
    for (Gtk::Widget* child : slashSlot_.get_children())
        retire(slashSlot_, child);
    // Rows can still get events while they are being retired, and a weak reference lets their
    // callbacks do nothing once the state is gone.
    std::weak_ptr<MessageInputBarState> weak = state_;
    if (Gtk::Widget* sheet = makeSlashAutocompleteSheet(
            l10n_, tokens_, state_->slashSuggestions(), state_->slashIndex(),
            [weak](const commands::SlashCommand& c) {
                if (auto s = weak.lock()) s->selectCommand(c);
            },
            [weak](std::size_t i) {
                if (auto s = weak.lock()) s->highlightCommand(i);
            })) {
        slashSlot_.pack_start(*sheet, false, false);
    }
    // The slot was excluded from show_all, so its visibility is decided here alone.
    slashSlot_.set_visible(!slashSlot_.get_children().empty());

    if (strip_ != nullptr) retire(overlay_, strip_);
    strip_ = nullptr;
    if (const auto& target = state_->replyTarget()) {
        strip_ = makeReplyStrip(l10n_, tokens_, *target, state_->replyAuthor(), [weak] {
            if (auto s = weak.lock()) s->cancelReply();
        });
        overlay_.add_overlay(*strip_);
    }
    if (mentions_ != nullptr) retire(overlay_, mentions_);
    mentions_ = nullptr;
    // One list at a time: an open slash list hides the mentions, matching the order in which onKey
    // looks at them.
    if (state_->slashSuggestions().empty()) {
        mentions_ = makeMentionSuggestions(
            l10n_, tokens_, state_->mentionSuggestions(), state_->mentionIndex(),
            [weak](const std::string& name) {
                if (auto s = weak.lock()) s->selectMention(name);
            },
            [weak](std::size_t i) {
                if (auto s = weak.lock()) s->highlightMention(i);
            });
        if (mentions_ != nullptr) {
            overlay_.add_overlay(*mentions_);
            mentions_->show_all();
        }
    }
    hint_.set_visible(state_->value().text.empty());
    // The new overlay children get their place from positionChild in the next layout.
    overlay_.queue_resize();
}

// Places the strip and the mention list directly above the bar, at the bar's width. For other
// children of the overlay it answers false, which leaves them to the default placement.
bool MessageInputBar::positionChild(Gtk::Widget* child, Gdk::Rectangle& rect) {
    if (child == nullptr || (child != strip_ && child != mentions_)) return false;
    const int width = get_allocated_width();
    int x = 0, y = 0;
    // Before the bar has a place of its own there is nothing to align to; the child gets an empty
    // rectangle until a later resize.
    if (!get_realized() || width <= 1 || !translate_coordinates(overlay_, 0, 0, x, y)) {
        rect = Gdk::Rectangle(0, 0, 0, 0);
        return true;
    }
    int minimum = 0, natural = 0;
    child->get_preferred_height_for_width(width, minimum, natural);
    int bottom = y;
    if (child == mentions_) {
        bottom -= kMentionListGap;
        // The list goes above the strip when both are shown.
        if (strip_ != nullptr) bottom -= kReplyStripHeight;
    }
    // A child of natural height 60 with its bottom at 500 starts at 440. With its bottom at 40 and
    // a minimum of 20 it is cut to 40 and starts at 0.
    const int height = std::min(natural, std::max(bottom, minimum));
    rect = Gdk::Rectangle(x, bottom - height, width, height);
    return true;
}

// A further cut before the notice is shown replaces the waiting one, so a single notice appears
// with the latest count. Without a host there is none.
void MessageInputBar::deferNotice(std::size_t removed) {
    if (host_ == nullptr) return;
    pendingNotice_ = removed;
    noticeIdle_.disconnect();
    // After the frame that shows the shortened text.
    noticeIdle_ = Glib::signal_idle().connect(
        [this] {
            ui::SnackBarSpec spec;
            spec.text = l10n_.composerPasteShortened(std::to_string(pendingNotice_));
            async::detach(host_->showSnackBar(std::move(spec)), "paste notice");
            async::runUntilIdle();
            return false;
        },
        Glib::PRIORITY_LOW);
}

// GDK key events do not say whether they are repeats, so held_ records the keys that are down: a
// press whose key is already in the set is a repeat. Releases just clear the entry and go on to
// the field.
bool MessageInputBar::onKey(GdkEventKey* event, bool down) {
    const guint kv = event->keyval;
    if (!down) {
        held_.erase(kv);
        return false;
    }
    const bool repeat = !held_.insert(kv).second;
    ComposerKey key = ComposerKey::other;
    switch (kv) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            key = ComposerKey::enter;
            break;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
            key = ComposerKey::tab;
            break;
        case GDK_KEY_Escape:
            key = ComposerKey::escape;
            break;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            key = ComposerKey::arrowUp;
            break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            key = ComposerKey::arrowDown;
            break;
        default:
            // Other keys go to the field at once, but they have been entered in held_ all the
            // same.
            return false;
    }
    // The mask leaves out Caps Lock and Num Lock, which must not disable the keys. With Control,
    // Alt or the like held, the key belongs to the field or a shortcut; Shift alone is passed on.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if ((modifiers & ~GDK_SHIFT_MASK) != 0) return false;
    const bool handled = state_->handleKey({key, (modifiers & GDK_SHIFT_MASK) != 0, true, repeat});
    async::runUntilIdle();
    return handled;
}

// Picks the control in front of the field. Agent conversations are tested first and need no host;
// the home conversation, or a missing host, gives null, which the bar's constructor takes as no
// control.
Gtk::Widget* composerLeadingFor(std::shared_ptr<state::ProviderContainer> container,
                                const l10n::AppLocalizations& l10n,
                                const models::Conversation& conversation, ui::ViewHost* host,
                                std::function<void(const std::string&)> push,
                                std::function<void(std::string)> message) {
    if (conversation.isAgent)
        return Gtk::make_managed<location::SendLocationButton>(std::move(container), l10n,
                                                               std::move(message));
    if (conversation.isHome() || host == nullptr) return nullptr;
    return Gtk::make_managed<sharing::SendPlaceButton>(std::move(container), *host, l10n,
                                                       conversation, std::move(push));
}

}  // namespace velmarin::chat
