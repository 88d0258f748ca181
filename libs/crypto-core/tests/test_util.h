#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "crypto_core/encoding.h"
#include "test_support/test_support.h"

namespace velmarin::crypto::testing {

// Hex to bytes for fixtures; a malformed literal fails the test.
inline std::vector<uint8_t> unhex(std::string_view text) {
    std::string compact;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != ':') compact.push_back(c);
    }
    auto bytes = hexDecode(compact);
    EXPECT_TRUE(bytes.has_value()) << "bad hex fixture: " << text;
    return bytes.value_or(std::vector<uint8_t>{});
}

template <typename Bytes>
std::string hex(const Bytes& bytes) {
    return hexEncode(ByteSpan(bytes.data(), bytes.size()));
}

// Where Debian's python3-cryptography-vectors keeps its files
// ($VELMARIN_CRYPTOGRAPHY_VECTORS overrides it). Empty when not installed.
std::filesystem::path cryptographyVectorsDir();

// Key = value records of the NIST/cryptography .rsp/.txt formats; a blank line
// or a "[section]" line ends a record. `section` holds the last run of headers,
// joined by ", ".
struct VectorRecord {
    std::string section;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string get(std::string_view key) const {
        for (const auto& [k, v] : fields) {
            if (k == key) return v;
        }
        return {};
    }
    bool has(std::string_view key) const {
        for (const auto& field : fields) {
            if (field.first == key) return true;
        }
        return false;
    }
};
std::vector<VectorRecord> readVectorRecords(const std::filesystem::path& file);

}  // namespace velmarin::crypto::testing

// Declares `var` as the python3-cryptography-vectors directory or skips the
// test loudly (ctest shows it as skipped) when the package is missing.
#define CRYPTOGRAPHY_VECTORS_OR_SKIP(var)                                                    \
    const std::filesystem::path var = ::velmarin::crypto::testing::cryptographyVectorsDir(); \
    if (var.empty()) {                                                                       \
        ::velmarin::test::announceVectorsAbsent(                                             \
            std::string("python3-cryptography-vectors for ") +                               \
            ::testing::UnitTest::GetInstance()->current_test_info()->name());                \
        GTEST_SKIP() << "VECTORS ABSENT";                                                    \
    }
