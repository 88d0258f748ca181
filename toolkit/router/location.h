#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarin::router {

// Percent-encodes everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ), as a URI
// component (UTF-8 bytes).
std::string encodeComponent(std::string_view text);
// Decodes %XX escapes (and '+' as space when `plusIsSpace`); nullopt on a
// broken escape.
std::optional<std::string> decodeComponent(std::string_view text, bool plusIsSpace = false);

// A location: a path and its ordered query parameters.
struct Location {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;

    // "path" or "path?k=v&k2=v2", components encoded.
    std::string toString() const;
    // Splits "path?query#fragment"; the path stays as given (still encoded),
    // query keys and values are decoded. A broken escape drops that pair.
    static Location parse(std::string_view location);

    const std::string* queryValue(std::string_view key) const;

    friend bool operator==(const Location&, const Location&) = default;
};

}  // namespace velmarin::router
