// The app-side JSON helpers: one value type for the models (objects keep
// their members in the order read or built), strict parsing of wire text,
// compact writing, and typed field readers that throw on a bad required key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json_core/json.h"

namespace velmarin::jsonkit {

using Value = json::Value;

// A required key is missing or holds a value of another type.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value has the right type but cannot be read (a time that does not parse).
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arrays and objects nested deeper than this fail to parse.
inline constexpr std::size_t kMaxDepth = 64;

// Parses exactly one JSON value (json-core's strict reader); a repeated
// member name, nesting beyond `maxDepth`, invalid UTF-8 or trailing text
// give nullopt. Never throws.
std::optional<Value> parse(std::string_view text, std::size_t maxDepth = kMaxDepth);

// Compact text, members in their held order (json-core's writer). Never throws.
std::string write(const Value& value);
// Members in their held order, two spaces a level, for people to read.
std::string writeIndented(const Value& value);

// Nesting depth of a value: scalars 0, an empty or flat container 1.
std::size_t depthOf(const Value& value, std::size_t stopAt = kMaxDepth + 1);

// ---- Field readers -----------------------------------------------------
// The `require*` readers throw TypeError naming the key when the member is
// missing or of another type. The `opt*` readers give nullopt for a missing
// or null member and throw TypeError for another type ("text or absent").
// The `tolerant*` readers give nullopt for anything but the right type.

const Value& requireObject(const Value& value, std::string_view what);
const Value* find(const Value& object, std::string_view key) noexcept;

std::string requireString(const Value& object, std::string_view key);
int64_t requireInt(const Value& object, std::string_view key);
double requireNumber(const Value& object, std::string_view key);
bool requireBool(const Value& object, std::string_view key);
const Value& requireObjectAt(const Value& object, std::string_view key);
const Value& requireArrayAt(const Value& object, std::string_view key);

std::optional<std::string> optString(const Value& object, std::string_view key);
std::optional<int64_t> optInt(const Value& object, std::string_view key);
std::optional<double> optNumber(const Value& object, std::string_view key);
std::optional<bool> optBool(const Value& object, std::string_view key);

std::optional<std::string> tolerantString(const Value& object, std::string_view key);
std::optional<int64_t> tolerantInt(const Value& object, std::string_view key);
std::optional<bool> tolerantBool(const Value& object, std::string_view key);

// The integral value of a JSON number written as an integer that fits.
std::optional<int64_t> asInt(const Value& value) noexcept;
// A number truncated toward zero; nullopt when it does not fit int64.
std::optional<int64_t> truncateToInt(double value) noexcept;
// A number rounded to the nearest integer, halves away from zero.
std::optional<int64_t> roundToInt(double value) noexcept;

}  // namespace velmarin::jsonkit
