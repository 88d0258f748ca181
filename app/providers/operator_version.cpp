/*
 * Builds the ping URL from the operator's base URL with GLib's URI functions and picks the version
 * out of the JSON answer.
 */
#include "app/providers/operator_version.h"

#include <glib.h>

#include "toolkit/json/value.h"

namespace velmarin::startup {

std::optional<std::string> pingUrlFor(const std::string& operatorBaseUrl) {
    GUri* uri = g_uri_parse(operatorBaseUrl.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return std::nullopt;
    // Only the path changes: a base path "/api" with query "x=1" gives "/v1/ping?x=1". The encoded
    // flag keeps percent escapes as written.
    GUri* ping = g_uri_build(g_uri_get_flags(uri), g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                             g_uri_get_host(uri), g_uri_get_port(uri), "/v1/ping",
                             g_uri_get_query(uri), g_uri_get_fragment(uri));
    char* text = g_uri_to_string(ping);
    std::string result = text;
    g_free(text);
    g_uri_unref(ping);
    g_uri_unref(uri);
    return result;
}

std::string readOperatorVersion(std::string_view body) {
    const auto json = jsonkit::parse(body);
    if (!json || !json->is_object()) return {};
    return jsonkit::tolerantString(*json, "operator_version").value_or("");
}

}  // namespace velmarin::startup
