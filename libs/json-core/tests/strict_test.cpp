/*
 * Pins down what parseStrict accepts when handed a whole text. The cases run it with default
 * options, then with a changed depth limit or duplicate mode, and check either that a value came
 * back or what that value holds. By default, repeated names and a depth of 128 are refused.
 */
#include "json_core/strict.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarin::json {
namespace {

// Gives levels opening brackets and then as many closing ones, so nested(2) is [[]].
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(StrictJson, AcceptsAndRefusesWholeTexts) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"[]", true},
        {" \t\r\n{\"a\":1} \n", true},
        {"", false},
        {"   ", false},
        {"[] x", false},
        {"[][]", false},
        {"[1,]", false},
        {"\xEF\xBB\xBF[]", false},
        {"\"\x01\"", false},           // raw control character
        {"\"\\x\"", false},            // invalid escape
        {"\"\\ud800\"", false},        // lone surrogate
        {"\"\xC3\x28\"", false},       // not UTF-8
        {"\"\\ud83d\\ude00\"", true},  // paired surrogates
        {"1e400", false},              // overflows a double
        {"[1] // c", false},
        {"\f[]", false},  // form feed is not JSON whitespace
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseStrict(c.text).has_value(), c.ok) << c.text;
    }
}

TEST(StrictJson, DepthLimitCountsTheOutermostContainer) {
    // The 128th open bracket is the first one refused. The text with 100000 levels must also come
    // back as a refusal and not exhaust the stack.
    EXPECT_TRUE(parseStrict(nested(127)).has_value());
    EXPECT_FALSE(parseStrict(nested(128)).has_value());
    EXPECT_FALSE(parseStrict(nested(100000)).has_value());
    StrictOptions shallow;
    shallow.maxDepth = 2;
    // The object is level 1 and the array level 2; the extra bracket in the next text makes level
    // 3.
    EXPECT_TRUE(parseStrict("{\"a\":[1]}", shallow).has_value());
    EXPECT_FALSE(parseStrict("{\"a\":[[1]]}", shallow).has_value());
}

TEST(StrictJson, RepeatedNamesFollowTheMode) {
    const std::string text = R"({"a":1,"b":{"c":1,"c":2},"a":3})";
    EXPECT_FALSE(parseStrict(text).has_value());
    StrictOptions last;
    last.duplicates = Duplicates::LastWins;
    auto v = parseStrict(text, last);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["a"], 3);
    EXPECT_EQ((*v)["b"]["c"], 2);
    // The same name in sibling objects is not a repeat.
    EXPECT_TRUE(parseStrict(R"([{"a":1},{"a":2}])").has_value());
}

TEST(StrictJson, NumbersKeepTheirClass) {
    // The last number is UINT64_MAX + 1, so it falls back to a double.
    auto v = parseStrict("[18446744073709551615,-1,1.0,1e2,18446744073709551616]");
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_EQ((*v)[0].get<uint64_t>(), UINT64_MAX);
    EXPECT_TRUE((*v)[1].is_number_integer() && !(*v)[1].is_number_unsigned());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_TRUE((*v)[4].is_number_float());
}

}  // namespace
}  // namespace velmarin::json
