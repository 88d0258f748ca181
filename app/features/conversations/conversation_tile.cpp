/*
 * Builds one row of the conversation list and turns mouse, touch and key events on it into the
 * callbacks of a RowGestures. The tile's constructor lays out the widgets from a TileSpec, while a
 * RowGestureBinding member connects the row's signals and passes events to the free dispatch
 * functions. Those return true when a callback ran, which stops GTK from passing the event on.
 * Unset callbacks switch their gesture off. The menu key and the accessibility action both reach
 * the menu through openRowMenu, so it opens at the same point for either.
 */
#include "app/features/conversations/conversation_tile.h"

#include "app/features/account/avatar_widget.h"
#include "app/features/conversations/conversation_timestamp.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

// Acts on release, not press. The pointer position goes out in root (screen) coordinates, the same
// space openRowMenu computes. A button whose callback is unset returns false and stays available
// to parent widgets.
bool dispatchRowRelease(const RowGestures& gestures, const GdkEventButton& event) {
    if (event.button == 1 && gestures.onTap) {
        gestures.onTap();
        return true;
    }
    if (event.button == 3 && gestures.onSecondaryTap) {
        gestures.onSecondaryTap(event.x_root, event.y_root);
        return true;
    }
    return false;
}

bool dispatchRowKey(const RowGestures& gestures, const GdkEventKey& event, Gtk::Widget& row) {
    const guint key = event.keyval;
    // Masks out lock states such as Caps Lock, which would otherwise make `mods` non-zero and
    // block plain Enter or Space.
    const auto mods = event.state & gtk_accelerator_get_default_mod_mask();
    if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_space) && mods == 0 &&
        gestures.onTap) {
        gestures.onTap();
        return true;
    }
    const bool menuKey = key == GDK_KEY_Menu && mods == 0;
    const bool shiftF10 = key == GDK_KEY_F10 && mods == GDK_SHIFT_MASK;
    // onMenuKey must be tested before onSecondaryTap: when both are set, it alone handles the key.
    // The branch below is the fallback, for rows that only know how to open a menu at a point.
    if ((menuKey || shiftF10) && gestures.onMenuKey) {
        gestures.onMenuKey(row);
        return true;
    }
    if ((menuKey || shiftF10) && gestures.onSecondaryTap) {
        openRowMenu(gestures, row);
        return true;
    }
    return false;
}

void openRowMenu(const RowGestures& gestures, Gtk::Widget& row) {
    if (!gestures.onSecondaryTap) return;
    // Where a right click near the row's leading edge would open it.
    int x = 0, y = 0, ox = 0, oy = 0;
    // With the window's origin at (100, 50) and a row 56 high at (0, 200) inside it, the menu
    // point is (100 + 0 + 24, 50 + 200 + 28) = (124, 278). Before the toplevel has a GDK window
    // the offsets stay 0, so the point is relative to the row alone.
    Gtk::Widget* top = row.get_toplevel();
    if (top != nullptr && top->get_window()) {
        row.translate_coordinates(*top, 0, 0, x, y);
        top->get_window()->get_origin(ox, oy);
    }
    gestures.onSecondaryTap(ox + x + 24, oy + y + row.get_allocated_height() / 2);
}

std::vector<ui::ItemAction> rowActions(const l10n::AppLocalizations& texts,
                                       const RowGestures& gestures, Gtk::Widget& row) {
    std::vector<ui::ItemAction> out;
    if (gestures.onTap) out.push_back({"activate", texts.a11yActionOpen(), gestures.onTap});
    if (gestures.onSecondaryTap) {
        // The action can be kept longer than the row lives, so it holds its own copy of the
        // callbacks and only a weak reference to the widget. Once the row is gone it does nothing.
        ui::WeakWidget<Gtk::Widget> weak(row);
        out.push_back({"menu", texts.a11yActionMenu(), [gestures, weak] {
                           if (Gtk::Widget* w = weak.get()) openRowMenu(gestures, *w);
                       }});
    }
    return out;
}

// The handlers capture this object's address and row_ refers to the widget, so the binding must
// not be moved and must live as long as events can arrive.
RowGestureBinding::RowGestureBinding(Gtk::Widget& row, RowGestures gestures)
    : row_(row), gestures_(std::move(gestures)) {
    row_.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK |
                    Gdk::TOUCH_MASK);
    row_.signal_button_release_event().connect(sigc::mem_fun(*this, &RowGestureBinding::release));
    row_.signal_key_press_event().connect(sigc::mem_fun(*this, &RowGestureBinding::key));
    if (!gestures_.onLongPress) return;
    longPress_ = Gtk::GestureLongPress::create(row_);
    // Touch only, so holding a mouse button never counts as a long press.
    longPress_->set_touch_only(true);
    longPress_->set_propagation_phase(Gtk::PHASE_BUBBLE);
    // A new touch clears the flag, so one left over from a press whose release never came here
    // cannot swallow the next tap.
    longPress_->signal_begin().connect([this](GdkEventSequence*) { held_ = false; });
    longPress_->signal_pressed().connect([this](double, double) {
        held_ = true;
        gestures_.onLongPress();
    });
}

bool RowGestureBinding::release(GdkEventButton* event) {
    // The release that ends a long press is consumed once; otherwise lifting the finger would also
    // run onTap.
    if (held_ && event->button == 1) {
        held_ = false;
        return true;
    }
    return dispatchRowRelease(gestures_, *event);
}

bool RowGestureBinding::key(GdkEventKey* event) {
    return dispatchRowKey(gestures_, *event, row_);
}

namespace {

Gtk::Label* chip(const std::string& text, const char* cssClass, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::caption, name);
    label->get_style_context()->add_class(cssClass);
    label->set_valign(Gtk::ALIGN_CENTER);
    return label;
}

}  // namespace

ConversationTile::ConversationTile(const l10n::AppLocalizations& texts, const TileSpec& spec,
                                   async::WallTime now, RowGestures gestures)
    : Glib::ObjectBase("VelmarinConversationTile"),
      gestures_(*this, std::move(gestures)),
      selected_(spec.selected) {
    set_name(spec.key);
    // Key presses reach the row only while it has focus, so Enter, Space and the menu key depend
    // on this.
    set_can_focus(true);
    set_visible_window(true);
    get_style_context()->add_class("vm-tile");
    if (selected_) get_style_context()->add_class("vm-selected");
    const Conversation& c = spec.conversation;

    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* bar = Gtk::manage(new Gtk::Box());
    bar->set_name("tile-selected-bar");
    bar->set_size_request(3, -1);
    bar->get_style_context()->add_class("vm-tile-bar");
    // Keeps the show_all() at the end of the constructor from revealing the bar of an unselected
    // row.
    bar->set_no_show_all(!selected_);
    row->pack_start(*bar, false, false);
    // The bar's width and gap are kept when it is hidden, so a row's content
    // stands in the same place selected or not.
    if (!selected_) row->set_margin_start(3 + row->get_spacing());

    // Both pictures ask for 36 pixels, so titles line up across agent and other rows. They are
    // hidden from assistive technology because the tile's own name describes the row.
    if (c.isAgent) {
        auto* robot = Gtk::manage(new Gtk::Image());
        robot->set_from_icon_name("applications-engineering-symbolic",
                                  Gtk::ICON_SIZE_LARGE_TOOLBAR);
        robot->set_name("tile-robot");
        robot->set_size_request(36, 36);
        robot->get_style_context()->add_class("vm-avatar-robot");
        robot->set_valign(Gtk::ALIGN_CENTER);
        ui::hideFromAssistiveTech(*robot);
        row->pack_start(*robot, false, false);
    } else {
        auto* avatar = Gtk::manage(new features::AvatarWidget(c.avatarId, displayTitleOf(c), 36));
        avatar->set_name("tile-avatar");
        avatar->set_valign(Gtk::ALIGN_CENTER);
        ui::hideFromAssistiveTech(*avatar);
        row->pack_start(*avatar, false, false);
    }

    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    lines->set_valign(Gtk::ALIGN_CENTER);
    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* title = ui::makeLabel(spec.title, ui::TextStyle::body, "tile-title");
    title->get_style_context()->add_class("vm-semibold");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->set_xalign(0);
    // The title takes the spare width and ellipsizes, so a long one shortens before the time does.
    first->pack_start(*title, true, true);
    auto* time = ui::makeLabel(formatConversationTimestamp(texts, c.updatedAt, now),
                               ui::TextStyle::caption, "tile-time");
    time->get_style_context()->add_class(c.unreadCount >= 1 ? "vm-accent" : "vm-muted");
    first->pack_end(*time, false, false);
    lines->pack_start(*first, false, false);

    auto* second = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    if (spec.badge) second->pack_start(*chip(*spec.badge, "vm-chip", "tile-badge"), false, false);
    // A message request shows its fixed text in place of any subtitle. With neither, the label is
    // empty but still expands, which keeps the chips after it at the right edge.
    const std::string text =
        c.isRequest() ? texts.tileMessageRequest() : spec.subtitle.value_or(std::string());
    auto* subtitle = ui::makeLabel(text, ui::TextStyle::bodyMuted, "tile-subtitle");
    subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
    subtitle->set_xalign(0);
    second->pack_start(*subtitle, true, true);
    // A count of 0 or 1 shows no pill; 2 is the first that does. The spoken name below uses the
    // same condition, so change both together.
    if (spec.threadCount > 1)
        second->pack_start(*chip(texts.tileThreads(static_cast<int64_t>(spec.threadCount)),
                                 "vm-pill", "tile-threads"),
                           false, false);
    if (c.unreadCount > 0)
        second->pack_start(*chip(std::to_string(c.unreadCount), "vm-unread", "tile-unread"), false,
                           false);
    lines->pack_start(*second, false, false);
    row->pack_start(*lines, true, true);
    row->set_margin_end(12);
    row->set_size_request(-1, 56);
    add(*row);
    // Read as one item: the title, the second line and the unread count.
    std::string name = spec.title;
    // Empty parts are left out, so no stray comma is read. Title "Ana" with subtitle "Hi" and no
    // counts gives "Ana, Hi". The badge and the time are not part of the name.
    if (!text.empty()) name += ", " + text;
    if (spec.threadCount > 1)
        name += ", " + texts.tileThreads(static_cast<int64_t>(spec.threadCount));
    if (c.unreadCount > 0)
        name += ", " + texts.a11yUnreadCount(static_cast<int64_t>(c.unreadCount));
    setItemName(name);
    // Reads the callbacks back from the binding because the `gestures` parameter was moved into it
    // and no longer holds them.
    setItemActions(rowActions(texts, gestures_.gestures(), *this));
    show_all();
}

}  // namespace velmarin::conversations
