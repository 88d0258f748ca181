/*
 * Encodes values for paths and queries and takes URLs apart and together. Path collects a path
 * from fixed text and encoded values; Url::parse keeps the pieces of a base URL, and the methods
 * that build URLs start from origin() and append a path and query. Text is encoded when it enters
 * a path or query parameter, and stored pieces are still encoded, so neither is encoded a second
 * time on output.
 */
#include "toolkit/net/url.h"

#include <glib.h>

#include <memory>

namespace velmarin::net {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain ASCII ranges, so the result does not depend on the locale and bytes from 0x80 up are not
// letters.
bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits give the first digit and the low four the second: "/" is 0x2F and becomes
// "%2F". The byte has to be unsigned, or values from 0x80 up could index outside the table.
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Compares the value before encoding. "..." passes, and so does "%2E%2E", whose percent signs the
// callers encode.
void refuseDotSegment(std::string_view value) {
    if (value.empty() || value == "." || value == "..") throw InvalidPathSegment(value);
}

// Works byte by byte, so a two-byte character becomes two escapes. The reserved size fits a value
// that needs none; each escaped byte takes three characters.
template <class Keep>
std::string encodeWith(std::string_view value, Keep keep) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += static_cast<char>(c);
        } else {
            percent(out, c);
        }
    }
    return out;
}

}  // namespace

InvalidPathSegment::InvalidPathSegment(std::string_view value)
    : std::invalid_argument("not a usable path segment: \"" + std::string(value) + "\"") {}

std::string encodeComponent(std::string_view value) {
    refuseDotSegment(value);
    return encodeWith(value, [](unsigned char c) {
        return isAlnum(c) ||
               std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

std::string encodeIdSegment(std::string_view value) {
    refuseDotSegment(value);
    // pchar = unreserved / sub-delims / ":" / "@" (and pct-encoded, but a
    // literal "%" is encoded so that the id arrives as it was).
    return encodeWith(value, [](unsigned char c) {
        return isAlnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                                 std::string_view::npos;
    });
}

// Accepts an empty value, unlike the path encoders, because "name=" is a valid parameter.
std::string encodeQueryComponent(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
    return out;
}

// Adds the slash itself, so the text should not start with one, and must already be in encoded
// form.
Path& Path::add(std::string_view fixed) {
    text_ += '/';
    text_ += fixed;
    return *this;
}

// A refused value throws InvalidPathSegment to the caller building the path.
Path& Path::id(std::string_view value) {
    text_ += '/';
    text_ += encodeIdSegment(value);
    return *this;
}

Path& Path::component(std::string_view value) {
    text_ += '/';
    text_ += encodeComponent(value);
    return *this;
}

std::optional<Url> Url::parse(std::string_view text) {
    // g_uri_parse needs a NUL-terminated string, which a view does not promise.
    const std::string owned(text);
    // The encoded flag leaves escapes in path and query as written, so "%2F" does not turn into a
    // separator. The pointer frees the parsed URI on each return below.
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
        g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr), &g_uri_unref);
    if (!uri) return std::nullopt;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (scheme == nullptr || host == nullptr || *host == '\0') return std::nullopt;
    Url url;
    url.scheme_ = scheme;
    for (char& c : url.scheme_)
        c = g_ascii_tolower(c);
    if (url.scheme_ != "http" && url.scheme_ != "https") return std::nullopt;
    url.host_ = host;
    url.port_ = g_uri_get_port(uri.get());
    url.path_ = g_uri_get_path(uri.get());
    if (const char* q = g_uri_get_query(uri.get())) url.query_ = q;
    return url;
}

std::string Url::origin() const {
    std::string out = scheme_ + "://";
    // A colon in the host means an IPv6 literal, stored without brackets. They are put back so
    // that "::1" and port 8080 give "[::1]:8080".
    if (host_.find(':') != std::string::npos) {
        out += "[" + host_ + "]";
    } else {
        out += host_;
    }
    if (port_ >= 0) out += ":" + std::to_string(port_);
    return out;
}

std::string Url::with(const Path& path, const Query& query) const {
    return withRawPath(path.text(), query);
}

// The path is appended unchecked and must start with "/", or it would run into the host or port.
std::string Url::withRawPath(std::string_view path, const Query& query) const {
    std::string out = origin();
    out += path;
    // The first parameter gets "?" and later ones "&"; with no parameters neither is written.
    char sep = '?';
    for (const auto& [name, value] : query) {
        out += sep;
        out += encodeQueryComponent(name);
        out += '=';
        out += encodeQueryComponent(value);
        sep = '&';
    }
    return out;
}

std::string Url::replacingPath(const Path& path) const {
    std::string out = origin() + path.text();
    // The stored query is still encoded and goes out as it is.
    if (!query_.empty()) out += "?" + query_;
    return out;
}

// User info and fragment are not kept by parse, so they do not appear here.
std::string Url::toString() const {
    std::string out = origin() + path_;
    if (!query_.empty()) out += "?" + query_;
    return out;
}

}  // namespace velmarin::net
