#ifndef VELMARIN_RUNNER_APP_HOST_H
#define VELMARIN_RUNNER_APP_HOST_H

// Hosts libvelmarin_app in the window: loads it, gives it a container, and
// carries method calls and events between the runner's channels and the app.

#include <gtk/gtk.h>

#include "app/include/velmarin_app_host.h"

typedef struct AppHost AppHost;
typedef struct AppHostMethodCall AppHostMethodCall;

typedef void (*AppHostFirstFrameFn)(void* data);
typedef void (*AppHostMethodHandler)(AppHostMethodCall* call, const char* method, GVariant* args,
                                     void* handler_data);

AppHost* app_host_new(GtkWindow* window, AppHostFirstFrameFn first_frame, void* data);
void app_host_free(AppHost* host);

// The record handed to the app's entry point.
const VelmarinAppHost* app_host_record(AppHost* host);

// Serves the method calls of one channel. The handler answers each call once.
void app_host_set_method_handler(AppHost* host, const char* channel, AppHostMethodHandler handler,
                                 void* handler_data);

// Called on the main loop just before the app library begins to load on its
// thread, for the first window: the loop is idle until the library is there,
// so work the app asks for first can run meanwhile. It must not wait for the
// loader itself: a thread made or a library opened while the load runs waits
// for the whole load.
typedef void (*AppHostLoadBegunFn)(void* data);
void app_host_set_load_begun(AppHost* host, AppHostLoadBegunFn fn, void* data);

// Turns on delivery of links from later launches to the app.
void app_host_enable_links(AppHost* host);

// Whether the app library is opened with its own libraries' names bound
// first (nothing preloaded, no sanitizer).
gboolean app_host_bind_deep(void);

// Loads the app library from ../lib beside the program, else by bare name.
// Never closed: the app registers GTypes.
void* app_host_load_library(gchar** error);

// Starts decoding the splash's brand mark on a thread, for the first
// app_host_start.
void app_host_prepare_splash(void);

// Starts loading the app library on a thread (once per process).
void app_host_preload(void);

// Paints the brand splash on the view and shows the window (the first
// frame); once that frame is drawn, loads the app library and runs its entry
// point with the arguments on the main loop. The app's first frame takes
// the view over from the splash.
void app_host_start(AppHost* host, int argc, const char* const* argv);

// Sends a later launch's argument to the app's link stream (if enabled).
void app_host_send_link(AppHost* host, const char* link);

// Method calls: reference counted; answered exactly once (later answers are ignored).
AppHostMethodCall* app_host_method_call_ref(AppHostMethodCall* call);
void app_host_method_call_unref(AppHostMethodCall* call);
void app_host_method_call_respond_success(AppHostMethodCall* call, GVariant* result);
void app_host_method_call_respond_error(AppHostMethodCall* call, const char* code,
                                        const char* message);
void app_host_method_call_respond_not_implemented(AppHostMethodCall* call);

#endif
