#include "toolkit/json/base64.h"

#include <gtest/gtest.h>

namespace velmarin::jsonkit {
namespace {

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// RFC 4648 section 10.
TEST(Base64, StandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64DecodeAnyAlphabet(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, AlphabetsAndPadding) {
    Bytes data = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(data), "+/+/");
    EXPECT_EQ(base64UrlEncode(data), "-_-_");
    EXPECT_EQ(base64DecodeAnyAlphabet("-_-_"), data);
    EXPECT_EQ(base64DecodeAnyAlphabet("Zm8"), bytesOf("fo"));
    EXPECT_EQ(base64UrlDecode("Zm8"), bytesOf("fo"));
    for (const char* bad : {"Zm8=", "Zm9v+", "Z", "Zh"}) {
        EXPECT_FALSE(base64UrlDecode(bad)) << bad;
    }
    for (const char* bad : {"Z", "Zh==", "Zm 8", "Zm=8", "Zm9==", "Zg="}) {
        EXPECT_FALSE(base64DecodeAnyAlphabet(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmarin::jsonkit
