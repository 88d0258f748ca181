/*
 * Puts plain text on the display's clipboard and reads it back as futures, and gives the
 * process-wide AppClipboard this platform. Writing settles at once, while reading settles from a
 * GTK callback. Installing also hooks the application's shutdown, where the clear begun by
 * AppClipboard is driven on by hand.
 */
#include "app/features/root/gtk_clipboard.h"

#include <gtk/gtk.h>

#include "toolkit/async/microtask.h"

namespace velmarin::features {

namespace {

GtkClipboard* systemClipboard() {
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

void onShutdown(GApplication*, gpointer) {
    auto clearing = services::AppClipboard::instance().clearAtQuit();
    // The main loop has ended: run it here until the clear is done, for at
    // most half a second (the clipboard owner may not answer).
    const gint64 deadline = g_get_monotonic_time() + 500 * 1000;
    // The iteration does not block, so the deadline is looked at on each pass even when no event
    // arrives.
    while (!clearing.isReady() && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        async::drainMicrotasks();
    }
}

}  // namespace

async::Future<void> GtkClipboardPlatform::setText(std::string text) {
    GtkClipboard* clipboard = systemClipboard();
    if (clipboard == nullptr) {
        return async::Future<void>::failedWith(std::runtime_error("no clipboard"));
    }
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    return async::Future<void>::ready();
}

async::Future<std::optional<std::string>> GtkClipboardPlatform::getText() {
    GtkClipboard* clipboard = systemClipboard();
    if (clipboard == nullptr) return async::Future<std::optional<std::string>>::ready(std::nullopt);
    // On the heap, because the callback may run after this function has returned; the callback
    // takes ownership.
    auto* done = new async::Completer<std::optional<std::string>>();
    auto future = done->future();
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            // Declared first, so its destructor runs last, after the completer is freed.
            async::DrainOnExit drain;
            std::unique_ptr<async::Completer<std::optional<std::string>>> completer(
                static_cast<async::Completer<std::optional<std::string>>*>(data));
            // Null means GTK got no text. An empty string is still a value.
            if (text == nullptr) {
                completer->complete(std::optional<std::string>());
            } else {
                completer->complete(std::optional<std::string>(text));
            }
        },
        done);
    return future;
}

void installClipboard() {
    services::AppClipboard::instance().setPlatform(std::make_shared<GtkClipboardPlatform>());
    if (GApplication* application = g_application_get_default()) {
        g_signal_connect(application, "shutdown", G_CALLBACK(onShutdown), nullptr);
    }
}

}  // namespace velmarin::features
