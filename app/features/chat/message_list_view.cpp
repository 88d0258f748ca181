#include "app/features/chat/message_list_view.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>

#include "app/features/chat/message_actions_view.h"
#include "app/features/chat/painted.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {

namespace {

constexpr double kHighlightAlpha = 0.18;

// A centred panel line. A label, not a RichText: its minimum width stays a
// word wide, so the panel never asks the window for a narrow, tall size.
Gtk::Label* textLine(const std::string& text, double points, int weight, Gdk::RGBA colour,
                     const std::string& name) {
    auto* line = Gtk::make_managed<Gtk::Label>();
    line->set_text(text);  // plain text: never markup
    line->set_name(name);
    line->set_line_wrap(true);
    ui::centerText(*line);
    line->set_max_width_chars(48);
    Pango::AttrList attrs;
    auto size = Pango::Attribute::create_attr_size(static_cast<int>(points * PANGO_SCALE));
    attrs.insert(size);
    auto bold = Pango::Attribute::create_attr_weight(static_cast<Pango::Weight>(weight));
    attrs.insert(bold);
    line->set_attributes(attrs);
    line->override_color(colour, Gtk::STATE_FLAG_NORMAL);
    return line;
}

}  // namespace

Gtk::Widget* makeEmptyThreadPanel(const ThreadContext& context, ThreadEmptyState state,
                                  const std::optional<std::string>& kind) {
    auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    panel->set_name("empty-thread-panel");
    panel->set_valign(Gtk::ALIGN_CENTER);
    panel->set_halign(Gtk::ALIGN_FILL);
    panel->set_margin_start(40);
    panel->set_margin_end(40);
    panel->set_margin_top(24);
    panel->set_margin_bottom(24);
    std::optional<EmptyPanelTexts> texts = emptyPanelTexts(context.l10n, state, kind);
    if (!texts) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("empty-thread-loading");
        spinner->set_size_request(24, 24);
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->start();
        panel->pack_start(*spinner, false, false);
        return panel;
    }
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(texts->icon, Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(32);
    icon->set_name("empty-thread-icon");
    icon->set_margin_bottom(14);
    panel->pack_start(*icon, false, false);
    auto* title = textLine(texts->title, 15, 500, rgba(context.tokens.text), "empty-thread-title");
    title->set_margin_bottom(6);
    panel->pack_start(*title, false, false);
    panel->pack_start(
        *textLine(texts->body, 13, 400, rgba(context.tokens.textMuted), "empty-thread-body"), false,
        false);
    return panel;
}

Gtk::Widget* makeStreamingBubble(const ThreadContext& context, const std::string& text,
                                 int threadWidth) {
    Paint paint;
    paint.fill = rgba(context.tokens.bubbleIn);
    paint.radius = 8;
    // At most 75 % of the thread.
    auto* bubble = Gtk::make_managed<CappedBubble>(paint, std::max(1, threadWidth * 3 / 4));
    bubble->set_name("streaming-bubble");
    bubble->set_halign(Gtk::ALIGN_START);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    inner->set_margin_start(12);
    inner->set_margin_end(12);
    inner->set_margin_top(8);
    inner->set_margin_bottom(8);
    bubble->pack_start(*inner, true, true);
    auto* line = Gtk::make_managed<ui::RichText>();
    ui::RichTextStyle style;
    if (text.empty()) {
        style.points = 18;
        style.colour = rgba(context.tokens.textMuted);
        line->set("\u2022  \u2022  \u2022", {}, style);
        line->set_name("typing-indicator");
    } else {
        style.points = 15;
        style.colour = rgba(context.tokens.text);
        line->set(text, {}, style);
        line->set_name("streaming-text");
    }
    inner->pack_start(*line, false, false);
    return bubble;
}

namespace {

// The jump's highlight of a row's message and its fade, painted by the row
// under what it holds.
class RowHighlight {
public:
    RowHighlight(Gtk::Widget& row, std::string id, theme::Color accent, ThreadJumpController& jump,
                 std::shared_ptr<async::Clock> clock)
        : row_(row), id_(std::move(id)), accent_(accent), jump_(jump), clock_(std::move(clock)) {
        listener_ = jump_.highlighted().addListener([this] { onHighlight(); });
        if (jump_.highlighted().value() == id_) alpha_ = kHighlightAlpha;
    }
    ~RowHighlight() {
        if (tick_ != 0 && row_.gobj() != nullptr) row_.remove_tick_callback(tick_);
        jump_.highlighted().removeListener(listener_);
    }
    RowHighlight(const RowHighlight&) = delete;
    RowHighlight& operator=(const RowHighlight&) = delete;

    const std::string& id() const { return id_; }
    // Another message in this row: its highlight is that message's.
    void rebind(std::string id) {
        id_ = std::move(id);
        stopFade();
        setAlpha(jump_.highlighted().value() == id_ ? kHighlightAlpha : 0);
    }
    void paint(const Cairo::RefPtr<Cairo::Context>& cr) const {
        if (alpha_ <= 0) return;
        Paint paint;
        paint.fill = rgba(accent_, alpha_);
        drawPaint(cr, paint, row_.get_allocated_width(), row_.get_allocated_height());
    }

private:
    void stopFade() {
        if (tick_ != 0) row_.remove_tick_callback(tick_);
        tick_ = 0;
    }
    void setAlpha(double alpha) {
        alpha_ = alpha;
        row_.queue_draw();
    }
    void onHighlight() {
        if (jump_.highlighted().value() == id_) {
            stopFade();
            setAlpha(kHighlightAlpha);
            return;
        }
        if (alpha_ <= 0 || tick_ != 0) return;
        // Fades over 400 ms on the frame clock, timed by the app's clock.
        if (!row_.get_mapped()) {
            setAlpha(0);
            return;
        }
        const async::WallTime start = clock_->now();
        tick_ = row_.add_tick_callback([this, start](const Glib::RefPtr<Gdk::FrameClock>&) {
            double t = std::chrono::duration<double>(clock_->now() - start).count() /
                       std::chrono::duration<double>(kHighlightFade).count();
            if (t >= 1.0) {
                tick_ = 0;
                setAlpha(0);
                return false;
            }
            setAlpha(kHighlightAlpha * (1.0 - std::max(0.0, t)));
            return true;
        });
    }

    Gtk::Widget& row_;
    std::string id_;
    theme::Color accent_;
    ThreadJumpController& jump_;
    std::shared_ptr<async::Clock> clock_;
    std::uint64_t listener_ = 0;
    guint tick_ = 0;
    double alpha_ = 0;
};

}  // namespace

// One message's row, registered with the jump controller while it is built.
// The widget it is (constructed first) paints `paintHighlight` under what it
// holds.
class MessageListView::Row : public ThreadItemRef {
public:
    Row(Gtk::Widget& self, MessageBubbleView& bubble, std::string id, theme::Color accent,
        ThreadJumpController& jump, std::shared_ptr<async::Clock> clock)
        : self_(self),
          bubble_(&bubble),
          highlight_(self, std::move(id), accent, jump, std::move(clock)) {}

    const std::string& id() const { return highlight_.id(); }
    MessageBubbleView* bubble() const { return bubble_; }
    // None for a system line.
    virtual MessageActions* actions() = 0;
    void rebind(std::string id) { highlight_.rebind(std::move(id)); }
    // The same message changed its blocks (a streamed preview): in place
    // when the bubble can.
    bool updateMessage(const models::ChatMessage& m) {
        if (!bubble_->updateMessage(m)) return false;
        if (MessageSelectionContainer* selection = bubble_->selection()) selection->setMessage(m);
        return true;
    }
    bool mounted() const override { return self_.get_parent() != nullptr; }
    std::optional<double> laidOutHeight() const override {
        int w = 0, h = 0;
        self_.get_size_request(w, h);
        if (h <= 0) return std::nullopt;
        return h;
    }

protected:
    void paintHighlight(const Cairo::RefPtr<Cairo::Context>& cr) const { highlight_.paint(cr); }

private:
    Gtk::Widget& self_;
    MessageBubbleView* bubble_;
    RowHighlight highlight_;
};

// A framed message's row is its actions' wrapper: one widget with one
// window takes the focus, keys and pointer, paints the highlight under the
// bubble and holds the chrome over it.
class MessageListView::FramedRow : public MessageActions, public Row {
public:
    FramedRow(MessageActionsInputs inputs, MessageBubbleView& bubble, theme::Color accent,
              ThreadJumpController& jump, std::shared_ptr<async::Clock> clock)
        : Glib::ObjectBase("VelmarinMessageRow"),
          MessageActions(std::move(inputs), bubble, ui::findByName(bubble, "message-bubble")),
          Row(*this, bubble, MessageActions::inputs().messageId, accent, jump, std::move(clock)) {}

    MessageActions* actions() override { return this; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        paintHighlight(cr);
        return MessageActions::on_draw(cr);
    }
};

// A system line takes no actions: the bubble in a box that paints the
// highlight.
class MessageListView::SystemRow : public Gtk::Box, public Row {
public:
    SystemRow(MessageBubbleView& bubble, std::string id, theme::Color accent,
              ThreadJumpController& jump, std::shared_ptr<async::Clock> clock)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
          Row(*this, bubble, std::move(id), accent, jump, std::move(clock)) {
        set_name("thread-item-highlight");
        pack_start(bubble, false, false);
    }

    MessageActions* actions() override { return nullptr; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        paintHighlight(cr);
        return Gtk::Box::on_draw(cr);
    }
};

MessageListView::MessageListView(ThreadContext context, ThreadJumpController& jump,
                                 BubbleFor bubbleFor)
    : context_(std::move(context)),
      jump_(jump),
      bubbleFor_(std::move(bubbleFor)),
      selection_({context_.l10n, context_.clipboardContext, context_.clock}) {
    if (!context_.clearIfSelected)
        context_.clearIfSelected = [this] { return selection_.clearIfSelected(); };
    // A late image: its row is measured again where it stands.
    context_.rowResized = [this](Gtk::Widget& view) {
        for (Gtk::Widget* w = &view; w != nullptr; w = w->get_parent()) {
            if (dynamic_cast<Row*>(w) == nullptr) continue;
            for (std::size_t i : list_.liveIndices())
                if (list_.rowWidget(i) == w) list_.itemResized(i);
            return;
        }
    };
    list_.set_name("message-list");
    list_.setReversed(true);
    list_.setBottomPadding(kThreadPadding);
    list_.setKeyOf([this](std::size_t i) {
        const models::ChatMessage* m = messageAt(i);
        return m ? m->id : std::string(kStreamingId);
    });
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    list_.setReuse([this](std::size_t i) { return rowKind(i); },
                   [this](std::size_t i, Gtk::Widget& row) { return rebindRow(i, row); });
    // One tab stop for the thread, then the arrows from message to message:
    // every message with actions (not the streamed reply or a system line).
    list_.setFocusable([this](std::size_t i) {
        const models::ChatMessage* m = messageAt(i);
        return m != nullptr && m->role != models::ChatRole::system && m->id != kStreamingId;
    });
    ui::markFocusRegion(*this);
    list_.setRowCallbacks(
        [this](std::size_t, Gtk::Widget& w) {
            if (auto* row = dynamic_cast<Row*>(&w)) jump_.registerItem(row->id(), row);
        },
        [this](std::size_t, Gtk::Widget& w) {
            if (auto* row = dynamic_cast<Row*>(&w)) jump_.unregisterItem(row->id(), row);
        });
    list_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
        if (a.get_width() != width_) width_ = a.get_width();
    });
    selection_.setContent(list_);
    add(selection_, "list");
    add(panelBox_, "panel");
    list_.show();
    selection_.show();
    panelBox_.show();
    jump_.setOrder([this] { return order(); });
    jump_.attach(this);
    set_visible_child(selection_);
}

MessageListView::~MessageListView() {
    // Rows unregister as they go; the controller may outlive the list. No
    // layout: the window may already be gone.
    list_.dropRows();
    list_.setRowCallbacks({}, {});
    if (jump_.geometry() == this) jump_.attach(nullptr);
    jump_.setOrder({});
}

const models::ChatMessage* MessageListView::messageAt(std::size_t index) const {
    const std::size_t s = inputs_.isStreaming ? 1 : 0;
    const std::size_t count = inputs_.messages->size();
    if (index < s || index - s >= count) return nullptr;
    return &(*inputs_.messages)[count - 1 - (index - s)];
}

std::vector<std::string> MessageListView::order() const {
    std::vector<std::string> ids;
    ids.reserve(inputs_.messages->size() + 1);
    if (inputs_.isStreaming) ids.emplace_back(kStreamingId);
    for (auto it = inputs_.messages->rbegin(); it != inputs_.messages->rend(); ++it)
        ids.push_back(it->id);
    return ids;
}

std::unique_ptr<Gtk::Widget> MessageListView::buildRow(std::size_t index) {
    const int threadWidth = std::max(1, (width_ > 0 ? width_ : 600) - 2 * kThreadPadding);
    const models::ChatMessage* m = messageAt(index);
    const bool oldest = index + 1 == list_.itemCount();
    if (!m) {
        auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        box->set_name(kStreamingId);
        Gtk::Widget* bubble = makeStreamingBubble(context_, inputs_.streamingText, threadWidth);
        bubble->set_margin_start(kThreadSideMargin);
        bubble->set_margin_bottom(kItemGap);
        if (oldest) box->set_margin_top(kThreadPadding);
        box->pack_start(*bubble, false, false);
        return box;
    }
    BubbleInputs in = bubbleFor_ ? bubbleFor_(*m) : BubbleInputs{};
    in.message = *m;
    in.threadWidth = threadWidth;
    auto* bubble = Gtk::make_managed<MessageBubbleView>(context_, std::move(in));
    bubble->set_margin_start(kThreadPadding);
    bubble->set_margin_end(kThreadPadding);
    bubble->set_margin_bottom(kItemGap);
    if (oldest) bubble->set_margin_top(kThreadPadding);
    if (std::optional<MessageActionsInputs> actions =
            threadActionsInputs(context_, *bubble, &jump_))
        return std::make_unique<FramedRow>(std::move(*actions), *bubble, context_.tokens.accent,
                                           jump_, context_.clock);
    makeSelectable(*bubble, *m, {});
    return std::make_unique<SystemRow>(*bubble, m->id, context_.tokens.accent, jump_,
                                       context_.clock);
}

int MessageListView::rowKind(std::size_t index) const {
    // Framed messages share one shape of row; the streamed reply, a preview
    // changing in place and system lines are built each time. The kind is
    // the side the role puts a bubble on, so a kept row mostly has the
    // frame its next message takes (the bubble checks it on rebinding).
    const models::ChatMessage* m = messageAt(index);
    if (!m || m->id == kStreamingId || m->role == models::ChatRole::system) return -1;
    return m->role == models::ChatRole::user ? 1 : 0;
}

bool MessageListView::rebindRow(std::size_t index, Gtk::Widget& widget) {
    auto* row = dynamic_cast<Row*>(&widget);
    const models::ChatMessage* m = messageAt(index);
    if (!row || !m || !row->bubble() || !row->actions() || rowKind(index) < 0) return false;
    BubbleInputs in = bubbleFor_ ? bubbleFor_(*m) : BubbleInputs{};
    in.message = *m;
    in.threadWidth = std::max(1, (width_ > 0 ? width_ : 600) - 2 * kThreadPadding);
    MessageBubbleView& bubble = *row->bubble();
    bubble.rebind(context_, std::move(in));
    bubble.set_margin_top(index + 1 == list_.itemCount() ? kThreadPadding : 0);
    if (!rebindMessageActions(context_, *row->actions(), bubble, &jump_)) return false;
    row->rebind(m->id);
    return true;
}

void MessageListView::update(MessageListInputs next) {
    MessageListInputs old = std::move(inputs_);
    inputs_ = std::move(next);
    selection_.setMessages(inputs_.messages);
    const std::size_t oldS = old.isStreaming ? 1 : 0, newS = inputs_.isStreaming ? 1 : 0;
    const auto& was = *old.messages;
    const auto& now = *inputs_.messages;
    const bool arrived = !was.empty() && now.size() > was.size();

    if (old.messages != inputs_.messages || oldS != newS) {
        std::vector<std::string> before;
        before.reserve(was.size() + oldS);
        if (oldS) before.emplace_back(kStreamingId);
        for (auto it = was.rbegin(); it != was.rend(); ++it)
            before.push_back(it->id);
        const std::vector<std::string> after = order();
        // The message an item showed before: at the place its key had, or
        // found by id when the items moved otherwise.
        std::unordered_map<std::string_view, const models::ChatMessage*> byId;
        auto previous = [&](std::size_t index) -> const models::ChatMessage* {
            const std::size_t shift = after.size() - std::min(after.size(), before.size());
            if (index >= shift) {
                const std::size_t k = index - shift;
                if (k < before.size() && k >= oldS && before[k] == after[index])
                    return &was[was.size() - 1 - (k - oldS)];
            }
            if (byId.empty())
                for (const models::ChatMessage& m : was)
                    byId.emplace(m.id, &m);
            auto it = byId.find(std::string_view(after[index]));
            return it == byId.end() ? nullptr : it->second;
        };
        list_.updateKeys(before, after, [&](std::size_t index) {
            // The streamed reply changes below, a preview in place after.
            if (index < newS) return false;
            const models::ChatMessage& m = now[now.size() - 1 - (index - newS)];
            if (m.id == kStreamingId) return false;
            const models::ChatMessage* o = previous(index);
            // One object in both lists (a shared chunk): unchanged.
            if (o == &m) return false;
            return o == nullptr || o->status != m.status || o->blocks.size() != m.blocks.size();
        });
        // A preview held among the messages (the inference chat's) changes
        // with every delta; its unchanged blocks keep their views, only its
        // open end is built and laid out again.
        for (std::size_t j = now.size(); j-- > 0;) {
            if (now[j].id != kStreamingId) continue;
            const std::size_t index = newS + (now.size() - 1 - j);
            const models::ChatMessage* o = previous(index);
            if (o == nullptr || o == &now[j]) continue;
            auto* row = dynamic_cast<Row*>(list_.rowWidget(index));
            if (row && row->updateMessage(now[j]))
                list_.itemResized(index);
            else
                list_.itemChanged(index);
        }
    }
    if (oldS && newS && old.streamingText != inputs_.streamingText) list_.itemChanged(0);
    if (arrived) compensator_.messageArrived();
    const bool ownSend = !now.empty() && (was.empty() || was.back().id != now.back().id) &&
                         (now.back().arrival == models::MessageArrival::localSend ||
                          (now.back().status == models::DeliveryStatus::failed &&
                           now.back().role == models::ChatRole::user));
    applyInset();
    // What the user just sent (or failed to send) is brought into view, all
    // of it: no padding is kept owed for a reply strip that closed with it.
    if (ownSend) {
        compensator_.messageArrived();
        applyInset();
        list_.scrollToEdge();
        sentToEdge_ = true;
    }
    showPanel();
}

void MessageListView::setMentions(NameSet names, std::shared_ptr<MentionInteraction> mentions) {
    context_.knownNames = std::move(names);
    context_.mentions = std::move(mentions);
    rebuildRows();
}

void MessageListView::rebuildRows() {
    for (std::size_t i = 0; i < list_.itemCount(); ++i)
        if (list_.rowWidget(i)) list_.itemChanged(i);
}

void MessageListView::showPanel() {
    const bool empty = inputs_.messages->empty() && !inputs_.isStreaming;
    if (empty && inputs_.emptyState) {
        if (!panel_ || panelState_ != inputs_.emptyState) {
            if (panel_) panelBox_.remove(*panel_);
            panel_ = makeEmptyThreadPanel(context_, *inputs_.emptyState, inputs_.counterpartyKind);
            panelBox_.pack_start(*panel_, true, true);
            panel_->show_all();
            panelState_ = inputs_.emptyState;
        }
        set_visible_child(panelBox_);
    } else {
        set_visible_child(selection_);
    }
}

namespace {

// The compensator's view of the list. `LazyList::setBottomPadding` already
// keeps the rows where they are, which is what the padding change and the
// compensator's correction do together, so the correction itself is not
// applied a second time.
class InsetGeometry : public ThreadGeometry {
public:
    explicit InsetGeometry(ThreadGeometry& list) : list_(list) {}
    bool hasPosition() const override { return list_.hasPosition(); }
    double offset() const override { return list_.offset(); }
    double minExtent() const override { return list_.minExtent(); }
    double maxExtent() const override { return list_.maxExtent(); }
    void jumpTo(double offset) override { list_.jumpTo(offset); }
    void correctBy(double) override {}
    async::Future<void> endOfFrame() override { return list_.endOfFrame(); }
    async::Future<void> animateToItem(std::size_t index, double alignment,
                                      async::Duration duration) override {
        return list_.animateToItem(index, alignment, duration);
    }

private:
    ThreadGeometry& list_;
};

}  // namespace

void MessageListView::applyInset() {
    InsetGeometry geometry(*this);
    const double applied = compensator_.applied();
    compensator_.update(&geometry, inputs_.bottomInset);
    if (compensator_.applied() != applied) {
        // The reply strip closing after the own send: the sent message stays
        // at the bottom instead of leaving room owed below it.
        if (sentToEdge_ && compensator_.owed() > 0) {
            compensator_.messageArrived();
            list_.scrollToEdge();
        }
        sentToEdge_ = false;
    }
    list_.setBottomPadding(static_cast<int>(std::lround(compensator_.bottomPadding())) +
                           kThreadPadding);
}

bool MessageListView::hasPosition() const {
    auto adjustment = list_.get_vadjustment();
    return list_.itemCount() > 0 && adjustment->get_page_size() > 0;
}

double MessageListView::offset() const {
    auto a = list_.get_vadjustment();
    return std::max(0.0, a->get_upper() - a->get_page_size() - a->get_value());
}

double MessageListView::maxExtent() const {
    auto a = list_.get_vadjustment();
    return std::max(0.0, a->get_upper() - a->get_page_size());
}

void MessageListView::jumpTo(double offset) {
    auto a = list_.get_vadjustment();
    double value = a->get_upper() - a->get_page_size() - offset;
    list_.correctPosition(static_cast<int>(std::lround(value - a->get_value())));
}

void MessageListView::correctBy(double delta) {
    list_.correctPosition(-static_cast<int>(std::lround(delta)));
}

async::Future<void> MessageListView::endOfFrame() {
    // Scrolling lays the rows out at once; a mapped list still waits for
    // the frame so the rows are drawn where they now stand.
    if (!list_.get_mapped()) return async::Future<void>::ready();
    async::Completer<void> done;
    list_.add_tick_callback([done](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
        done.complete();
        return false;
    });
    return done.future();
}

async::Future<void> MessageListView::animateToItem(std::size_t index, double alignment,
                                                   async::Duration duration) {
    return list_.animateToItem(index, alignment, duration, context_.clock);
}

}  // namespace velmarin::chat
