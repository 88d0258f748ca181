#include <gtest/gtest.h>

#include <array>

#include "crypto_core/random.h"

TEST(RandomBytes, FillsDistinctBuffers) {
    std::array<uint8_t, 32> a{}, b{};
    ASSERT_TRUE(velmarin::crypto::randomBytes(a.data(), a.size()));
    ASSERT_TRUE(velmarin::crypto::randomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
}
