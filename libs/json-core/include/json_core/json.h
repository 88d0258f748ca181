#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmarin::json {

// A JSON value whose objects keep their members in insertion order (the order
// of the input when parsed, the order of assignment when built).
using Value = nlohmann::ordered_json;
// A JSON value whose objects keep their members sorted by name.
using Json = nlohmann::json;

struct Error {
    std::string message;
};

// A value or an error; never throws on access through ok()/value()/error()
// when the state is checked first.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}  // NOLINT
    bool ok() const noexcept { return !error_; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

// ---- Parsing ---------------------------------------------------------------

enum class DuplicateKeys {
    Refuse,    // a member name seen twice in one object fails the parse
    KeepLast,  // the last value wins (it keeps the first one's position)
};

inline constexpr size_t kDefaultMaxDepth = 64;

struct ParseOptions {
    // Arrays and objects nested deeper than this fail; the top-level
    // container is depth 1, scalars add none.
    size_t maxDepth = kDefaultMaxDepth;
    DuplicateKeys duplicates = DuplicateKeys::Refuse;
};

// Parses exactly one JSON value (RFC 8259). Whitespace (space, tab, line feed,
// carriage return) may surround it; anything else after it fails. Strings must
// be valid UTF-8 with no unpaired surrogate escapes. Integers become int64 or
// uint64 when they fit, other numbers double. Never throws.
Result<Value> parse(std::string_view text, const ParseOptions& options = {});
Result<Value> parse(std::span<const uint8_t> bytes, const ParseOptions& options = {});

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool isValidUtf8(std::string_view bytes) noexcept;

// Appends the UTF-8 form of a code point (at most U+10FFFF; a surrogate is
// the caller's to refuse).
void appendUtf8(char32_t codePoint, std::string& out);

// ---- Writing ---------------------------------------------------------------
// Compact output, no whitespace. Only '"', '\\' and control characters below
// 0x20 are escaped (\b \t \n \f \r, others as \u00xx in lowercase); '/' and
// non-ASCII characters are written as raw UTF-8. A string that holds invalid
// UTF-8 (only possible for values built in code) has each bad byte written as
// U+FFFD. Never throws.

// Members in insertion order (declaration order for values built in code).
std::string write(const Value& value);
void writeAppend(const Value& value, std::string& out);
// The same order, one member or element a line, `indent` spaces per level
// and ": " after names, for people to read.
std::string writeIndented(const Value& value, int indent = 2);
// Members sorted by the bytes of their names, at every level.
std::string writeSorted(const Value& value);
void writeSortedAppend(const Value& value, std::string& out);
// A Json's objects are sorted by name already: both writers give byte order.
std::string write(const Json& value);
void writeAppend(const Json& value, std::string& out);
std::string writeSorted(const Json& value);
void writeSortedAppend(const Json& value, std::string& out);
// A string as a JSON string literal, quotes included.
void writeString(std::string_view text, std::string& out);

// ---- Field readers ----------------------------------------------------------
// Required readers fail with a message that names the key when the member is
// missing or has another type ("missing key \"id\"", "key \"id\" is not a
// string"). Optional readers are tolerant: a missing, null or ill-typed member
// gives nothing. Integer readers take only numbers written as integers (no
// fraction, no exponent) that fit the type.

// Every reader works on both trees, `Value` and `Json`.
template <typename J>
concept JsonTree = std::same_as<J, Value> || std::same_as<J, Json>;

template <JsonTree J>
const J* find(const J& object, std::string_view key) noexcept;

template <JsonTree J>
Result<std::string> requireString(const J& object, std::string_view key);
template <JsonTree J>
Result<bool> requireBool(const J& object, std::string_view key);
template <JsonTree J>
Result<int64_t> requireInt64(const J& object, std::string_view key);
template <JsonTree J>
Result<uint64_t> requireUint64(const J& object, std::string_view key);
// An integer in [min, max].
template <JsonTree J>
Result<int64_t> requireIntInRange(const J& object, std::string_view key, int64_t min, int64_t max);
template <JsonTree J>
Result<double> requireNumber(const J& object, std::string_view key);
template <JsonTree J>
Result<const J*> requireObject(const J& object, std::string_view key);
template <JsonTree J>
Result<const J*> requireArray(const J& object, std::string_view key);

template <JsonTree J>
std::optional<std::string> optionalString(const J& object, std::string_view key);
template <JsonTree J>
std::optional<bool> optionalBool(const J& object, std::string_view key);
template <JsonTree J>
std::optional<int64_t> optionalInt64(const J& object, std::string_view key);
template <JsonTree J>
std::optional<uint64_t> optionalUint64(const J& object, std::string_view key);
template <JsonTree J>
std::optional<double> optionalNumber(const J& object, std::string_view key);
template <JsonTree J>
const J* optionalObject(const J& object, std::string_view key) noexcept;
template <JsonTree J>
const J* optionalArray(const J& object, std::string_view key) noexcept;

// Fails when `object` is not an object, naming the first member whose name
// is not in `allowed` ("unknown key \"x\"").
template <JsonTree J>
Result<void> requireOnlyKeys(const J& object, std::initializer_list<std::string_view> allowed);

// The integral value of a number, if it is one that fits.
template <JsonTree J>
std::optional<int64_t> asInt64(const J& value) noexcept;
template <JsonTree J>
std::optional<uint64_t> asUint64(const J& value) noexcept;

}  // namespace velmarin::json
