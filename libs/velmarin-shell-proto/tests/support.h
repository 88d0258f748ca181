// Helpers shared by the shell library tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bytes.h"
#include "velmarin_shell_proto.h"

namespace velmarin::shell::test {

// Converts between hex, byte vectors and the buffers of the library's C calls, so that tests work
// with values they own. encode and decode pass a ShellBuf to the exported function and, on status
// 0, hand it to take or takeText, which copy the bytes and free the buffer; on another status they
// return an empty result.
inline Bytes unhex(std::string_view h) {
    Bytes out;
    // Setting bit 0x20 folds upper case into lower, so 'B' (0x42) becomes 'b' and gives 11. Other
    // characters are not refused.
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // An odd last digit is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(v(h[i]) * 16 + v(h[i + 1])));
    }
    return out;
}

inline std::string tohex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s.push_back(d[c >> 4]);
        s.push_back(d[c & 15]);
    }
    return s;
}

inline Bytes take(ShellBuf& b) {
    Bytes out(b.data, b.data + b.len);
    // Freed only after the copy above; b is then cleared so that it keeps no pointer to freed
    // memory.
    velmarin_shell_buf_free(b.data, b.len);
    b = ShellBuf{nullptr, 0};
    return out;
}

inline std::string takeText(ShellBuf& b) {
    Bytes v = take(b);
    return std::string(v.begin(), v.end());
}

inline const uint8_t* u8(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
inline int64_t len(std::string_view s) {
    return static_cast<int64_t>(s.size());
}

// velmarin_shell_messages_encode of a JSON text: status and frames.
inline std::pair<int32_t, Bytes> encode(std::string_view json) {
    ShellBuf out{};
    int32_t st = velmarin_shell_messages_encode(u8(json), len(json), &out);
    return {st, st == 0 ? take(out) : Bytes{}};
}

inline std::pair<int32_t, std::string> decode(const Bytes& frames) {
    ShellBuf out{};
    int32_t st =
        velmarin_shell_messages_decode(frames.data(), static_cast<int64_t>(frames.size()), &out);
    return {st, st == 0 ? takeText(out) : std::string()};
}

inline Bytes frame(uint8_t type, std::string_view body) {
    Bytes f{type};
    putU32(f, static_cast<uint32_t>(body.size()));
    append(f, body);
    return f;
}

}  // namespace velmarin::shell::test
