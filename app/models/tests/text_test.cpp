#include "app/models/text.h"

#include <gtest/gtest.h>

namespace velmarin::models {
namespace {

TEST(Text, Utf16UnitsAndCodePointCuts) {
    const std::string pair = "\U0001F600";  // one code point, two units
    struct Case {
        std::string text;
        std::size_t units;
        std::size_t cutAt;
        std::string prefix;
    };
    const Case cases[] = {
        {"abc", 3, 2, "ab"},
        {"\u00e4\u00f6", 2, 1, "\u00e4"},
        {"a" + pair, 3, 2, "a"},  // the pair does not fit in two units
        {"a" + pair, 3, 3, "a" + pair},
        {pair + pair, 4, 3, pair},
        {"\xFF"
         "a",
         2, 1, "\xFF"},  // a stray byte counts as one unit
        {"", 0, 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(utf16Prefix(c.text, c.cutAt), c.prefix) << c.text;
    }
}

TEST(Text, GraphemeClusters) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string firstTwo;
    };
    const Case cases[] = {
        {"abc", 3, "ab"},
        {"a\r\nb", 3, "a\r\n"},
        {"e\u0301x", 2, "e\u0301x"},  // a combining accent joins its base
        {"\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA!", 3,
         "\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
        EXPECT_EQ(graphemePrefix(c.text, 2), c.firstTwo) << c.text;
    }
    EXPECT_EQ(trimWhiteSpace("\u3000 x\u00A0y \n"), "x\u00A0y");
}

}  // namespace
}  // namespace velmarin::models
