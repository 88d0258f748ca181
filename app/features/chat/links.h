// Web links in plain message text, and the one rule for which link targets
// may reach the external launcher. Offsets are UTF-16 code units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::chat {

struct UrlRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string url;

    friend bool operator==(const UrlRange&, const UrlRange&) = default;
    // "UrlRange(<start>, <end>, <url>)".
    std::string toString() const;
};

// The http and https links of a text, in order and not overlapping. With
// `skipBacktickCode`, links inside `code` spans are left alone and a link
// that runs into one ends where it starts.
std::vector<UrlRange> findUrls(std::string_view text, bool skipBacktickCode = false);

// Whether a link target from a message (an annotation, a rich-text href, a
// Markdown link) may be opened: only http and https with a host, and mailto.
// Anything else (file:, data:, javascript:, our own pairing links) is shown
// as plain text.
bool isSafeLinkTarget(std::string_view url);

}  // namespace velmarin::chat
