#pragma once

#include <gio/gio.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::async {

// A failure reported by GLib or GIO through a GError.
class GioError : public std::runtime_error {
public:
    GioError(GQuark domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(domain), code_(code) {}
    // Takes and frees `error`.
    static GioError take(GError* error);

    GQuark domain() const { return domain_; }
    int code() const { return code_; }
    bool matches(GQuark domain, int code) const { return domain_ == domain && code_ == code; }
    bool cancelled() const { return matches(G_IO_ERROR, G_IO_ERROR_CANCELLED); }

private:
    GQuark domain_;
    int code_;
};

// Cancels `cancellable` when `token` is cancelled, while the registration lives.
[[nodiscard]] CancelRegistration cancelOnToken(const CancellationToken& token,
                                               GCancellable* cancellable);

// Cancels `cancellable` after `after` on `clock` (a request timeout); the
// returned timer stops it.
[[nodiscard]] Timer cancelAfter(Clock& clock, Duration after, GCancellable* cancellable);

// Runs a GIO-style asynchronous call as a future. `start(callback, data)`
// starts the call with the given GAsyncReadyCallback and user data;
// `finish(source, result)` reads the outcome and may throw (for example
// GioError::take). The callback drains the microtask queue.
template <class T, class Start, class Finish>
Future<T> gioCall(Start start, Finish finish) {
    struct Call {
        Completer<T> completer;
        Finish finish;
    };
    auto* call = new Call{Completer<T>(), std::move(finish)};
    Future<T> future = call->completer.future();
    GAsyncReadyCallback callback = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Call> call(static_cast<Call*>(data));
        DrainOnExit drain;
        try {
            if constexpr (std::is_void_v<T>) {
                call->finish(source, result);
                call->completer.complete();
            } else {
                call->completer.complete(call->finish(source, result));
            }
        } catch (...) {
            call->completer.completeError(std::current_exception());
        }
    };
    start(callback, static_cast<gpointer>(call));
    return future;
}

}  // namespace velmarin::async
