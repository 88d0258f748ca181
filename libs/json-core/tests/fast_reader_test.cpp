// The fast reader against nlohmann's parser: the texts it takes give the
// same tree, and the texts it declines still get nlohmann's answer.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../src/builder.h"
#include "type_exact.h"

namespace {

using namespace velmarin::json;

// Builds a tree and drops it, reporting only whether fastRead accepted the text. False covers both
// malformed text and valid text it leaves to the full parser, so callers that care also check
// parse.
template <typename J = Value>
bool fastTakes(std::string_view text, size_t depth = 64,
               DuplicateKeys mode = DuplicateKeys::Refuse) {
    detail::Builder<J> builder(depth, mode);
    return detail::fastRead(text, builder);
}

// Both readers get the same depth and duplicate mode, so a difference can only come from the
// reading itself. A failed ASSERT leaves this helper, not the calling test, so a loop goes on to
// its next text.
template <typename J = Value>
void expectSameTree(std::string_view text, size_t depth = 64,
                    DuplicateKeys mode = DuplicateKeys::Refuse) {
    SCOPED_TRACE(std::string(text));
    detail::Builder<J> fast(depth, mode);
    ASSERT_TRUE(detail::fastRead(text, fast));
    std::string error;
    auto slow = detail::saxParse<J>(text, depth, mode, error);
    ASSERT_TRUE(slow) << error;
    // nlohmann's == holds 1 and 1.0 equal, so plain equality would miss an integer read as a
    // double.
    EXPECT_TRUE(test::typeExact(fast.take(), *slow));
}

// The integers sit at the 64-bit edges: 18446744073709551615 is 2^64-1, -9223372036854775808 is
// -2^63, and 9223372036854775808 is one past the signed maximum, so it fits only as unsigned.
TEST(FastReader, TakesStoredBlocksAndBuildsNlohmannsTree) {
    for (std::string_view text : {
             R"([{"type":"text","text":"hello reef"}])",
             R"([{"type":"code","code":"x = \"1\"\n\ty","language":"py"},{"type":"divider"}])",
             R"( { "a" : [ 1 , -2 , 3.5 , -0 , -0.0 , 1e2 , 2E-3 , true , false , null ] } )",
             R"({"big":18446744073709551615,"min":-9223372036854775808,"u":9223372036854775808})",
             R"({"esc":"\"\\\/\b\f\n\r\t","u":"\u00e9\u20ac\ud83d\ude00\u0041","raw":"é€😀"})",
             R"({"nul":"a\u0000b"})",
             R"([[],{},[[]],{"a":{}}])",
             R"("just a string")",
             "7",
             "[4.9e-324,1.7976931348623157e308,0.1,123456789012345678901234567890.0]",
         })
        expectSameTree(text);
    expectSameTree<Json>(R"({"b":1,"a":[{"z":null,"y":2}]})");
}

TEST(FastReader, RepeatedNamesFollowTheBuilderRule) {
    // A repeated name is the builder's rule; both readers apply it alike.
    expectSameTree(R"({"a":1,"b":2,"a":3})", 64, DuplicateKeys::KeepLast);
    EXPECT_FALSE(fastTakes(R"({"a":1,"a":2})"));
    EXPECT_FALSE(parse(R"({"a":1,"a":2})"));
}

TEST(FastReader, DeclinesWhatItWouldReadDifferently) {
    // Integers beyond 64 bits and doubles out of range: nlohmann decides
    // (a double for the first, an error or a rounded value for the others).
    for (std::string_view text :
         {"18446744073709551616", "-9223372036854775809", "1e400", "1e-400", "-1e400"})
        EXPECT_FALSE(fastTakes(text)) << text;
    // 2^64 has no 64-bit integer form, so the value survives only as a float.
    auto wide = parse("18446744073709551616");
    ASSERT_TRUE(wide);
    EXPECT_TRUE(wide->is_number_float());
    EXPECT_FALSE(parse("1e400"));
    auto tiny = parse("1e-400");
    ASSERT_TRUE(tiny);
    // 1e-400 lies far below the smallest subnormal, about 4.9e-324, and so rounds to zero instead
    // of failing.
    EXPECT_EQ(tiny->get<double>(), 0.0);
}

TEST(FastReader, DeclinesMalformedTextAndTheFullParserRefusesIt) {
    const std::vector<std::string> bad = {
        "",
        " ",
        "[",
        "[1,]",
        "[1 2]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{1:2}",
        "01",
        "-",
        "1.",
        ".5",
        "1e",
        "1e+",
        "+1",
        "tru",
        "nulll",
        "[1]x",
        "\"abc",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\ud800\\u0041\"",
        "\"\\udc00\"",
        "\"tab\there\"",
        "\"\xc3\x28\"",
        "\"\xe0\x80\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xff\"",
        "'a'",
        "NaN",
        "[1]]",
        "{}{}",
    };
    // Being declined is not enough here: parse must refuse too, or the fallback would let the text
    // through.
    for (const std::string& text : bad) {
        EXPECT_FALSE(fastTakes(text)) << text;
        EXPECT_FALSE(parse(text)) << text;
        EXPECT_FALSE(fastTakes<Json>(text)) << text;
    }
}

TEST(FastReader, DepthLimitStopsItWithoutRecursing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(fastTakes(deep));
    EXPECT_FALSE(parse(deep));
    // With the limit above 100000 each level is really entered, so a reader using one stack frame
    // per level would risk overflow here.
    EXPECT_TRUE(fastTakes(deep, 200000));
    const std::string fits = std::string(64, '[') + std::string(64, ']');
    expectSameTree(fits);
    EXPECT_FALSE(fastTakes(std::string(65, '[') + std::string(65, ']')));
}

}  // namespace
