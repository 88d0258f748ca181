/*
 * Parses a conversation list and counts the entries that moved after a given time, keeping
 * unreadable JSON an error rather than a count of zero.
 */
#include "app/providers/profile_activity_wire.h"

#include <stdexcept>

#include "json_core/json.h"

namespace velmarin::providers {

int countMovedSince(const jsonkit::Value& conversations, const jsonkit::DateTime& since) {
    int count = 0;
    if (!conversations.is_array()) return 0;
    for (const auto& c : conversations) {
        if (!c.is_object()) continue;
        const auto hidden = c.find("hidden_at");
        // A null "hidden_at" counts as absent, so the conversation stays in.
        if (hidden != c.end() && !hidden->is_null()) continue;
        const auto updated = c.find("updated_at");
        if (updated == c.end()) continue;
        if (!updated->is_string()) throw std::invalid_argument("\"updated_at\" is not a string");
        const auto at = jsonkit::DateTime::parse(updated->get<std::string>());
        // A string that does not parse as a time is skipped, and a time equal to since does not
        // count.
        if (at && since < *at) ++count;
    }
    return count;
}

int readActivityCount(const std::string& body, const jsonkit::DateTime& since) {
    auto parsed = json::parse(body);
    if (!parsed.ok() || !parsed->is_array())
        throw std::runtime_error("the conversation list is not an array");
    return countMovedSince(*parsed, since);
}

}  // namespace velmarin::providers
