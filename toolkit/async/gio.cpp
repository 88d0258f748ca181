/*
 * Bridges GLib's error and cancellation conventions to the async runtime: a GError becomes a C++
 * exception value, and a token or a clock timer cancels a GCancellable.
 */
#include "toolkit/async/gio.h"

namespace velmarin::async {

GioError GioError::take(GError* error) {
    if (error == nullptr) return GioError(0, 0, "unknown error");
    // The message is copied before the free below, which also releases the string it points to.
    GioError e(error->domain, error->code, error->message ? error->message : "");
    g_error_free(error);
    return e;
}

CancelRegistration cancelOnToken(const CancellationToken& token, GCancellable* cancellable) {
    if (cancellable == nullptr) return {};
    // The deleter drops this reference, not the caller's.
    g_object_ref(cancellable);
    std::shared_ptr<GCancellable> held(cancellable, [](GCancellable* c) { g_object_unref(c); });
    return token.onCancel([held] { g_cancellable_cancel(held.get()); });
}

Timer cancelAfter(Clock& clock, Duration after, GCancellable* cancellable) {
    if (cancellable == nullptr) return {};
    g_object_ref(cancellable);
    std::shared_ptr<GCancellable> held(cancellable, [](GCancellable* c) { g_object_unref(c); });
    return clock.startTimer(after, [held] { g_cancellable_cancel(held.get()); });
}

}  // namespace velmarin::async
