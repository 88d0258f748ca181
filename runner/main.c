#include <glib.h>

#include "headless.h"
#include "my_application.h"

// How often a launch starts over after the instance it found went away, and
// how long it waits each time for that instance's name to be let go.
enum { kLaunchAttempts = 3, kNameFreeWait = 30 };

typedef struct {
    GMainLoop* loop;
    guint timeout;
    gboolean free;
} NameWait;

static void name_vanished(GDBusConnection* bus, const gchar* name, gpointer data) {
    (void)bus;
    (void)name;
    NameWait* wait = data;
    wait->free = TRUE;
    g_main_loop_quit(wait->loop);
}

static gboolean name_wait_over(gpointer data) {
    NameWait* wait = data;
    wait->timeout = 0;
    g_main_loop_quit(wait->loop);
    return G_SOURCE_REMOVE;
}

// True once nobody owns the application's name on the session bus.
static gboolean wait_for_free_name(void) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    if (bus == NULL) return FALSE;
    NameWait wait = {g_main_loop_new(NULL, FALSE), 0, FALSE};
    const guint watch = g_bus_watch_name_on_connection(
        bus, kApplicationId, G_BUS_NAME_WATCHER_FLAGS_NONE, NULL, name_vanished, &wait, NULL);
    wait.timeout = g_timeout_add_seconds(kNameFreeWait, name_wait_over, &wait);
    g_main_loop_run(wait.loop);
    if (wait.timeout != 0) g_source_remove(wait.timeout);
    g_bus_unwatch_name(watch);
    g_main_loop_unref(wait.loop);
    g_object_unref(bus);
    return wait.free;
}

int main(int argc, char** argv) {
    // Before GTK: the headless engine runs without a display.
    if (headless_requested(argc, argv)) return headless_run(argc, argv);
    // Nothing here draws with OpenGL; left on, GDK loads the GL driver at display
    // open (with Mesa's software driver, LLVM: about 50 MB resident). A user's
    // own GDK_GL wins.
    g_setenv("GDK_GL", "disable", FALSE);
    // A launch that finds the name owned hands its command line to that
    // instance. One that is quitting cannot take it: it answers
    // kQuittingStatus while its loop still turns, and once gone it answers
    // nothing, though the bus lets its name go only a moment after its exit.
    // Then this launch waits for the name and starts again, as the window.
    for (int attempt = 1;; ++attempt) {
        MyApplication* app = my_application_new();
        GError* error = NULL;
        int status = 1;
        gboolean handed_over = FALSE;
        if (g_application_register(G_APPLICATION(app), NULL, &error)) {
            const gboolean remote = g_application_get_is_remote(G_APPLICATION(app));
            status = g_application_run(G_APPLICATION(app), argc, argv);
            handed_over = !remote || status == 0;
        }
        g_object_unref(app);
        if (handed_over) return status;
        if (attempt == kLaunchAttempts || !wait_for_free_name()) {
            if (error != NULL) g_printerr("Failed to register: %s\n", error->message);
            g_clear_error(&error);
            return status;
        }
        g_clear_error(&error);
    }
}
