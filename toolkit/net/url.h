// Request URLs of the service clients: the base URL gives only scheme, host
// and port; the request gives path and query. Values that go into a path
// are encoded here and nowhere else.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin::net {

// A value cannot be a path segment: it is empty, "." or ".." (which the URI
// parser would drop or resolve), so no request is made.
class InvalidPathSegment : public std::invalid_argument {
public:
    explicit InvalidPathSegment(std::string_view value);
};

// Percent-encodes a value "as a single component": letters, digits and
// - _ . ! ~ * ' ( ) stay, every other byte becomes %XX (upper case).
// Refuses "", "." and "..".
std::string encodeComponent(std::string_view value);

// Encodes an id that goes into a path "as it is": only what would change the
// request or what a segment cannot hold ("/", "?", "#", "%", blanks,
// controls, non-ASCII bytes and the other characters outside RFC 3986's
// pchar) is percent-encoded, so ordinary ids go out unchanged.
// Refuses "", "." and "..".
std::string encodeIdSegment(std::string_view value);

// A query value or name: A-Z a-z 0-9 - . _ ~ stay, a blank becomes "+",
// everything else is percent-encoded.
std::string encodeQueryComponent(std::string_view value);

// A request path built from fixed text and encoded values:
//   Path("/v1/chat/conversations").id(conversationId).add("envelopes")
class Path {
public:
    // Fixed text, written as it is (starts with "/").
    explicit Path(std::string_view fixed) : text_(fixed) {}
    // Appends "/" and fixed text.
    Path& add(std::string_view fixed);
    // Appends "/" and an id inserted as it is (encodeIdSegment).
    Path& id(std::string_view value);
    // Appends "/" and a value encoded as one component (encodeComponent).
    Path& component(std::string_view value);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Query parameters in the order they are sent.
using Query = std::vector<std::pair<std::string, std::string>>;

// An absolute http or https URL.
class Url {
public:
    // None unless the text is an absolute http(s) URL with a host.
    static std::optional<Url> parse(std::string_view text);

    const std::string& scheme() const { return scheme_; }
    // IPv6 literals without brackets.
    const std::string& host() const { return host_; }
    // -1 when the URL names none.
    int port() const { return port_; }
    // Path and query as parsed (still encoded).
    const std::string& path() const { return path_; }
    const std::string& query() const { return query_; }

    // Scheme, host and port of this URL with `path` and `query` in place of
    // its own path and query.
    std::string with(const Path& path, const Query& query = {}) const;
    // Scheme, host and port with the given encoded path (and the query).
    std::string withRawPath(std::string_view path, const Query& query = {}) const;
    // This URL with `path` in place of its own path: its query is kept.
    std::string replacingPath(const Path& path) const;
    // The whole URL.
    std::string toString() const;

    friend bool operator==(const Url&, const Url&) = default;

private:
    std::string origin() const;

    std::string scheme_;
    std::string host_;
    int port_ = -1;
    std::string path_;
    std::string query_;
};

}  // namespace velmarin::net
