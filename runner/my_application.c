#include "my_application.h"

#include <gdk/gdk.h>
#include <glib-unix.h>
#include <signal.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include "app_host.h"
#include "generated_plugin_registrant.h"
#include "keyring_probe.h"

struct _MyApplication {
    GtkApplication parent_instance;
    GtkWindow* window;
    AppHost* host;
    guint command_line_signal_id;
    gulong emission_hook_id;
    guint icon_source;
    guint term_source;
    guint interrupt_source;
    // The window has gone (the application ends with it) or the shutdown
    // has begun: no launch gets a window from this instance any more.
    gboolean quitting;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

static void window_destroyed_cb(GtkWidget* widget, gpointer user_data) {
    (void)widget;
    MyApplication* self = MY_APPLICATION(user_data);
    self->window = NULL;
    self->quitting = TRUE;
    if (self->icon_source != 0) {
        g_source_remove(self->icon_source);
        self->icon_source = 0;
    }
    // The app library is never unloaded; the host record goes with the window.
    app_host_free(self->host);
    self->host = NULL;
}

static gboolean use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_window_get_screen(window);
    if (screen != NULL && GDK_IS_X11_SCREEN(screen)) {
        const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
        return g_strcmp0(wm_name, "GNOME Shell") == 0;
    }
#else
    (void)window;
#endif
    return TRUE;
}

static void set_icon(GtkWindow* window) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme != NULL && gtk_icon_theme_has_icon(theme, kApplicationId)) {
        gtk_window_set_icon_name(window, kApplicationId);
        return;
    }
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
    g_autofree gchar* dir = g_path_get_dirname(exe);
    g_autofree gchar* icon = g_build_filename(dir, "data", kApplicationId ".png", NULL);
    // A missing or unreadable file leaves the window without an icon, and
    // says nothing: without a GError GTK would print a warning.
    GError* error = NULL;
    if (!gtk_window_set_icon_from_file(window, icon, &error)) g_clear_error(&error);
}

static gboolean set_icon_idle(gpointer data) {
    MyApplication* self = MY_APPLICATION(data);
    self->icon_source = 0;
    if (self->window != NULL) set_icon(self->window);
    return G_SOURCE_REMOVE;
}

// Called twice: for the runner's splash, which shows the window, and when the
// app draws its own first frame. Looking the icon up reads the icon theme's
// index, and setting it converts the image for the window manager: neither
// is left for the window's first frame or the app library's loading to wait
// on, so the icon comes once the app has the window, when the loop is idle.
static void first_frame_cb(MyApplication* self) {
    if (self->window == NULL) return;
    if (!gtk_widget_get_visible(GTK_WIDGET(self->window))) {
        gtk_widget_show(GTK_WIDGET(self->window));
        return;
    }
    if (self->icon_source == 0)
        self->icon_source = g_idle_add_full(G_PRIORITY_LOW, set_icon_idle, self, NULL);
}

static void create_window(MyApplication* self, int argc, const char* const* argv) {
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(self)));
    self->window = window;
    g_signal_connect(window, "destroy", G_CALLBACK(window_destroyed_cb), self);

    if (use_header_bar(window)) {
        GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
        gtk_widget_show(GTK_WIDGET(header_bar));
        gtk_header_bar_set_title(header_bar, kWindowTitle);
        gtk_header_bar_set_show_close_button(header_bar, TRUE);
        gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
    }
    gtk_window_set_title(window, kWindowTitle);

    gtk_window_set_default_size(window, 1280, 720);
    GdkGeometry geometry = {.min_width = 400, .min_height = 600};
    gtk_window_set_geometry_hints(window, NULL, &geometry, GDK_HINT_MIN_SIZE);

    self->host = app_host_new(window, (AppHostFirstFrameFn)first_frame_cb, self);
    fl_register_plugins(self->host);
    keyring_probe_register(self->host);
    app_host_start(self->host, argc, argv);
}

static gboolean command_line_hook(GSignalInvocationHint* hint, guint n_values, const GValue* values,
                                  gpointer data) {
    (void)hint;
    MyApplication* self = MY_APPLICATION(data);
    if (n_values > 0 && g_value_get_object(&values[0]) == (gpointer)self && self->window) {
        g_message("a second launch handed its command line over; raising");
        gtk_window_present(self->window);
    }
    return TRUE;
}

// SIGTERM and SIGINT destroy the window as its close button's default does,
// then end the application, so the app closes its stores and streams on the
// way out (a dialog of its own would otherwise keep the application running).
static gboolean quit_on_signal(gpointer data) {
    MyApplication* self = MY_APPLICATION(data);
    g_debug("quitting on a signal");
    if (self->window != NULL) gtk_widget_destroy(GTK_WIDGET(self->window));
    g_application_quit(G_APPLICATION(self));
    return G_SOURCE_CONTINUE;
}

static void my_application_startup(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    // Only the primary instance gets here; the splash's mark decodes while
    // GTK starts.
    app_host_prepare_splash();
    G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
    self->command_line_signal_id = g_signal_lookup("command-line", G_TYPE_APPLICATION);
    self->emission_hook_id =
        g_signal_add_emission_hook(self->command_line_signal_id, 0, command_line_hook, self, NULL);
    self->term_source = g_unix_signal_add(SIGTERM, quit_on_signal, self);
    self->interrupt_source = g_unix_signal_add(SIGINT, quit_on_signal, self);
}

static void my_application_shutdown(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    self->quitting = TRUE;
    if (self->emission_hook_id != 0) {
        g_signal_remove_emission_hook(self->command_line_signal_id, self->emission_hook_id);
        self->emission_hook_id = 0;
    }
    if (self->term_source != 0) g_source_remove(self->term_source);
    if (self->interrupt_source != 0) g_source_remove(self->interrupt_source);
    self->term_source = self->interrupt_source = 0;
    G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_activate(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    if (self->quitting) return;
    if (self->window != NULL) {
        gtk_window_present(self->window);
        return;
    }
    create_window(self, 0, NULL);
}

static int my_application_command_line(GApplication* application,
                                       GApplicationCommandLine* command_line) {
    MyApplication* self = MY_APPLICATION(application);
    // The app closes its stores while the loop still runs; a launch then
    // must not open a second window in this ending process.
    if (self->quitting) return kQuittingStatus;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    const char* const* rest = argc > 0 ? (const char* const*)argv + 1 : NULL;
    int rest_count = argc > 0 ? argc - 1 : 0;
    if (self->window != NULL) {
        gtk_window_present(self->window);
        // A later launch's links go to the running app's link stream.
        for (int i = 0; i < rest_count; ++i)
            app_host_send_link(self->host, rest[i]);
    } else {
        create_window(self, rest_count, rest);
    }
    g_strfreev(argv);
    return 0;
}

static void my_application_class_init(MyApplicationClass* klass) {
    GApplicationClass* app_class = G_APPLICATION_CLASS(klass);
    app_class->startup = my_application_startup;
    app_class->activate = my_application_activate;
    app_class->command_line = my_application_command_line;
    app_class->shutdown = my_application_shutdown;
}

static void my_application_init(MyApplication* self) {
    (void)self;
}

MyApplication* my_application_new(void) {
    g_set_prgname(kApplicationId);
    return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", kApplicationId,
                                       "flags", G_APPLICATION_HANDLES_COMMAND_LINE, NULL));
}
