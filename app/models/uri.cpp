#include "app/models/uri.h"

#include <glib.h>

#include <cstring>
#include <memory>

#include "toolkit/net/url.h"
#include "toolkit/router/location.h"

namespace velmarin::models {
namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return s;
}

constexpr GUriFlags kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

struct UriUnref {
    void operator()(GUri* u) const { g_uri_unref(u); }
};

// GLib parses some texts it refuses to write back ("x:/.//b" has no host
// but a path that starts with "//"); asking it to would log a critical and
// answer NULL, so these are checked first.
bool writable(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    if (path == nullptr) {
        return false;
    }
    if (host != nullptr) {
        return path[0] == '\0' || path[0] == '/';
    }
    return !(path[0] == '/' && path[1] == '/');
}

bool readsAgain(const std::string& text) {
    std::unique_ptr<GUri, UriUnref> again(g_uri_parse(text.c_str(), kFlags, nullptr));
    return again && writable(again.get());
}

}  // namespace

const std::string* LinkUri::param(std::string_view key) const {
    for (const auto& [k, v] : query) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

std::optional<LinkUri> LinkUri::parse(std::string_view text) {
    std::string owned(text);
    if (owned.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    std::unique_ptr<GUri, UriUnref> uri(g_uri_parse(owned.c_str(), kFlags, nullptr));
    if (!uri || !writable(uri.get())) {
        return std::nullopt;
    }
    // An IPv6 literal with a zone ("[fe80::1%25lo]") comes back decoded, in
    // a form GLib refuses to read again; a zone names nothing on a link.
    const char* rawHost = g_uri_get_host(uri.get());
    if (rawHost != nullptr && std::strchr(rawHost, ':') != nullptr &&
        std::strchr(rawHost, '%') != nullptr) {
        return std::nullopt;
    }
    char* written = g_uri_to_string(uri.get());
    if (written == nullptr) {
        return std::nullopt;
    }
    LinkUri out;
    out.text = written;
    g_free(written);
    // What is kept must read again.
    if (!readsAgain(out.text)) {
        return std::nullopt;
    }
    out.hasUserinfo = g_uri_get_userinfo(uri.get()) != nullptr;
    out.scheme = lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    out.host = host ? lower(host) : std::string();
    out.port = g_uri_get_port(uri.get());
    out.path = g_uri_get_path(uri.get());
    if (const char* q = g_uri_get_query(uri.get())) {
        std::string_view rest(q);
        while (!rest.empty()) {
            std::size_t amp = rest.find('&');
            std::string_view item = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (item.empty()) {
                continue;
            }
            std::size_t eq = item.find('=');
            auto key = router::decodeComponent(item.substr(0, eq), true);
            auto value = router::decodeComponent(
                eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
            if (key && value) {
                out.query.emplace_back(std::move(*key), std::move(*value));
            }
        }
    }
    return out;
}

std::optional<std::string> LinkUri::peekScheme(std::string_view text) {
    // Not g_uri_peek_scheme: it interns every scheme it is shown for the life
    // of the process, and the schemes here come from outside.
    std::size_t colon = 0;
    while (colon < text.size() && text[colon] != ':') {
        const char c = text[colon];
        const bool ok = g_ascii_isalpha(c) ||
                        (colon > 0 && (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return std::nullopt;
        }
        ++colon;
    }
    if (colon == 0 || colon == text.size()) {
        return std::nullopt;
    }
    return lower(std::string(text.substr(0, colon)));
}

std::string encodeQueryComponent(std::string_view text) {
    return net::encodeQueryComponent(text);
}

}  // namespace velmarin::models
