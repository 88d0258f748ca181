/* A GTK module for the start-up benchmark, loaded into both programs it
 * compares through GTK_MODULES: when the first top-level window has been
 * drawn and its frame has ended (the frame clock's "after-paint", then a
 * round trip so the X server has the pixels), it writes the monotonic clock
 * in microseconds to the file named by VELMARIN_FIRST_DRAW_FILE. Both sides
 * are stamped by the same code at the same point, as a user sees them. */
#include <gtk/gtk.h>
#include <stdio.h>

static gulong after_paint_id;

static void write_stamp(void) {
    const char* path = g_getenv("VELMARIN_FIRST_DRAW_FILE");
    if (path == NULL || *path == '\0') return;
    gint64 now = g_get_monotonic_time();
    gchar* tmp = g_strconcat(path, ".tmp", NULL);
    FILE* f = fopen(tmp, "w");
    if (f != NULL) {
        fprintf(f, "%" G_GINT64_FORMAT "\n", now);
        fclose(f);
        rename(tmp, path);
    }
    g_free(tmp);
}

static void after_paint(GdkFrameClock* clock, gpointer data) {
    GtkWidget* window = data;
    g_signal_handler_disconnect(clock, after_paint_id);
    gdk_display_sync(gtk_widget_get_display(window));
    write_stamp();
}

static gboolean drawn(GtkWidget* widget, cairo_t* cr, gpointer data) {
    (void)cr;
    (void)data;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    g_signal_handlers_disconnect_by_func(widget, drawn, NULL);
    if (clock != NULL)
        after_paint_id = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), widget);
    return FALSE;
}

/* GTK emits "draw" only to widgets with a handler, so the first top-level
 * window that maps gets one; its first draw arms the stamp for the end of
 * that frame. */
static gboolean map_hook(GSignalInvocationHint* hint, guint n_values, const GValue* values,
                         gpointer data) {
    (void)hint;
    (void)data;
    if (n_values < 1) return TRUE;
    GObject* object = g_value_get_object(&values[0]);
    if (!GTK_IS_WINDOW(object)) return TRUE;
    GtkWidget* widget = GTK_WIDGET(object);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL ||
        gdk_window == NULL || gdk_window_get_window_type(gdk_window) != GDK_WINDOW_TOPLEVEL)
        return TRUE;
    g_signal_connect_after(widget, "draw", G_CALLBACK(drawn), NULL);
    return FALSE; /* once */
}

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv);

G_MODULE_EXPORT void gtk_module_init(gint* argc, gchar*** argv) {
    (void)argc;
    (void)argv;
    gpointer klass = g_type_class_ref(GTK_TYPE_WIDGET);
    guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(map, 0, map_hook, NULL, NULL);
    g_type_class_unref(klass);
}

/* GTK asks a module whether it may stay loaded. */
G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module);

G_MODULE_EXPORT const gchar* g_module_check_init(GModule* module) {
    g_module_make_resident(module);
    return NULL;
}
