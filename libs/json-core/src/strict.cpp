/*
 * Turns text into a Json tree within the caller's depth limit and duplicate rule.
 */
#include "json_core/strict.h"

#include "builder.h"

namespace velmarin::json {

std::optional<Json> parseStrict(std::string_view text, const StrictOptions& options,
                                std::string* error) {
    std::string reason;
    auto value = detail::strictParse<Json>(
        text, options.maxDepth,
        options.duplicates == Duplicates::Refuse ? DuplicateKeys::Refuse : DuplicateKeys::KeepLast,
        reason);
    // error may be null, and a successful parse leaves it untouched.
    if (!value && error) *error = std::move(reason);
    return value;
}

}  // namespace velmarin::json
