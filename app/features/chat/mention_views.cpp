/*
 * Builds the hover card and the suggestion list for mentions, and connects mentions in running
 * text to them. decorate puts a click and a hover callback on a text run; entering the run starts
 * a timer, and when it fires showCard places a card over overlay_. hideCard cancels the timer and
 * deletes the card; it runs on leaving, on an accepted click, before a new timer and on
 * destruction, so one card at most is up. Pointer positions arrive in root coordinates and are
 * turned into the overlay's own before cardLayout sees them.
 */
#include "app/features/chat/mention_views.h"

#include <algorithm>

#include "app/features/chat/painted.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

// The card in a box of its own, placed by its margins over the overlay and
// letting the pointer through.
class CardLayer : public Gtk::Box {
public:
    // Measures in two steps, because the width decides how the text wraps and so the height, and
    // the height decides whether the card fits above the anchor. The card is shown first, since
    // GTK reports no size for hidden widgets.
    CardLayer(Gtk::Widget& card, double x, double y, int overlayWidth) {
        set_name("mention-card-layer");
        pack_start(card, false, false);
        show_all();
        int minW = 0, natW = 0, minH = 0, natH = 0;
        card.get_preferred_width(minW, natW);
        CardRect guess = cardLayout(x, y, overlayWidth, natW, 0);
        card.get_preferred_height_for_width(std::max(1, static_cast<int>(guess.width)), minH, natH);
        placed_ = cardLayout(x, y, overlayWidth, natW, natH);
        set_size_request(static_cast<int>(placed_.width), -1);
        // With start alignment the margins act as coordinates; a fill alignment would stretch the
        // layer over the overlay.
        set_halign(Gtk::ALIGN_START);
        set_valign(Gtk::ALIGN_START);
        set_margin_start(static_cast<int>(placed_.x));
        set_margin_top(static_cast<int>(placed_.y));
    }
    CardRect placed() const { return placed_; }

private:
    CardRect placed_;
};

}  // namespace

// Centres the card above the anchor, or puts it below when there is no room. For an anchor at
// (400, 30), an overlay 800 wide and a card 500 by 60, width is 320 and left 240; top would be 30
// - 60 - 14 = -44, which is under 8, so it becomes 50.
CardRect cardLayout(double anchorX, double anchorY, double overlayWidth, double cardNaturalWidth,
                    double cardHeight) {
    double width = std::clamp(std::min(cardNaturalWidth, overlayWidth - 16), 0.0, 320.0);
    // The inner max matters in a narrow overlay: at a width of 10 the upper bound would be 2,
    // below the lower bound of 8, and std::clamp is undefined for such a range.
    double left = std::clamp(anchorX - width / 2, 8.0, std::max(8.0, overlayWidth - width - 8));
    double top = anchorY - cardHeight - 14;
    if (top < 8) top = anchorY + 20;
    return {left, top, width};
}

Gtk::Widget* makeMentionHoverCard(const l10n::AppLocalizations& l10n,
                                  const theme::VelmarinTokens& t, const std::string& mention,
                                  const std::optional<std::string>& detail) {
    auto* card = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_HORIZONTAL, 10,
                                               Paint{rgba(t.card), rgba(t.divider), 10});
    card->set_name("mention-hover-card");
    // Spacing by margins: a border width inside an overlay child window
    // shifts the whole card by that width.
    auto* glyph = Gtk::make_managed<Gtk::Image>();
    glyph->set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    glyph->set_valign(Gtk::ALIGN_START);
    card->pack_start(*glyph, false, false);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto line = [&](const std::string& text, double points, int weight, int lines,
                    const std::string& name) {
        ui::RichTextStyle s;
        s.points = points;
        s.weight = weight;
        s.colour = rgba(weight > 400 ? t.text : t.textMuted);
        auto* v = Gtk::make_managed<ui::RichText>();
        v->set(text, {}, s);
        v->set_name(name);
        // Pango reads a negative height as a number of lines per paragraph, so longer text ends in
        // an ellipsis. With 0 no limit is set, and the hint is shown in full.
        if (lines > 0) {
            v->layout()->set_ellipsize(Pango::ELLIPSIZE_END);
            v->layout()->set_height(-lines);
        }
        column->pack_start(*v, false, false);
    };
    line(mention, 14, 600, 1, "mention-card-name");
    if (detail && !detail->empty()) line(*detail, 12, 400, 2, "mention-card-detail");
    line(l10n.mentionClickToAdd(), 12, 400, 0, "mention-card-hint");
    glyph->set_margin_start(12);
    glyph->set_margin_top(12);
    column->set_margin_top(12);
    column->set_margin_bottom(12);
    column->set_margin_end(12);
    card->pack_start(*column, true, true);
    return card;
}

MentionInteractions::MentionInteractions(l10n::AppLocalizations l10n,
                                         std::vector<std::string> names,
                                         std::map<std::string, std::string> secondLines,
                                         std::function<void(const std::string&)> insert,
                                         std::shared_ptr<async::Clock> clock)
    : l10n_(l10n),
      names_(lowerNames(names)),
      secondLines_(std::move(secondLines)),
      insert_(std::move(insert)),
      clock_(std::move(clock)) {}

// hideCard takes the card out of overlay_, so that pointer must be null or still valid at this
// point.
MentionInteractions::~MentionInteractions() {
    hideCard();
}

std::string MentionInteractions::accessibleLabel(const std::string& mention) const {
    return l10n_.mentionAddLabel(mention);
}

void MentionInteractions::decorate(ui::TextRun& run, const std::string& mention,
                                   std::function<bool()> guard) {
    // Without an insert function the run gets no hover callback either, so no card appears for it.
    if (!insert_) return;
    // The callbacks hold a weak pointer, so a run that outlives this object does nothing.
    // weak_from_this needs the object to be owned by a shared_ptr; otherwise the pointer is empty
    // and the callbacks have no effect.
    std::weak_ptr<MentionInteractions> weak = weak_from_this();
    std::string name = mention.size() > 1 ? mention.substr(1) : std::string();
    run.action = [weak, name, guard]() {
        if (guard && guard()) return;
        // The locked pointer keeps this object alive until insert_ returns, even if that call
        // drops its last other owner.
        if (auto self = weak.lock()) {
            self->hideCard();
            self->insert_(name);
        }
    };
    run.hover = [weak, mention](bool entered, double x, double y) {
        auto self = weak.lock();
        if (!self) return;
        if (entered)
            self->scheduleCard(mention, x, y);
        else
            self->hideCard();
    };
}

// Hiding first also cancels the earlier timer, so a pointer passing over several mentions brings
// up the card of the last one.
void MentionInteractions::scheduleCard(const std::string& mention, double rootX, double rootY) {
    hideCard();
    std::weak_ptr<MentionInteractions> weak = weak_from_this();
    timer_ = clock_->startTimer(kHoverDelay, [weak, mention, rootX, rootY]() {
        if (auto self = weak.lock()) self->showCard(mention, rootX, rootY);
    });
}

void MentionInteractions::showCard(const std::string& mention, double rootX, double rootY) {
    if (overlay_ == nullptr || !overlay_->get_window()) return;
    // Keys of secondLines_ must be lower-case names without the leading "@", or the card shows no
    // second line.
    std::string key = lowerName(mention.size() > 1 ? mention.substr(1) : std::string());
    std::optional<std::string> detail;
    if (auto it = secondLines_.find(key); it != secondLines_.end()) detail = it->second;
    int ox = 0, oy = 0;
    overlay_->get_window()->get_origin(ox, oy);
    Gtk::Allocation a = overlay_->get_allocation();
    // A widget without a window of its own reports its parent's, so its offset in there is added.
    // With a window origin of 100 and an offset of 20, a pointer at 150 lands at 30 in the
    // overlay.
    if (!overlay_->get_has_window()) {
        ox += a.get_x();
        oy += a.get_y();
    }
    Gtk::Widget* card = makeMentionHoverCard(l10n_, tokens_, mention, detail);
    // Not managed: hiding removes and deletes it.
    auto* layer = new CardLayer(*card, rootX - ox, rootY - oy, a.get_width());
    overlay_->add_overlay(*layer);
    // A card that took pointer events could make the mention below it see a leave, which would
    // hide the card again.
    overlay_->set_overlay_pass_through(*layer, true);
    layer->show_all();
    // Overwrites card_ without deleting what it held, so no card may be up by now; scheduleCard
    // ensures that by calling hideCard first.
    card_ = layer;
}

std::optional<CardRect> MentionInteractions::cardRect() const {
    auto* layer = dynamic_cast<CardLayer*>(card_);
    if (layer == nullptr) return std::nullopt;
    return layer->placed();
}

void MentionInteractions::hideCard() {
    timer_.cancel();
    if (card_ != nullptr && overlay_ != nullptr) {
        Gtk::Widget* card = card_;
        // Cleared before the removal, so that a call coming back here through a signal finds no
        // card and cannot delete it twice.
        card_ = nullptr;
        static_cast<Gtk::Container*>(overlay_)->remove(*card);
        delete card;
    }
    card_ = nullptr;
}

// Returns null when there are no candidates, which the caller has to check. The highlight is
// painted while building, so moving it takes a new list; an index past the end highlights no row.
Gtk::Widget* makeMentionSuggestions(const l10n::AppLocalizations& l10n,
                                    const theme::VelmarinTokens& t,
                                    const std::vector<MentionCandidate>& candidates,
                                    std::size_t highlighted,
                                    std::function<void(const std::string&)> select,
                                    std::function<void(std::size_t)> hover) {
    if (candidates.empty()) return nullptr;
    auto* frame = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0,
                                                Paint{rgba(t.card), rgba(t.divider), 12});
    frame->set_name("mention-suggestions");
    frame->get_accessible()->set_name(l10n.mentionNamesLabel());
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // These two settings let the list grow with its rows up to a height of 240 and scroll beyond
    // that.
    scroll->set_max_content_height(240);
    scroll->set_propagate_natural_height(true);
    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const MentionCandidate& c = candidates[i];
        auto* row = Gtk::make_managed<Gtk::EventBox>();
        row->set_name("mention-row:" + c.name);
        auto* box = Gtk::make_managed<PaintedBox>(
            Gtk::ORIENTATION_HORIZONTAL, 10,
            Paint{i == highlighted ? std::optional<Gdk::RGBA>(rgba(t.hover)) : std::nullopt,
                  std::nullopt, 8});
        box->set_border_width(8);
        auto* glyph = Gtk::make_managed<Gtk::Image>();
        glyph->set_from_icon_name("avatar-default-symbolic", Gtk::ICON_SIZE_BUTTON);
        box->pack_start(*glyph, false, false);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        ui::RichTextStyle s;
        s.points = 14;
        s.weight = 600;
        s.colour = rgba(t.text);
        auto* name = Gtk::make_managed<ui::RichText>();
        name->set("@" + c.name, {}, s);
        column->pack_start(*name, false, false);
        std::string second = mentionSecondLine(l10n, c);
        if (!second.empty()) {
            ui::RichTextStyle m;
            m.points = 12;
            m.colour = rgba(t.textMuted);
            auto* line = Gtk::make_managed<ui::RichText>();
            line->set(second, {}, m);
            line->layout()->set_ellipsize(Pango::ELLIPSIZE_END);
            line->layout()->set_height(-1);
            column->pack_start(*line, false, false);
        }
        box->pack_start(*column, true, true);
        row->add(*box);
        if (!c.running) row->set_opacity(0.55);
        row->add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::BUTTON_RELEASE_MASK);
        row->signal_enter_notify_event().connect([hover, i](GdkEventCrossing*) {
            if (hover) hover(i);
            return false;
        });
        // The name is copied into the callback, which runs after this function has returned and
        // `candidates` may be gone.
        row->signal_button_release_event().connect([select, n = c.name](GdkEventButton*) {
            if (select) select(n);
            return true;
        });
        rows->pack_start(*row, false, false);
    }
    scroll->add(*rows);
    frame->pack_start(*scroll, true, true);
    return frame;
}

}  // namespace velmarin::chat
