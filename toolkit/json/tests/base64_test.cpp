/*
 * Checks the base64 helpers against published vectors, then the points on which the decoders
 * differ: alphabet, padding and how failure is reported. Rejected inputs matter as much as
 * accepted ones, because each decoder draws the line elsewhere.
 */
#include "toolkit/json/base64.h"

#include <gtest/gtest.h>

#include "toolkit/json/value.h"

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
    // These bytes split into the six-bit values 62, 63, 62, 63, the two whose characters differ
    // between the alphabets.
    Bytes data = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(data), "+/+/");
    EXPECT_EQ(base64UrlEncode(data), "-_-_");
    EXPECT_EQ(base64DecodeAnyAlphabet("-_-_"), data);
    EXPECT_EQ(base64DecodeAnyAlphabet("Zm8"), bytesOf("fo"));
    EXPECT_EQ(base64UrlDecode("Zm8"), bytesOf("fo"));
    // "Zh" fails because "h" is 33, which sets a bit beyond the single decoded byte; "Zg" ends in
    // 32 and leaves those bits zero.
    for (const char* bad : {"Zm8=", "Zm9v+", "Z", "Zh"}) {
        EXPECT_FALSE(base64UrlDecode(bad)) << bad;
    }
    for (const char* bad : {"Z", "Zh==", "Zm 8", "Zm=8", "Zm9==", "Zg="}) {
        EXPECT_FALSE(base64DecodeAnyAlphabet(bad)) << bad;
    }
}

// Keys and envelopes on the wire: padding is added by the length, a
// length of 1 modulo 4 is refused by name.
TEST(Base64, UrlNoPadDecoding) {
    const Bytes key(32, 0xfb);
    const std::string encoded = base64UrlEncode(key);
    // 256 bits need 43 characters of six bits, one short of a full group, so a single "=" is also
    // accepted below.
    ASSERT_EQ(encoded.size(), 43u);
    EXPECT_EQ(encoded.find('='), std::string::npos);
    EXPECT_EQ(base64UrlNoPadDecode(encoded), key);
    EXPECT_EQ(base64UrlNoPadDecode(encoded + "="), key);
    EXPECT_EQ(base64UrlNoPadDecode("Zm8"), bytesOf("fo"));
    EXPECT_EQ(base64UrlNoPadDecode("Zg=="), bytesOf("f"));
    EXPECT_EQ(base64UrlNoPadDecode("Zg="), bytesOf("f"));
    EXPECT_EQ(base64UrlNoPadDecode(""), Bytes{});

    try {
        base64UrlNoPadDecode("Zm9vY");
        ADD_FAILURE() << "length 1 modulo 4 decoded";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "invalid base64url length");
    }
    // "Zm9v=" and "Zg===" are five long and fail on length, the others on content; only the
    // exception type is checked.
    for (const char* bad : {"Zm+v", "Zm/v", "Zm9v=", "Zg===", "Z=g=", "Zh", " Zm8", "Zm8\n"}) {
        EXPECT_THROW(base64UrlNoPadDecode(bad), FormatError) << bad;
    }
}

}  // namespace
}  // namespace velmarin::jsonkit
