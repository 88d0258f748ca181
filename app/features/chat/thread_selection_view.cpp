/*
 * Connects the selection state to GTK: an event box around the thread turns pointer and key events
 * into selection points, and a container per bubble maps the state's ranges back onto the text
 * widgets. A press only records where it fell; motion beyond a small distance sets the anchor and
 * moves the focus, and the release ends the drag. Each change of the state calls paintAll(), which
 * repaints the attached containers. Containers find their scope by walking up the widget tree and
 * register with it. Part numbers link both sides, so parts() has to number texts as
 * selectablePartsOf() does.
 */
#include "app/features/chat/thread_selection_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/features/chat/block_views.h"
#include "app/features/chat/message_bubble_view.h"
#include "app/models/text.h"
#include "toolkit/async/future.h"
#include "toolkit/async/lifetime.h"

namespace velmarin::chat {
namespace {

// Holds the block index plus one, because GObject data returns null for a key that was not set.
constexpr const char* kBlockKey = "velmarin-selection-block";
constexpr const char* kUnselectableKey = "velmarin-unselectable";
// Distance in pixels the pointer may stray from the press and still count as a click.
constexpr double kDragSlop = 4;

bool isUnselectable(Gtk::Widget& w) {
    return g_object_get_data(G_OBJECT(w.gobj()), kUnselectableKey) != nullptr;
}

std::optional<std::size_t> blockIndexOf(Gtk::Widget& w) {
    gpointer p = g_object_get_data(G_OBJECT(w.gobj()), kBlockKey);
    if (p == nullptr) return std::nullopt;
    // Undoes the offset of markSelectionBlock(): a stored 1 means block 0.
    return static_cast<std::size_t>(GPOINTER_TO_SIZE(p) - 1);
}

// The names of the RichTexts that draw a block's selectable text.
bool drawsBlockText(Gtk::Widget& w) {
    const Glib::ustring name = w.get_name();
    return name == "block-text" || name == "code-text" || name == "block-rich-text" ||
           name == "block-system";
}

// Visits a widget before its children and skips a marked unselectable widget with all it holds.
// When the callback returns false, only the descent below that widget stops; siblings are still
// visited, so searches have to test their own result first.
template <typename Fn>
void walk(Gtk::Widget& w, const Fn& fn) {
    if (isUnselectable(w)) return;
    if (!fn(w)) return;
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
        for (Gtk::Widget* child : c->get_children())
            walk(*child, fn);
}

// Takes the first text with one of the known names; a RichText under another name is passed by and
// the search goes on below it.
ui::RichText* blockText(Gtk::Widget& view) {
    ui::RichText* found = nullptr;
    walk(view, [&](Gtk::Widget& w) {
        if (found != nullptr) return false;
        if (auto* rt = dynamic_cast<ui::RichText*>(&w); rt && drawsBlockText(w)) found = rt;
        return found == nullptr;
    });
    return found;
}

// The outermost scrolled window on the first branch that has one is found before those nested in
// it, for example inside a bubble.
Gtk::ScrolledWindow* firstScrolled(Gtk::Widget& root) {
    Gtk::ScrolledWindow* found = nullptr;
    walk(root, [&](Gtk::Widget& w) {
        if (found == nullptr) found = dynamic_cast<Gtk::ScrolledWindow*>(&w);
        return found == nullptr;
    });
    return found;
}

const char* deviceKind(GdkEvent* event) {
    GdkDevice* device = gdk_event_get_source_device(event);
    // Events without a source device are reported as a mouse.
    if (device == nullptr) return "mouse";
    switch (gdk_device_get_source(device)) {
        case GDK_SOURCE_TOUCHSCREEN:
            return "touch";
        case GDK_SOURCE_PEN:
            return "stylus";
        case GDK_SOURCE_TOUCHPAD:
            return "trackpad";
        default:
            return "mouse";
    }
}

}  // namespace

// ---- The scope --------------------------------------------------------------

ThreadSelectionScope::ThreadSelectionScope(Options options)
    : options_(std::move(options)), state_([this](const models::ChatMessage& m) {
          // Reads senderName_ at each call rather than now, so a name source set later is used
          // too.
          return senderName_ ? senderName_(m) : std::string();
      }) {
    set_name("thread-selection");
    // The box has an input window that draws nothing and lies below its children: they get events
    // first, and what they do not handle comes up to the scope.
    set_visible_window(false);
    set_above_child(false);
    // Without focus the scope would not receive Ctrl+C or Escape after a click.
    set_can_focus(true);
    if (AtkObject* a = gtk_widget_get_accessible(Gtk::Widget::gobj()))
        atk_object_set_name(a, options_.l10n.threadMessagesName().c_str());
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON_MOTION_MASK |
               Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
    add(overlay_);
    traceMark_.set_name("thread-selection-trace");
    traceMark_.signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        if (!tracePoint_) return false;
        const auto [x, y] = *tracePoint_;
        cr->set_source_rgba(1, 0, 0, 1);
        cr->set_line_width(1);
        // The half pixel centres the one-pixel line on a pixel row or column, so it is drawn
        // sharp. For x = 20.7 the vertical line stands at 20.5 and the horizontal one runs from 12
        // to 28.
        cr->move_to(std::floor(x) - 8, std::floor(y) + 0.5);
        cr->line_to(std::floor(x) + 8, std::floor(y) + 0.5);
        cr->move_to(std::floor(x) + 0.5, std::floor(y) - 8);
        cr->line_to(std::floor(x) + 0.5, std::floor(y) + 8);
        cr->stroke();
        return false;
    });
    overlay_.show();
    if (selectionTraceOn()) {
        overlay_.add_overlay(traceMark_);
        // Lets presses through to the bubbles below; otherwise the overlay would take them while
        // tracing.
        overlay_.set_overlay_pass_through(traceMark_, true);
        traceMark_.show();
    }
    // Needs no removal, since state_ is a member and goes away with the scope.
    state_.addListener([this] { paintAll(); });
}

ThreadSelectionScope::~ThreadSelectionScope() {
    *alive_ = false;
    // The tick callback and the menu's actions hold this object, so both go before the members
    // they use.
    stopAutoScroll();
    menu_.reset();
    // The containers belong to their bubbles and may live longer. One that still knew the scope
    // would call detach() on it from its own destructor.
    for (MessageSelectionContainer* c : containers_)
        c->forgetScope();
    containers_.clear();
}

void ThreadSelectionScope::setContent(Gtk::Widget& content) {
    // The cast is needed because Gtk::Bin declares a remove() without arguments, which hides the
    // one that takes a widget.
    if (Gtk::Widget* old = overlay_.get_child())
        static_cast<Gtk::Container&>(overlay_).remove(*old);
    overlay_.add(content);
    // Presses on the list's own windows (the space between bubbles) reach
    // this scope only when those windows take button events.
    walk(content, [](Gtk::Widget& w) {
        if (w.get_has_window() && dynamic_cast<ui::RichText*>(&w) == nullptr)
            w.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                         Gdk::BUTTON_MOTION_MASK);
        return true;
    });
}

void ThreadSelectionScope::setMessages(std::shared_ptr<const models::MessageList> messages) {
    state_.setMessages(std::move(messages));
}

// Starts at the parent, so a scope passed in does not find itself. With nested scopes the nearest
// one wins.
ThreadSelectionScope* ThreadSelectionScope::maybeOf(Gtk::Widget& widget) {
    for (Gtk::Widget* w = widget.get_parent(); w != nullptr; w = w->get_parent())
        if (auto* scope = dynamic_cast<ThreadSelectionScope*>(w)) return scope;
    return nullptr;
}

models::DateTime ThreadSelectionScope::now() const {
    return models::DateTime::fromSystemTime(options_.clock->now());
}

std::string ThreadSelectionScope::selectedText() const {
    return state_.selectedText(now());
}

void ThreadSelectionScope::copy(std::string text) {
    services::CopyOptions o;
    if (options_.clipboardContext) o.context = options_.clipboardContext();
    // Runs on its own; the caller does not learn here when the copy has finished.
    async::detach(services::AppClipboard::instance().copy(std::move(text), std::move(o)),
                  "copy selection");
}

void ThreadSelectionScope::copySelection() {
    std::string text = selectedText();
    // An empty selection leaves the clipboard as it is.
    if (!text.empty()) copy(std::move(text));
}

void ThreadSelectionScope::attach(MessageSelectionContainer& message) {
    containers_.insert(&message);
    state_.registerEntry(message.message().id, message.entry());
    // A bubble built or scrolled back in while a selection exists has missed the earlier notices,
    // so it is painted at once.
    paint(message);
}

// The container must still hold the message it was attached with, as the entry is looked up by
// that id.
void ThreadSelectionScope::detach(MessageSelectionContainer& message) {
    containers_.erase(&message);
    state_.unregisterEntry(message.message().id, message.entry());
}

// Works from root coordinates because an event's own x and y are relative to the window that
// received it, which may be a child's. With the toplevel at (100, 50) and the scope 40 below its
// top, root (150, 200) becomes (50, 110). Without a window the input comes back unchanged.
std::pair<double, double> ThreadSelectionScope::local(double rootX, double rootY) const {
    auto* self = const_cast<ThreadSelectionScope*>(this);
    Gtk::Widget* top = self->get_toplevel();
    Glib::RefPtr<Gdk::Window> window = top ? top->get_window() : Glib::RefPtr<Gdk::Window>();
    if (!window) return {rootX, rootY};
    int ox = 0, oy = 0, dx = 0, dy = 0;
    window->get_origin(ox, oy);
    top->translate_coordinates(*self, 0, 0, dx, dy);
    return {rootX - ox + dx, rootY - oy + dy};
}

// Gives the widget's allocation in the scope's coordinates, negative above or left of it. None
// when the widget is unmapped or shares no toplevel with the scope.
std::optional<Rect> ThreadSelectionScope::rectOf(Gtk::Widget& widget) const {
    if (!widget.get_mapped()) return std::nullopt;
    int x = 0, y = 0;
    if (!widget.translate_coordinates(*const_cast<ThreadSelectionScope*>(this), 0, 0, x, y))
        return std::nullopt;
    return Rect{static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(x + widget.get_allocated_width()),
                static_cast<double>(y + widget.get_allocated_height())};
}

std::optional<SelectionPoint> ThreadSelectionScope::pointAt(double x, double y) const {
    struct Item {
        std::size_t order;
        std::size_t part;
        ui::RichText* text;
        SelectableBox box;
    };
    std::vector<Item> items;
    for (MessageSelectionContainer* c : containers_) {
        auto order = state_.orderOf(c->message().id);
        // A bubble whose message has left the list has no place in the reading order and cannot be
        // hit.
        if (!order) continue;
        const auto& parts = c->parts();
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (parts[p] == nullptr) continue;
            std::optional<Rect> r = rectOf(*parts[p]);
            if (!r) continue;
            items.push_back({*order, p, parts[p], {c->message().id, p, *r}});
        }
    }
    // The containers are not kept in reading order, and hitTest() depends on it.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.order, a.part) < std::tie(b.order, b.part);
    });
    std::vector<SelectableBox> boxes;
    boxes.reserve(items.size());
    for (const Item& i : items)
        boxes.push_back(i.box);
    // Boxes are built from the sorted items one for one, so the hit's box number is also the
    // item's index.
    std::optional<HitResult> hit = hitTest(boxes, x, y);
    if (!hit) return std::nullopt;
    const Item& item = items[hit->box];
    SelectionPoint point{item.box.messageId, item.part, 0};
    models::Utf16Index index(item.text->text());
    if (hit->kind == HitKind::after) {
        point.offset = index.length();
    } else if (hit->kind == HitKind::inside) {
        const Rect& r = item.box.rect;
        // A point beside the text is moved to its near edge, so dragging in the margin still picks
        // a position on that line.
        const double lx = std::clamp(x - r.left, 0.0, r.right - r.left);
        // The text widget counts bytes and the selection counts UTF-16 units. A hit of kind before
        // skips both branches and keeps offset 0.
        point.offset = index.unitAt(item.text->indexNear(lx, y - r.top));
    }
    return point;
}

// Turns the UTF-16 range of each part into the byte range its widget takes. In "héllo" units 1 to
// 3 become bytes 1 to 4, since é is one unit but two bytes. A part without a range gets 0 to 0,
// which removes an old highlight.
void ThreadSelectionScope::paint(MessageSelectionContainer& message) const {
    const std::string& id = message.message().id;
    const auto& parts = message.parts();
    for (std::size_t p = 0; p < parts.size(); ++p) {
        ui::RichText* rt = parts[p];
        if (rt == nullptr) continue;
        auto range = state_.rangeIn(id, p);
        std::size_t from = 0, to = 0;
        if (range) {
            const std::string& text = rt->text();
            // SIZE_MAX is the open end that rangeIn() returns; a whole text needs no index.
            if (range->first == 0 && range->second == SIZE_MAX) {
                to = text.size();
            } else {
                models::Utf16Index index(text);
                // Offsets are capped at the length of the drawn text, which also resolves an open
                // end that starts mid-text.
                from = index.byteAt(static_cast<int64_t>(std::min(range->first, index.length())));
                to = index.byteAt(static_cast<int64_t>(std::min(range->second, index.length())));
            }
        }
        // Setting only what differs spares unchanged texts an update on each move of a drag.
        if (rt->selection() != std::make_pair(from, to)) rt->setSelection(from, to);
    }
}

void ThreadSelectionScope::paintAll() {
    for (MessageSelectionContainer* c : containers_)
        paint(*c);
}

std::optional<LinkHit> ThreadSelectionScope::linkAt(double x, double y) {
    std::optional<LinkHit> found;
    walk(*this, [&](Gtk::Widget& w) {
        if (found) return false;
        auto* rt = dynamic_cast<ui::RichText*>(&w);
        if (rt == nullptr) return true;
        const std::vector<LinkTarget>* targets = linkTargetsOf(*rt);
        std::optional<Rect> r = targets ? rectOf(*rt) : std::nullopt;
        // A RichText without link targets, or away from the point, ends the descent there; the
        // walk goes on with its siblings.
        if (!r || !r->contains(x, y)) return false;
        std::optional<std::size_t> at = rt->indexAt(x - r->left, y - r->top);
        if (!at) return false;
        for (const LinkTarget& t : *targets) {
            // The end is exclusive, so of two links that touch, the second takes the shared index.
            if (t.start <= *at && *at < t.end) {
                found = LinkHit{t.url, t.open};
                break;
            }
        }
        return false;
    });
    return found;
}

void ThreadSelectionScope::openContextMenu(double x, double y) {
    // Uses the link and message stored by the press, because the content may have moved before the
    // menu opens.
    auto items = state_.contextMenuItems(ContextMenuTexts::of(options_.l10n), linkAtPress_,
                                         messageAtPress_, [this](std::string t) { copy(t); });
    if (menu_) menu_->popdown();
    menu_ = std::make_unique<Gtk::Menu>();
    menu_->set_name("thread-context-menu");
    for (MessageMenuItem& item : items) {
        auto* entry = Gtk::make_managed<Gtk::MenuItem>(item.label);
        entry->set_name("context-menu-" + item.id);
        entry->set_size_request(-1, 48);
        // Entries without an action, such as Copy with nothing captured, are shown greyed out.
        entry->set_sensitive(static_cast<bool>(item.onSelected));
        if (item.onSelected) {
            // The action is copied into the handler, as the items vector is gone once this method
            // returns.
            entry->signal_activate().connect([action = item.onSelected] { action(); });
        }
        menu_->append(*entry);
    }
    menu_->attach_to_widget(*this);
    menu_->show_all();
    Glib::RefPtr<Gdk::Window> window = get_window();
    if (!window) return;
    int wx = static_cast<int>(x), wy = static_cast<int>(y);
    // A widget without its own window gets its parent's from get_window(), so the allocation has
    // to be added: a scope at (200, 40) and a press at (30, 10) give (230, 50).
    if (!get_has_window()) {
        wx += get_allocation().get_x();
        wy += get_allocation().get_y();
    }
    // The menu's top left corner goes to the pressed point. The kept release event tells GTK which
    // event opened the menu.
    menu_->popup_at_rect(window, Gdk::Rectangle(wx, wy, 1, 1), Gdk::GRAVITY_NORTH_WEST,
                         Gdk::GRAVITY_NORTH_WEST, menuTrigger_.get());
}

void ThreadSelectionScope::trace(const std::string& line) const {
    if (selectionTraceOn()) std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<double> ThreadSelectionScope::scrollOffset() const {
    auto* scrolled = firstScrolled(*const_cast<ThreadSelectionScope*>(this));
    if (scrolled == nullptr) return std::nullopt;
    return scrolled->get_vadjustment()->get_value();
}

// Writes the buttons as bits: 1 for left, 2 for right, 4 for middle.
void ThreadSelectionScope::tracePointer(const char* type, GdkEvent* event, double x, double y) {
    if (!selectionTraceOn()) return;
    GdkModifierType mods{};
    gdk_event_get_state(event, &mods);
    unsigned buttons = 0;
    if (mods & GDK_BUTTON1_MASK) buttons |= 1;
    if (mods & GDK_BUTTON3_MASK) buttons |= 2;
    if (mods & GDK_BUTTON2_MASK) buttons |= 4;
    guint button = 0;
    // GDK's state describes the moment before the event, so a press does not include its own
    // button yet. For a right press with nothing held the state gives 0 and this adds 2. On a
    // release the button is still in the state, so an "up" line shows it as well.
    if (gdk_event_get_button(event, &button))
        buttons |= button == 1 ? 1 : button == 3 ? 2 : button == 2 ? 4 : 0;
    trace(tracePointerLine(type, deviceKind(event), buttons, x, y, has_focus(), scrollOffset()));
}

bool ThreadSelectionScope::on_button_press_event(GdkEventButton* event) {
    const auto [x, y] = local(event->x_root, event->y_root);
    if (selectionTraceOn()) {
        Gtk::Widget* top = get_toplevel();
        const int scale = get_scale_factor();
        trace(traceViewLine(top->get_allocated_width() * scale, top->get_allocated_height() * scale,
                            scale, 0));
        tracePoint_ = std::make_pair(x, y);
        traceMark_.queue_draw();
    }
    tracePointer("down", reinterpret_cast<GdkEvent*>(event), x, y);
    // GTK sends extra double and triple press events besides the plain ones; they are traced but
    // start nothing.
    if (event->type != GDK_BUTTON_PRESS) return false;
    if (event->button == 3) {
        // Only remembers the position; the release opens the menu. A press of another button in
        // between cancels it.
        pendingMenu_ = std::make_pair(x, y);
        grab_focus();
        messageAtPress_ = state_.entryAt(x, y);
        // The text is taken now: the release may change the selection.
        state_.captureAtPress(messageAtPress_, now());
        linkAtPress_ = linkAt(x, y);
        return true;
    }
    pendingMenu_.reset();
    if (event->button != 1) return false;
    grab_focus();
    std::optional<SelectionPoint> at = pointAt(x, y);
    // Shift extends the selection from the existing anchor. Dropping pressPoint_ keeps a following
    // drag from setting a new anchor, and the release from clearing the selection as a click
    // would.
    if ((event->state & GDK_SHIFT_MASK) && at && state_.anchor()) {
        state_.setFocus(*at);
        pressPoint_.reset();
        return true;
    }
    // Nothing is selected yet, and an old selection stays until the drag starts or the click ends.
    // Empty when no text is on screen.
    pressPoint_ = at;
    pressAt_ = {x, y};
    dragging_ = false;
    return false;
}

bool ThreadSelectionScope::on_motion_notify_event(GdkEventMotion* event) {
    const auto [x, y] = local(event->x_root, event->y_root);
    // Motion without the left button means that no drag is going on or that its release went
    // elsewhere, so leftover drag state is dropped.
    if (!(event->state & GDK_BUTTON1_MASK)) {
        pressPoint_.reset();
        dragging_ = false;
        return false;
    }
    tracePointer("move", reinterpret_cast<GdkEvent*>(event), x, y);
    if (!pressPoint_) return false;
    if (!dragging_) {
        // A move of (3, 2) is about 3.6 pixels and still a click; (4, 1) is about 4.1 and starts
        // the drag.
        if (std::hypot(x - pressAt_.first, y - pressAt_.second) <= kDragSlop) return false;
        dragging_ = true;
        // The anchor is where the press fell, not where the drag was recognised, so the first few
        // pixels are not lost.
        state_.setAnchor(*pressPoint_);
    }
    autoScroll(x, y);
    if (std::optional<SelectionPoint> at = pointAt(x, y)) {
        state_.setFocus(*at);
        if (selectionTraceOn()) {
            for (MessageSelectionContainer* c : containers_) {
                if (c->message().id != at->messageId) continue;
                std::vector<Rect> rects;
                for (ui::RichText* rt : c->parts())
                    if (rt) rects.push_back(rectOf(*rt).value_or(Rect{}));
                const std::string text = state_.selectedTextIn(c->message());
                trace(traceSelectionLine(
                    c->message().seq, "SelectionEdgeUpdate", std::make_pair(x, y), "next",
                    g_utf8_strlen(text.c_str(), -1), c->entry()->box(), rects));
            }
        }
    }
    return true;
}

bool ThreadSelectionScope::on_button_release_event(GdkEventButton* event) {
    const auto [x, y] = local(event->x_root, event->y_root);
    tracePointer("up", reinterpret_cast<GdkEvent*>(event), x, y);
    if (event->button == 3) {
        // A right release without its press here, or after another button cancelled it, opens
        // nothing.
        if (!pendingMenu_) return false;
        const auto position = *pendingMenu_;
        pendingMenu_.reset();
        // GDK's event is valid only during this handler, and the menu needs it later.
        menuTrigger_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
        // The menu opens after the frame that follows the release.
        std::weak_ptr<bool> alive = alive_;
        if (!get_mapped()) return true;
        add_tick_callback([this, alive, position](const Glib::RefPtr<Gdk::FrameClock>&) {
            if (async::stillMounted(alive) && get_mapped())
                openContextMenu(position.first, position.second);
            // Returning false removes the callback, so the menu opens once.
            return false;
        });
        return true;
    }
    // pressPoint_ is also empty after a Shift press, whose selection has to survive the release.
    if (event->button != 1 || !pressPoint_) return false;
    stopAutoScroll();
    // Read before dragging_ is reset below.
    const bool click = !dragging_;
    pressPoint_.reset();
    dragging_ = false;
    // A click in the thread ends the selection.
    if (click) state_.clear();
    // The release of a drag is consumed here; that of a click is passed on.
    return !click;
}

// A drag past the top or bottom edge scrolls the thread, faster the farther
// the pointer is, and keeps moving the focus to the edge.
void ThreadSelectionScope::autoScroll(double x, double y) {
    const double height = get_allocated_height();
    // Distance past the edge, negative above. The added 1 makes the first row below the box count:
    // at height 600, y = 600 gives 1 and y = 599 gives 0.
    const double over = y < 0 ? y : y >= height ? y - height + 1 : 0;
    // Held inside the box, so pointAt() finds the text at the edge rather than some part scrolled
    // out of view.
    dragAt_ = {x, std::clamp(y, 0.0, std::max(0.0, height - 1))};
    // Pixels per frame: 30 above the top gives -10, and from 80 on the speed stays at about 26.7.
    scrollSpeed_ = std::clamp(over, -80.0, 80.0) / 3;
    if (over == 0) {
        stopAutoScroll();
        return;
    }
    // One callback serves the whole drag; it reads the speed and position stored above, so later
    // moves only update those.
    if (autoScrollTick_ != 0 || !get_mapped()) return;
    autoScrollTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        Gtk::ScrolledWindow* scrolled = firstScrolled(*this);
        if (scrolled == nullptr || !dragging_ || scrollSpeed_ == 0) {
            // Returning false already removes the callback. The id is zeroed so that
            // stopAutoScroll() does not remove it again and a later drag can start a new one.
            autoScrollTick_ = 0;
            return false;
        }
        auto a = scrolled->get_vadjustment();
        a->set_value(std::clamp(a->get_value() + scrollSpeed_, a->get_lower(),
                                a->get_upper() - a->get_page_size()));
        // The text moves under a resting pointer, which sends no motion event, so the focus is
        // taken anew after each step.
        if (std::optional<SelectionPoint> at = pointAt(dragAt_.first, dragAt_.second))
            state_.setFocus(*at);
        return true;
    });
}

void ThreadSelectionScope::stopAutoScroll() {
    if (autoScrollTick_ != 0) remove_tick_callback(autoScrollTick_);
    autoScrollTick_ = 0;
}

bool ThreadSelectionScope::on_key_press_event(GdkEventKey* event) {
    const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    if (ctrl && (event->keyval == GDK_KEY_c || event->keyval == GDK_KEY_C ||
                 event->keyval == GDK_KEY_Insert)) {
        // With no text selected the key is not consumed, so others can still handle it.
        if (!state_.hasSelectedText()) return false;
        copySelection();
        return true;
    }
    // Escape is consumed only when there was an anchor to drop; otherwise it takes the normal way.
    if (event->keyval == GDK_KEY_Escape && dismiss()) return true;
    return Gtk::EventBox::on_key_press_event(event);
}

bool ThreadSelectionScope::on_focus(Gtk::DirectionType direction) {
    // A click gave the scope itself the focus (for Ctrl+C): Tab leaves the
    // thread from there, the arrows go in.
    if (is_focus() && (direction == Gtk::DIR_TAB_FORWARD || direction == Gtk::DIR_TAB_BACKWARD))
        return false;
    return overlay_.child_focus(direction);
}

bool ThreadSelectionScope::dismiss() {
    // Tests the anchor and not the text, unlike clearIfSelected(), so a selection without text is
    // dismissed too.
    if (!state_.anchor()) return false;
    state_.clear();
    return true;
}

bool ThreadSelectionScope::on_focus_in_event(GdkEventFocus* event) {
    trace(traceFocusLine(true));
    return Gtk::EventBox::on_focus_in_event(event);
}

bool ThreadSelectionScope::on_focus_out_event(GdkEventFocus* event) {
    trace(traceFocusLine(false));
    return Gtk::EventBox::on_focus_out_event(event);
}

// ---- One bubble -------------------------------------------------------------

MessageSelectionContainer::MessageSelectionContainer(Gtk::Widget& bubble,
                                                     models::ChatMessage message,
                                                     MessageMenuItems menuItems)
    : bubble_(bubble), entry_(std::make_shared<ThreadSelectionState::Entry>()) {
    entry_->message = std::move(message);
    entry_->menuItems = std::move(menuItems);
    // The bubble with its margins: the row's place for the message.
    entry_->box = [this]() -> std::optional<Rect> {
        std::optional<Rect> r = scope_ ? scope_->rectOf(bubble_) : std::nullopt;
        if (!r) return r;
        // A widget's allocation leaves out its margins, so they are added back on each side.
        r->left -= bubble_.get_margin_start();
        r->right += bubble_.get_margin_end();
        r->top -= bubble_.get_margin_top();
        r->bottom += bubble_.get_margin_bottom();
        return r;
    };
    // A bubble is often built before it is placed in the thread. A change of toplevel and being
    // mapped are both taken as moments to look for the scope again.
    hierarchy_ = bubble_.signal_hierarchy_changed().connect([this](Gtk::Widget*) { reattach(); });
    map_ = bubble_.signal_map().connect([this] { reattach(); });
    reattach();
}

MessageSelectionContainer::~MessageSelectionContainer() {
    // Both handlers hold this object, so they are cut off before it goes.
    hierarchy_.disconnect();
    map_.disconnect();
    if (scope_) scope_->detach(*this);
}

MessageSelectionContainer* MessageSelectionContainer::of(MessageBubbleView& bubble) {
    return bubble.selection();
}

void MessageSelectionContainer::reattach() {
    ThreadSelectionScope* scope = ThreadSelectionScope::maybeOf(bubble_);
    // Repeated signals under the same scope end here, without registering or painting again.
    if (scope == scope_) return;
    if (scope_) scope_->detach(*this);
    // Set before attach(), so the entry can already give its box once it is registered.
    scope_ = scope;
    if (scope_) scope_->attach(*this);
}

void MessageSelectionContainer::update(models::ChatMessage message, MessageMenuItems menuItems) {
    // The bubble's texts may be new views: found again and painted, also
    // when the row comes back to the message it showed.
    parts_.reset();
    if (scope_) {
        // Detached while the old message is still in place, because the entry is removed by its
        // id. attach() then looks up the texts and paints, so the bubble must show the new views
        // before this call.
        scope_->detach(*this);
        entry_->message = std::move(message);
        scope_->attach(*this);
    } else {
        entry_->message = std::move(message);
    }
    // The registered entry is this same object, so the new menu entries reach the state without
    // another registration.
    entry_->menuItems = std::move(menuItems);
}

void MessageSelectionContainer::setMessage(models::ChatMessage message) {
    update(std::move(message), entry_->menuItems);
}

void MessageSelectionContainer::selectAll() {
    // Outside a scope there is no selection to set, and nothing happens.
    if (scope_) scope_->state().selectAllIn(entry_->message.id);
}

// The position in the result is the part number used in selection points, with null where no view
// was found. The pointers are not owned and stay cached until update(), so rebuilding the bubble's
// texts calls for an update().
const std::vector<ui::RichText*>& MessageSelectionContainer::parts() {
    if (parts_) return *parts_;
    // Which block shows which part: the pure rules name the blocks, the
    // marks of the block views find their texts.
    const std::vector<SelectablePart> pure = selectablePartsOf(entry_->message);
    std::vector<ui::RichText*> found(pure.size(), nullptr);
    walk(bubble_, [&](Gtk::Widget& w) {
        std::optional<std::size_t> block = blockIndexOf(w);
        if (!block) return true;
        for (std::size_t p = 0; p < pure.size(); ++p)
            if (pure[p].block == *block) found[p] = blockText(w);
        return false;
    });
    parts_ = std::move(found);
    return *parts_;
}

MessageSelectionContainer& makeSelectable(MessageBubbleView& bubble,
                                          const models::ChatMessage& message,
                                          MessageMenuItems menuItems) {
    // The container is complete, and attached if the bubble already sits in a scope, before
    // setSelection() receives it. The bubble owns it from then on.
    bubble.setSelection(
        std::make_unique<MessageSelectionContainer>(bubble, message, std::move(menuItems)));
    return *bubble.selection();
}

void markSelectionBlock(Gtk::Widget& blockView, std::size_t blockIndex) {
    // Stored plus one, so that block 0 differs from a view without a mark.
    g_object_set_data(G_OBJECT(blockView.gobj()), kBlockKey, GSIZE_TO_POINTER(blockIndex + 1));
}

Gtk::Widget& unselectable(Gtk::Widget& child) {
    // Only the presence of the mark counts. It hides the widget and all below it from walk(), and
    // so from selection and link lookup. The widget is returned so the call can wrap it in place.
    g_object_set_data(G_OBJECT(child.gobj()), kUnselectableKey, GINT_TO_POINTER(1));
    return child;
}

}  // namespace velmarin::chat
