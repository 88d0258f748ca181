// Field readers of the hosted-resource records, which are strict about the
// type of every key they name: a key that is missing or null is absent, any
// other type is a TypeError naming the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/json/value.h"

namespace velmarin::models::fields {

// The member when it is an object; none when missing or null.
inline const jsonkit::Value* optObject(const jsonkit::Value& object, std::string_view key) {
    const jsonkit::Value* v = jsonkit::find(object, key);
    if (v == nullptr || v->is_null()) return nullptr;
    if (!v->is_object())
        throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not an object");
    return v;
}

// The member when it is a list; none when missing or null.
inline const jsonkit::Value* optArray(const jsonkit::Value& object, std::string_view key) {
    const jsonkit::Value* v = jsonkit::find(object, key);
    if (v == nullptr || v->is_null()) return nullptr;
    if (!v->is_array()) throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a list");
    return v;
}

// Any number, truncated toward zero; it must fit int64.
inline std::optional<int64_t> optTruncated(const jsonkit::Value& object, std::string_view key) {
    const jsonkit::Value* v = jsonkit::find(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::optional<int64_t> n;
    if (v->is_number_integer()) {
        n = jsonkit::asInt(*v);
    } else if (v->is_number()) {
        n = jsonkit::truncateToInt(v->get<double>());
    }
    if (!n) throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a number that fits");
    return n;
}

// The member's type is checked and the value not kept.
inline void checkString(const jsonkit::Value& object, std::string_view key) {
    (void)jsonkit::optString(object, key);
}
inline void checkNumber(const jsonkit::Value& object, std::string_view key) {
    (void)jsonkit::optNumber(object, key);
}
inline void checkBool(const jsonkit::Value& object, std::string_view key) {
    (void)jsonkit::optBool(object, key);
}

}  // namespace velmarin::models::fields
