/*
 * Builds an AppView, with the objects nested in it, from the JSON of one app. AppView::fromJson is
 * the way in: it passes lists through objectsOf to the fromJson of their element type and turns
 * the deadline text into microseconds. Missing keys leave a default or an empty optional. Some
 * keys have only their type checked and their value dropped.
 */
#include "app/models/app_view.h"

#include "app/models/strict_fields.h"

namespace velmarin::models {

using jsonkit::Value;

namespace {

// The objects of a list; entries of another kind are skipped.
template <class T>
std::vector<T> objectsOf(const Value* list) {
    // A null list gives an empty vector. Only the kind of an entry is forgiven: an object with a
    // wrongly typed field still throws from T::fromJson and ends the whole read.
    std::vector<T> out;
    if (list == nullptr) return out;
    for (const Value& entry : *list)
        if (entry.is_object()) out.push_back(T::fromJson(entry));
    return out;
}

// Builds the number downwards from zero, because int64 reaches one further below zero than above.
// For "42" the value goes 0, -4, -42 and is negated at the end. "-9223372036854775808" is
// therefore accepted, while the same digits without a sign fail at that negation.
std::optional<int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with no digits after it is no number.
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (__builtin_sub_overflow(value, digit, &value)) return std::nullopt;  // kept negative
    }
    if (!negative && __builtin_mul_overflow(value, -1, &value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::chrono::microseconds> parseWireDuration(std::optional<std::string_view> text) {
    if (!text || text->size() < 2) return std::nullopt;
    int64_t perUnit = 0;
    switch (text->back()) {
        case 's':
            perUnit = 1'000'000;
            break;
        case 'm':
            perUnit = 60'000'000;
            break;
        case 'h':
            perUnit = 3'600'000'000;
            break;
        default:
            return std::nullopt;
    }
    // What precedes the last letter must be a whole number: "5m" gives 5 * 60'000'000 =
    // 300'000'000 µs, while "10ms" fails because "10m" is left over. A negative count passes.
    const auto count = decimal(text->substr(0, text->size() - 1));
    int64_t micros = 0;
    if (!count || __builtin_mul_overflow(*count, perUnit, &micros)) return std::nullopt;
    return std::chrono::microseconds(micros);
}

Condition Condition::fromJson(const Value& map) {
    Condition c;
    const auto kind = jsonkit::optString(map, "kind");
    const auto type = jsonkit::optString(map, "type");
    // An empty "kind" still wins over "type", which is used only when "kind" is absent.
    c.kind = kind ? *kind : type.value_or("");
    c.status = jsonkit::optBool(map, "status");
    c.reason = jsonkit::optString(map, "reason");
    c.message = jsonkit::optString(map, "message");
    return c;
}

AppEndpoint AppEndpoint::fromJson(const Value& map) {
    AppEndpoint e;
    e.name = jsonkit::optString(map, "name").value_or("");
    e.port = fields::optTruncated(map, "port").value_or(0);
    e.protocol = jsonkit::optString(map, "protocol").value_or("tcp");
    return e;
}

std::string_view nameOf(CheckState state) {
    switch (state) {
        case CheckState::pass:
            return "pass";
        case CheckState::fail:
            return "fail";
        case CheckState::unknown:
            break;
    }
    // Placed after the switch so that a value outside the enum gets a name as well.
    return "unknown";
}

CeremonyCheck CeremonyCheck::fromJson(const Value& map) {
    CeremonyCheck c;
    c.name = jsonkit::optString(map, "name").value_or("");
    // The state may hold any value; what is not a pass or a fail is unknown.
    if (const Value* state = jsonkit::find(map, "state")) {
        if (state->is_boolean()) {
            c.state = state->get<bool>() ? CheckState::pass : CheckState::fail;
        } else if (state->is_string()) {
            const auto& s = state->get_ref<const std::string&>();
            // Only these spellings count; "PASS" stays unknown.
            if (s == "pass" || s == "Pass") c.state = CheckState::pass;
            if (s == "fail" || s == "Fail") c.state = CheckState::fail;
        }
    }
    return c;
}

Ceremony Ceremony::fromJson(const Value& map) {
    Ceremony c;
    c.id = jsonkit::optString(map, "id").value_or("");
    c.recipe = jsonkit::optString(map, "recipe");
    c.recipeUrl = jsonkit::optString(map, "recipe_url");
    c.title = jsonkit::optString(map, "title").value_or("");
    c.summary = jsonkit::optString(map, "summary").value_or("");
    c.checks = objectsOf<CeremonyCheck>(fields::optArray(map, "checks"));
    // The version is not kept, but one of the wrong type still rejects the ceremony.
    fields::checkNumber(map, "recipe_version");
    return c;
}

// The pointer leads into conditions, so it must not be used after that vector changes or the
// AppView is gone.
const Condition* AppView::condition(std::string_view kind) const {
    for (const auto& c : conditions)
        if (c.kind == kind) return &c;
    return nullptr;
}

AppView AppView::fromJson(const Value& map) {
    jsonkit::requireObject(map, "an app");
    AppView a;
    a.name = jsonkit::optString(map, "name").value_or("");
    // Without a session the phase, the message and the conditions stay empty.
    if (const Value* session = fields::optObject(map, "session")) {
        a.phase = jsonkit::optString(*session, "phase");
        a.message = jsonkit::optString(*session, "message");
        a.conditions = objectsOf<Condition>(fields::optArray(*session, "conditions"));
        fields::checkString(*session, "reason");
    }
    a.unitPhase = jsonkit::optString(map, "unitPhase");
    a.endpoints = objectsOf<AppEndpoint>(fields::optArray(map, "endpoints"));
    a.ceremonies = objectsOf<Ceremony>(fields::optArray(map, "ceremonies"));
    // Text that is no duration gives no deadline, whereas a value that is not text throws.
    a.startDeadline = parseWireDuration(jsonkit::optString(map, "startDeadline"));
    a.connectedClients = fields::optTruncated(map, "connectedClients");
    if (const Value* volumes = fields::optArray(map, "missingVolumes")) {
        for (const Value& v : *volumes)
            if (v.is_string()) a.missingVolumes.push_back(v.get<std::string>());
    }
    if (const Value* spec = fields::optObject(map, "spec")) a.spec = *spec;
    // These checks keep nothing; they hold the unused keys to their types too.
    fields::checkString(map, "observedAt");
    fields::checkNumber(map, "memoryMib");
    (void)fields::optObject(map, "status");
    return a;
}

}  // namespace velmarin::models
