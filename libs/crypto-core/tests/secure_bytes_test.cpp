#include <gtest/gtest.h>

#include <array>
#include <set>

#include "crypto_core/random.h"
#include "crypto_core/secure_bytes.h"

namespace velmarin::crypto {
namespace {

TEST(SecureBytes, CopiesMovesAndClears) {
    const uint8_t raw[] = {1, 2, 3, 4};
    SecureBytes a(ByteSpan(raw, 4));
    SecureBytes b = a;
    EXPECT_TRUE(a == b);
    SecureBytes c = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(c.size(), 4u);
    EXPECT_TRUE(b == c);
    c[0] = 9;
    EXPECT_FALSE(b == c);
    b = c;
    EXPECT_TRUE(b == c);
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.data(), nullptr);
    EXPECT_EQ(SecureBytes(3).span().size(), 3u);
    EXPECT_EQ(SecureBytes(3)[2], 0);
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {1, 2, 4};
    EXPECT_TRUE(constantTimeEqual(ByteSpan(a, 3), ByteSpan(a, 3)));
    EXPECT_FALSE(constantTimeEqual(ByteSpan(a, 3), ByteSpan(b, 3)));
    EXPECT_FALSE(constantTimeEqual(ByteSpan(a, 3), ByteSpan(a, 2)));
    EXPECT_TRUE(constantTimeEqual(ByteSpan(), ByteSpan()));
}

TEST(Random, GivesDistinctDraws) {
    std::set<std::vector<uint8_t>> seen;
    for (int i = 0; i < 8; ++i) {
        auto draw = randomVector(16);
        ASSERT_TRUE(draw);
        EXPECT_TRUE(seen.insert(*draw).second);
    }
    auto secret = randomSecret(32);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 32u);
    std::array<uint8_t, 0> none{};
    EXPECT_TRUE(randomBytes(none));
}

}  // namespace
}  // namespace velmarin::crypto
