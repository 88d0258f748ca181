/*
 * Gives widgets names and relations for screen readers, and shows list rows as ATK list items with
 * actions. A row's GObject carries a pointer to its AccessibleItem under one data key; the ATK
 * callbacks are handed an accessible, go from it to its widget and from there to the item. The
 * constructor sets the pointer and the destructor clears it, so a callback that finds none answers
 * as for a row without actions.
 */
#include "toolkit/ui/accessible.h"

#include <gtk/gtk-a11y.h>

#include "toolkit/async/microtask.h"

namespace velmarin::ui {

namespace {

constexpr const char* kItemKey = "velmarin-accessible-item";

AccessibleItem* itemOf(AtkAction* action) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    if (widget == nullptr) return nullptr;
    return static_cast<AccessibleItem*>(g_object_get_data(G_OBJECT(widget), kItemKey));
}

// The result points into the item's own vector and holds until setItemActions replaces it. With
// two actions, 0 and 1 give a pointer, -1 and 2 give null.
const ItemAction* actionAt(AtkAction* action, gint i) {
    AccessibleItem* item = itemOf(action);
    if (item == nullptr || i < 0 || static_cast<std::size_t>(i) >= item->itemActions().size())
        return nullptr;
    return &item->itemActions()[static_cast<std::size_t>(i)];
}

gint nActions(AtkAction* action) {
    AccessibleItem* item = itemOf(action);
    return item == nullptr ? 0 : static_cast<gint>(item->itemActions().size());
}

// Runs on the next turn of the loop, as ATK asks: the caller is a screen
// reader waiting for the answer, and the action may destroy the row.
gboolean doAction(AtkAction* action, gint i) {
    // A bad index is refused at once. TRUE below means that the action is queued, not that it has
    // run.
    if (actionAt(action, i) == nullptr) return FALSE;
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    Glib::RefPtr<Gtk::Widget> hold(Glib::wrap(widget, true));
    Glib::signal_idle().connect_once([hold, i] {
        auto* item =
            static_cast<AccessibleItem*>(g_object_get_data(G_OBJECT(hold->gobj()), kItemKey));
        // The actions may have been replaced by a shorter list since the request, so the index is
        // checked again.
        if (item == nullptr || static_cast<std::size_t>(i) >= item->itemActions().size()) return;
        async::DrainOnExit drain;
        // Called from a copy: the action may replace the item's list, and with it the function
        // that is running.
        const auto run = item->itemActions()[static_cast<std::size_t>(i)].run;
        if (run) run();
    });
    return TRUE;
}

const gchar* actionName(AtkAction* action, gint i) {
    const ItemAction* a = actionAt(action, i);
    // The text belongs to the item's string; the caller must not free it.
    return a == nullptr ? nullptr : a->key.c_str();
}

const gchar* actionLabel(AtkAction* action, gint i) {
    const ItemAction* a = actionAt(action, i);
    return a == nullptr ? nullptr : a->label.c_str();
}

struct ItemAccessible {
    GtkContainerAccessible parent;
};
struct ItemAccessibleClass {
    GtkContainerAccessibleClass parent;
};

void initAction(AtkActionIface* iface) {
    iface->do_action = doAction;
    iface->get_n_actions = nActions;
    iface->get_name = actionName;
    iface->get_localized_name = actionLabel;
    iface->get_description = actionLabel;
}

GType itemAccessibleType() {
    // A static initialiser registers the type once, since GType refuses a second type of the same
    // name.
    static GType type = [] {
        GTypeQuery parent;
        g_type_query(GTK_TYPE_CONTAINER_ACCESSIBLE, &parent);
        GTypeInfo info{};
        // Both sizes come from the parent at run time, because the type adds no fields to it.
        info.class_size = static_cast<guint16>(parent.class_size);
        info.instance_size = static_cast<guint16>(parent.instance_size);
        GType t = g_type_register_static(GTK_TYPE_CONTAINER_ACCESSIBLE, "VelmarinItemAccessible",
                                         &info, GTypeFlags(0));
        GInterfaceInfo action{};
        action.interface_init = reinterpret_cast<GInterfaceInitFunc>(
            +[](gpointer iface, gpointer) { initAction(static_cast<AtkActionIface*>(iface)); });
        g_type_add_interface_static(t, ATK_TYPE_ACTION, &action);
        return t;
    }();
    return type;
}

void itemClassInit(void* klass, void*) {
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), itemAccessibleType());
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), ATK_ROLE_LIST_ITEM);
}

AtkObject* accessibleOf(Gtk::Widget& widget) {
    return gtk_widget_get_accessible(widget.gobj());
}

}  // namespace

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
    if (AtkObject* a = accessibleOf(widget)) atk_object_set_name(a, name.c_str());
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& description) {
    if (AtkObject* a = accessibleOf(widget)) atk_object_set_description(a, description.c_str());
}

// Both accessibles are fetched before either relation is written, so a missing one leaves no half
// of the pair.
void labelWith(Gtk::Widget& control, Gtk::Widget& label) {
    AtkObject* c = accessibleOf(control);
    AtkObject* l = accessibleOf(label);
    if (c == nullptr || l == nullptr) return;
    atk_object_add_relationship(c, ATK_RELATION_LABELLED_BY, l);
    atk_object_add_relationship(l, ATK_RELATION_LABEL_FOR, c);
}

void hideFromAssistiveTech(Gtk::Widget& widget) {
    if (AtkObject* a = accessibleOf(widget)) {
        atk_object_set_name(a, "");
        atk_object_set_description(a, "");
        atk_object_set_role(a, ATK_ROLE_REDUNDANT_OBJECT);
    }
}

// ExtraClassInit stands before EventBox among the bases, so itemClassInit is registered before the
// GObject and its class are made.
AccessibleItem::AccessibleItem() : Glib::ExtraClassInit(itemClassInit) {
    g_object_set_data(G_OBJECT(Gtk::Widget::gobj()), kItemKey, this);
}

AccessibleItem::~AccessibleItem() {
    // The row may go before its GObject: no action reaches it after.
    if (GtkWidget* w = Gtk::Widget::gobj()) g_object_set_data(G_OBJECT(w), kItemKey, nullptr);
}

void AccessibleItem::setItemName(const std::string& name) {
    setAccessibleName(*this, name);
}

void AccessibleItem::setItemActions(std::vector<ItemAction> actions) {
    actions_ = std::move(actions);
}

}  // namespace velmarin::ui
