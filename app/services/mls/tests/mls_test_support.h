// Hand-made key package bytes for the MLS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarin::crypto::testing {

// Writes the high byte first, so 0x0102 becomes 01 02.
inline void appendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Prefixes the bytes with their length: one byte below 64, otherwise two bytes whose top bits are
// 01. A size of 300 gives 41 2C. The two-byte form has 14 bits for the length, so strings must not
// exceed 16383 bytes.
inline void appendOpaque(std::vector<uint8_t>& out, const std::string& s) {
    if (s.size() < 64) {
        out.push_back(static_cast<uint8_t>(s.size()));
    } else {
        out.push_back(static_cast<uint8_t>(0x40 | (s.size() >> 8)));
        out.push_back(static_cast<uint8_t>(s.size()));
    }
    out.insert(out.end(), s.begin(), s.end());
}

// A key package message down to its credential's identity, then a trailer.
inline std::vector<uint8_t> keyPackageBytes(const std::string& identity, uint16_t wire = 5,
                                            uint16_t credential = 1) {
    // With 8 bytes of leading fields and three 33-byte values, the credential type starts at
    // offset 107 and the identity's length at 109.
    std::vector<uint8_t> out;
    appendU16(out, 1);
    appendU16(out, wire);
    appendU16(out, 1);
    appendU16(out, 3);
    appendOpaque(out, std::string(32, 'i'));
    appendOpaque(out, std::string(32, 'e'));
    appendOpaque(out, std::string(32, 's'));
    appendU16(out, credential);
    appendOpaque(out, identity);
    out.insert(out.end(), {0xDE, 0xAD});
    return out;
}

}  // namespace velmarin::crypto::testing
