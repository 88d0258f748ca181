/*
 * Builds the YAML text of a pool member by appending to one output string that is passed down by
 * reference. toYaml writes the fixed header lines and hands spec and status to writeSection, which
 * starts writeNode at depth 1. writeNode sends objects to writeMap and arrays to writeList, and
 * both call it again one level deeper for nested values, so depth alone decides the indentation of
 * two spaces a level. Leaf values end in scalar, where textForm decides whether a string can stand
 * plain or needs double quotes.
 */
#include "app/features/inference/pool_yaml.h"

#include <cctype>
#include <string_view>

#ifndef VELMARIN_OPERATOR_API_GROUP
// Applies when the build has not defined the macro itself.
#define VELMARIN_OPERATOR_API_GROUP "operator.velmarin.co"
#endif

namespace velmarin::inference {
namespace {

using jsonkit::Value;

// Only `s` is lowered, so `word` must be given in lower case: "TRUE" matches "true", but nothing
// would match "True".
bool equalsIgnoringCase(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    // The cast matters because tolower is undefined for negative values, which bytes above 0x7F
    // become where char is signed.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

// An optional minus, digits, optionally a point and digits.
bool isDecimal(std::string_view s) {
    // "-3" and "1.50" pass; "1e5", "+1" and ".5" do not.
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-') ++i;
    const std::size_t intStart = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    // Refuses a lone minus and a text that starts with the point.
    if (i == intStart) return false;
    if (i == s.size()) return true;
    if (s[i] != '.') return false;
    // Steps over the point first, so "1." leaves i equal to fracStart and fails the last test.
    const std::size_t fracStart = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    return i > fracStart && i == s.size();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool hasControl(std::string_view s) {
    // Read as unsigned, the bytes of a UTF-8 character stay above 0x20; as signed chars they would
    // be negative and count as control characters.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Tells whether a plain `s` could be read as something other than this string. `s` must not be
// empty, since front() and back() are read; textForm handles the empty string before it calls
// this.
bool needsQuotes(std::string_view s) {
    // Unquoted, these would read back as a boolean, a null or a number instead of a string.
    if (equalsIgnoringCase(s, "true") || equalsIgnoringCase(s, "false") ||
        equalsIgnoringCase(s, "null") || s == "~" || isDecimal(s))
        return true;
    // A colon with a space reads as a key and its value, and a '#' can begin a comment. The '#'
    // test ignores position, so "a#1" is quoted as well.
    if (s.find(": ") != std::string_view::npos || s.find('#') != std::string_view::npos)
        return true;
    // A YAML reader drops blanks around a plain scalar, so they survive only inside quotes.
    if (isBlank(s.front()) || isBlank(s.back())) return true;
    // These characters have a meaning of their own at the start of a value, such as '[' for a list
    // or '&' for an anchor; further inside they do no harm here.
    return std::string_view("[]{}&*!|>'\"%@`-").find(s.front()) != std::string_view::npos;
}

// Line breaks and other control characters are not covered by the plain
// rule; they get YAML's double-quoted escapes so the text stays one line.
void appendEscaped(std::string_view s, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Two hex digits, high half first: the byte 0x1B becomes \x1B. Bytes from 0x80 up
                // go through unchanged, which keeps UTF-8 text readable.
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

std::string doubleQuoted(std::string_view s) {
    std::string out = "\"";
    appendEscaped(s, out);
    out += '"';
    return out;
}

std::string textForm(std::string_view s) {
    if (s.empty()) return "\"\"";
    if (hasControl(s) || needsQuotes(s)) return doubleQuoted(s);
    return std::string(s);
}

// Strings go through textForm and numbers do not, which keeps them apart: the number 8 is written
// as 8, the string "8" with its quotes.
std::string scalar(const Value& v) {
    if (v.is_null()) return "null";
    if (v.is_string()) return textForm(v.get_ref<const std::string&>());
    if (v.is_boolean() || v.is_number()) return v.dump();
    return textForm(v.dump());
}

// Declared ahead because writeMap and writeList call it while it calls them.
void writeNode(const Value& v, int depth, std::string& out);

std::string indentOf(int depth) {
    return std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeMap(const Value& map, int depth, std::string& out) {
    const std::string indent = indentOf(depth);
    // Reached for an empty section or an empty object in a list; an empty object under a key is
    // written on the key's own line below.
    if (map.empty()) {
        out += indent + "{}\n";
        return;
    }
    for (const auto& [key, value] : map.items()) {
        // Keys are written as their text; one holding a line break would
        // break the document, so only those get the escapes.
        const std::string k = hasControl(key) ? doubleQuoted(key) : std::string(key);
        if (value.is_object() && value.empty()) {
            out += indent + k + ": {}\n";
        } else if (value.is_array() && value.empty()) {
            out += indent + k + ": []\n";
        } else if (value.is_object() || value.is_array()) {
            out += indent + k + ":\n";
            // The key's line is already closed, so the nested value starts on a fresh line one
            // level deeper.
            writeNode(value, depth + 1, out);
        } else {
            out += indent + k + ": " + scalar(value) + "\n";
        }
    }
}

void writeList(const Value& list, int depth, std::string& out) {
    const std::string indent = indentOf(depth);
    // Nothing at all would read back as null, not as an empty list.
    if (list.empty()) {
        out += indent + "[]\n";
        return;
    }
    // The width of the indentation that writeNode gives an item's lines at depth + 1; it is cut
    // off again below.
    const std::size_t strip = static_cast<std::size_t>(depth + 1) * 2;
    for (const Value& item : list) {
        if (!item.is_object() && !item.is_array()) {
            out += indent + "- " + scalar(item) + "\n";
            continue;
        }
        // A nested item is rendered on its own first and then moved behind the dash. At depth 1,
        // {"a":1,"b":2} gives "    a: 1" and "    b: 2", which become "  - a: 1" and "    b: 2".
        std::string text;
        writeNode(item, depth + 1, text);
        // Drops the final line feed; otherwise the loop below would add one more line after the
        // item.
        while (!text.empty() && isBlank(text.back()))
            text.pop_back();
        std::size_t start = 0;
        bool first = true;
        // With `<=` the last line, which has no line feed after it, is still handled; `start` then
        // becomes size + 1 and ends the loop.
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view piece(text.data() + start, end - start);
            if (first) {
                while (!piece.empty() && isBlank(piece.front()))
                    piece.remove_prefix(1);
                out += indent + "- ";
                out += piece;
                first = false;
            } else {
                bool blank = true;
                for (char c : piece)
                    if (!isBlank(c)) blank = false;
                // Indentation plus two spaces puts the line under the text behind the dash, so the
                // item's keys line up.
                out += indent + "  ";
                if (!blank) out += piece.substr(std::min(strip, piece.size()));
            }
            out += '\n';
            start = end + 1;
        }
    }
}

void writeNode(const Value& v, int depth, std::string& out) {
    if (v.is_object()) {
        writeMap(v, depth, out);
    } else if (v.is_array()) {
        writeList(v, depth, out);
    } else {
        out += indentOf(depth) + scalar(v) + "\n";
    }
}

void writeSection(const char* name, const std::optional<Value>& value, std::string& out) {
    out += name;
    out += ":\n";
    // An absent section is written like an empty one, as "{}" on its own line, so the key never
    // stands without a value.
    writeNode(value ? *value : Value::object(), 1, out);
}

}  // namespace

// The view points at a string literal and so stays valid for the whole run.
std::string_view operatorApiGroup() {
    return VELMARIN_OPERATOR_API_GROUP;
}

std::string toYaml(const models::InferencePoolMember& member) {
    std::string out;
    out += "apiVersion: ";
    out += operatorApiGroup();
    out += "/v1alpha1\n";
    out += "kind: InferencePoolMember\n";
    out += "metadata:\n";
    // The name follows the string rules too: a member called "123" is quoted and stays a string.
    out += "  name: " + textForm(member.name) + "\n";
    writeSection("spec", member.spec, out);
    writeSection("status", member.status, out);
    return out;
}

}  // namespace velmarin::inference
