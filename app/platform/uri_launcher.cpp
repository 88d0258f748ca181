/*
 * Wraps GIO's asynchronous launch in a future: one lambda starts it with its own copy of the URI,
 * the other turns the result into a bool and frees the error of a failed launch.
 */
#include "app/platform/uri_launcher.h"

#include <gio/gio.h>

#include "toolkit/async/gio.h"

namespace velmarin::platform {

async::Future<bool> launchDefaultForUri(std::string uri) {
    return async::gioCall<bool>(
        [uri](GAsyncReadyCallback callback, gpointer data) {
            g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, callback, data);
        },
        [](GObject*, GAsyncResult* result) {
            GError* error = nullptr;
            const bool launched = g_app_info_launch_default_for_uri_finish(result, &error) != FALSE;
            g_clear_error(&error);
            return launched;
        });
}

}  // namespace velmarin::platform
