// What a screen reader finds in a window: its accessible tree as ATK gives
// it to AT-SPI, and the controls in it that a screen reader could not name.
#pragma once

#include <gtk/gtk.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace velmarin::features::viewtest {

struct AccessibleFault {
    std::string role;
    std::string widget;  // the widget's name, or its type
    std::string path;    // the roles from the window down
    std::string what;    // "no name" or the name that is no description
};

inline bool interactiveRole(AtkRole role) {
    switch (role) {
        case ATK_ROLE_PUSH_BUTTON:
        case ATK_ROLE_TOGGLE_BUTTON:
        case ATK_ROLE_RADIO_BUTTON:
        case ATK_ROLE_CHECK_BOX:
        case ATK_ROLE_ENTRY:
        case ATK_ROLE_PASSWORD_TEXT:
        case ATK_ROLE_TEXT:
        case ATK_ROLE_SPIN_BUTTON:
        case ATK_ROLE_COMBO_BOX:
        case ATK_ROLE_SLIDER:
        case ATK_ROLE_LIST_ITEM:
        case ATK_ROLE_MENU_ITEM:
        case ATK_ROLE_CHECK_MENU_ITEM:
        case ATK_ROLE_RADIO_MENU_ITEM:
        case ATK_ROLE_LINK:
            return true;
        default:
            return false;
    }
}

inline bool hasState(AtkObject* object, AtkStateType state) {
    AtkStateSet* set = atk_object_ref_state_set(object);
    const bool on = set != nullptr && atk_state_set_contains_state(set, state);
    if (set != nullptr) g_object_unref(set);
    return on;
}

inline bool filled(const char* text) {
    if (text == nullptr) return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\n' && *p != '\t') return true;
    return false;
}

// Named by itself or by the labels it is labelled by.
inline bool named(AtkObject* object) {
    if (filled(atk_object_get_name(object))) return true;
    AtkRelationSet* relations = atk_object_ref_relation_set(object);
    if (relations == nullptr) return false;
    bool found = false;
    if (AtkRelation* by =
            atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY)) {
        GPtrArray* targets = atk_relation_get_target(by);
        for (guint i = 0; targets != nullptr && i < targets->len; ++i)
            if (filled(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(targets, i)))))
                found = true;
    }
    g_object_unref(relations);
    return found;
}

inline std::string widgetOf(AtkObject* object) {
    if (!GTK_IS_ACCESSIBLE(object)) return G_OBJECT_TYPE_NAME(object);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (widget == nullptr) return G_OBJECT_TYPE_NAME(object);
    const char* name = gtk_widget_get_name(widget);
    return name != nullptr ? name : G_OBJECT_TYPE_NAME(widget);
}

// Walks what is showing below `object`: a control a screen reader reaches
// without a name, and an image named by its icon's file name, are faults.
inline void auditAccessible(AtkObject* object, const std::string& path,
                            std::vector<AccessibleFault>& out, std::ostream* dump, int depth) {
    if (!hasState(object, ATK_STATE_SHOWING)) return;
    const AtkRole role = atk_object_get_role(object);
    const char* roleName = atk_role_get_name(role);
    const char* name = atk_object_get_name(object);
    const std::string here = path.empty() ? roleName : path + "/" + roleName;
    if (dump != nullptr)
        *dump << std::string(static_cast<std::size_t>(depth) * 2, ' ') << roleName << " \""
              << (name != nullptr ? name : "") << "\" [" << widgetOf(object) << "]\n";
    const bool focusable = hasState(object, ATK_STATE_FOCUSABLE);
    const bool control =
        interactiveRole(role) || (focusable && (role == ATK_ROLE_PANEL || role == ATK_ROLE_FILLER));
    if (control && !named(object)) {
        out.push_back({roleName, widgetOf(object), here, "no name"});
    } else if ((role == ATK_ROLE_ICON || role == ATK_ROLE_IMAGE) && name != nullptr &&
               std::strstr(name, "-symbolic") != nullptr) {
        out.push_back({roleName, widgetOf(object), here, name});
    }
    const int n = atk_object_get_n_accessible_children(object);
    for (int i = 0; i < n; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(object, i);
        if (child == nullptr) continue;
        auditAccessible(child, here, out, dump, depth + 1);
        g_object_unref(child);
    }
}

// The faults of what `window` shows, its tree written to `dump` when given.
inline std::vector<AccessibleFault> auditWindow(GtkWidget* window, std::ostream* dump = nullptr) {
    std::vector<AccessibleFault> out;
    auditAccessible(gtk_widget_get_accessible(window), "", out, dump, 0);
    return out;
}

inline std::string describe(const std::vector<AccessibleFault>& faults) {
    std::ostringstream s;
    for (const AccessibleFault& f : faults)
        s << "  " << f.role << " " << f.widget << ": " << f.what << " (" << f.path << ")\n";
    return s.str();
}

}  // namespace velmarin::features::viewtest
