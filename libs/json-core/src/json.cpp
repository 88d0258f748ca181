/*
 * Implements parsing, writing and field reading for JSON trees. Parsing hands the text to
 * strictParse and wraps its outcome in a Result. The compact writers share the recursive
 * writeValue, whose template flag chooses between stored and sorted member order, while the
 * indented writer lays out containers itself and passes scalars to writeValue. The field readers
 * look a member up through member(), check its type and return a copy, or a pointer into the tree
 * for containers. No state is kept between calls, and the writers append to the string they are
 * given.
 */
#include "json_core/json.h"

#include "builder.h"
#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmarin::json {

namespace {

using detail::utf8SequenceLength;

// Unsigned must be tested first, because nlohmann's is_number_integer() is also true for unsigned
// values: 18446744073709551615 read as signed would come out as -1.
template <typename J>
void writeNumber(const J& value, std::string& out) {
    // Ample for 64-bit integers, which need at most 20 characters. to_chars adds no terminator, so
    // the append stops at r.ptr.
    char buf[32];
    if (value.is_number_unsigned()) {
        auto r = std::to_chars(buf, buf + sizeof(buf),
                               value.template get<typename J::number_unsigned_t>());
        out.append(buf, r.ptr);
    } else if (value.is_number_integer()) {
        auto r = std::to_chars(buf, buf + sizeof(buf),
                               value.template get<typename J::number_integer_t>());
        out.append(buf, r.ptr);
    } else {
        out += value.dump();  // shortest round-trip form; NaN and infinity as null
    }
}

// Sorted is passed on to each nested call, so one choice of order holds at every level. Recursion
// goes one call deeper per level of nesting.
template <bool Sorted, typename J>
void writeValue(const J& value, std::string& out) {
    switch (value.type()) {
        case J::value_t::object: {
            out.push_back('{');
            const auto& members = value.template get_ref<const typename J::object_t&>();
            if constexpr (Sorted) {
                // Sorting pointers leaves the const value untouched and copies no members.
                // std::string compares bytes as unsigned, so "Z" comes before "a", and both before
                // names that start with a non-ASCII byte. {"b":1,"a":2} is written as
                // {"a":2,"b":1}.
                std::vector<const typename J::object_t::value_type*> order;
                order.reserve(members.size());
                for (const auto& m : members)
                    order.push_back(&m);
                std::sort(order.begin(), order.end(),
                          [](auto* a, auto* b) { return a->first < b->first; });
                bool first = true;
                for (const auto* m : order) {
                    if (!first) out.push_back(',');
                    first = false;
                    writeString(m->first, out);
                    out.push_back(':');
                    writeValue<Sorted>(m->second, out);
                }
            } else {
                bool first = true;
                for (const auto& m : members) {
                    if (!first) out.push_back(',');
                    first = false;
                    writeString(m.first, out);
                    out.push_back(':');
                    writeValue<Sorted>(m.second, out);
                }
            }
            out.push_back('}');
            return;
        }
        case J::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value.template get_ref<const typename J::array_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                writeValue<Sorted>(element, out);
            }
            out.push_back(']');
            return;
        }
        case J::value_t::string:
            writeString(value.template get_ref<const typename J::string_t&>(), out);
            return;
        case J::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case J::value_t::number_integer:
        case J::value_t::number_unsigned:
        case J::value_t::number_float:
            writeNumber(value, out);
            return;
        case J::value_t::null:
        // Binary and discarded values have no JSON form, so they become null and the output stays
        // parseable. The switch names each type and has no default, which lets a compiler warn if
        // a type is added.
        case J::value_t::binary:
        case J::value_t::discarded:
            out += "null";
            return;
    }
}

// The ordered writer with each member and element on its own line,
// indented by `indent` spaces per level; empty containers stay "{}" and "[]".
template <typename J>
void writeIndented(const J& value, std::string& out, int indent, int level) {
    // Members use level + 1 and the closing bracket uses level, which lines it up with the line
    // that opened the container. With indent 2, the 1 in {"a":[1]} gets four spaces, its closing
    // bracket two and the last brace none. The indent must not be negative, since the product is
    // cast to an unsigned count.
    auto newline = [&](int depth) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * depth), ' ');
    };
    if (value.type() == J::value_t::object) {
        const auto& members = value.template get_ref<const typename J::object_t&>();
        if (members.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (const auto& m : members) {
            if (!first) out.push_back(',');
            first = false;
            newline(level + 1);
            writeString(m.first, out);
            out += ": ";
            writeIndented(m.second, out, indent, level + 1);
        }
        newline(level);
        out.push_back('}');
        return;
    }
    if (value.type() == J::value_t::array) {
        const auto& items = value.template get_ref<const typename J::array_t&>();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& element : items) {
            if (!first) out.push_back(',');
            first = false;
            newline(level + 1);
            writeIndented(element, out, indent, level + 1);
        }
        newline(level);
        out.push_back(']');
        return;
    }
    // Only non-containers get here, so the Sorted argument makes no difference.
    writeValue<false>(value, out);
}

// The Error converts implicitly to any Result, so readers can return it directly.
Error missingKey(std::string_view key) {
    return Error{"missing key \"" + std::string(key) + "\""};
}

// The caller supplies the article as part of `what`, as in "a string", so that the message reads
// as a sentence.
Error wrongType(std::string_view key, const char* what) {
    return Error{"key \"" + std::string(key) + "\" is not " + what};
}

// A scan in stored order, linear in the number of members, that works alike on both kinds of
// object. Something that is not an object gives null, so the require readers report it as a
// missing key. The pointer leads into `object` and is good only while that member stays in place.
template <typename J>
const J* member(const J& object, std::string_view key) noexcept {
    if (!object.is_object()) return nullptr;
    for (const auto& m : object.template get_ref<const typename J::object_t&>()) {
        if (m.first == key) return &m.second;
    }
    return nullptr;
}

}  // namespace

// strictParse fills `error` whenever it returns nothing, so the message is read only on that path.
Result<Value> parse(std::string_view text, const ParseOptions& options) {
    std::string error;
    auto value = detail::strictParse<Value>(text, options.maxDepth, options.duplicates, error);
    if (!value) return Error{std::move(error)};
    return std::move(*value);
}

// The bytes are viewed as characters without a copy; the view is needed only during the call, as
// the resulting tree owns its strings.
Result<Value> parse(std::span<const uint8_t> bytes, const ParseOptions& options) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 options);
}

// A length of 0 marks a malformed sequence. Returning on it also guarantees that i advances on
// each turn. Empty input is valid.
bool isValidUtf8(std::string_view bytes) noexcept {
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = utf8SequenceLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Taking the first range that fits gives the shortest encoding, so no overlong form is produced.
// For U+20AC the third branch gives e2, 82, ac: the top four bits, then six and six. Surrogates
// are not checked here and would be encoded as three bytes; FastReader's escape() refuses unpaired
// ones before calling.
void appendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
}

void writeString(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Exact when nothing needs escaping: the text and two quotes. Escapes make the string grow
    // further.
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run that needs no escaping in one go.
        size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<uint8_t>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\') break;
            if (c < 0x80) {
                ++run;
                continue;
            }
            const size_t n = utf8SequenceLength(text, run);
            // The run ends before a malformed byte, and the switch below replaces that single
            // byte. Scanning resumes at the next one, so two stray 0xff bytes give two replacement
            // characters.
            if (n == 0) break;
            run += n;
        }
        out.append(text.data() + i, run - i);
        i = run;
        // Without this check the read of text[i] below would pass the end whenever the text ends
        // in a plain run.
        if (i == text.size()) break;
        const auto c = static_cast<uint8_t>(text[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // Two kinds of byte reach the default: control characters with no short escape,
                // and malformed UTF-8. For 0x1f the digits are 1 and f, giving the escape 001f.
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                } else {
                    out += "\xEF\xBF\xBD";  // a byte that starts no valid UTF-8 sequence
                }
        }
        // Steps over the one byte the switch dealt with; otherwise the next run would stop at the
        // same byte forever.
        ++i;
    }
    out.push_back('"');
}

std::string write(const Value& value) {
    std::string out;
    writeValue<false>(value, out);
    return out;
}

// Appends after whatever `out` already holds, so a caller can build a larger text in one string.
void writeAppend(const Value& value, std::string& out) {
    writeValue<false>(value, out);
}

std::string writeIndented(const Value& value, int indent) {
    std::string out;
    // Four arguments select the recursive helper above, not this function; level 0 is the
    // outermost container.
    writeIndented(value, out, indent, 0);
    return out;
}

std::string writeSorted(const Value& value) {
    std::string out;
    writeValue<true>(value, out);
    return out;
}

void writeSortedAppend(const Value& value, std::string& out) {
    writeValue<true>(value, out);
}

// A Json keeps its members sorted already, so both writers give byte order.
std::string write(const Json& value) {
    std::string out;
    writeValue<false>(value, out);
    return out;
}

void writeAppend(const Json& value, std::string& out) {
    writeValue<false>(value, out);
}

// The map behind Json already iterates in byte order, so the plain writer gives the sorted result
// without the pointer sort that Value needs.
std::string writeSorted(const Json& value) {
    return write(value);
}

void writeSortedAppend(const Json& value, std::string& out) {
    writeValue<false>(value, out);
}

template <JsonTree J>
const J* find(const J& object, std::string_view key) noexcept {
    return member(object, key);
}

// The parser stores non-negative integers as unsigned, so an ordinary 5 takes the second branch
// and is range-checked there. 9223372036854775807 is returned, 9223372036854775808 is not. A float
// gives nothing, even 5.0.
template <JsonTree J>
std::optional<int64_t> asInt64(const J& value) noexcept {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.template get<typename J::number_integer_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.template get<typename J::number_unsigned_t>();
        if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

template <JsonTree J>
std::optional<uint64_t> asUint64(const J& value) noexcept {
    if (value.is_number_unsigned()) return value.template get<typename J::number_unsigned_t>();
    // Signed storage can still hold a value that is not negative, for instance one built from an
    // int in code or a parsed -0. -1 gives nothing.
    if (value.is_number_integer()) {
        const auto i = value.template get<typename J::number_integer_t>();
        if (i >= 0) return static_cast<uint64_t>(i);
    }
    return std::nullopt;
}

template <JsonTree J>
Result<std::string> requireString(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    // A member that is present but null fails here, as a wrong type and not as a missing key.
    if (!v->is_string()) return wrongType(key, "a string");
    return v->template get<std::string>();
}

template <JsonTree J>
Result<bool> requireBool(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    if (!v->is_boolean()) return wrongType(key, "a boolean");
    return v->template get<bool>();
}

template <JsonTree J>
Result<int64_t> requireInt64(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    auto i = asInt64(*v);
    // One message serves both causes: 1.5 and 9223372036854775808 are each "not an integer in
    // range".
    if (!i) return wrongType(key, "an integer in range");
    return *i;
}

template <JsonTree J>
Result<uint64_t> requireUint64(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    auto u = asUint64(*v);
    if (!u) return wrongType(key, "an unsigned integer in range");
    return *u;
}

template <JsonTree J>
Result<int64_t> requireIntInRange(const J& object, std::string_view key, int64_t min, int64_t max) {
    auto i = requireInt64(object, key);
    // Passes on the missing-key or wrong-type error unchanged, so "out of range" is said only of
    // an integer that was read. Both bounds are included: with 1 and 10, 10 passes and 11 fails.
    if (!i) return i;
    if (*i < min || *i > max) {
        return Error{"key \"" + std::string(key) + "\" is out of range"};
    }
    return i;
}

template <JsonTree J>
Result<double> requireNumber(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    // Integers are accepted as well and converted to double, which is exact only up to 2^53:
    // 9007199254740993 comes back as 9007199254740992.
    if (!v->is_number()) return wrongType(key, "a number");
    return v->template get<double>();
}

// Returns a pointer into `object`, not a copy, so the tree must outlive the result and must not be
// a temporary. On success the pointer is never null.
template <JsonTree J>
Result<const J*> requireObject(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    if (!v->is_object()) return wrongType(key, "an object");
    return v;
}

template <JsonTree J>
Result<const J*> requireArray(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr) return missingKey(key);
    if (!v->is_array()) return wrongType(key, "an array");
    return v;
}

// Missing, null and ill-typed members look the same to the caller; use requireString where the
// difference matters.
template <JsonTree J>
std::optional<std::string> optionalString(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->template get<std::string>();
}

template <JsonTree J>
std::optional<bool> optionalBool(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr || !v->is_boolean()) return std::nullopt;
    return v->template get<bool>();
}

template <JsonTree J>
std::optional<int64_t> optionalInt64(const J& object, std::string_view key) {
    const J* v = member(object, key);
    // An integer that does not fit gives nothing too, just like an absent member.
    return v == nullptr ? std::nullopt : asInt64(*v);
}

template <JsonTree J>
std::optional<uint64_t> optionalUint64(const J& object, std::string_view key) {
    const J* v = member(object, key);
    return v == nullptr ? std::nullopt : asUint64(*v);
}

template <JsonTree J>
std::optional<double> optionalNumber(const J& object, std::string_view key) {
    const J* v = member(object, key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->template get<double>();
}

// Null stands for both a missing member and one of another type. A pointer that is returned leads
// into `object`, as with requireObject.
template <JsonTree J>
const J* optionalObject(const J& object, std::string_view key) noexcept {
    const J* v = member(object, key);
    return v != nullptr && v->is_object() ? v : nullptr;
}

template <JsonTree J>
const J* optionalArray(const J& object, std::string_view key) noexcept {
    const J* v = member(object, key);
    return v != nullptr && v->is_array() ? v : nullptr;
}

// Checks for unexpected names only, so an empty object passes and absent names are not reported.
// The first offender follows the tree's order: if b and then a are unknown, a Value reports b and
// a Json reports a. Each member is searched for linearly in `allowed`, which suits short lists.
template <JsonTree J>
Result<void> requireOnlyKeys(const J& object, std::initializer_list<std::string_view> allowed) {
    if (!object.is_object()) return Error{"value is not an object"};
    for (const auto& m : object.template get_ref<const typename J::object_t&>()) {
        if (std::find(allowed.begin(), allowed.end(), m.first) == allowed.end()) {
            return Error{"unknown key \"" + m.first + "\""};
        }
    }
    return {};
}

// The readers exist for both trees.
#define VELMARIN_JSON_READERS(J)                                                              \
    template const J* find(const J&, std::string_view) noexcept;                              \
    template Result<std::string> requireString(const J&, std::string_view);                   \
    template Result<bool> requireBool(const J&, std::string_view);                            \
    template Result<int64_t> requireInt64(const J&, std::string_view);                        \
    template Result<uint64_t> requireUint64(const J&, std::string_view);                      \
    template Result<int64_t> requireIntInRange(const J&, std::string_view, int64_t, int64_t); \
    template Result<double> requireNumber(const J&, std::string_view);                        \
    template Result<const J*> requireObject(const J&, std::string_view);                      \
    template Result<const J*> requireArray(const J&, std::string_view);                       \
    template std::optional<std::string> optionalString(const J&, std::string_view);           \
    template std::optional<bool> optionalBool(const J&, std::string_view);                    \
    template std::optional<int64_t> optionalInt64(const J&, std::string_view);                \
    template std::optional<uint64_t> optionalUint64(const J&, std::string_view);              \
    template std::optional<double> optionalNumber(const J&, std::string_view);                \
    template const J* optionalObject(const J&, std::string_view) noexcept;                    \
    template const J* optionalArray(const J&, std::string_view) noexcept;                     \
    template Result<void> requireOnlyKeys(const J&, std::initializer_list<std::string_view>); \
    template std::optional<int64_t> asInt64(const J&) noexcept;                               \
    template std::optional<uint64_t> asUint64(const J&) noexcept;
// The template bodies live in this source file, so other sources can link only to the
// instantiations made here. A new reader needs its own entry in the macro, or its callers
// elsewhere fail at link time.
VELMARIN_JSON_READERS(Value)
VELMARIN_JSON_READERS(Json)
#undef VELMARIN_JSON_READERS

}  // namespace velmarin::json
