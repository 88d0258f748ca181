/*
 * Unpacks GVariants into plain C++ values, one free function per kind of answer, with no state
 * shared between them. Each function first rejects null and any type but its own, because
 * g_variant_get treats a format that does not match the value as a programming error. The argument
 * stays the caller's: references and iterators taken while unpacking are released before the
 * return, and the results hold copies, so they outlive it.
 */
#include "app/platform/dbus_answers.h"

#include <cmath>
#include <cstring>

namespace velmarin::platform {
namespace {

constexpr guint32 kTypeBattery = 2;

}  // namespace

bool capabilitiesOfferBodyMarkup(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) return false;
    bool markup = false;
    GVariantIter* caps = nullptr;
    g_variant_get(reply, "(as)", &caps);
    const char* cap = nullptr;
    // The &s format borrows each string from the array, so nothing is freed per turn; the iterator
    // itself was allocated by g_variant_get and is freed below.
    while (g_variant_iter_next(caps, "&s", &cap)) {
        if (std::strcmp(cap, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(caps);
    return markup;
}

std::optional<std::string> notificationTapPayload(GVariant* parameter) {
    if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return std::string(g_variant_get_string(parameter, nullptr));
}

std::optional<int64_t> geoclueTimestampMillis(GVariant* stamp) {
    if (stamp == nullptr || !g_variant_is_of_type(stamp, G_VARIANT_TYPE("(tt)")))
        return std::nullopt;
    guint64 seconds = 0, micros = 0;
    g_variant_get(stamp, "(tt)", &seconds, &micros);
    // The limit keeps the product below 8e15, well inside int64_t. Microseconds are cut, not
    // rounded: (1700000000, 250999) gives 1700000000250.
    if (seconds == 0 || seconds >= 8'000'000'000'000ULL) return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000 + static_cast<int64_t>(micros / 1000);
}

std::optional<int64_t> batteryPercentOf(GVariant* properties) {
    if (properties == nullptr || !g_variant_is_of_type(properties, G_VARIANT_TYPE("a{sv}")))
        return std::nullopt;
    gboolean present = FALSE;
    guint32 type = 0;
    gdouble percentage = -1;
    // g_variant_lookup fails for a missing key and for a value of another type, so properties
    // without IsPresent give nothing, whereas a missing Type passes the next test.
    if (!g_variant_lookup(properties, "IsPresent", "b", &present) || !present) return std::nullopt;
    if (g_variant_lookup(properties, "Type", "u", &type) && type != kTypeBattery)
        return std::nullopt;
    if (!g_variant_lookup(properties, "Percentage", "d", &percentage)) return std::nullopt;
    // The range is tested before rounding: 100.4 is refused though it would round to 100, while
    // 99.5 gives 100.
    if (!std::isfinite(percentage) || percentage < 0 || percentage > 100) return std::nullopt;
    return static_cast<int64_t>(std::lround(percentage));
}

std::optional<std::string> logindSessionPath(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(o)")))
        return std::nullopt;
    const char* found = nullptr;
    g_variant_get(reply, "(&o)", &found);
    return std::string(found);
}

std::optional<bool> lockedHintOf(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)")))
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> hint;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        hint = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return hint;
}

std::optional<bool> lockedHintChange(GVariant* parameters) {
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return std::nullopt;
    // Child 1 holds the changed properties with their values; a LockedHint listed just among the
    // invalidated names in child 2 gives nothing.
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    gboolean hint = FALSE;
    const bool present = g_variant_lookup(changed, "LockedHint", "b", &hint);
    g_variant_unref(changed);
    if (!present) return std::nullopt;
    return hint != FALSE;
}

std::optional<PolkitAnswer> polkitAnswerOf(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("((bba{ss}))")))
        return std::nullopt;
    // g_variant_get writes a gboolean, which is int-sized, so the address of a bool would not do
    // here.
    gboolean authorized = FALSE;
    gboolean challenge = FALSE;
    GVariantIter* detailsIter = nullptr;
    g_variant_get(reply, "((bba{ss}))", &authorized, &challenge, &detailsIter);
    PolkitAnswer answer;
    answer.authorized = authorized != FALSE;
    answer.challenge = challenge != FALSE;
    const char* key = nullptr;
    const char* value = nullptr;
    while (g_variant_iter_next(detailsIter, "{&s&s}", &key, &value))
        answer.details[key] = value;
    g_variant_iter_free(detailsIter);
    return answer;
}

}  // namespace velmarin::platform
