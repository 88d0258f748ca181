/* The boundary between the runner program and libvelmarin_app.
 *
 * The runner owns the process, the GTK main loop and the window. It dlopens
 * libvelmarin_app and calls velmarin_app_run once with a host record. Values
 * on channels cross as GVariant (both sides link GLib); the app converts them
 * to its own variant type. Everything here runs on the GTK main loop.
 */
#ifndef VELMARIN_APP_HOST_H
#define VELMARIN_APP_HOST_H

#include <glib.h>
#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMARIN_APP_HOST_VERSION 2u
#define VELMARIN_APP_ENTRY "velmarin_app_run"
/* The voice overlay's instance; native code outside this build starts it
 * with the same host record. The runner never calls it. */
#define VELMARIN_OVERLAY_ENTRY "velmarin_overlay_main"

/* The event channel on which the runner delivers links that reach the running
 * instance (a later launch's arguments). Each event is a string GVariant. */
#define VELMARIN_APP_LINKS_CHANNEL "co.velmarin.chat/app_links"

typedef enum {
    VELMARIN_REPLY_SUCCESS = 0,
    VELMARIN_REPLY_ERROR = 1,
    VELMARIN_REPLY_NOT_IMPLEMENTED = 2,
} VelmarinReplyKind;

/* Answers one method call exactly once. `result` (success only) may be NULL
 * for a null result; it is borrowed for the call. `code` and `message` are
 * set for errors only. */
typedef void (*VelmarinReplyFn)(void* reply_data, VelmarinReplyKind kind, GVariant* result,
                                const char* code, const char* message);

/* Receives an event the runner sends to the app. `event` is borrowed. */
typedef void (*VelmarinEventFn)(void* app_data, const char* channel, GVariant* event);

typedef struct VelmarinAppHost {
    unsigned int version; /* VELMARIN_APP_HOST_VERSION */
    void* host_data;      /* passed back to every host function */

    /* The container the app fills with its interface (a GtkBox in the window). */
    GtkWidget* container;

    /* The launch arguments after the program name (first launch only). */
    int argc;
    const char* const* argv;

    /* The app calls this once its first page is built and allocated. The
     * runner shows its window with its own brand splash before it loads the
     * app; from this call on it leaves the container to the app. */
    void (*first_frame)(void* host_data);

    /* Calls a method on a channel served by the runner. The reply arrives
     * later on the main loop, or at once for an unknown channel or method
     * (VELMARIN_REPLY_NOT_IMPLEMENTED). `args` is borrowed; may be NULL. */
    void (*invoke_method)(void* host_data, const char* channel, const char* method, GVariant* args,
                          VelmarinReplyFn reply, void* reply_data);

    /* Sets the receiver of runner-to-app events (NULL to stop receiving).
     * Events sent before a receiver is set are kept and delivered, in order,
     * when it is set. */
    void (*set_event_receiver)(void* host_data, VelmarinEventFn receiver, void* app_data);

    /* Since version 2: the runner's application, registered on the session
     * bus; desktop notifications are sent through it. May be NULL. */
    GApplication* application;
} VelmarinAppHost;

/* The app's entry point. Returns 0 when the interface started. The host record
 * and the container stay valid until the window is destroyed. */
typedef int (*VelmarinAppRunFn)(const VelmarinAppHost* host);

#ifdef __cplusplus
}
#endif

#endif /* VELMARIN_APP_HOST_H */
