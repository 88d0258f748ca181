/*
 * Pins down the contract of the JSON helpers: which texts parse, that writing back keeps member
 * order, and how the field readers differ on missing, null and mistyped members. It also covers
 * the edges of the number conversions and the bounded depth count.
 */
#include "toolkit/json/value.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace velmarin::jsonkit {
namespace {

// Gives arrays nested `levels` deep with nothing inside: 3 gives [[[]]], whose depth is exactly 3.
// This lets the table test the limit itself and one level beyond it.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonParse, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"b":1,"a":2})", true},
        {R"({"a":1,"a":2})", false},             // repeated name
        {R"({"x":{"a":1},"y":{"a":2}})", true},  // same name in two objects
        {R"([1,2] x)", false},                   // trailing text
        {"\xEF\xBB\xBF{}", false},               // byte-order mark
        {"\"\xC3\x28\"", false},                 // invalid UTF-8
        {R"("\ud800")", false},                  // lone surrogate escape
        {nested(kMaxDepth), true},
        {nested(kMaxDepth + 1), false},
        {nested(100000), false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The text is cut to 40 characters because one row is 200,000 brackets long.
        EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text.substr(0, 40);
    }
}

TEST(JsonParse, KeepsMemberOrderWhenWritingBack) {
    auto v = parse(R"({"type":"poll","z":[1,{"b":true,"a":null}],"q":1.5})");
    ASSERT_TRUE(v);
    EXPECT_EQ(write(*v), R"({"type":"poll","z":[1,{"b":true,"a":null}],"q":1.5})");
}

TEST(JsonReaders, RequiredOptionalAndTolerant) {
    // "big" is 2^64 - 1, which fits an unsigned 64-bit integer but not int64_t, so requireInt must
    // refuse it although it is an integer.
    auto v = *parse(R"({"s":"x","i":3,"f":2.5,"b":true,"n":null,"big":18446744073709551615})");
    EXPECT_EQ(requireString(v, "s"), "x");
    EXPECT_EQ(requireInt(v, "i"), 3);
    // An integer also satisfies requireNumber, whereas requireInt refuses the fraction in "f".
    EXPECT_DOUBLE_EQ(requireNumber(v, "i"), 3.0);
    EXPECT_TRUE(requireBool(v, "b"));
    EXPECT_THROW(requireString(v, "missing"), TypeError);
    EXPECT_THROW(requireString(v, "i"), TypeError);
    EXPECT_THROW(requireInt(v, "f"), TypeError);
    EXPECT_THROW(requireInt(v, "big"), TypeError);
    EXPECT_EQ(optString(v, "n"), std::nullopt);
    EXPECT_EQ(optString(v, "missing"), std::nullopt);
    EXPECT_THROW(optString(v, "i"), TypeError);
    EXPECT_EQ(tolerantString(v, "i"), std::nullopt);
    EXPECT_EQ(tolerantInt(v, "i"), 3);
    EXPECT_EQ(tolerantBool(v, "s"), std::nullopt);
    try {
        requireString(v, "id");
        FAIL();
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "missing key \"id\"");
    }
}

TEST(JsonNumbers, TruncateAndRoundStayInRange) {
    EXPECT_EQ(truncateToInt(3.9), 3);
    EXPECT_EQ(truncateToInt(-3.9), -3);
    EXPECT_EQ(roundToInt(2.5), 3);
    EXPECT_EQ(roundToInt(-2.5), -3);
    EXPECT_EQ(truncateToInt(1e300), std::nullopt);
    // This is 2^63, one more than the largest int64_t, and a double holds it exactly.
    EXPECT_EQ(truncateToInt(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(roundToInt(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

TEST(JsonDepth, MeasuresWithABound) {
    EXPECT_EQ(depthOf(*parse("1")), 0u);
    EXPECT_EQ(depthOf(*parse("[]")), 1u);
    // The outer object, its list, the object in the list and the empty list make four levels.
    EXPECT_EQ(depthOf(*parse(R"({"a":[{"b":[]}]})")), 4u);
    Value deep = Value::array();
    for (int i = 0; i < 200; ++i) {
        // Each pass wraps the value once more, giving 201 levels in the end; the bound of 10 must
        // hide the rest.
        deep = Value::array({std::move(deep)});
    }
    EXPECT_EQ(depthOf(deep, 10), 10u);
}

}  // namespace
}  // namespace velmarin::jsonkit
