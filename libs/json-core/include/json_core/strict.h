// Strict reading of JSON wire data: exactly one RFC 8259 value, UTF-8 checked,
// a nesting limit, and a choice of what a repeated member name means. The
// same reader as `parse` in json.h, into a `Json` whose objects are sorted by
// name, with the wire data's limit of 127 levels by default.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json_core/json.h"

namespace velmarin::json {

enum class Duplicates {
    Refuse,    // a member name given twice in one object fails the read
    LastWins,  // the later value replaces the earlier
};

struct StrictOptions {
    Duplicates duplicates = Duplicates::Refuse;
    // The outermost array or object is level 1; level maxDepth + 1 fails.
    std::size_t maxDepth = 127;
};

// Reads `text` as exactly one JSON value. Whitespace (space, tab, line feed,
// carriage return) may surround it; anything else, a byte-order mark
// included, fails. Numbers keep nlohmann's classes: unsigned, negative
// integer or float. On failure returns nullopt and, when `error` is given,
// a short reason.
std::optional<Json> parseStrict(std::string_view text, const StrictOptions& options = {},
                                std::string* error = nullptr);

}  // namespace velmarin::json
