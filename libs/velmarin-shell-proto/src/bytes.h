// Byte strings, big-endian helpers and secrets that wipe themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

namespace velmarin::shell {

using Bytes = std::vector<uint8_t>;

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
// die. The zero test keeps the possibly null data() of an empty vector out of the call.
inline void wipe(void* p, size_t n) {
    if (n > 0) {
        OPENSSL_cleanse(p, n);
    }
}

// A fixed-size secret, overwritten with zeros when it goes away.
template <size_t N>
struct Secret {
    std::array<uint8_t, N> b{};
    Secret() = default;
    explicit Secret(const uint8_t* p) { std::memcpy(b.data(), p, N); }
    // A copy owns its own array and wipes it separately. Declaring the copy operations also
    // suppresses the implicit moves, so std::move on a Secret still copies.
    Secret(const Secret& o) : b(o.b) {}
    Secret& operator=(const Secret& o) {
        b = o.b;
        return *this;
    }
    ~Secret() { clear(); }
    void clear() { wipe(b.data(), N); }
    uint8_t* data() { return b.data(); }
    const uint8_t* data() const { return b.data(); }
    static constexpr size_t size() { return N; }
};

using Key32 = Secret<32>;

// A growable secret buffer, wiped on destruction.
struct SecretBytes {
    Bytes v;
    SecretBytes() = default;
    // Pass a temporary or a moved vector: its buffer is then taken over, while a named vector
    // would be copied and its original left unwiped.
    explicit SecretBytes(Bytes b) : v(std::move(b)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { wipe(v.data(), v.size()); }
};

inline void putU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void putU32(Bytes& out, uint32_t v) {
    // Shifts run 24, 16, 8, 0, so 0x01020304 is appended as 01 02 03 04.
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
inline void putU64(Bytes& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}
inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t getU32(const uint8_t* p) {
    // Each byte is widened before shifting, because p[0] << 24 as a signed int could reach the
    // sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t getU64(const uint8_t* p) {
    return (uint64_t{getU32(p)} << 32) | getU32(p + 4);
}

inline void append(Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}
inline void append(Bytes& out, const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
}

// The view borrows b's storage, so it must not outlive b or any change to its size.
inline std::string_view asText(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace velmarin::shell
