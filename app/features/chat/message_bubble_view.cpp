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
#include "toolkit/ui/rich_text.h"

namespace velmarin::chat {

namespace {

// Views that show nothing but their block: a bubble of these alone changes
// in place.
bool changesInPlace(const models::Block& b) {
    return b.is<models::RichTextBlock>() || b.is<models::CodeBlock>() ||
           b.is<models::DividerBlock>();
}

bool sameSpans(const std::vector<models::InlineSpanData>& a,
               const std::vector<models::InlineSpanData>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].bold != b[i].bold || a[i].italic != b[i].italic ||
            a[i].strike != b[i].strike || a[i].code != b[i].code || a[i].href != b[i].href)
            return false;
    }
    return true;
}

bool sameBlock(const models::Block& a, const models::Block& b) {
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

ui::RichText* plainLine(const std::string& text, double points, int weight, Gdk::RGBA colour,
                        const std::string& name) {
    auto* line = Gtk::make_managed<ui::RichText>();
    // Paint only (no link, no selectable text): no window of its own to
    // realise and map with every bubble.
    gtk_widget_set_has_window(GTK_WIDGET(line->gobj()), FALSE);
    ui::RichTextStyle style;
    style.points = points;
    style.weight = weight;
    style.colour = colour;
    line->set(text, {}, style);
    line->set_name(name);
    return line;
}

// The own avatar: the initial of the own name in a round accent disc.
class InitialAvatar : public Gtk::DrawingArea {
public:
    InitialAvatar(std::string name, theme::VelmarinTokens tokens, int size)
        : tokens_(tokens), size_(size) {
        gunichar first = 0;
        if (!name.empty() && g_utf8_validate(name.c_str(), -1, nullptr))
            first = g_unichar_toupper(g_utf8_get_char(name.c_str()));
        if (first != 0) initial_ = Glib::ustring(1, first);
        set_has_window(false);  // paint only
        set_size_request(size, size);
        set_valign(Gtk::ALIGN_END);
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const double r = size_ / 2.0;
        Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.accent));
        cr->arc(r, r, r, 0, 2 * G_PI);
        cr->fill();
        if (initial_.empty()) return true;
        auto layout = create_pango_layout(initial_);
        Pango::FontDescription font;
        font.set_size(static_cast<int>(size_ * 0.45 * PANGO_SCALE));
        font.set_weight(Pango::WEIGHT_SEMIBOLD);
        layout->set_font_description(font);
        int w = 0, h = 0;
        layout->get_pixel_size(w, h);
        Gdk::Cairo::set_source_rgba(cr, rgba(tokens_.onAccent));
        cr->move_to(r - w / 2.0, r - h / 2.0);
        layout->show_in_cairo_context(cr);
        return true;
    }

private:
    theme::VelmarinTokens tokens_;
    int size_;
    Glib::ustring initial_;
};

// The time of a bubble, "Hm" in local time in the interface language. The
// pattern generator is costly, so each language's format is made once.
std::string bubbleTime(const jsonkit::DateTime& time, const std::string& locale) {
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
            if (U_FAILURE(status)) format.reset();
        }
        it = formats.emplace(locale, std::move(format)).first;
    }
    if (!it->second) return conversations::formatLocalSkeleton(time, "Hm", locale);
    icu::UnicodeString text;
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
    minimum = std::min(minimum, cap_);
    natural = std::min(natural, cap_);
}

void CappedBubble::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

MessageBubbleView::MessageBubbleView(const ThreadContext& context, BubbleInputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), context_(context), inputs_(std::move(inputs)) {
    set_name("message-row");
    build();
}

void MessageBubbleView::build() {
    if (inputs_.message.role == models::ChatRole::system)
        buildSystem();
    else
        buildFramed();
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

bool MessageBubbleView::rebindInFrame() {
    const models::ChatMessage& m = inputs_.message;
    if (!frame_ || m.role == models::ChatRole::system || m.replyTo || quote_ ||
        frameFor() != *frame_)
        return false;
    for (Gtk::Widget* view : views_)
        if (view) gtk_widget_destroy(view->gobj());
    views_.clear();
    if (authorLine_) {
        ui::RichTextStyle style;
        style.points = 13;
        style.weight = 600;
        style.colour = rgba(context_.tokens.accent);
        authorLine_->set(authorName().value_or(std::string()), {}, style);
    }
    ThreadContext blocks = context_;
    blocks.bubbleWidth = blocksWidth_;
    shown_ = data::sessionDisplayBlocks(m);
    inPlace_ = true;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        inPlace_ = inPlace_ && changesInPlace(shown_[i]);
        Gtk::Widget* view = blockView(shown_[i], i, blocks);
        if (view) blocksBox_->pack_start(*view, false, false);
        views_.push_back(view);
    }
    blocksBox_->reorder_child(*footer_, -1);
    time_ = bubbleTime(m.createdAt, context_.l10n.localeName());
    ui::RichTextStyle style;
    style.points = 11;
    style.weight = 400;
    style.colour = rgba(context_.tokens.textMuted);
    timeLine_->set(time_, {}, style);
    if (mark_) mark_->setStatus(context_.l10n, m.status);
    nameForAssistiveTech();
    return true;
}

void MessageBubbleView::rebind(const ThreadContext& context, BubbleInputs inputs) {
    context_ = context;
    inputs_ = std::move(inputs);
    // Menus made for the message before keep what they were given.
    updated_ = std::make_shared<std::optional<models::ChatMessage>>();
    if (rebindInFrame()) return;
    for (Gtk::Widget* child : get_children())
        gtk_widget_destroy(child->gobj());
    frame_.reset();
    authorLine_ = timeLine_ = nullptr;
    mark_ = nullptr;
    quote_ = nullptr;
    inPlace_ = flat_ = textOnly_ = false;
    blocksBox_ = nullptr;
    footer_ = nullptr;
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
    blocks.bubbleWidth = std::max(1, inputs_.threadWidth - 32);
    for (std::size_t i = 0; i < inputs_.message.blocks.size(); ++i) {
        if (Gtk::Widget* view = buildBlockWidget(inputs_.message.blocks[i], blocks)) {
            markSelectionBlock(*view, i);
            column->pack_start(*view, false, false);
        }
    }
    pack_start(*column, true, true);
}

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
    while (same < shown.size() && same < shown_.size() && sameBlock(shown[same], shown_[same]))
        ++same;
    for (std::size_t i = same; i < views_.size(); ++i)
        if (views_[i]) gtk_widget_destroy(views_[i]->gobj());
    views_.resize(same);
    inputs_.message = m;
    *updated_ = m;
    ThreadContext blocks = context_;
    blocks.bubbleWidth = blocksWidth_;
    for (std::size_t i = same; i < shown.size(); ++i) {
        Gtk::Widget* view = blockView(shown[i], i, blocks);
        if (view) {
            blocksBox_->pack_start(*view, false, false);
            view->show_all();
        }
        views_.push_back(view);
    }
    blocksBox_->reorder_child(*footer_, -1);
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
    if (!flat) paint.fill = rgba(colour);
    paint.radius = 18;
    const int cap = flat ? inputs_.threadWidth - 16 : maxBubbleWidth();
    auto* bubble = Gtk::make_managed<CappedBubble>(paint, cap);
    bubble->set_name("message-bubble");
    // Its own width only: no expanding child may widen or centre it.
    bubble->set_hexpand(false);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    if (!flat) {
        inner->set_margin_start(12);
        inner->set_margin_end(12);
        inner->set_margin_top(8);
        inner->set_margin_bottom(8);
    }
    bubble->pack_start(*inner, true, true);
    const Gtk::Align side = mine ? Gtk::ALIGN_END : Gtk::ALIGN_START;
    inner->set_halign(textOnly ? Gtk::ALIGN_FILL : side);

    ThreadContext blocks = context_;
    blocks.bubbleWidth = std::max(1, cap - (flat ? 0 : 24));

    if (m.replyTo) {
        QuoteContext qc{inputs_.ownPrincipalId, inputs_.ownAddress,
                        inputs_.conversation ? &*inputs_.conversation : nullptr};
        QuoteInput in = quoteInputFor(context_.l10n, m, inputs_.quote ? &*inputs_.quote : nullptr,
                                      textOnly, qc);
        quote_ = Gtk::make_managed<ReplyQuote>(
            context_.l10n, context_.tokens, colour, in,
            inputs_.onQuoteTap ? inputs_.onQuoteTap : [] {});
        quote_->set_margin_bottom(6);
        quote_->set_halign(textOnly ? Gtk::ALIGN_FILL : Gtk::ALIGN_START);
        inner->pack_start(*quote_, false, false);
    }

    const std::optional<std::string> author = authorName();
    if (author) {
        auto* line =
            plainLine(*author, 13, 600, rgba(context_.tokens.accent), "session-author-line");
        line->set_margin_bottom(2);
        inner->pack_start(*line, false, false);
        authorLine_ = line;
    }

    flat_ = flat;
    textOnly_ = textOnly;
    blocksBox_ = inner;
    blocksWidth_ = blocks.bubbleWidth;
    shown_ = data::sessionDisplayBlocks(m);
    inPlace_ = !m.replyTo;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        inPlace_ = inPlace_ && changesInPlace(shown_[i]);
        Gtk::Widget* view = blockView(shown_[i], i, blocks);
        if (view) inner->pack_start(*view, false, false);
        views_.push_back(view);
    }

    auto* footer = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    footer->set_name("message-footer");
    footer->set_halign(Gtk::ALIGN_END);
    std::string time = bubbleTime(m.createdAt, context_.l10n.localeName());
    timeLine_ = plainLine(time, 11, 400, rgba(context_.tokens.textMuted), "message-time");
    footer->pack_start(*timeLine_, false, false);
    footer_ = footer;
    time_ = time;
    if (mine) {
        mark_ = Gtk::make_managed<CheckMark>(context_.l10n, context_.tokens, m.status);
        mark_->set_valign(Gtk::ALIGN_CENTER);
        footer->pack_start(*mark_, false, false);
    }
    inner->pack_start(*footer, false, false);
    frame_ = frameFor();

    if (flat) {
        bubble->set_margin_start(kBubbleInset);
        bubble->set_margin_end(kBubbleInset);
        bubble->set_margin_top(4);
        bubble->set_margin_bottom(4);
        pack_start(*bubble, true, true);
        return;
    }
    bubble->set_margin_start(kBubbleInset);
    bubble->set_margin_end(kBubbleInset);
    if (mine && !holdsAudioBurst(m)) {
        bubble->set_margin_end(0);
        auto* avatar = Gtk::make_managed<InitialAvatar>(inputs_.ownName, context_.tokens, 24);
        avatar->set_name("message-avatar");
        avatar->set_margin_start(6);
        avatar->set_margin_end(kBubbleInset);
        pack_end(*avatar, false, false);
        pack_end(*bubble, false, false);
    } else if (mine) {
        pack_end(*bubble, false, false);
    } else {
        pack_start(*bubble, false, false);
    }
}

void MessageBubbleView::updateQuote(std::optional<providers::QuoteResolution> quote) {
    inputs_.quote = std::move(quote);
    if (!quote_ || !inputs_.message.replyTo) return;
    QuoteContext qc{inputs_.ownPrincipalId, inputs_.ownAddress,
                    inputs_.conversation ? &*inputs_.conversation : nullptr};
    quote_->update(quoteInputFor(context_.l10n, inputs_.message,
                                 inputs_.quote ? &*inputs_.quote : nullptr,
                                 isTextOnlyReply(inputs_.message), qc));
}

}  // namespace velmarin::chat
