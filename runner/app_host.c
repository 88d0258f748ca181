// RTLD_DEEPBIND and RTLD_DEFAULT.
#define _GNU_SOURCE

#include "app_host.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

typedef struct {
    AppHostMethodHandler handler;
    void* data;
} Handler;

typedef struct {
    gchar* channel;
    GVariant* event;
} PendingEvent;

struct AppHost {
    VelmarinAppHost record;
    GtkWindow* window;
    GtkWidget* view;
    AppHostFirstFrameFn first_frame;
    void* first_frame_data;
    GHashTable* handlers;  // channel -> Handler*
    gboolean links_enabled;
    VelmarinEventFn receiver;
    void* receiver_data;
    GQueue pending;  // PendingEvent*, kept until a receiver is set
    gchar** args;
    GdkPixbuf* splash_mark;  // the runner's splash, until the app's first frame
    gulong splash_handler;
    gboolean load_begun;
    guint load_source;
    AppHostLoadBegunFn load_begun_fn;
    void* load_begun_data;
};

enum { kSplashMarkSize = 288, kSplashDrawWait = 500 /* ms */ };

struct AppHostMethodCall {
    gint ref_count;
    gboolean answered;
    VelmarinReplyFn reply;
    void* reply_data;
};

static void pending_event_free(PendingEvent* e) {
    g_free(e->channel);
    g_variant_unref(e->event);
    g_free(e);
}

static void drop_splash(AppHost* host) {
    if (host->splash_handler == 0) return;
    g_signal_handler_disconnect(host->view, host->splash_handler);
    host->splash_handler = 0;
    g_clear_object(&host->splash_mark);
    gtk_widget_queue_draw(host->view);
}

static void host_first_frame(void* host_data) {
    AppHost* host = host_data;
    // The app's own first frame is drawn over the runner's splash from here.
    drop_splash(host);
    if (host->first_frame != NULL) host->first_frame(host->first_frame_data);
}

static void host_invoke_method(void* host_data, const char* channel, const char* method,
                               GVariant* args, VelmarinReplyFn reply, void* reply_data) {
    AppHost* host = host_data;
    AppHostMethodCall* call = g_new0(AppHostMethodCall, 1);
    call->ref_count = 1;
    call->reply = reply;
    call->reply_data = reply_data;
    Handler* h = channel != NULL ? g_hash_table_lookup(host->handlers, channel) : NULL;
    if (h == NULL || method == NULL) {
        app_host_method_call_respond_not_implemented(call);
    } else {
        h->handler(call, method, args, h->data);
    }
    app_host_method_call_unref(call);
}

static void host_set_event_receiver(void* host_data, VelmarinEventFn receiver, void* app_data) {
    AppHost* host = host_data;
    host->receiver = receiver;
    host->receiver_data = app_data;
    if (receiver == NULL) return;
    PendingEvent* e;
    while (host->receiver != NULL && (e = g_queue_pop_head(&host->pending)) != NULL) {
        host->receiver(host->receiver_data, e->channel, e->event);
        pending_event_free(e);
    }
}

static void send_event(AppHost* host, const char* channel, GVariant* event) {
    g_variant_ref_sink(event);
    if (host->receiver != NULL) {
        host->receiver(host->receiver_data, channel, event);
        g_variant_unref(event);
        return;
    }
    PendingEvent* e = g_new0(PendingEvent, 1);
    e->channel = g_strdup(channel);
    e->event = event;
    g_queue_push_tail(&host->pending, e);
}

AppHost* app_host_new(GtkWindow* window, AppHostFirstFrameFn first_frame, void* data) {
    AppHost* host = g_new0(AppHost, 1);
    host->window = window;
    host->first_frame = first_frame;
    host->first_frame_data = data;
    host->handlers = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_queue_init(&host->pending);

    // The view: a black container the app fills.
    host->view = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(host->view, "velmarin-view");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#velmarin-view { background-color: #000000; }", -1, NULL);
    gtk_style_context_add_provider(gtk_widget_get_style_context(host->view),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_show(host->view);
    gtk_container_add(GTK_CONTAINER(window), host->view);
    gtk_widget_realize(host->view);

    host->record.version = VELMARIN_APP_HOST_VERSION;
    host->record.host_data = host;
    host->record.container = host->view;
    host->record.first_frame = host_first_frame;
    host->record.invoke_method = host_invoke_method;
    host->record.set_event_receiver = host_set_event_receiver;
    GtkApplication* application = gtk_window_get_application(window);
    host->record.application = application != NULL ? G_APPLICATION(application) : NULL;
    return host;
}

static AppHost* waiting_host;

void app_host_free(AppHost* host) {
    if (host == NULL) return;
    if (waiting_host == host) waiting_host = NULL;
    if (host->load_source != 0) g_source_remove(host->load_source);
    if (host->splash_handler != 0) g_signal_handler_disconnect(host->view, host->splash_handler);
    g_clear_object(&host->splash_mark);
    g_hash_table_destroy(host->handlers);
    g_queue_clear_full(&host->pending, (GDestroyNotify)pending_event_free);
    g_strfreev(host->args);
    g_free(host);
}

const VelmarinAppHost* app_host_record(AppHost* host) {
    return &host->record;
}

void app_host_set_method_handler(AppHost* host, const char* channel, AppHostMethodHandler handler,
                                 void* handler_data) {
    Handler* h = g_new0(Handler, 1);
    h->handler = handler;
    h->data = handler_data;
    g_hash_table_replace(host->handlers, g_strdup(channel), h);
}

void app_host_enable_links(AppHost* host) {
    host->links_enabled = TRUE;
}

// The length of the link's scheme with its colon, or 0 when it has none.
static size_t scheme_length(const char* link) {
    size_t n = 0;
    while (g_ascii_isalpha(link[n]) || (n > 0 && (g_ascii_isdigit(link[n]) || link[n] == '+' ||
                                                  link[n] == '-' || link[n] == '.')))
        ++n;
    return n > 0 && link[n] == ':' ? n + 1 : 0;
}

void app_host_send_link(AppHost* host, const char* link) {
    if (host == NULL || !host->links_enabled || link == NULL) return;
    if (!g_utf8_validate(link, -1, NULL)) {
        // A GVariant string must be UTF-8, and such a link reads as nothing
        // anyway: only its scheme crosses, which the app answers as it does
        // any unreadable link of that kind. Without a scheme nothing does.
        g_message("a link that is not UTF-8 was refused");
        const size_t n = scheme_length(link);
        if (n == 0) return;
        g_autofree gchar* scheme = g_strndup(link, n);
        send_event(host, VELMARIN_APP_LINKS_CHANNEL, g_variant_new_string(scheme));
        return;
    }
    send_event(host, VELMARIN_APP_LINKS_CHANNEL, g_variant_new_string(link));
}

// Whether the app library's names may be bound within its own libraries
// first. gtkmm's family is linked with -z now and binds some 50,000 of its
// own names at load; in the usual order each lookup walks GTK's seventy
// libraries first, the half of the load's time. Bound deep, a name the
// process's global scope defines again elsewhere would no longer reach that
// definition: a preloaded allocator, a heap profiler or a sanitizer's
// runtime would see memory taken by libc's malloc handed to its free. So
// only when nothing is preloaded and no sanitizer runs (the sanitizers
// refuse the flag outright). The runner itself defines none of the names
// the app's libraries use and has no copy relocations.
gboolean app_host_bind_deep(void) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return FALSE;
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    return FALSE;
#endif
#endif
    const char* preload = g_getenv("LD_PRELOAD");
    if (preload != NULL && preload[strspn(preload, " :\t")] != '\0') return FALSE;
    if (g_getenv("LD_AUDIT") != NULL) return FALSE;
    // A system-wide preload list, read by the loader before the program.
    if (access("/etc/ld.so.preload", F_OK) == 0) return FALSE;
    // A runtime that came some other way.
    if (dlsym(RTLD_DEFAULT, "__asan_init") != NULL || dlsym(RTLD_DEFAULT, "__tsan_init") != NULL ||
        dlsym(RTLD_DEFAULT, "__msan_init") != NULL)
        return FALSE;
    return TRUE;
#endif
}

// The app library sits in ../lib beside bin/ in the build and install trees;
// otherwise the loader's search path decides. Lazily: the library itself is
// linked with -z now, so only the calls of the libraries it brings in wait
// for their first use.
void* app_host_load_library(gchar** error) {
    const int flags = RTLD_LAZY | RTLD_LOCAL | (app_host_bind_deep() ? RTLD_DEEPBIND : 0);
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        g_autofree gchar* dir = g_path_get_dirname(exe);
        g_autofree gchar* path = g_build_filename(dir, "..", "lib", "libvelmarin_app.so", NULL);
        if (g_file_test(path, G_FILE_TEST_EXISTS)) {
            void* handle = dlopen(path, flags);
            if (handle != NULL) return handle;
            *error = g_strdup(dlerror());
            return NULL;
        }
    }
    void* handle = dlopen("libvelmarin_app.so", flags);
    if (handle == NULL) *error = g_strdup(dlerror());
    return handle;
}

// A file beside the app library in ../lib (where the build and install trees
// put it).
static gchar* app_host_asset_path(const char* relative) {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return g_strdup(relative);
    exe[n] = '\0';
    g_autofree gchar* dir = g_path_get_dirname(exe);
    return g_build_filename(dir, "..", "lib", relative, NULL);
}

// Loading the app library is mostly the dynamic linker binding gtkmm's tens
// of thousands of symbols. A thread does it, and then reads the font
// configuration, while the window shows the runner's splash; the entry point
// runs on the main loop once the library is loaded.
typedef struct {
    void* handle;
    gchar* error;
} Loaded;

static gboolean preload_started;
static Loaded* preload_result;  // written on the main loop

static void run_entry(AppHost* host);

static gboolean library_loaded(gpointer data) {
    preload_result = data;
    AppHost* host = waiting_host;
    waiting_host = NULL;
    if (host != NULL) run_entry(host);
    return G_SOURCE_REMOVE;
}

static gpointer preload_run(gpointer data) {
    (void)data;
    Loaded* loaded = g_new0(Loaded, 1);
    loaded->handle = app_host_load_library(&loaded->error);
    g_idle_add_full(G_PRIORITY_DEFAULT, library_loaded, loaded, NULL);
    // The first page with text needs the font configuration; reading it is
    // the bulk of the first text layout and is shared by every thread.
    FcInit();
    return NULL;
}

void app_host_preload(void) {
    if (preload_started) return;
    preload_started = TRUE;
    // libsoup's constructor opens a GModule while the dynamic linker holds its
    // lock. Run from the preload thread, that deadlocks against GTK opening a
    // GIO module here (GModule's lock, then the linker's), so it loads here.
    if (dlopen("libsoup-3.0.so.0", RTLD_NOW | RTLD_LOCAL) == NULL)
        g_warning("libsoup could not be loaded early: %s", dlerror());
    g_thread_unref(g_thread_new("app-preload", preload_run, NULL));
}

static void show_load_failure(AppHost* host, const char* why) {
    g_warning("the application library could not be started: %s", why);
    g_autofree gchar* text =
        g_strdup_printf("Velmarin Chat could not start its application library.\n\n%s", why);
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_name(label, "runner-load-failure");
    gtk_widget_show(label);
    gtk_box_pack_start(GTK_BOX(host->view), label, TRUE, TRUE, 24);
    host_first_frame(host);
}

static void run_entry(AppHost* host) {
    // Never closed: the app registers GTypes. Kept, so that a later window
    // takes the same outcome.
    void* library = preload_result->handle;
    if (library == NULL) {
        show_load_failure(host,
                          preload_result->error != NULL ? preload_result->error : "not found");
        return;
    }
    VelmarinAppRunFn run;
    void* symbol = dlsym(library, VELMARIN_APP_ENTRY);
    // POSIX guarantees object and function pointers convert; ISO C does not.
    memcpy(&run, &symbol, sizeof run);
    if (symbol == NULL) {
        show_load_failure(host, "the entry point is missing");
        return;
    }
    gtk_widget_grab_focus(host->view);
    if (run(&host->record) != 0) show_load_failure(host, "the entry point failed");
}

// The library is loaded once the splash is on the screen, so that neither
// the loading nor the linker's lock slows the window's own start.
static gboolean begin_load(gpointer data) {
    AppHost* host = data;
    host->load_source = 0;
    host->load_begun = TRUE;
    // What the app asks for first starts before the loading thread: the
    // loader holds its locks for the whole load, and a thread made meanwhile
    // (libsecret's first call makes one for GLib's pool) waits for all of it.
    const gboolean first = preload_result == NULL;
    if (first && host->load_begun_fn != NULL) host->load_begun_fn(host->load_begun_data);
    app_host_preload();
    if (preload_result != NULL) {
        run_entry(host);
    } else {
        waiting_host = host;
    }
    return G_SOURCE_REMOVE;
}

static gpointer decode_mark(gpointer data) {
    (void)data;
    g_autofree gchar* mark = app_host_asset_path("assets/brand/velmarin-mark.png");
    // Without the mark the splash keeps its place empty, as the app's does.
    return gdk_pixbuf_new_from_file_at_scale(mark, kSplashMarkSize, kSplashMarkSize, TRUE, NULL);
}

static GThread* splash_thread;

void app_host_prepare_splash(void) {
    if (splash_thread != NULL) return;
    // GdkPixbuf's type is registered here, before the thread: registering
    // it adds its interfaces, which waits for GObject's class lock. GTK's
    // start-up holds that lock while a class it sets up asks for the type,
    // and would wait for the thread in the middle of the registration: the
    // window never came.
    g_type_ensure(GDK_TYPE_PIXBUF);
    splash_thread = g_thread_new("splash-mark", decode_mark, NULL);
}

// The brand splash as the app draws it, painted over the view until the app
// takes the window: the ground, the mark centred at mid-height, the accent
// bar 90 below the middle.
static void paint_rgb(cairo_t* cr, guint32 rgb, double x, double y, double w, double h) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

static gboolean draw_splash(GtkWidget* widget, cairo_t* cr, gpointer data) {
    AppHost* host = data;
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    paint_rgb(cr, 0x111110, 0, 0, w, h);
    if (host->splash_mark != NULL) {
        const int mw = gdk_pixbuf_get_width(host->splash_mark);
        const int mh = gdk_pixbuf_get_height(host->splash_mark);
        // Centred in its 288 x 288 place, as an image widget draws it.
        gdk_cairo_set_source_pixbuf(cr, host->splash_mark,
                                    (w - kSplashMarkSize) / 2 + (kSplashMarkSize - mw) / 2,
                                    h / 2 - kSplashMarkSize / 2 + (kSplashMarkSize - mh) / 2);
        cairo_paint(cr);
    }
    paint_rgb(cr, 0x00D4AA, (w - 96) / 2, h / 2 + 90, 96, 2);
    if (!host->load_begun) {
        host->load_begun = TRUE;
        // After this frame has gone out.
        if (host->load_source != 0) g_source_remove(host->load_source);
        host->load_source = g_idle_add(begin_load, host);
    }
    return FALSE;
}

void app_host_set_load_begun(AppHost* host, AppHostLoadBegunFn fn, void* data) {
    host->load_begun_fn = fn;
    host->load_begun_data = data;
}

void app_host_start(AppHost* host, int argc, const char* const* argv) {
    host->args = g_new0(gchar*, (gsize)argc + 1);
    for (int i = 0; i < argc; ++i)
        host->args[i] = g_strdup(argv[i]);

    host->record.argc = argc;
    host->record.argv = (const char* const*)host->args;

    if (preload_result != NULL) {
        // A later window: the library is there.
        run_entry(host);
        return;
    }
    app_host_prepare_splash();
    host->splash_mark = g_thread_join(splash_thread);
    splash_thread = NULL;
    host->splash_handler =
        g_signal_connect_after(host->view, "draw", G_CALLBACK(draw_splash), host);
    // A window that is never drawn (kept unmapped by a window manager) must
    // not keep the app from starting.
    host->load_source = g_timeout_add(kSplashDrawWait, begin_load, host);
    // The splash is the first frame: the window shows now.
    if (host->first_frame != NULL) host->first_frame(host->first_frame_data);
}

AppHostMethodCall* app_host_method_call_ref(AppHostMethodCall* call) {
    call->ref_count++;
    return call;
}

void app_host_method_call_unref(AppHostMethodCall* call) {
    if (--call->ref_count > 0) return;
    if (!call->answered) {
        // A handler dropped the call unanswered; the app must still hear once.
        call->answered = TRUE;
        call->reply(call->reply_data, VELMARIN_REPLY_ERROR, NULL, "dropped",
                    "the call was dropped without an answer");
    }
    g_free(call);
}

static void respond(AppHostMethodCall* call, VelmarinReplyKind kind, GVariant* result,
                    const char* code, const char* message) {
    if (call->answered) return;
    call->answered = TRUE;
    if (result != NULL) g_variant_ref_sink(result);
    call->reply(call->reply_data, kind, result, code, message);
    if (result != NULL) g_variant_unref(result);
}

void app_host_method_call_respond_success(AppHostMethodCall* call, GVariant* result) {
    respond(call, VELMARIN_REPLY_SUCCESS, result, NULL, NULL);
}

void app_host_method_call_respond_error(AppHostMethodCall* call, const char* code,
                                        const char* message) {
    respond(call, VELMARIN_REPLY_ERROR, NULL, code, message);
}

void app_host_method_call_respond_not_implemented(AppHostMethodCall* call) {
    respond(call, VELMARIN_REPLY_NOT_IMPLEMENTED, NULL, NULL, NULL);
}
