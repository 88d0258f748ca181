// The library's JSON writing (through json-core) and typed field
// readers over parsed values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "json_core/json.h"

namespace velmarin::shell {

using json::Json;
using OJson = nlohmann::ordered_json;

// Escapes only the quotation mark, the backslash and characters below 0x20.
void writeJsonString(std::string& out, std::string_view s);
// Compact text of a tree. With sortKeys the members of every object are
// written in ascending byte order, else in the order they hold.
void writeJson(std::string& out, const OJson& v, bool sortKeys);
void writeJson(std::string& out, const Json& v);
OJson toOrdered(const Json& v);

// Thrown by the field readers; callers map it to their own failure.
struct Refused {
    const char* why;
};
[[noreturn]] inline void refuse(const char* why) {
    throw Refused{why};
}

// The values of a record's fields in declaration order, nullptr where absent.
// An object may hold only the named members (plus "type" when skipType); an
// array holds the values from position `offset` on, at least `minCount` and
// at most names.size() of them.
std::vector<const Json*> gatherFields(const Json& v, std::initializer_list<std::string_view> names,
                                      bool skipType, size_t offset, size_t minCount);

const Json& required(const Json* v);
// Absent and null are both no value.
inline bool present(const Json* v) {
    return v != nullptr && !v->is_null();
}

uint64_t readUnsigned(const Json& v, uint64_t max);
int32_t readI32(const Json& v);
std::string readString(const Json& v);
bool readBool(const Json& v);
Bytes readBytes(const Json& v);
// Exactly 32 bytes of canonical base64; "expected 32 bytes" otherwise.
void readKey32(const Json& v, uint8_t out[32]);
// A string naming one member, or a one-member object {name: null}.
size_t readEnum(const Json& v, std::initializer_list<std::string_view> names);

}  // namespace velmarin::shell
