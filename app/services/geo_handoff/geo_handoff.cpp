/*
 * Turns a place into a "geo:" URI and starts the desktop's default handler for that scheme with
 * it. The URI is built first; then the handler is looked up, turned down if it is a web browser,
 * and otherwise launched through GIO. No state is kept between calls, and the handler and launch
 * context are released before returning.
 */
#include "app/services/geo_handoff/geo_handoff.h"

#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include "app/models/uri.h"

namespace velmarin::services {
namespace {

// A point, never the locale's comma: the URI is read by another program.
std::string fiveDecimals(double v) {
    return fmt::format("{:.5f}", v);
}

// A browser would only show the coordinates as a search; the handoff is
// for a map application.
bool isWebBrowser(GAppInfo* app) {
    if (!G_IS_DESKTOP_APP_INFO(app)) {
        return false;
    }
    const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(app));
    if (categories == nullptr) {
        return false;
    }
    // The split gives a null-terminated array owned here, hence the loop's end condition and
    // `g_strfreev`.
    gchar** list = g_strsplit(categories, ";", -1);
    bool browser = false;
    for (gchar** c = list; *c != nullptr; ++c) {
        if (g_strcmp0(*c, "WebBrowser") == 0) {
            browser = true;
        }
    }
    g_strfreev(list);
    return browser;
}

}  // namespace

std::string geoHandoffUri(const std::optional<std::string>& name, double lat, double lng) {
    const std::string coordinates = fiveDecimals(lat) + "," + fiveDecimals(lng);
    std::string query = coordinates;
    if (name) {
        std::string plain = *name;
        for (char& c : plain) {
            // A bracket inside the name would end the "(name)" label early. "Cafe (north)" at
            // 52.52, 13.405 gives the query "52.52000,13.40500(Cafe  north )" before encoding.
            if (c == '(' || c == ')') {
                c = ' ';
            }
        }
        query += "(" + plain + ")";
    }
    return "geo:" + coordinates + "?q=" + models::encodeQueryComponent(query);
}

bool openPlaceInAnotherApp(const std::optional<std::string>& name, double lat, double lng) {
    const std::string uri = geoHandoffUri(name, lat, lng);
    GAppInfo* app = g_app_info_get_default_for_uri_scheme("geo");
    if (app == nullptr) {
        return false;
    }
    bool opened = false;
    if (!isWebBrowser(app)) {
        GAppLaunchContext* context = nullptr;
        if (GdkDisplay* display = gdk_display_get_default()) {
            context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
        }
        // A one-element list on the stack: it borrows the text of `uri`, which must outlive the
        // launch, and must not be freed with `g_list_free`.
        GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
        GError* error = nullptr;
        opened = g_app_info_launch_uris(app, &uris, context, &error);
        if (error != nullptr) {
            g_error_free(error);
        }
        if (context != nullptr) {
            g_object_unref(context);
        }
    }
    g_object_unref(app);
    return opened;
}

}  // namespace velmarin::services
