/*
 * Exercises the JSON library through its public calls: parsing, writing, UTF-8 handling and the
 * typed key readers. Many tests run a table of inputs through one loop and print the failing case.
 * Parsed trees are mostly checked by writing them back, so those tests depend on write as well as
 * parse. Error messages are compared word for word, which makes their wording part of the tested
 * behaviour. Results are asserted before they are dereferenced wherever a later step needs the
 * value.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_core/json.h"
#include "json_core/strict.h"

namespace velmarin::json {
namespace {

// Gives depth arrays inside one another, the innermost empty: 3 yields [[[]]]. The string's
// bracket count is therefore exactly the depth the parser has to count.
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(Parse, AcceptsOneValueWithSurroundingWhitespace) {
    struct Case {
        const char* text;
        const char* written;
    } cases[] = {
        {" \t\r\n{\"a\":1} \n", "{\"a\":1}"},
        {"[1,-2,3.5,true,false,null,\"x\"]", "[1,-2,3.5,true,false,null,\"x\"]"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", "{\"z\":1,\"a\":{\"y\":2,\"b\":3}}"},
    };
    for (const auto& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error().message;
        EXPECT_EQ(write(*value), c.written);
    }
}

TEST(Parse, RefusesWhatIsNotExactlyOneStrictValue) {
    // std::string, not const char*, because one case holds a NUL: as a C string it would end after
    // [1] and be valid JSON.
    const std::string cases[] = {
        "",
        " ",
        "{\"a\":1} x",
        "{\"a\":1}{}",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "1.",
        "NaN",
        "'a'",
        "\"\\ud800\"",       // unpaired surrogate escape
        "\"\xC3\"",          // truncated UTF-8
        "\"\xC0\xAF\"",      // overlong
        "\"\xED\xA0\x80\"",  // encoded surrogate
        "\"a\tb\"",          // raw control character
        "/* c */ 1",
        std::string("[1]\0", 4),
        "\xEF\xBB\xBF[]",  // byte-order mark
        "1e400",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse(text)) << "accepted: " << text;
    }
}

// Both c and a repeat, but the second c is reached before the second a, so the error names c.
TEST(Parse, DuplicateKeysRefusedOrLastWins) {
    const std::string text = R"({"a":1,"b":{"c":2,"c":3},"a":4})";
    auto refused = parse(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "duplicate key \"c\"");

    auto kept = parse(text, ParseOptions{kDefaultMaxDepth, DuplicateKeys::KeepLast});
    ASSERT_TRUE(kept);
    // The last value wins and keeps the first one's place.
    EXPECT_EQ(write(*kept), R"({"a":4,"b":{"c":3}})");

    // Large objects use an index; the rule must hold there too.
    std::string big = "{";
    // Adds k0 to k39, each followed by a comma, so the closing k7 entry is the 41st member and the
    // only repeat.
    for (int i = 0; i < 40; ++i)
        big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    big += "\"k7\":99}";
    auto bigRefused = parse(big);
    ASSERT_FALSE(bigRefused);
    EXPECT_EQ(bigRefused.error().message, "duplicate key \"k7\"");
    auto bigKept = parse(big, ParseOptions{kDefaultMaxDepth, DuplicateKeys::KeepLast});
    ASSERT_TRUE(bigKept);
    EXPECT_EQ((*bigKept)["k7"], 99);
    // 40 and not 41: the second k7 replaced the first value instead of adding a member.
    EXPECT_EQ(bigKept->size(), 40u);
    // Same names in different objects are no duplicates.
    EXPECT_TRUE(parse(R"({"a":{"x":1},"b":{"x":2}})"));
}

TEST(Parse, DepthLimit) {
    EXPECT_TRUE(parse(nested(64)));
    auto deep = parse(nested(65));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "nesting deeper than 64");
    EXPECT_TRUE(parse(nested(127), ParseOptions{127, DuplicateKeys::KeepLast}));
    EXPECT_FALSE(parse(nested(128), ParseOptions{127, DuplicateKeys::KeepLast}));
    // Objects and arrays both count as levels, scalars do not. The array here is a third level
    // under a limit of 2; with a plain 1 in its place the text has two levels and passes.
    EXPECT_FALSE(parse("{\"a\":{\"b\":[1]}}", ParseOptions{2, DuplicateKeys::Refuse}));
    EXPECT_TRUE(parse("{\"a\":{\"b\":1}}", ParseOptions{2, DuplicateKeys::Refuse}));
    // A bare scalar opens no level, so even a limit of 0 admits it.
    EXPECT_TRUE(parse("1", ParseOptions{0, DuplicateKeys::Refuse}));
    // A very deep input fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(Write, EscapesOnlyWhatMustBeEscaped) {
    Value v = std::string("q\" b\\ / \x01\x1f\b\t\n\f\r \x7f \xC3\xA9");
    EXPECT_EQ(write(v), "\"q\\\" b\\\\ / \\u0001\\u001f\\b\\t\\n\\f\\r \x7f \xC3\xA9\"");
    // Invalid UTF-8 built in code becomes U+FFFD per bad byte.
    Value bad = std::string("a\xFF\xC3z");
    // FF can never start a sequence, and C3 needs a continuation byte but meets z. Each turns into
    // its own EF BF BD, and z is kept because it was not consumed as part of the broken pair.
    EXPECT_EQ(write(bad), "\"a\xEF\xBF\xBD\xEF\xBF\xBDz\"");
}

TEST(Write, IndentedKeepsOrderAndNests) {
    Value v = Value::object();
    v["z"] = Value::array({1, Value::object(), Value::array()});
    v["a"] = Value::object({{"q\"", "x"}});
    // Each level adds two spaces, while empty objects and arrays stay on one line as {} and [].
    // Keys are escaped like any other string.
    EXPECT_EQ(writeIndented(v),
              "{\n  \"z\": [\n    1,\n    {},\n    []\n  ],\n"
              "  \"a\": {\n    \"q\\\"\": \"x\"\n  }\n}");
    EXPECT_EQ(writeIndented(Value(3)), "3");
}

TEST(Write, DeclarationOrderAndByteOrder) {
    Value v = Value::object();
    v["type"] = "presence";
    v["zeta"] = 1;
    v["Alpha"] = Value::array({Value::object({{"b", 1}, {"a", 2}}), 2.5});
    v["\xC3\xA9"] = nullptr;
    v["alpha"] = false;
    EXPECT_EQ(write(v), R"({"type":"presence","zeta":1,"Alpha":[{"b":1,"a":2},2.5],)"
                        "\"\xC3\xA9\":null,\"alpha\":false}");
    // Names compare as bytes: A is 0x41, a is 0x61 and the accented letter starts with 0xC3, so it
    // comes last. Sorting reaches the object inside the array, but the array's own elements keep
    // their order.
    EXPECT_EQ(writeSorted(v),
              "{\"Alpha\":[{\"a\":2,\"b\":1},2.5],\"alpha\":false,"
              "\"type\":\"presence\",\"zeta\":1,\"\xC3\xA9\":null}");
    // The starting x shows that both append calls add to the string instead of replacing it.
    std::string out = "x";
    writeAppend(Value(1), out);
    writeSortedAppend(Value("s"), out);
    EXPECT_EQ(out, "x1\"s\"");
}

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\x80", false},
        {"\xE2\x82", false},
        {"\xFF", false},
        {std::string("a\0b", 3), true},
    };
    // Bounds are tested from both sides: F4 8F BF BF is the last code point and passes, while F4
    // 90 80 80 is one past it and fails. E2 82 fails because its third byte is absent.
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, AppendsEachLengthAtItsBounds) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    // The rows pair the last code point of one length with the first of the next. 0x7ff still fits
    // two bytes, DF BF, while 0x800 needs three, E0 A0 80.
    const Case cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        // Starting from a non-empty string proves that the bytes already there are kept.
        std::string out = "x";
        appendUtf8(c.cp, out);
        EXPECT_EQ(out, "x" + c.bytes) << static_cast<uint32_t>(c.cp);
        EXPECT_TRUE(isValidUtf8(out));
    }
}

TEST(Readers, RequiredFailWithTheKeyOptionalTolerate) {
    auto parsed = parse(R"({"s":"x","b":true,"i":-5,"u":7,"f":1.5,"big":18446744073709551615,)"
                        R"("o":{},"a":[],"n":null,"e":1e2})");
    ASSERT_TRUE(parsed);
    // v refers into parsed, which has to outlive every read below.
    const Value& v = *parsed;

    EXPECT_EQ(*requireString(v, "s"), "x");
    EXPECT_EQ(*requireBool(v, "b"), true);
    EXPECT_EQ(*requireInt64(v, "i"), -5);
    EXPECT_EQ(*requireUint64(v, "u"), 7u);
    // This value is above the signed maximum, so the unsigned reader takes it while the signed one
    // refuses it further down.
    EXPECT_EQ(*requireUint64(v, "big"), UINT64_MAX);
    EXPECT_DOUBLE_EQ(*requireNumber(v, "f"), 1.5);
    // requireNumber also takes integers and converts them, so -5 reads as -5.0. The integer
    // readers do not do the reverse for 1.5.
    EXPECT_DOUBLE_EQ(*requireNumber(v, "i"), -5.0);
    EXPECT_TRUE(requireObject(v, "o"));
    EXPECT_TRUE(requireArray(v, "a"));
    EXPECT_EQ(*requireIntInRange(v, "u", 0, 65535), 7);

    // The readers return different Result types, so each lambda reduces its own to Result<void>,
    // letting one table hold them all. The lambdas capture nothing, which is what allows them to
    // convert to this function pointer.
    struct Failure {
        Result<void> (*read)(const Value&);
        const char* message;
    } failures[] = {
        {[](const Value& x) -> Result<void> {
             auto r = requireString(x, "missing");
             return r ? Result<void>() : r.error();
         },
         "missing key \"missing\""},
        {[](const Value& x) -> Result<void> {
             auto r = requireString(x, "i");
             return r ? Result<void>() : r.error();
         },
         "key \"i\" is not a string"},
        {[](const Value& x) -> Result<void> {
             auto r = requireInt64(x, "f");
             return r ? Result<void>() : r.error();
         },
         "key \"f\" is not an integer in range"},
        {[](const Value& x) -> Result<void> {
             auto r = requireInt64(x, "e");  // 1e2 is written as a float
             return r ? Result<void>() : r.error();
         },
         "key \"e\" is not an integer in range"},
        {[](const Value& x) -> Result<void> {
             auto r = requireInt64(x, "big");
             return r ? Result<void>() : r.error();
         },
         "key \"big\" is not an integer in range"},
        {[](const Value& x) -> Result<void> {
             auto r = requireUint64(x, "i");
             return r ? Result<void>() : r.error();
         },
         "key \"i\" is not an unsigned integer in range"},
        {[](const Value& x) -> Result<void> {
             auto r = requireIntInRange(x, "i", 0, 10);
             return r ? Result<void>() : r.error();
         },
         "key \"i\" is out of range"},
        {[](const Value& x) -> Result<void> {
             auto r = requireBool(x, "n");
             return r ? Result<void>() : r.error();
         },
         "key \"n\" is not a boolean"},
        {[](const Value& x) -> Result<void> {
             auto r = requireObject(x, "a");
             return r ? Result<void>() : r.error();
         },
         "key \"a\" is not an object"},
        {[](const Value& x) -> Result<void> {
             auto r = requireArray(x, "o");
             return r ? Result<void>() : r.error();
         },
         "key \"o\" is not an array"},
    };
    for (const auto& f : failures) {
        auto r = f.read(v);
        ASSERT_FALSE(r) << f.message;
        // A missing key and a key of the wrong type give different messages, and both name the
        // key.
        EXPECT_EQ(r.error().message, f.message);
    }

    EXPECT_EQ(optionalString(v, "s"), "x");
    EXPECT_FALSE(optionalString(v, "i"));
    // A null, a wrong type and a missing key all come back empty, so a caller cannot tell them
    // apart here.
    EXPECT_FALSE(optionalString(v, "n"));
    EXPECT_FALSE(optionalString(v, "missing"));
    EXPECT_EQ(optionalInt64(v, "i"), -5);
    EXPECT_FALSE(optionalInt64(v, "f"));
    EXPECT_EQ(optionalUint64(v, "u"), 7u);
    // -5 yields nothing instead of wrapping round to a huge unsigned number.
    EXPECT_FALSE(optionalUint64(v, "i"));
    EXPECT_EQ(optionalBool(v, "b"), true);
    EXPECT_FALSE(optionalBool(v, "s"));
    EXPECT_EQ(optionalNumber(v, "f"), 1.5);
    // The object and array readers report absence as a null pointer, so callers must test it
    // before use.
    EXPECT_NE(optionalObject(v, "o"), nullptr);
    EXPECT_EQ(optionalObject(v, "a"), nullptr);
    EXPECT_NE(optionalArray(v, "a"), nullptr);
    EXPECT_EQ(find(v, "missing"), nullptr);
    // Readers on a non-object see no members.
    EXPECT_EQ(requireString(Value::array(), "s").error().message, "missing key \"s\"");
}

TEST(Readers, WorkOnSortedTreesToo) {
    auto v = parseStrict(R"({"z":"x","a":{"n":3},"m":[1]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*requireString(*v, "z"), "x");
    auto inner = requireObject(*v, "a");
    ASSERT_TRUE(inner);
    // inner is a Result holding a pointer: the first star unwraps the Result, the second follows
    // the pointer.
    EXPECT_EQ(*requireInt64(**inner, "n"), 3);
    EXPECT_EQ(requireBool(*v, "z").error().message, "key \"z\" is not a boolean");
    EXPECT_NE(optionalArray(*v, "m"), nullptr);
    // Fails because m is in the object but not in the list.
    EXPECT_FALSE(requireOnlyKeys(*v, {"z", "a"}));
    // The input order was z, a, m. Json holds its names sorted, so plain write already gives a, m,
    // z, and writeSorted has nothing left to change.
    EXPECT_EQ(write(*v), R"({"a":{"n":3},"m":[1],"z":"x"})");
    EXPECT_EQ(writeSorted(*v), write(*v));
}

TEST(Readers, OnlyKnownKeys) {
    auto v = parse(R"({"device":"d","principal":"p","extra":1})");
    ASSERT_TRUE(v);
    EXPECT_TRUE(requireOnlyKeys(*v, {"device", "principal", "extra"}));
    auto r = requireOnlyKeys(*v, {"device", "principal"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unknown key \"extra\"");
    // An array has no keys that could be unknown, yet it is refused: the check also demands an
    // object.
    EXPECT_FALSE(requireOnlyKeys(Value::array(), {}));
}

}  // namespace
}  // namespace velmarin::json
