// Counts what a drawn window holds: its widgets (internal children
// included), how many are visible, mapped and have a window of their own,
// and the CSS nodes GTK styles (each widget's node and its gadgets, such as
// a scroll bar's trough and slider), from the style context's recursive
// print of the toplevel's node.
#pragma once

#include <gtk/gtk.h>

namespace velmarin::bench {

struct WidgetCensus {
    int widgets = 0;
    int visible = 0;
    int mapped = 0;
    int windowed = 0;
    int cssNodes = 0;
};

namespace census_detail {

inline void walk(GtkWidget* widget, WidgetCensus& c) {
    ++c.widgets;
    if (gtk_widget_get_visible(widget)) ++c.visible;
    if (gtk_widget_get_mapped(widget)) ++c.mapped;
    if (gtk_widget_get_has_window(widget)) ++c.windowed;
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) { walk(child, *static_cast<WidgetCensus*>(data)); },
            &c);
}

}  // namespace census_detail

inline WidgetCensus censusOf(GtkWidget* top) {
    WidgetCensus c;
    census_detail::walk(top, c);
    char* printed = gtk_style_context_to_string(gtk_widget_get_style_context(top),
                                                GTK_STYLE_CONTEXT_PRINT_RECURSE);
    for (const char* at = printed; at && *at; ++at)
        if (*at == '\n') ++c.cssNodes;
    g_free(printed);
    return c;
}

}  // namespace velmarin::bench
