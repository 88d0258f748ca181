/*
 * Tests the Secret Service by storing an item in the session collection, reading it back and
 * clearing it, in a chain of asynchronous callbacks. The outcome is a success without a value, or
 * an error coded "timeout" or "unavailable". A probe started by a method call answers that call;
 * one started without a call leaves its outcome in the early record, where the first "probe" call
 * finds it or waits for it.
 */
#include "keyring_probe.h"

#include <libsecret/secret.h>
#include <unistd.h>

// One deadline spans the store and the lookup together; it is removed once the probe is answered.
#define kProbeDeadlineMs 3000
#define kProbeLabel "Velmarin Chat keyring check"
#define kProbeValue "probe"

// Shared by the deadline source and the callback chain, each holding a reference, so whichever
// finishes last frees it.
typedef struct {
    gint ref_count;
    AppHostMethodCall* call;  // none for the early probe
    GCancellable* cancellable;
    guint deadline_id;
    gboolean answered;
    // Each probe has its own attribute value, so concurrent probes never
    // read or delete each other's item.
    gchar* attribute;
} Probe;

// The first probe of the process starts as the app library begins to load
// (the main loop waits for it then), and the app's first "probe" takes its answer
// instead of waiting for a round trip of its own; every later call probes
// afresh.
static struct {
    gboolean started, taken, answered;
    gchar* code;  // none: available
    gchar* message;
    // Holds its own reference, released once the early probe has answered.
    AppHostMethodCall* waiting;  // the first call, while the probe runs
} early;

static void answer_call(AppHostMethodCall* call, const char* code, const char* message) {
    if (code == NULL) {
        app_host_method_call_respond_success(call, NULL);
    } else {
        app_host_method_call_respond_error(call, code, message);
    }
}

static const SecretSchema* probe_schema(void) {
    static const SecretSchema schema = {
        "co.velmarin.chat.KeyringProbe",
        SECRET_SCHEMA_NONE,
        {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {NULL, 0}},
        0,
        NULL,
        NULL,
        NULL,
        NULL,
        NULL,
        NULL,
        NULL,
    };
    return &schema;
}

static void probe_unref(Probe* probe) {
    if (--probe->ref_count > 0) return;
    if (probe->call != NULL) app_host_method_call_unref(probe->call);
    g_object_unref(probe->cancellable);
    g_free(probe->attribute);
    g_free(probe);
}

static void probe_unref_notify(gpointer data) {
    probe_unref(data);
}

// The first answer wins. If the deadline fires during the store, the call hears "timeout"; the
// cancelled store then comes back as an error, and its answer is ignored here.
static void probe_answer(Probe* probe, const char* code, const char* message) {
    if (probe->answered) return;
    probe->answered = TRUE;
    if (probe->deadline_id != 0) {
        // The id is cleared before removal. The chain's own reference keeps the probe alive for
        // the lines below.
        guint id = probe->deadline_id;
        probe->deadline_id = 0;
        g_source_remove(id);  // its destroy notification drops its reference
    }
    if (probe->call != NULL) {
        answer_call(probe->call, code, message);
        return;
    }
    early.answered = TRUE;
    // Copied because the message may belong to a GError that the caller frees next. A NULL code
    // stays NULL, which reads as available.
    early.code = g_strdup(code);
    early.message = g_strdup(message);
    if (early.waiting != NULL) {
        answer_call(early.waiting, code, message);
        g_clear_pointer(&early.waiting, app_host_method_call_unref);
    }
}

static gboolean deadline_cb(gpointer data) {
    Probe* probe = data;
    // Returning G_SOURCE_REMOVE ends this source, so probe_answer must not remove it too.
    probe->deadline_id = 0;
    probe_answer(probe, "timeout", "the Secret Service did not answer in time");
    // Cancelled after answering, so that the reported code is "timeout" and not the cancellation's
    // error.
    g_cancellable_cancel(probe->cancellable);
    return G_SOURCE_REMOVE;
}

static void cleared_cb(GObject* source, GAsyncResult* result, gpointer data) {
    (void)source;
    secret_password_clear_finish(result, NULL);
    probe_unref(data);
}

static void looked_up_cb(GObject* source, GAsyncResult* result, gpointer data) {
    (void)source;
    Probe* probe = data;
    GError* error = NULL;
    gchar* value = secret_password_lookup_finish(result, &error);
    if (error != NULL) {
        probe_answer(probe, "unavailable", error->message);
        g_error_free(error);
    } else if (g_strcmp0(value, kProbeValue) != 0) {
        probe_answer(probe, "unavailable", "the probe item did not read back");
    } else {
        probe_answer(probe, NULL, NULL);
    }
    secret_password_free(value);

    // The clear runs after a failed lookup as well, and without the cancellable, so an expired
    // deadline does not stop it. By now the deadline's reference is gone: the count goes from 1 to
    // 2 here, back to 1 below, and cleared_cb frees the probe.
    probe->ref_count++;
    secret_password_clear(probe_schema(), NULL, cleared_cb, probe, "probe", probe->attribute, NULL);
    probe_unref(probe);
}

static void stored_cb(GObject* source, GAsyncResult* result, gpointer data) {
    (void)source;
    Probe* probe = data;
    GError* error = NULL;
    if (secret_password_store_finish(result, &error)) {
        secret_password_lookup(probe_schema(), probe->cancellable, looked_up_cb, probe, "probe",
                               probe->attribute, NULL);
        return;
    }
    probe_answer(probe, "unavailable", error != NULL ? error->message : "store failed");
    if (error != NULL) g_error_free(error);
    probe_unref(probe);
}

static void start_probe(AppHostMethodCall* call) {
    static guint64 counter = 0;
    Probe* probe = g_new0(Probe, 1);
    // The host drops its reference when the handler returns, long before the answer, so the probe
    // takes one.
    probe->call = call != NULL ? app_host_method_call_ref(call) : NULL;
    probe->cancellable = g_cancellable_new();
    // The process id separates processes sharing the session collection, and the counter separates
    // probes within one: process 4210's second probe uses "4210-2".
    probe->attribute = g_strdup_printf("%d-%" G_GUINT64_FORMAT, (int)getpid(), ++counter);
    probe->ref_count = 2;  // the deadline source and the store-then-lookup chain
    probe->deadline_id = g_timeout_add_full(G_PRIORITY_DEFAULT, kProbeDeadlineMs, deadline_cb,
                                            probe, probe_unref_notify);
    secret_password_store(probe_schema(), SECRET_COLLECTION_SESSION, kProbeLabel, kProbeValue,
                          probe->cancellable, stored_cb, probe, "probe", probe->attribute, NULL);
}

static void method_call_cb(AppHostMethodCall* call, const char* method, GVariant* args,
                           void* data) {
    (void)args;
    (void)data;
    if (g_strcmp0(method, "probe") != 0) {
        app_host_method_call_respond_not_implemented(call);
        return;
    }
    // If the early probe never started, or its answer has been claimed, the call falls through to
    // a probe of its own.
    if (early.started && !early.taken) {
        early.taken = TRUE;
        if (early.answered) {
            answer_call(call, early.code, early.message);
        } else {
            // Without this reference the call would be answered as "dropped" once the handler
            // returned.
            early.waiting = app_host_method_call_ref(call);
        }
        return;
    }
    start_probe(call);
}

void keyring_probe_begin(void) {
    // A second window opened before the library is loaded can come here again; the first probe
    // then stands.
    if (early.started) return;
    early.started = TRUE;
    start_probe(NULL);
}

static void begin_on_load(void* data) {
    (void)data;
    keyring_probe_begin();
}

// Nothing is probed here; the host runs begin_on_load just before the load begins.
void keyring_probe_register(AppHost* host) {
    app_host_set_method_handler(host, kKeyringChannel, method_call_cb, NULL);
    app_host_set_load_begun(host, begin_on_load, NULL);
}
