#include <gtest/gtest.h>

#include "crypto_core/encoding.h"
#include "test_util.h"

namespace velmarin::crypto {
namespace {

std::vector<uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* padded;
        const char* unpadded;
    } cases[] = {{"", "", ""},
                 {"f", "Zg==", "Zg"},
                 {"fo", "Zm8=", "Zm8"},
                 {"foo", "Zm9v", "Zm9v"},
                 {"foob", "Zm9vYg==", "Zm9vYg"},
                 {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                 {"foobar", "Zm9vYmFy", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        const auto plain = bytesOf(c.plain);
        EXPECT_EQ(base64Encode(plain), c.padded);
        EXPECT_EQ(base64EncodeUnpadded(plain), c.unpadded);
        EXPECT_EQ(base64UrlEncode(plain), c.unpadded);
        EXPECT_EQ(base64Decode(c.padded), plain) << c.padded;
        EXPECT_EQ(base64DecodeUnpadded(c.unpadded), plain) << c.unpadded;
        EXPECT_EQ(base64UrlDecode(c.unpadded), plain) << c.unpadded;
    }
}

TEST(Base64, AlphabetsDifferOnlyInTheLastTwoCharacters) {
    const std::vector<uint8_t> bytes = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(bytes), "+/+/");
    EXPECT_EQ(base64UrlEncode(bytes), "-_-_");
    EXPECT_EQ(base64UrlDecode("-_-_"), bytes);
    EXPECT_FALSE(base64UrlDecode("+/+/"));
    EXPECT_FALSE(base64Decode("-_-_"));
}

TEST(Base64, StrictReadersRefuseNonCanonicalInput) {
    const char* paddedBad[] = {
        "Zg",        // padding missing
        "Zg=",       // padding short
        "Zg===",     // padding long
        "Zh==",      // unused bits set in the last character
        "Zm9=",      // unused bits set
        "Z===",      // a lone character
        "Zm 9v",     // whitespace
        "Zm9v\n",    // trailing line feed
        "Zm=v",      // padding in the middle
        "Zm9v====",  // a group of padding only
        "Zm9*",      // foreign character
    };
    for (const char* text : paddedBad)
        EXPECT_FALSE(base64Decode(text)) << text;

    const char* unpaddedBad[] = {"Zg==", "Zm8=", "Zh", "Zm9", "Z", "Zm9vY", "Zm9v Yg"};
    for (const char* text : unpaddedBad) {
        EXPECT_FALSE(base64UrlDecode(text)) << text;
        EXPECT_FALSE(base64DecodeUnpadded(text)) << text;
    }
}

TEST(Base64, DecodeIntoReplacesAndClearsOnFailure) {
    std::vector<uint8_t> out = {1, 2, 3};
    ASSERT_TRUE(base64DecodeInto("Zm9v", out));
    EXPECT_EQ(out, bytesOf("foo"));
    EXPECT_FALSE(base64DecodeInto("Zm9", out));
    EXPECT_TRUE(out.empty());
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<uint8_t> data;
    for (int n = 0; n < 300; ++n) {
        EXPECT_EQ(base64Decode(base64Encode(data)), data);
        EXPECT_EQ(base64UrlDecode(base64UrlEncode(data)), data);
        data.push_back(static_cast<uint8_t>(n * 7 + 3));
    }
}

TEST(Hex, EncodesLowercaseAndDecodesEitherCase) {
    const std::vector<uint8_t> bytes = {0x00, 0xab, 0xcd, 0xef, 0x19};
    EXPECT_EQ(hexEncode(bytes), "00abcdef19");
    EXPECT_EQ(hexDecode("00ABcdEF19"), bytes);
    EXPECT_EQ(hexDecode(""), std::vector<uint8_t>{});
    for (const char* bad : {"0", "abc", "0g", " 00", "00 ", "+1"}) {
        EXPECT_FALSE(hexDecode(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmarin::crypto
