/* The baseline of the start-up benchmark: a minimal GTK program that opens
 * an empty 1280x720 window and runs until it is terminated. The benchmark
 * stamps its first drawn frame from a GTK module (first_draw_stamp.c), the
 * same way as the real program's. */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
