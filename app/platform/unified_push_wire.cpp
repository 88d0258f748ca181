/*
 * Translates between the connector's plain structs and two outside forms, JSON text for the
 * keyring record and GVariants from D-Bus. The GVariant readers check the type before unpacking,
 * because GLib's accessors demand a matching one, and report a mismatch as an absent value.
 * Arguments stay owned by the caller; strings and bytes are copied out of them.
 */
#include "app/platform/unified_push_wire.h"

#include <algorithm>
#include <cstring>

#include "json_core/json.h"

namespace velmarin::platform {
namespace {

constexpr const char* kSucceeded = "REGISTRATION_SUCCEEDED";

bool isDictionary(GVariant* v) {
    return v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"));
}

}  // namespace

UnifiedPushRecord readUnifiedPushRecord(const std::optional<std::string>& text) {
    UnifiedPushRecord record;
    if (!text) return record;
    auto parsed = json::parse(*text);
    if (!parsed.ok() || !parsed->is_object()) return record;
    if (const auto* d = json::find(*parsed, "distributor"); d && d->is_string())
        record.distributor = d->get<std::string>();
    // json::Value::empty() is about containers: a text is never "empty".
    if (const auto* t = json::find(*parsed, "token"); t && t->is_string()) {
        // An empty token is dropped while the distributor beside it is kept.
        std::string token = t->get<std::string>();
        if (!token.empty()) record.token = std::move(token);
    }
    return record;
}

std::string writeUnifiedPushRecord(const UnifiedPushRecord& record) {
    json::Value object = json::Value::object();
    // Absent fields are left out, so an empty record becomes an empty object and reads back as
    // empty.
    if (record.distributor) object["distributor"] = *record.distributor;
    if (record.token) object["token"] = *record.token;
    return json::write(object);
}

std::optional<std::string> dictText(GVariant* dict, const char* key) {
    if (!isDictionary(dict)) return std::nullopt;
    const char* value = nullptr;
    // False for a missing key and for a value that is not a string. The text is borrowed from the
    // dictionary, so it is copied before returning.
    if (!g_variant_lookup(dict, key, "&s", &value)) return std::nullopt;
    return std::string(value);
}

DistributorCall readDistributorCall(GVariant* args) {
    DistributorCall call;
    if (!isDictionary(args)) return call;
    call.token = dictText(args, "token");
    call.endpoint = dictText(args, "endpoint");
    call.id = dictText(args, "id").value_or("");
    if (GVariant* body = g_variant_lookup_value(args, "message", G_VARIANT_TYPE("ay"))) {
        gsize size = 0;
        const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(body, &size, 1));
        // Engaged before the size is looked at, so an empty body differs from a missing one. For
        // size 0 the pointer may be null and is not used.
        call.message.emplace();
        if (size > 0) call.message->assign(bytes, bytes + size);
        g_variant_unref(body);
    }
    return call;
}

void addDistributorNames(GVariant* reply, std::vector<std::string>& names) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) return;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(as)", &iter);
    const char* name = nullptr;
    while (g_variant_iter_next(iter, "&s", &name)) {
        std::string n = name;
        // Checks against the whole vector, so names from an earlier answer are not added twice
        // either.
        if (n.starts_with(kDistributorPrefix) && n.size() > std::strlen(kDistributorPrefix) &&
            std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(std::move(n));
    }
    g_variant_iter_free(iter);
}

bool registrationSucceeded(GVariant* reply) {
    if (reply == nullptr || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{sv})"))) return false;
    GVariant* dict = g_variant_get_child_value(reply, 0);
    // A missing or non-text entry is nullopt, which compares unequal to the expected word.
    const bool succeeded = dictText(dict, "success") == kSucceeded;
    g_variant_unref(dict);
    return succeeded;
}

}  // namespace velmarin::platform
