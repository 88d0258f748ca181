/*
 * Writes trees and strings as JSON text through json-core and turns parsed values into typed
 * fields. A record reader calls gatherFields to line values up by name or position, then hands
 * each one through required to a typed reader. The checks in these readers end in refuse, which
 * throws Refused, so the caller has to catch it; toOrdered throws InternalFault instead.
 */
#include "json_text.h"

#include <algorithm>

#include "crypto.h"
#include "error.h"

namespace velmarin::shell {

// Writing is json-core's: compact, the same escaping, byte order on request.
void writeJsonString(std::string& out, std::string_view s) {
    json::writeString(s, out);
}

void writeJson(std::string& out, const OJson& v, bool sortKeys) {
    if (sortKeys) {
        json::writeSortedAppend(v, out);
    } else {
        json::writeAppend(v, out);
    }
}

void writeJson(std::string& out, const Json& v) {
    json::writeAppend(v, out);
}

OJson toOrdered(const Json& v) {
    if (v.is_array()) {
        OJson a = OJson::array();
        for (const auto& e : v) {
            a.push_back(toOrdered(e));
        }
        return a;
    }
    if (v.is_object()) {
        OJson o = OJson::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            o[it.key()] = toOrdered(it.value());
        }
        return o;
    }
    // Unsigned and signed integers are fetched separately, so a value above INT64_MAX keeps its
    // magnitude.
    switch (v.type()) {
        case Json::value_t::null:
            return OJson(nullptr);
        case Json::value_t::boolean:
            return OJson(v.get<bool>());
        case Json::value_t::number_unsigned:
            return OJson(v.get<uint64_t>());
        case Json::value_t::number_integer:
            return OJson(v.get<int64_t>());
        case Json::value_t::number_float:
            return OJson(v.get<double>());
        case Json::value_t::string:
            return OJson(v.get<std::string>());
        default:
            throw InternalFault("unconvertible JSON value");
    }
}

// The pointers refer into v, so v must outlive them. With names {"cols", "rows"}, both
// {"rows":24,"cols":80} and, at offset 1, ["resize",80,24] yield 80 in slot 0 and 24 in slot 1.
// minCount binds arrays only; an object may lack a member, which required then refuses.
std::vector<const Json*> gatherFields(const Json& v, std::initializer_list<std::string_view> names,
                                      bool skipType, size_t offset, size_t minCount) {
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (skipType && it.key() == "type") {
                continue;
            }
            size_t i = 0;
            for (auto n : names) {
                if (n == it.key()) {
                    break;
                }
                ++i;
            }
            if (i == names.size()) {
                refuse("unknown field");
            }
            out[i] = &it.value();
        }
        return out;
    }
    if (v.is_array()) {
        // Must precede the subtraction below, which is unsigned and would wrap for an array
        // shorter than offset.
        if (v.size() < offset) {
            refuse("short array");
        }
        size_t count = v.size() - offset;
        if (count < minCount || count > names.size()) {
            refuse("wrong number of values");
        }
        for (size_t i = 0; i < count; ++i) {
            out[i] = &v[offset + i];
        }
        return out;
    }
    refuse("not an object or array");
}

const Json& required(const Json* v) {
    if (v == nullptr) {
        refuse("missing field");
    }
    return *v;
}

// Negative numbers and floats such as 3.0 are refused by type, before the range is looked at.
uint64_t readUnsigned(const Json& v, uint64_t max) {
    if (!v.is_number_unsigned()) {
        refuse("not an unsigned integer");
    }
    auto n = v.get<uint64_t>();
    if (n > max) {
        refuse("out of range");
    }
    return n;
}

// The unsigned case comes first because is_number_integer also holds for unsigned values:
// 18446744073709551615 read as int64_t would become -1 and pass the range check.
int32_t readI32(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > INT32_MAX) {
            refuse("out of range");
        }
        return static_cast<int32_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) {
            refuse("out of range");
        }
        return static_cast<int32_t>(n);
    }
    refuse("not an integer");
}

std::string readString(const Json& v) {
    if (!v.is_string()) {
        refuse("not a string");
    }
    return v.get<std::string>();
}

bool readBool(const Json& v) {
    if (!v.is_boolean()) {
        refuse("not a bool");
    }
    return v.get<bool>();
}

Bytes readBytes(const Json& v) {
    if (!v.is_string()) {
        refuse("not a string");
    }
    auto b = crypto::base64Decode(v.get_ref<const std::string&>());
    if (!b) {
        refuse("invalid base64");
    }
    return std::move(*b);
}

void readKey32(const Json& v, uint8_t out[32]) {
    SecretBytes b(readBytes(v));
    if (b.v.size() != 32) {
        refuse("expected 32 bytes");
    }
    // Reached only with exactly 32 bytes, so out is untouched when the value is refused.
    std::memcpy(out, b.v.data(), 32);
}

// Returns the position in names, which callers cast to an enum, so names must follow the
// enumerator order. Both "quit" and {"quit":null} match; {"quit":1} does not.
size_t readEnum(const Json& v, std::initializer_list<std::string_view> names) {
    const std::string* name = nullptr;
    if (v.is_string()) {
        name = &v.get_ref<const std::string&>();
    } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
        name = &v.begin().key();
    } else {
        refuse("unknown variant");
    }
    size_t i = 0;
    for (auto n : names) {
        if (n == *name) {
            return i;
        }
        ++i;
    }
    refuse("unknown variant");
}

}  // namespace velmarin::shell
