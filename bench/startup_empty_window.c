/* The baseline of the start-up benchmark: a minimal GTK program that opens
 * an empty 1280x720 window and writes the monotonic clock (microseconds) to
 * the file named by its argument when the window is first drawn. */
#include <gtk/gtk.h>
#include <stdio.h>

static const char* out_path;

static gboolean quit_cb(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static gboolean drawn(GtkWidget* widget, cairo_t* cr, gpointer data) {
    (void)widget;
    (void)cr;
    (void)data;
    static gboolean done = FALSE;
    if (done) return FALSE;
    done = TRUE;
    FILE* f = fopen(out_path, "w");
    if (f != NULL) {
        fprintf(f, "%" G_GINT64_FORMAT "\n", g_get_monotonic_time());
        fclose(f);
    }
    g_idle_add(quit_cb, NULL);
    return FALSE;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    out_path = argv[1];
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    g_signal_connect_after(window, "draw", G_CALLBACK(drawn), NULL);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
