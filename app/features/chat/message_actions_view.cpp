/*
 * Wraps a message bubble in an event box that turns hover, focus, keys, long presses and assistive
 * calls into the message's actions. The entries come from inputs_.items, asked afresh whenever a
 * menu, a sheet or an ATK call needs them. MessageChrome paints the focus ring and the chevron as
 * extra children of the wrapper and follows its state through refresh(). A menu choice runs from
 * an idle callback after the menu has closed, a sheet choice once the sheet has answered with an
 * id. threadActionsInputs() and rebindMessageActions() tie a wrapper to its bubble, the text
 * selection and the jump controller.
 */
#include "app/features/chat/message_actions_view.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

#include "app/features/chat/painted.h"
#include "app/features/chat/report_sheet.h"
#include "app/features/chat/thread_selection_view.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {

namespace {

// Object data under this key leads from a GTK widget back to its MessageActions; the constructor
// sets it and the destructor clears it.
constexpr const char* kOwnerKey = "velmarin-message-actions";
constexpr int kChevronWidth = 40;
constexpr int kChevronHeight = 26;
constexpr int kChevronTop = 2;
constexpr int kChevronEnd = 4;
// The outer radius of the ring. Its 2 px stroke runs along a path inset by 1, so the path itself
// uses 17.
constexpr double kRingRadius = 18;

// Starts at the widget itself and climbs, so the nearest wrapper wins; a null widget gives null.
// The pointer was stored as a MessageActions*, and the cast back from void* must name that same
// type.
MessageActions* ownerOf(GtkWidget* widget) {
    for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w))
        if (void* owner = g_object_get_data(G_OBJECT(w), kOwnerKey))
            return static_cast<MessageActions*>(owner);
    return nullptr;
}

// The accessible of the wrapper: one ATK action per desktop entry that has
// an action, named by the entry's label.
std::vector<MessageMenuItem> actionableOf(AtkAction* action) {
    // Null once the widget behind the accessible is gone; the list is then empty and the callers
    // below report no actions.
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    MessageActions* owner = widget ? ownerOf(widget) : nullptr;
    if (owner == nullptr) return {};
    // Rebuilt on each call, so an index fits only as long as the message offers the same entries.
    // Disabled entries are dropped next, which makes these indices differ from positions in the
    // menu.
    std::vector<MessageMenuItem> out = owner->desktopItems();
    std::erase_if(out, [](const MessageMenuItem& i) { return !i.onSelected; });
    return out;
}

// ATK hands out names as borrowed strings: they live on the accessible.
const gchar* keepName(AtkAction* action, gint i, bool description) {
    auto items = actionableOf(action);
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return nullptr;
    std::string text = description ? items[i].description.value_or("") : items[i].label;
    // Separate keys, so asking for a description does not free a name handed out before. The
    // accessible owns the duplicate and frees it when the key is set again or the accessible dies.
    const char* key = description ? "velmarin-action-description" : "velmarin-action-name";
    g_object_set_data_full(G_OBJECT(action), key, g_strdup(text.c_str()), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(action), key));
}

gint actionCount(AtkAction* action) {
    return static_cast<gint>(actionableOf(action).size());
}

gboolean doAction(AtkAction* action, gint i) {
    auto items = actionableOf(action);
    // ATK passes a signed index, so the negative case is checked before the cast to an unsigned
    // size.
    if (i < 0 || static_cast<std::size_t>(i) >= items.size()) return FALSE;
    // Outside the assistive call, as a click would be.
    Glib::signal_idle().connect_once([run = items[i].onSelected] {
        // Declared before the call so that its destructor runs after the action has returned.
        async::DrainOnExit drain;
        run();
    });
    // Means the action was queued, not that it has run.
    return TRUE;
}

const gchar* actionName(AtkAction* action, gint i) {
    return keepName(action, i, false);
}
const gchar* actionDescription(AtkAction* action, gint i) {
    return keepName(action, i, true);
}

void initAction(gpointer iface, gpointer) {
    auto* a = static_cast<AtkActionIface*>(iface);
    a->get_n_actions = actionCount;
    a->do_action = doAction;
    a->get_name = actionName;
    // The labels come from the localizations already, so both names are the same string.
    a->get_localized_name = actionName;
    a->get_description = actionDescription;
}

// Registers a subtype of GTK's container accessible that adds the ATK action interface and no data
// of its own, hence the sizes queried from the parent. The static local makes this happen once,
// since GObject refuses a second type under the same name.
GType actionsAccessibleType() {
    static GType type = [] {
        GTypeQuery query;
        g_type_query(GTK_TYPE_CONTAINER_ACCESSIBLE, &query);
        GType t = g_type_register_static_simple(
            GTK_TYPE_CONTAINER_ACCESSIBLE, "VelmarinMessageActionsAccessible", query.class_size,
            nullptr, query.instance_size, nullptr, GTypeFlags(0));
        const GInterfaceInfo info{initAction, nullptr, nullptr};
        g_type_add_interface_static(t, ATK_TYPE_ACTION, &info);
        return t;
    }();
    return type;
}

// Folds keypad and ISO variants together and both cases of R, so decideActionKey() needs no GDK
// key values. Modifiers are not looked at here.
ActionKey actionKeyOf(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Escape:
            return ActionKey::escape;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return ActionKey::enter;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return ActionKey::space;
        case GDK_KEY_Menu:
            return ActionKey::contextMenu;
        case GDK_KEY_F10:
            return ActionKey::f10;
        case GDK_KEY_r:
        case GDK_KEY_R:
            return ActionKey::r;
        default:
            return ActionKey::other;
    }
}

Gtk::Image* iconOf(const std::string& name, int size) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name, Gtk::ICON_SIZE_MENU);
    // Overrides the size that ICON_SIZE_MENU would give.
    image->set_pixel_size(size);
    return image;
}

// Only adds classes and never removes one, so it suits freshly made widgets; a normal tone leaves
// the widget as it is.
void tone(Gtk::Widget& w, RowTone t) {
    if (t == RowTone::danger) w.get_style_context()->add_class("vm-danger");
    if (t == RowTone::muted) w.get_style_context()->add_class("vm-muted");
}

// Builds the content of one menu item; openMenu() sets the sensitivity on the item around it. A
// description is not shown here, only the reason of a disabled entry.
Gtk::Widget* menuEntryOf(const MessageMenuItem& item) {
    const std::string name = "menu-" + item.id;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    auto* icon = iconOf(item.icon, 18);
    icon->set_valign(Gtk::ALIGN_CENTER);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    column->set_valign(Gtk::ALIGN_CENTER);
    auto* label = ui::makeLabel(item.label, ui::TextStyle::body, name + "-label");
    label->set_line_wrap(false);
    label->set_xalign(0);
    column->pack_start(*label, false, false);
    if (item.disabledReason) {
        auto* reason =
            ui::makeLabel(*item.disabledReason, ui::TextStyle::bodyMuted, name + "-reason");
        reason->set_xalign(0);
        reason->set_max_width_chars(40);
        Pango::AttrList attrs;
        // Pango counts sizes in 1/PANGO_SCALE of a point, so this is 12 points. With no range set,
        // the attribute covers the whole text.
        auto size = Pango::Attribute::create_attr_size(12 * PANGO_SCALE);
        attrs.insert(size);
        reason->set_attributes(attrs);
        column->pack_start(*reason, false, false);
    }
    // Muted needs no case: desktopItems() has already removed the informational entries.
    if (item.destructive) {
        tone(*icon, RowTone::danger);
        tone(*label, RowTone::danger);
    }
    box->pack_start(*icon, false, false);
    box->pack_start(*column, true, true);
    return box;
}

}  // namespace

// ---- MessageChrome ------------------------------------------------------

MessageChrome::MessageChrome(MessageActions& actions, Gtk::Widget* bubble)
    : actions_(actions), bubble_(bubble) {}

// Made the first time they are needed: most rows are only scrolled past,
// and even an unplaced widget costs its node and style.
void MessageChrome::makeParts() {
    // ring_ stands for both parts, which are made together.
    if (ring_) return;
    ring_ = std::make_unique<Gtk::DrawingArea>();
    chevron_ = std::make_unique<Gtk::DrawingArea>();
    // The ring only paints: without a window the pointer goes through it.
    gtk_widget_set_has_window(GTK_WIDGET(ring_->gobj()), FALSE);
    ring_->set_name("message-focus-ring");
    ring_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        // Focus is read while painting, so refresh() only has to queue a redraw for the ring to
        // appear or vanish.
        if (!actions_.focused()) return false;
        const double w = ring_->get_allocated_width(), h = ring_->get_allocated_height();
        roundedRect(cr, 1, 1, w - 2, h - 2, kRingRadius - 1);
        Gdk::Cairo::set_source_rgba(cr, rgba(actions_.inputs().tokens.accent));
        cr->set_line_width(2);
        cr->stroke();
        return false;
    });

    chevron_->set_name("message-chevron");
    chevron_->set_tooltip_text(actions_.inputs().l10n.actionsChevron());
    chevron_->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    // Cursor and pass-through belong to the GDK window, which exists only from realize on. Each
    // new realize brings a new window, so both are set here again.
    chevron_->signal_realize().connect([this] {
        chevron_->get_window()->set_cursor(Gdk::Cursor::create(chevron_->get_display(), "pointer"));
        passThrough();
    });
    chevron_->signal_draw().connect([this](const Cairo::RefPtr<Cairo::Context>& cr) {
        const double w = chevron_->get_allocated_width(), h = chevron_->get_allocated_height();
        const bool rtl = chevron_->get_direction() == Gtk::TEXT_DIR_RTL;
        const theme::Color c = actions_.inputs().chromeColour;
        // Runs from clear at the start edge to solid at 45 percent, 18 px of the 40, so the
        // bubble's text fades out under the chevron instead of being cut. In right-to-left the two
        // ends swap.
        auto gradient = Cairo::LinearGradient::create(rtl ? w : 0, 0, rtl ? 0 : w, 0);
        gradient->add_color_stop_rgba(0, c.r / 255.0, c.g / 255.0, c.b / 255.0, 0);
        gradient->add_color_stop_rgba(0.45, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);
        gradient->add_color_stop_rgba(1, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);
        // The top end corner rounded 12, the others square.
        const double r = 12;
        // Left-to-right the outline starts at the top left and rounds the top right corner.
        // Right-to-left it starts at the top right and its arc ends at (12, 0), so close_path()
        // draws the rest of the top edge.
        cr->begin_new_sub_path();
        if (rtl) {
            cr->move_to(w, 0);
            cr->line_to(w, h);
            cr->line_to(0, h);
            cr->line_to(0, r);
            cr->arc(r, r, r, G_PI, 3 * G_PI / 2);
        } else {
            cr->move_to(0, 0);
            cr->line_to(w - r, 0);
            cr->arc(w - r, r, r, -G_PI / 2, 0);
            cr->line_to(w, h);
            cr->line_to(0, h);
        }
        cr->close_path();
        cr->set_source(gradient);
        cr->fill();
        // The expand-more glyph, 22 px, at the end.
        cr->save();
        // Moves to a square as wide as the chevron is high: at 40 by 26 it starts at x = 14, or at
        // 0 in right-to-left, and leaves 2 px around the glyph.
        cr->translate(rtl ? 0 : w - h, 0);
        paintCentredIcon(cr, "pan-down-symbolic", 22, rgba(actions_.inputs().tokens.textMuted), h,
                         h);
        cr->restore();
        return false;
    });
    // A primary press alone arms it; the release toggles the menu.
    chevron_->signal_button_press_event().connect([this](GdkEventButton* e) {
        // A hidden chevron lets the press go on to what lies beneath.
        if (!chevronShown()) return false;
        // The default mask leaves out Caps Lock and Num Lock, so these do not spoil a plain click.
        const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
        // Assigned, not just set: a double-click event, another button or a held modifier also
        // clears an earlier arming. The press is consumed in these cases too.
        armed_ = e->type == GDK_BUTTON_PRESS && e->button == 1 && mods == 0;
        return true;
    });
    chevron_->signal_button_release_event().connect([this](GdkEventButton* e) {
        if (!armed_ || e->button != 1) return false;
        armed_ = false;
        if (actions_.menuOpen())
            actions_.closeMenu();
        else
            actions_.openMenu();
        return true;
    });
    // A new widget starts fully opaque, so the tracked opacity has to be applied before the first
    // fade.
    chevron_->set_opacity(opacity_);
}

MessageChrome::~MessageChrome() {
    // A widget GTK destroyed took its tick callbacks along.
    if (tick_ != 0 && actions_.gobj() != nullptr) actions_.remove_tick_callback(tick_);
    // The parts were attached with set_parent(), so they must be detached by hand before their C++
    // objects go. A part that GTK has already destroyed has no gobj() and is skipped.
    for (auto* part : {chevron_.get(), ring_.get()})
        if (part != nullptr && part->gobj() != nullptr && part->get_parent() != nullptr)
            part->unparent();
}

Gdk::Rectangle MessageChrome::bubbleArea() const {
    // Without a named bubble the wrapper's whole child serves as the area; with no child either,
    // the rectangle is empty.
    Gtk::Widget* target = bubble_ ? bubble_ : actions_.get_child();
    if (target == nullptr) return {};
    int x = 0, y = 0;
    // Gives the target's top left corner in the wrapper's coordinates, the ones in which place()
    // allocates the parts.
    target->translate_coordinates(actions_, 0, 0, x, y);
    return {x, y, target->get_allocated_width(), target->get_allocated_height()};
}

bool MessageChrome::owns(const Gtk::Widget* widget) const {
    // The null check matters before makeParts(): ring_ and chevron_ are null then, and a null
    // widget would match them.
    return widget != nullptr && (widget == ring_.get() || widget == chevron_.get());
}

void MessageChrome::forall(GtkCallback callback, gpointer data) {
    // Also guards the loop below, which dereferences both parts; they exist once overlaid_ is set.
    if (!overlaid_) return;
    // The callback may take a part away (a destroy): the other is looked at
    // afresh.
    for (auto* part : {ring_.get(), chevron_.get()})
        if (part->gobj() != nullptr && part->get_parent() == &actions_)
            callback(GTK_WIDGET(part->gobj()), data);
}

// Over the bubble, in the wrapper's window: the ring on its area, the
// chevron at its top end.
void MessageChrome::place() {
    if (!overlaid_) return;
    const Gdk::Rectangle b = bubbleArea();
    int minimum = 0, natural = 0;
    // The sizes are not used, but GTK 3 expects a widget to be measured before it is allocated and
    // warns otherwise.
    ring_->get_preferred_width(minimum, natural);
    ring_->get_preferred_height(minimum, natural);
    // A bubble without a size yet still gives the ring an allocation of at least 1 by 1.
    Gtk::Allocation ring(b.get_x(), b.get_y(), std::max(1, b.get_width()),
                         std::max(1, b.get_height()));
    ring_->size_allocate(ring);
    chevron_->get_preferred_width(minimum, natural);
    chevron_->get_preferred_height(minimum, natural);
    const bool rtl = actions_.get_direction() == Gtk::TEXT_DIR_RTL;
    // For a bubble at x = 10 and 200 wide this is 10 + 200 - 4 - 40 = 166, or 14 in right-to-left.
    const int x =
        rtl ? b.get_x() + kChevronEnd : b.get_x() + b.get_width() - kChevronEnd - kChevronWidth;
    Gtk::Allocation chevron(x, b.get_y() + kChevronTop, kChevronWidth, kChevronHeight);
    chevron_->size_allocate(chevron);
}

// Hidden, the chevron no longer takes the pointer.
void MessageChrome::passThrough() {
    // Goes by the target and not the opacity, so a chevron that is fading out stops taking clicks
    // as soon as the fade begins. Before realize there is no window, and the realize handler calls
    // this again.
    if (chevron_ && chevron_->get_realized())
        gdk_window_set_pass_through(chevron_->get_window()->gobj(), target_ == 0);
}

void MessageChrome::setOpacity(double opacity) {
    // Kept apart from the widget because the next fade starts from this value and the parts may
    // not exist yet.
    opacity_ = opacity;
    if (chevron_) chevron_->set_opacity(opacity);
}

// Call this after a change of hover, focus or menu state; it works out whether the chevron should
// show and starts a fade if that changed.
void MessageChrome::refresh() {
    // Comes before the early return: focus may change while the hovered chevron stays shown, and
    // the ring has to follow.
    if (ring_) ring_->queue_draw();
    const bool shown =
        velmarin::chat::chevronShown(actions_.hovered(), actions_.focused(), actions_.menuOpen());
    const double target = shown ? 1.0 : 0.0;
    if (target == target_) return;
    target_ = target;
    // The chevron is a window of its own: it joins the wrapper only when
    // first needed, so a row that is only scrolled past makes none.
    if (!overlaid_) {
        overlaid_ = true;
        makeParts();
        ring_->set_parent(actions_);
        chevron_->set_parent(actions_);
        auto accessible = chevron_->get_accessible();
        // A drawing area has no text of its own, so assistive technology gets the name and the
        // button role from here.
        accessible->set_name(actions_.inputs().l10n.actionsChevron());
        accessible->set_role(Atk::ROLE_PUSH_BUTTON);
        ring_->show();
        chevron_->show();
    }
    passThrough();
    // Over a text's window that came after it.
    if (target_ > 0 && chevron_->get_realized()) chevron_->get_window()->raise();
    // A press made before the change no longer counts, so its release toggles nothing.
    armed_ = false;
    // Starts from what is visible now: a fade turned round at 0.4 goes on from 0.4 without a jump,
    // and takes the full 120 ms again.
    from_ = opacity_;
    fadeStart_ = actions_.inputs().clock->now();
    // An unmapped widget gets no frames to animate with, so the end value is set at once.
    if (!actions_.get_mapped()) {
        setOpacity(target_);
        return;
    }
    // The running callback reads from_, target_ and fadeStart_ on each frame and so takes up the
    // new fade; a second callback would only do the same work twice.
    if (tick_ != 0) return;
    // On the frame clock, timed by the app's clock.
    tick_ = actions_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        const auto elapsed = actions_.inputs().clock->now() - fadeStart_;
        setOpacity(velmarin::chat::chevronOpacity(from_, target_, elapsed));
        if (elapsed >= kChevronFade) {
            // Returning false makes GTK drop the callback. Clearing the id first lets the next
            // refresh() add a new one and keeps the destructor from removing a dead one.
            tick_ = 0;
            return false;
        }
        return true;
    });
}

// ---- MessageActions -----------------------------------------------------

MessageActions::MessageActions(MessageActionsInputs inputs, Gtk::Widget& child, Gtk::Widget* bubble)
    : Glib::ObjectBase("VelmarinMessageActions"), inputs_(std::move(inputs)) {
    // This subclass only: assistive technology sees the entries as actions.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_GET_CLASS(gobj()), actionsAccessibleType());
    g_object_set_data(G_OBJECT(gobj()), kOwnerKey, this);
    set_name("message-actions");
    // A window of its own, so the bubble's text and the chevron are its
    // inferiors: moving onto them is no leave.
    set_visible_window(true);
    set_can_focus(true);
    add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::KEY_PRESS_MASK);
    // Has to exist before the child is added and the focus handler is connected, since both may
    // lead into code that uses it.
    chrome_ = std::make_unique<MessageChrome>(*this, bubble);
    add(child);
    child.show_all();
    property_is_focus().signal_changed().connect([this] { chrome_->refresh(); });

    // Touch only: a long press opens the sheet.
    longPress_ = Gtk::GestureLongPress::create(*this);
    longPress_->set_touch_only(true);
    longPress_->signal_pressed().connect([this](double, double) { openSheet(); });

    // The controller gets this pointer under the message id; rebind() and the destructor withdraw
    // it under the same id.
    if (inputs_.jump) inputs_.jump->registerFocus(inputs_.messageId, this);
}

// Named when first asked for: asking makes the message row's accessible too,
// for every row built.
Glib::RefPtr<Atk::Object> MessageActions::get_accessible_vfunc() {
    Glib::RefPtr<Atk::Object> accessible = Gtk::EventBox::get_accessible_vfunc();
    if (!accessibleMade_ && accessible) {
        // Set before nameFromRow(), which asks for this same accessible and so comes back into
        // this method; the flag ends the recursion.
        accessibleMade_ = true;
        nameFromRow();
    }
    return accessible;
}

// The message it holds names it: sender, text and time.
void MessageActions::nameFromRow() {
    // Copies the accessible name of the row inside the child. A missing row or an empty name
    // leaves the wrapper's name as it is.
    Gtk::Widget* child = get_child();
    Gtk::Widget* row = child ? ui::findByName(*child, "message-row") : nullptr;
    if (row == nullptr) return;
    if (const char* name = atk_object_get_name(gtk_widget_get_accessible(row->gobj())))
        if (*name != '\0')
            atk_object_set_name(gtk_widget_get_accessible(Gtk::Widget::gobj()), name);
}

// Reuses the wrapper for another message without building a new widget. The menu of the old
// message is closed first, and the chrome is refreshed once at the end, when inputs, bubble and
// hover are all in place.
void MessageActions::rebind(MessageActionsInputs inputs, Gtk::Widget* bubble) {
    closeMenu();
    // Must come before inputs_ is replaced, while it still holds the old id and the old
    // controller.
    if (inputs_.jump) inputs_.jump->unregisterFocus(inputs_.messageId, this);
    inputs_ = std::move(inputs);
    if (inputs_.jump) inputs_.jump->registerFocus(inputs_.messageId, this);
    chrome_->setBubble(bubble);
    // Before the accessible exists there is nothing to rename, and asking for it here would create
    // it.
    if (accessibleMade_) nameFromRow();
    // Set directly instead of through setHovered(), because refresh() follows anyway; the next
    // enter event sets it again.
    hovered_ = false;
    chrome_->refresh();
    queue_draw();
}

// Clears the alive flag first, so an idle callback still queued by a menu leaves this object
// alone. The remaining steps undo what the constructor and openMenu() set up.
MessageActions::~MessageActions() {
    *alive_ = false;
    // Dropped while the wrapper is still whole, since the parts detach from it. chrome_ is null
    // from here on, which the overrides below check for.
    chrome_.reset();
    if (inputs_.jump) inputs_.jump->unregisterFocus(inputs_.messageId, this);
    if (menu_) {
        Gtk::Menu* menu = menu_;
        // Cleared before the delete, so nothing called on the way finds a pointer to a dying menu.
        menu_ = nullptr;
        menu->detach();
        delete menu;
    }
    // Lookups through the widget or its accessible find no owner after this.
    if (gobj() != nullptr) g_object_set_data(G_OBJECT(gobj()), kOwnerKey, nullptr);
}

// Reports the chrome's parts next to the real child. The event box knows only the one child, so
// without this GTK would not map, draw or destroy the parts. It may run while chrome_ is unset,
// hence the check.
void MessageActions::forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) {
    Gtk::EventBox::forall_vfunc(includeInternals, callback, data);
    if (chrome_) chrome_->forall(callback, data);
}

void MessageActions::on_remove(Gtk::Widget* widget) {
    // The base class handles only the child it was given by add(), so a part is simply detached.
    if (chrome_ && chrome_->owns(widget)) {
        widget->unparent();
        return;
    }
    Gtk::EventBox::on_remove(widget);
}

void MessageActions::on_size_allocate(Gtk::Allocation& allocation) {
    // The base goes first: place() reads the bubble's allocation, which this call sets.
    Gtk::EventBox::on_size_allocate(allocation);
    if (chrome_) chrome_->place();
}

MessageActions* MessageActions::maybeOf(Gtk::Widget& widget) {
    return ownerOf(widget.gobj());
}

MessageActions* MessageActions::maybeOfFocus(Gtk::Widget& inside) {
    Gtk::Widget* focus = ui::windowFocus(inside);
    // A focus elsewhere in the window does not count; it has to be `inside` itself or something
    // below it.
    if (focus == nullptr || !(focus == &inside || focus->is_ancestor(inside))) return nullptr;
    return maybeOf(*focus);
}

std::vector<MessageMenuItem> MessageActions::desktopItems() const {
    if (!inputs_.items) return {};
    return desktopMenuEntries(inputs_.items(false));
}

MessageMenuItems MessageActions::desktopEntries() const {
    return desktopEntriesOf(inputs_.items);
}

void MessageActions::openSheet() {
    ui::ViewHost* host = inputs_.host ? inputs_.host() : nullptr;
    // Without a host to show it or an items function there is no sheet. The entries are asked for
    // with touch set, which may add the text selection.
    if (host == nullptr || !inputs_.items) return;
    async::detach(showMessageActionsSheet(*host, inputs_.items(true)), "message actions sheet");
}

void MessageActions::openMenu() {
    // menu_ stays set until the idle callback below has deleted the menu, so a call in between
    // does nothing.
    if (menu_) return;
    std::vector<MessageMenuItem> items = desktopItems();
    // Not managed: the idle callback deletes it after use, or the destructor if the wrapper goes
    // first.
    auto* menu = new Gtk::Menu();
    menu->set_name("message-actions-menu");
    // Shared by the entries and the closing handlers, so the choice outlives both the entry and
    // the menu. It stays empty when the menu is dismissed.
    auto chosen = std::make_shared<std::function<void()>>();
    for (const MessageMenuItem& item : items) {
        auto* entry = Gtk::make_managed<Gtk::MenuItem>();
        entry->set_name("menu-" + item.id);
        entry->add(*menuEntryOf(item));
        entry->set_sensitive(static_cast<bool>(item.onSelected));
        entry->signal_activate().connect([menu, chosen, run = item.onSelected] {
            *chosen = run;
            // The action runs only from the deactivate handler, so an entry activated while the
            // menu is still open must close it.
            menu->deactivate();
        });
        menu->append(*entry);
    }
    menu->show_all();
    menu->attach_to_widget(*this);
    // Set before the refresh below, which asks whether a menu is open and keeps the chevron shown
    // for it.
    menu_ = menu;
    std::weak_ptr<bool> alive = alive_;
    // The chosen entry activates after the menu deactivates: act once idle.
    menu->signal_deactivate().connect([this, alive, menu, chosen] {
        Glib::signal_idle().connect_once([this, alive, menu, chosen] {
            async::DrainOnExit drain;
            // Copied out before the menu is deleted. It also runs when the wrapper is gone, since
            // it depends on nothing held here.
            std::function<void()> run = *chosen;
            // The alive check must come first, because menu_ may not be read on a destroyed
            // wrapper. A different menu_ means this menu is no longer the current one.
            if (async::stillMounted(alive) && menu_ == menu) {
                menu_ = nullptr;
                menu->detach();
                delete menu;
                chrome_->refresh();
                // The message takes the focus back before the action runs, so an action that moves
                // the focus has the last word.
                grab_focus();
            }
            if (run) run();
        });
    });
    chrome_->refresh();
    const bool rtl = get_direction() == Gtk::TEXT_DIR_RTL;
    // The menu's top end corner meets the anchor's bottom end corner, mirrored in right-to-left,
    // and the property below moves it 2 px further down.
    const Gdk::Gravity rectAnchor = rtl ? Gdk::GRAVITY_SOUTH_WEST : Gdk::GRAVITY_SOUTH_EAST;
    const Gdk::Gravity menuAnchor = rtl ? Gdk::GRAVITY_NORTH_WEST : Gdk::GRAVITY_NORTH_EAST;
    g_object_set(menu->gobj(), "rect-anchor-dy", 2, nullptr);
    // A copy owned by the caller, hence the free below; null when the menu was not opened from an
    // event.
    GdkEvent* trigger = gtk_get_current_event();
    if (chrome_->overlaid() && chrome_->chevron().get_realized() && get_realized()) {
        // The chevron's place in this wrapper's window: GTK would take a
        // windowed child's allocation as if in its own window.
        menu->popup_at_rect(get_window(), chrome_->chevron().get_allocation(), rectAnchor,
                            menuAnchor, trigger);
    } else {
        // With no realized chevron to hang from, the whole wrapper is the anchor.
        menu->popup_at_widget(this, rectAnchor, menuAnchor, trigger);
    }
    if (trigger) gdk_event_free(trigger);
    // The first entry that can act takes the keyboard.
    menu->select_first(true);
}

void MessageActions::closeMenu() {
    // Only starts the closing: the idle callback queued by the deactivation deletes the menu and
    // returns the focus.
    if (menu_) menu_->deactivate();
}

void MessageActions::setHovered(bool hovered) {
    if (hovered_ == hovered) return;
    hovered_ = hovered;
    chrome_->refresh();
}

bool MessageActions::on_focus(Gtk::DirectionType direction) {
    // A container that takes the focus never passes it to its children, so
    // the message's own controls (its quote, a code block's copy, a voice
    // message's play) would be out of the keyboard's reach: Tab goes on
    // from the message into them, Shift+Tab from the first back to it.
    Gtk::Widget* child = get_child();
    // From the message itself only Tab goes inward; for another direction, or with nothing
    // focusable inside, false lets the focus leave the wrapper.
    if (has_focus()) {
        return direction == Gtk::DIR_TAB_FORWARD && child != nullptr &&
               child->child_focus(direction);
    }
    if (child != nullptr && get_focus_child() == child) {
        // The child first moves the focus among its own controls. Once it runs out, Tab leaves the
        // wrapper, while Shift+Tab falls through to the message.
        if (child->child_focus(direction)) return true;
        if (direction != Gtk::DIR_TAB_BACKWARD) return false;
    }
    // Also reached when the focus comes from outside, in either direction: Shift+Tab from the next
    // message lands on this one and not on its last control.
    grab_focus();
    return true;
}

bool MessageActions::on_key_press_event(GdkEventKey* event) {
    const guint mods = event->state;
    ActionKeyPress press;
    press.key = actionKeyOf(event->keyval);
    press.shift = (mods & GDK_SHIFT_MASK) != 0;
    press.control = (mods & GDK_CONTROL_MASK) != 0;
    // Super counts as Meta, so R together with either one is left alone.
    press.meta = (mods & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
    press.alt = (mods & GDK_MOD1_MASK) != 0;
    // Enter and Space on a control inside the message are that control's:
    // the window activates it once no ancestor took the key.
    const bool control = !has_focus() && get_focus_child() != nullptr;
    // Only these two keys are held back; Escape, the menu key, F10 and R on an inner control still
    // act on the message.
    if (control && (press.key == ActionKey::enter || press.key == ActionKey::space))
        return Gtk::EventBox::on_key_press_event(event);
    // The reply action is set only when the reply rule is enabled, so the key and the menu entry
    // agree.
    switch (decideActionKey(press, menuOpen(), static_cast<bool>(inputs_.reply))) {
        case KeyOutcome::closeMenu:
            closeMenu();
            return true;
        case KeyOutcome::openMenu:
            openMenu();
            return true;
        case KeyOutcome::reply:
            inputs_.reply();
            return true;
        case KeyOutcome::passOn:
            break;
    }
    return Gtk::EventBox::on_key_press_event(event);
}

bool MessageActions::on_enter_notify_event(GdkEventCrossing* event) {
    setHovered(true);
    return Gtk::EventBox::on_enter_notify_event(event);
}

bool MessageActions::on_leave_notify_event(GdkEventCrossing* event) {
    // Onto a child's window is still over the message.
    if (event->detail != GDK_NOTIFY_INFERIOR) setHovered(false);
    return Gtk::EventBox::on_leave_notify_event(event);
}

// ---- the thread's wrapper -----------------------------------------------

namespace {

// The wrapper's inputs for the bubble's message; `selectAll` is set once the
// bubble has joined the selection.
MessageActionsInputs actionsInputsFor(const ThreadContext& context, MessageBubbleView& bubble,
                                      ThreadJumpController* jump,
                                      std::shared_ptr<std::function<void()>> selectAll) {
    // References into the bubble, good for this call only. The closures built below take copies,
    // as they may run after the bubble shows another message or is gone.
    const BubbleInputs& in = bubble.inputs();
    const models::ChatMessage& m = in.message;
    const models::Conversation* conversation = in.conversation ? &*in.conversation : nullptr;

    MessageActionsEnv env;
    env.l10n = context.l10n;
    env.clipboardContext = context.clipboardContext;
    env.push = context.push;

    // One rule decides both the menu entry and the shortcut: a disabled rule still gives an entry
    // with a reason, but no inputs.reply further down.
    const std::optional<ReplyEntry> replyRule =
        replyEntryFor(context.l10n, m, static_cast<bool>(in.onReply), in.clientHeld, conversation);
    std::vector<MessageMenuItem> leading;
    if (auto reply = replyMenuItem(context.l10n, replyRule, in.onReply))
        leading.push_back(std::move(*reply));

    // Left empty without a target, providers or a host, and messageMenuItems() then offers no
    // report entry.
    std::function<void()> report;
    if (auto target = reportTargetFor(m, conversation);
        target && context.providers && context.host) {
        report = [host = context.host, providers = context.providers, l10n = context.l10n,
                  target = *target] {
            // The host is asked for at the click, not now; when there is none the click does
            // nothing.
            if (ui::ViewHost* h = host())
                async::detach(showReportSheet(*h, *providers, l10n, target.target, target.name,
                                              target.messageId),
                              "report sheet");
        };
    }

    MessageActionsInputs inputs;
    inputs.messageId = m.id;
    // Reads `updated` and `selectAll` through shared handles each time it is asked, so later
    // changes to either show up. The leading entries and the report action stay those of the
    // message bound here.
    inputs.items = [env, clientHeld = in.clientHeld, leading, message = m,
                    updated = bubble.updatedMessage(), report, selectAll](bool touch) {
        // A preview changing in place offers what it shows now.
        return messageMenuItems(env, clientHeld, leading,
                                updated->has_value() ? **updated : message, report, *selectAll,
                                touch);
    };
    if (replyRule && replyRule->enabled) inputs.reply = in.onReply;
    inputs.jump = jump;
    inputs.tokens = context.tokens;
    const bool flat = !in.mine && !in.bubbleIncoming;
    // The chevron's gradient ends in this colour, so it has to match what lies behind it: the
    // ground for an incoming message without a bubble, else the colour of the bubble.
    inputs.chromeColour = flat      ? context.tokens.ground
                          : in.mine ? context.tokens.bubbleOut
                                    : context.tokens.bubbleIn;
    inputs.clock = context.clock;
    inputs.host = context.host;
    inputs.l10n = context.l10n;
    return inputs;
}

// "Select text" of the menus selects this message.
void bindSelectAll(MessageBubbleView& bubble,
                   const std::shared_ptr<std::function<void()>>& selectAll) {
    // A sheet may outlive the row: the slot goes dead with the bubble.
    sigc::slot<void()> tracked = sigc::track_obj(
        [b = &bubble] {
            // Looked up at the call, so a bubble that has not joined a selection does nothing.
            if (MessageSelectionContainer* s = b->selection()) s->selectAll();
        },
        bubble);
    *selectAll = [tracked] { tracked(); };
}

}  // namespace

std::optional<MessageActionsInputs> threadActionsInputs(const ThreadContext& context,
                                                        MessageBubbleView& bubble,
                                                        ThreadJumpController* jump) {
    const models::ChatMessage& m = bubble.inputs().message;
    // System messages get no actions and are not made selectable here.
    if (m.role == models::ChatRole::system) return std::nullopt;
    // Empty at first and filled below. A list asked for in between would lack the select_text
    // entry.
    auto selectAll = std::make_shared<std::function<void()>>();
    MessageActionsInputs inputs = actionsInputsFor(context, bubble, jump, selectAll);
    // The selection's context menu offers the desktop entries; "Select text"
    // selects this message in it.
    makeSelectable(bubble, m, desktopEntriesOf(inputs.items));
    bindSelectAll(bubble, selectAll);
    return inputs;
}

MessageActions* wrapInMessageActions(const ThreadContext& context, MessageBubbleView& bubble,
                                     ThreadJumpController* jump) {
    std::optional<MessageActionsInputs> inputs = threadActionsInputs(context, bubble, jump);
    if (!inputs) return nullptr;
    // When no "message-bubble" is found, null is passed and the chrome lies over the whole child.
    return Gtk::make_managed<MessageActions>(std::move(*inputs), bubble,
                                             ui::findByName(bubble, "message-bubble"));
}

bool rebindMessageActions(const ThreadContext& context, MessageActions& actions,
                          MessageBubbleView& bubble, ThreadJumpController* jump) {
    const models::ChatMessage& m = bubble.inputs().message;
    MessageSelectionContainer* selection = bubble.selection();
    // Checked before anything changes, so false leaves wrapper and selection as they were.
    if (m.role == models::ChatRole::system || selection == nullptr) return false;
    // A new function for the new message; entries already handed out keep the old one.
    auto selectAll = std::make_shared<std::function<void()>>();
    MessageActionsInputs inputs = actionsInputsFor(context, bubble, jump, selectAll);
    // The existing selection container is updated in place. This has to precede the rebind, which
    // moves the inputs away.
    selection->update(m, desktopEntriesOf(inputs.items));
    bindSelectAll(bubble, selectAll);
    actions.rebind(std::move(inputs), ui::findByName(bubble, "message-bubble"));
    return true;
}

// ---- the sheets ---------------------------------------------------------

async::Future<void> showMessageActionsSheet(ui::ViewHost& host, std::vector<MessageMenuItem> items,
                                            std::string name) {
    auto* sheet = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    sheet->set_margin_bottom(12);
    // `items` is a by-value parameter and so lives in the coroutine until the sheet is answered.
    // `host` is a reference and has to outlive the wait.
    for (const SheetLine& line : sheetLinesFor(items)) {
        if (line.kind == SheetLine::Kind::handle) {
            auto* handle = Gtk::make_managed<Gtk::Box>();
            handle->set_name(name + "-grab-handle");
            handle->get_style_context()->add_class("vm-sheet-handle");
            handle->set_size_request(36, 4);
            handle->set_halign(Gtk::ALIGN_CENTER);
            handle->set_margin_top(8);
            handle->set_margin_bottom(8);
            sheet->pack_start(*handle, false, false);
            continue;
        }
        if (line.kind == SheetLine::Kind::divider) {
            auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
            divider->set_name("message-action-divider");
            sheet->pack_start(*divider, false, false);
            continue;
        }
        const MessageMenuItem& item = items[line.item];
        const std::string rowName = "message-action-" + item.id;
        const RowTone t = rowToneOf(item);
        auto* row = Gtk::make_managed<Gtk::Button>();
        row->set_name(rowName);
        row->set_relief(Gtk::RELIEF_NONE);
        row->get_style_context()->add_class("vm-hoverable");
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
        box->set_border_width(8);
        auto* icon = iconOf(item.icon, 24);
        tone(*icon, t);
        box->pack_start(*icon, false, false);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        auto* label = ui::makeLabel(item.label, ui::TextStyle::body, rowName + "-label");
        label->set_xalign(0);
        tone(*label, t);
        column->pack_start(*label, false, false);
        if (auto subtitle = rowSubtitleOf(item)) {
            auto* s = ui::makeLabel(*subtitle, ui::TextStyle::bodyMuted, rowName + "-subtitle");
            s->set_xalign(0);
            s->set_line_wrap(true);
            column->pack_start(*s, false, false);
        }
        box->pack_start(*column, true, true);
        row->add(*box);
        // An informational row is sensitive but gets no click handler, so it looks normal and does
        // nothing.
        row->set_sensitive(rowEnabled(item));
        // A click only closes the sheet with the entry's id; the action itself runs further down,
        // after the wait has ended.
        if (item.onSelected)
            row->signal_clicked().connect([&host, id = item.id] { host.closeSheet(id); });
        sheet->pack_start(*row, false, false);
    }
    auto showing = host.showBottomSheet(*sheet, name);
    const std::optional<std::string> picked = co_await showing;
    // The sheet was dismissed without a choice.
    if (!picked) co_return;
    // The id is matched against the list again, and the break below lets one entry run at most,
    // the first that has both the id and an action.
    for (const MessageMenuItem& item : items)
        if (item.id == *picked && item.onSelected) {
            item.onSelected();
            break;
        }
}

async::Future<void> showLinkActionsSheet(ui::ViewHost& host, const MessageActionsEnv& env,
                                         const LinkTarget& link) {
    // Not a coroutine itself: the entries copy what they need from `env` and `link` before this
    // returns, so only the host has to outlive the sheet.
    return showMessageActionsSheet(host, linkMenuItems(env, link.url, link.open),
                                   "link-actions-sheet");
}

}  // namespace velmarin::chat
