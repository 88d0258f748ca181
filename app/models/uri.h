// A parsed link for the link readers of the models (over GLib's GUri).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin::models {

struct LinkUri {
    std::string scheme;        // lower case
    std::string host;          // lower case, IPv6 literals without brackets; empty when none
    int port = -1;             // -1 when the link names none
    bool hasUserinfo = false;  // "user:pass@" before the host
    std::string path;          // as written (still encoded)
    std::vector<std::pair<std::string, std::string>> query;  // decoded, "+" as a space
    std::string text;  // the whole link as GLib writes it back

    // The first value of a query parameter.
    const std::string* param(std::string_view key) const;

    // None for a text GLib does not parse, parses but cannot write back, or
    // writes back as a text it does not read again; none for an IPv6
    // literal with a zone.
    static std::optional<LinkUri> parse(std::string_view text);
    // The scheme of a text that may not parse as a whole, lower case.
    static std::optional<std::string> peekScheme(std::string_view text);
};

// Encodes a query component: A-Z a-z 0-9 - . _ ~ stay, a space becomes "+",
// everything else is percent-encoded.
std::string encodeQueryComponent(std::string_view text);

}  // namespace velmarin::models
