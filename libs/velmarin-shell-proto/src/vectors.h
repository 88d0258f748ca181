// Conformance-vector files: parse, choose the family, run its checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "bytes.h"
#include "error.h"
#include "json_core/json.h"

namespace velmarin::shell::vectors {

using json::Json;

// The count of entries checked, or the first failure.
using Result = std::variant<uint64_t, ShellError>;

Result runVectorFile(const uint8_t* p, size_t n);

std::string_view statusName(Kind kind);

// Hex text to bytes; kind 11 "odd hex" or "hex digit".
Bytes decodeHex(std::string_view text);
std::string encodeHex(const uint8_t* p, size_t n);
inline std::string encodeHex(const Bytes& b) {
    return encodeHex(b.data(), b.size());
}

// Same kind, same number class, same value; objects by member names.
bool jsonEqual(const Json& a, const Json& b);

// Thrown while reading a file into its family's record.
struct Shape {};

// The members of a record in declared order, nullptr where absent. An
// object holds only named members; an array (when allowed) exactly all of
// them. Members not in `optional` are required. Throws Shape.
std::vector<const Json*> recordFields(const Json& v, std::initializer_list<std::string_view> names,
                                      bool allowArray,
                                      std::initializer_list<std::string_view> optional = {});
const Json& shapeArray(const Json* v);
std::string shapeString(const Json* v);

// A check that found a difference.
[[noreturn]] inline void checkFailed(const char* name) {
    fail(Kind::InvalidInput, name);
}

uint64_t runStructured(const Json& top);
uint64_t runInner(const Json& top);
uint64_t runRecording(const Json& top);
uint64_t runRecord(const Json& top);
uint64_t runPresence(const Json& top);
uint64_t runHandshake(const Json& top);

}  // namespace velmarin::shell::vectors
