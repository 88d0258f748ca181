#include "mls/common.h"

#include "crypto_core/secure_bytes.h"

namespace velmarin::mls {

void fail(const std::string& what) {
    throw Error(what);
}

// A wipe the compiler may not drop at memset's speed, not a byte at a time
// through a volatile pointer: every message wipes its padded body.
void secureZero(void* p, size_t n) {
    crypto::secureZero(crypto::MutableByteSpan(static_cast<uint8_t*>(p), n));
}

Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::string toHex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (uint8_t c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes fromHex(std::string_view hex) {
    if (hex.size() % 2) fail("odd-length hex");
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) fail("bad hex digit");
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return out;
}

bool constantTimeEqual(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    uint8_t d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d |= a[i] ^ b[i];
    return d == 0;
}

}  // namespace velmarin::mls
