/*
 * Turns JSON values into the one text that signatures are made over. The delegation form drops the
 * signature and then goes through the general writer, which walks the whole value for bad UTF-8
 * before it writes anything. Both report a refusal as an error text in the result.
 */
#include "canonical.h"

#include <algorithm>

#include "json_core/json.h"

namespace velmarin::mls::service {

namespace {

// Stops at the first bad string or name and leaves the reason in error. Numbers, booleans and null
// have no text to check.
bool well_formed(const Json& value, std::string& error) {
    if (value.is_string()) {
        if (velmarin::json::isValidUtf8(value.get_ref<const std::string&>())) return true;
        error = "a string is not well-formed UTF-8";
        return false;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!velmarin::json::isValidUtf8(it.key())) {
                error = "a member name is not well-formed UTF-8";
                return false;
            }
            if (!well_formed(it.value(), error)) return false;
        }
    } else if (value.is_array()) {
        for (const Json& e : value)
            if (!well_formed(e, error)) return false;
    }
    return true;
}

}  // namespace

Result<std::string, std::string> canonical_json(const Json& value) {
    // A parsed value only holds well-formed UTF-8; a text built in code that
    // does not is refused rather than signed in a repaired form.
    std::string error;
    if (!well_formed(value, error)) return Err{error};
    return velmarin::json::writeSorted(velmarin::json::Value(value));
}

// Only the top-level signature is left out; a deeper member of that name is still signed. A record
// that is not an object yields the bytes of {}.
Result<Bytes, std::string> canonical_delegation_bytes(const Json& record) {
    Json unsigned_record = Json::object();
    if (record.is_object()) {
        for (auto it = record.begin(); it != record.end(); ++it) {
            if (it.key() != "signature") unsigned_record[it.key()] = it.value();
        }
    }
    auto text = canonical_json(unsigned_record);
    if (!text) return Err{text.error()};
    Bytes out;
    out.reserve(std::max<size_t>(128, text->size()));
    out.assign(text->begin(), text->end());
    return out;
}

}  // namespace velmarin::mls::service
