/*
 * Reads typed fields out of JSON values and turns failures into exceptions or empty results. The
 * field readers look a key up through find, check the type of what it gives, and only then extract
 * it. They differ in what they do about absence and a wrong type: throw, or return nullopt.
 * Integer readers share asInt, so the same range rule holds in all of them. The readers that
 * return a reference point into the object passed in, which must outlive the result.
 */
#include "toolkit/json/value.h"

#include <cmath>
#include <utility>

namespace velmarin::jsonkit {
namespace {

std::string quoted(std::string_view key) {
    std::string s = "key \"";
    s.append(key);
    s += '"';
    return s;
}

[[noreturn]] void missing(std::string_view key) {
    throw TypeError("missing " + quoted(key));
}

// Being [[noreturn]], this lets the readers go straight on after a failed check, as requireInt
// does when it dereferences its optional.
[[noreturn]] void wrongType(std::string_view key, const char* want) {
    throw TypeError(quoted(key) + " is not " + want);
}

// An `object` that is not a JSON object is reported as a missing key, because find gives null for
// both cases.
const Value& requireKey(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr) {
        missing(key);
    }
    return *v;
}

}  // namespace

std::optional<Value> parse(std::string_view text, std::size_t maxDepth) {
    json::ParseOptions options;
    options.maxDepth = maxDepth;
    // With a repeated name refused, a lookup by key can't depend on which of two members was kept.
    options.duplicates = json::DuplicateKeys::Refuse;
    auto result = json::parse(text, options);
    if (!result) {
        return std::nullopt;
    }
    return std::move(result).value();
}

std::string write(const Value& value) {
    return json::write(value);
}

std::string writeIndented(const Value& value) {
    return json::writeIndented(value, 2);
}

// Counts levels but never reports more than stopAt for a stopAt of 1 or more, which also bounds
// the recursion. With stopAt 10 and 201 nested arrays, the calls receive 10, 9 and so on down to
// 1; the last one returns 1 without looking inside, and each caller adds one, giving 10. With the
// default bound, a result of kMaxDepth + 1 means "deeper than allowed".
std::size_t depthOf(const Value& value, std::size_t stopAt) {
    if (!value.is_structured()) {
        return 0;
    }
    std::size_t deepest = 0;
    if (stopAt > 1) {
        for (const auto& item : value) {
            deepest = std::max(deepest, depthOf(item, stopAt - 1));
            // Once this level would reach the bound, the remaining siblings can't change the
            // answer.
            if (deepest + 1 >= stopAt) {
                break;
            }
        }
    }
    return deepest + 1;
}

// `what` goes into the message as it stands, without the quotes that a key gets.
const Value& requireObject(const Value& value, std::string_view what) {
    if (!value.is_object()) {
        throw TypeError(std::string(what) + " is not an object");
    }
    return value;
}

const Value* find(const Value& object, std::string_view key) noexcept {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    // The pointer refers to the member held inside `object`, so it lasts no longer than that
    // member.
    return it == object.end() ? nullptr : &*it;
}

// Signed integers pass as they are; unsigned ones pass up to INT64_MAX, so 9223372036854775807 is
// accepted and 9223372036854775808 gives nullopt. Numbers held as floating point are not converted
// here, whatever their value.
std::optional<int64_t> asInt(const Value& value) noexcept {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) {
            return static_cast<int64_t>(u);
        }
    }
    return std::nullopt;
}

std::optional<int64_t> truncateToInt(double value) noexcept {
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(std::trunc(value));
}

std::optional<int64_t> roundToInt(double value) noexcept {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // Rounding can't carry a fitting value past the limit: doubles of that size are already whole.
    // The range check is left to truncateToInt.
    return truncateToInt(std::round(value));
}

std::string requireString(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    if (!v.is_string()) {
        wrongType(key, "a string");
    }
    return v.get<std::string>();
}

int64_t requireInt(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    auto i = asInt(v);
    if (!i) {
        wrongType(key, "an integer");
    }
    return *i;
}

double requireNumber(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    if (!v.is_number()) {
        wrongType(key, "a number");
    }
    // Integers are converted too; beyond 2^53 a double may not hold them exactly.
    return v.get<double>();
}

bool requireBool(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    if (!v.is_boolean()) {
        wrongType(key, "a boolean");
    }
    return v.get<bool>();
}

const Value& requireObjectAt(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    if (!v.is_object()) {
        wrongType(key, "an object");
    }
    return v;
}

const Value& requireArrayAt(const Value& object, std::string_view key) {
    const Value& v = requireKey(object, key);
    if (!v.is_array()) {
        wrongType(key, "a list");
    }
    return v;
}

std::optional<std::string> optString(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    // Null counts as absent here, while requireString would throw for it as a wrong type.
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        wrongType(key, "a string");
    }
    return v->get<std::string>();
}

std::optional<int64_t> optInt(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    // An unsigned number above INT64_MAX throws as "not an integer"; tolerantInt gives nullopt for
    // the same member.
    auto i = asInt(*v);
    if (!i) {
        wrongType(key, "an integer");
    }
    return i;
}

std::optional<double> optNumber(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_number()) {
        wrongType(key, "a number");
    }
    return v->get<double>();
}

std::optional<bool> optBool(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        wrongType(key, "a boolean");
    }
    return v->get<bool>();
}

std::optional<std::string> tolerantString(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    // One test covers a missing key, a null and any other type, so the caller can't tell them
    // apart.
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<int64_t> tolerantInt(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    return v == nullptr ? std::nullopt : asInt(*v);
}

std::optional<bool> tolerantBool(const Value& object, std::string_view key) {
    const Value* v = find(object, key);
    if (v == nullptr || !v->is_boolean()) {
        return std::nullopt;
    }
    return v->get<bool>();
}

}  // namespace velmarin::jsonkit
