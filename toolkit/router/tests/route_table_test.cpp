/*
 * Checks the text side of routing: component encoding, splitting a location, and matching and
 * filling patterns. The cases centre on the order of splitting and decoding, on broken escapes,
 * and on slashes at the end of a path.
 */
#include <gtest/gtest.h>

#include "toolkit/router/route_table.h"

using namespace velmarin::router;

TEST(Components, EncodeAndDecode) {
    EXPECT_EQ(encodeComponent("a b/c?d&e=f"), "a%20b%2Fc%3Fd%26e%3Df");
    EXPECT_EQ(encodeComponent("keep-_.!~*'()AZaz09"), "keep-_.!~*'()AZaz09");
    // The letter is two bytes in UTF-8, and each byte gets its own escape.
    EXPECT_EQ(encodeComponent("ü"), "%C3%BC");
    EXPECT_EQ(decodeComponent("a%20b%2Fc").value(), "a b/c");
    EXPECT_EQ(decodeComponent("a+b", true).value(), "a b");
    EXPECT_EQ(decodeComponent("a+b").value(), "a+b");
    // "%", "%2" and "ab%4" end before the second digit; "%zz" is long enough but has no hex
    // digits.
    for (const char* broken : {"%", "%2", "%zz", "ab%4"}) {
        EXPECT_FALSE(decodeComponent(broken).has_value()) << broken;
    }
}

TEST(Location, ParseAndPrint) {
    Location loc = Location::parse("/shells?attention-host=box%201&attention-profile=w#frag");
    EXPECT_EQ(loc.path, "/shells");
    ASSERT_EQ(loc.query.size(), 2u);
    EXPECT_EQ(*loc.queryValue("attention-host"), "box 1");
    EXPECT_EQ(loc.queryValue("missing"), nullptr);
    // The decoded space is encoded again, and the fragment is gone because parse() doesn't keep
    // it.
    EXPECT_EQ(loc.toString(), "/shells?attention-host=box%201&attention-profile=w");
    EXPECT_EQ(Location::parse("/c/x").toString(), "/c/x");
    EXPECT_EQ(Location::parse("/x?bad=%zz&good=1").query.size(), 1u);
}

TEST(RouteTable, FirstWholeMatchWinsAndParametersDecode) {
    RouteTable t;
    t.add("home", "/");
    t.add("chat", "/c/:conversationId");
    t.add("messageInfo", "/c/:conversationId/m/:messageId");
    t.add("newGroup", "/groups/new");
    t.add("groupInfo", "/groups/:groupRef");
    struct Case {
        const char* location;
        const char* name;  // nullptr: no match
    } cases[] = {
        {"/", "home"},
        {"/c/abc", "chat"},
        {"/c/a%2Fb", "chat"},
        {"/c/abc/m/7", "messageInfo"},
        {"/groups/new", "newGroup"},
        {"/groups/news", "groupInfo"},
        {"/groups/", nullptr},
        {"/c/abc/", "chat"},
        {"/nowhere", nullptr},
        {"/c/%zz", nullptr},
    };
    // "/groups/new" fits two patterns and goes to the one added first, while "/groups/news" falls
    // through to the parameter. "/groups/" loses its empty last part and is left with one segment,
    // too few for "/groups/:groupRef". "/c/%zz" has the right shape but its value doesn't decode.
    for (const auto& c : cases) {
        auto m = t.match(c.location);
        if (c.name == nullptr) {
            EXPECT_FALSE(m.has_value()) << c.location;
        } else {
            ASSERT_TRUE(m.has_value()) << c.location;
            EXPECT_EQ(m->name, c.name) << c.location;
        }
    }
    EXPECT_EQ(t.match("/c/a%2Fb")->params.at("conversationId"), "a/b");
    EXPECT_EQ(t.match("/c/x/m/y?write=true")->params.at("messageId"), "y");
}

TEST(RoutePattern, FillEncodesParameters) {
    RoutePattern p("/c/:conversationId/m/:messageId/place");
    EXPECT_EQ(p.fill({{"conversationId", "a b/c"}, {"messageId", "m1"}}),
              "/c/a%20b%2Fc/m/m1/place");
    EXPECT_EQ(RoutePattern("/").fill({}), "/");
    // `messageId` is missing, so fill() throws instead of leaving a gap in the path.
    EXPECT_THROW(p.fill({{"conversationId", "x"}}), std::invalid_argument);
    // The slash in "a b/c" is filled in as %2F, so the path still has the five segments that
    // match() expects.
    ASSERT_TRUE(p.match(p.fill({{"conversationId", "a b/c"}, {"messageId", "m1"}})).has_value());
}
