/*
 * Turns a committed recovery into JSON text and back. The two functions must agree on the key
 * names; decoding rejects text whose required fields are absent or malformed, and is lenient about
 * the two optional ones.
 */
#include "app/features/recovery/recovery_record.h"

#include "toolkit/json/value.h"

namespace velmarin::recovery {

std::string encodeCommittedRecovery(const CommittedRecovery& record) {
    jsonkit::Value v = jsonkit::Value::object();
    v["velmarin"] = record.velmarin;
    v["operator"] = record.operatorUrl.toString();
    v["request_id"] = record.requestId;
    // Written in UTC, so the text doesn't depend on the time zone the device is in.
    v["scheduled_for"] = record.scheduledFor.toUtc().toIso8601();
    v["device_label"] = record.deviceLabel;
    // Left out when unknown, which decoding turns back into an empty optional.
    if (record.rootBefore) v["root_before"] = *record.rootBefore;
    return jsonkit::write(v);
}

std::optional<CommittedRecovery> decodeCommittedRecovery(std::string_view text) {
    const auto parsed = jsonkit::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A value of another type counts as absent: a numeric "request_id" rejects the whole record, a
    // numeric "device_label" only becomes an empty label.
    const auto textAt = [&](const char* key) -> std::optional<std::string> {
        const auto* v = jsonkit::find(*parsed, key);
        if (v == nullptr || !v->is_string()) return std::nullopt;
        return v->get<std::string>();
    };
    const auto velmarin = textAt("velmarin");
    const auto operatorText = textAt("operator");
    const auto requestId = textAt("request_id");
    const auto scheduled = textAt("scheduled_for");
    if (!velmarin || velmarin->empty() || !requestId || requestId->empty() || !operatorText ||
        !scheduled)
        return std::nullopt;
    const auto url = net::Url::parse(*operatorText);
    const auto at = jsonkit::DateTime::parse(*scheduled);
    if (!url || !at) return std::nullopt;
    CommittedRecovery record{*velmarin,
                             *url,
                             *requestId,
                             *at,
                             textAt("device_label").value_or(""),
                             textAt("root_before")};
    return record;
}

}  // namespace velmarin::recovery
