/*
 * Runs the app library with no window, under a plain GApplication. headless_run fills a host
 * record with a null container and runs the main loop; activation then loads the library and calls
 * its entry point with that record. SIGTERM or SIGINT quits the loop. The shared state sits in
 * headless_run's stack frame, so the record and its arguments are valid until that function
 * returns.
 */
#include "headless.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <string.h>

#include "app_host.h"
#include "my_application.h"

gboolean headless_requested(int argc, char** argv) {
    // Starts at 1 to skip the program name; the switch counts in any later position.
    for (int i = 1; i < argc; ++i)
        if (g_strcmp0(argv[i], kHeadlessSwitch) == 0) return TRUE;
    return FALSE;
}

typedef struct {
    GApplication* application;
    VelmarinAppHost record;
    gchar** args;
    gboolean started;
    // Set to 1 when loading or starting fails, as the main loop itself still ends normally then.
    int status;
} Headless;

static void headless_first_frame(void* host_data) {
    (void)host_data;
}

// No channel has a native side here.
static void headless_invoke_method(void* host_data, const char* channel, const char* method,
                                   GVariant* args, VelmarinReplyFn reply, void* reply_data) {
    (void)host_data;
    (void)channel;
    (void)method;
    (void)args;
    // Answers at once, so that the app does not wait for a reply.
    reply(reply_data, VELMARIN_REPLY_NOT_IMPLEMENTED, NULL, NULL, NULL);
}

static void headless_set_event_receiver(void* host_data, VelmarinEventFn receiver, void* app_data) {
    (void)host_data;
    (void)receiver;
    (void)app_data;
}

static gboolean headless_stop(gpointer data) {
    Headless* h = data;
    g_message("headless UnifiedPush engine stopping");
    g_application_quit(h->application);
    // The source stays installed, because headless_run removes both signal sources by id after the
    // loop.
    return G_SOURCE_CONTINUE;
}

static void headless_activate(GApplication* application, gpointer data) {
    Headless* h = data;
    if (h->started) return;
    // Set before loading, so a repeated activation neither runs the entry point twice nor retries
    // a failed start.
    h->started = TRUE;
    // Held: the engine waits for the distributor's calls, not for windows.
    g_application_hold(application);
    g_autofree gchar* error = NULL;
    void* library = app_host_load_library(&error);
    if (library == NULL) {
        g_warning("the application library could not be loaded: %s",
                  error != NULL ? error : "not found");
        h->status = 1;
        // Dropping the hold lets the loop end, and headless_run then returns 1.
        g_application_release(application);
        return;
    }
    VelmarinAppRunFn run;
    void* symbol = dlsym(library, VELMARIN_APP_ENTRY);
    memcpy(&run, &symbol, sizeof run);
    if (symbol == NULL || run(&h->record) != 0) {
        g_warning("the application library could not be started headless");
        h->status = 1;
        g_application_release(application);
    }
}

int headless_run(int argc, char** argv) {
    g_set_prgname(kApplicationId);
    Headless h;
    memset(&h, 0, sizeof h);
    h.application = g_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
    // For argc 3, two arguments fill slots 0 and 1, and slot 2 stays NULL to end the list for
    // g_strfreev.
    h.args = g_new0(gchar*, (gsize)argc);
    for (int i = 1; i < argc; ++i)
        h.args[i - 1] = g_strdup(argv[i]);
    h.record.version = VELMARIN_APP_HOST_VERSION;
    h.record.host_data = &h;
    h.record.container = NULL;
    h.record.argc = argc - 1;
    h.record.argv = (const char* const*)h.args;
    h.record.first_frame = headless_first_frame;
    h.record.invoke_method = headless_invoke_method;
    h.record.set_event_receiver = headless_set_event_receiver;
    h.record.application = h.application;
    g_signal_connect(h.application, "activate", G_CALLBACK(headless_activate), &h);
    guint term = g_unix_signal_add(SIGTERM, headless_stop, &h);
    guint interrupt = g_unix_signal_add(SIGINT, headless_stop, &h);
    // The switch is ours, not GApplication's: only the program name goes in.
    char* program[] = {argv[0], NULL};
    int status = g_application_run(h.application, 1, program);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_object_unref(h.application);
    g_strfreev(h.args);
    // A failure reported by GApplication wins over the start status.
    return status != 0 ? status : h.status;
}
