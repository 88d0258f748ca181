/*
 * Builds a HomeView from one JSON record by gathering values from its "metadata", "spec" and
 * "status" objects. A nested object that is absent or of another type is replaced by a shared
 * empty one, so later lookups need no null checks and simply find nothing. Some keys are read only
 * to check their type, and their values are dropped.
 */
#include "app/models/home_view.h"

#include "app/models/strict_fields.h"
#include "app/models/text.h"

namespace velmarin::models {

using jsonkit::Value;

namespace {

const Value& emptyObject() {
    // Static because callers hold references to it; a local object would leave them dangling.
    static const Value empty = Value::object();
    return empty;
}

// The member when it is an object; any other type counts as empty.
const Value& objectAt(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    return v != nullptr && v->is_object() ? *v : emptyObject();
}

std::optional<std::string> textAt(const Value& object, const char* key) {
    return jsonkit::tolerantString(object, key);
}

// Turns an empty text into an absent one, so a value that is present always has content.
std::optional<std::string> nonEmptyTextAt(const Value& object, const char* key) {
    auto text = textAt(object, key);
    if (text && text->empty()) text.reset();
    return text;
}

std::optional<jsonkit::DateTime> timeAt(const Value& object, const char* key) {
    const auto text = textAt(object, key);
    if (!text) return std::nullopt;
    // A text that does not parse counts as no time, instead of failing the whole record.
    return jsonkit::DateTime::parse(*text);
}

}  // namespace

HomeCondition HomeCondition::fromJson(const Value& map) {
    HomeCondition c;
    c.type = jsonkit::optString(map, "type").value_or("");
    c.status = jsonkit::optString(map, "status").value_or("Unknown");
    c.message = jsonkit::optString(map, "message").value_or("");
    // Checked but not stored: HomeCondition has no field for the reason.
    fields::checkString(map, "reason");
    return c;
}

HomeView HomeView::fromJson(const Value& item) {
    jsonkit::requireObject(item, "a home");
    const Value& metadata = objectAt(item, "metadata");
    const Value& spec = objectAt(item, "spec");
    const Value& status = objectAt(item, "status");
    const Value& hubSpecs = objectAt(spec, "hub");
    // Members keep the order of the received text.
    const std::string hubKey = hubSpecs.empty() ? "homeAssistant" : hubSpecs.begin().key();
    // With no hub entries the fallback key finds nothing here, so hubEntry is the empty object and
    // the machine stays absent.
    const Value& hubEntry = objectAt(hubSpecs, hubKey.c_str());
    const Value& statusHub = objectAt(status, "hub");
    const Value& notify = objectAt(spec, "notify");

    HomeView h;
    const auto ownName = jsonkit::optString(metadata, "name");
    const auto itemName = jsonkit::optString(item, "name");
    // The metadata name wins whenever it is present, even if empty; the item's own name is used
    // only when that key gives none.
    h.name = ownName ? *ownName : itemName.value_or("");
    h.kind = jsonkit::optString(statusHub, "kind").value_or(hubKey);
    if (const auto machine = textAt(hubEntry, "machine")) {
        const std::string trimmed(trimWhiteSpace(*machine));
        if (!trimmed.empty()) h.machine = trimmed;
    }
    h.version = nonEmptyTextAt(statusHub, "version");
    h.integrationVersion = nonEmptyTextAt(statusHub, "integrationVersion");
    h.connectedSince = timeAt(status, "connectedSince");
    h.lastSeenAt = timeAt(status, "lastSeenAt");
    // Entries that are not objects are skipped, so the list can be shorter than the one received.
    if (const Value* conditions = fields::optArray(status, "conditions")) {
        for (const Value& c : *conditions)
            if (c.is_object()) h.conditions.push_back(HomeCondition::fromJson(c));
    }
    // "operate" counts towards both totals, so observeCount is never below operateCount. Levels
    // operate, observe and none give operateCount 1 and observeCount 2. An entry without a level
    // counts as "none".
    if (const Value* shared = fields::optArray(status, "shared")) {
        for (const Value& entry : *shared) {
            if (!entry.is_object()) continue;
            const std::string level = jsonkit::optString(entry, "level").value_or("none");
            if (level == "operate") ++h.operateCount;
            if (level == "operate" || level == "observe") ++h.observeCount;
        }
    }
    if (const Value* sensitive = fields::optArray(spec, "sensitive")) {
        // Counts every element whatever its type, unlike the two lists above.
        h.sensitiveCount = static_cast<int64_t>(sensitive->size());
    }
    // Notifications are on unless the record says otherwise, including when "notify" is absent.
    h.notifyEnabled = jsonkit::optBool(notify, "enabled").value_or(true);
    fields::checkBool(spec, "enabled");
    // The status's "transport" is read and not kept: another type is absent.
    h.conversation = nonEmptyTextAt(status, "conversation");
    return h;
}

}  // namespace velmarin::models
