/*
 * Reads two stored texts with different strictness: malformed names throw, so a caller about to
 * rewrite them stops first, while a malformed invitation merely reads as having no inviter.
 */
#include "app/services/groups/group_thread_records.h"

#include "toolkit/json/value.h"

namespace velmarin::groups {

std::map<std::string, std::string> decodeGroupNames(const std::string& text,
                                                    const std::string& groupRef) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object())
        throw jsonkit::TypeError("the names of " + groupRef + " are not a JSON object");
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : value->items()) {
        // One value that is not text rejects the whole object; no partial map is returned.
        if (!v.is_string()) throw jsonkit::TypeError("a name of " + groupRef + " is not text");
        out[k] = v.get<std::string>();
    }
    return out;
}

std::optional<std::string> decodeInviter(const std::string& text) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return jsonkit::tolerantString(*value, "by");
}

}  // namespace velmarin::groups
