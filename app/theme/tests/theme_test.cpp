/*
 * Tests the colour side of the theme: hues and hashes derived from names, WCAG contrast, mixing of
 * token sets, tints for named entities and the scheme roles. Exact values are pinned where a
 * change would recolour existing names, while the tints are held to luminance ranges and a least
 * contrast.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/theme/scheme_roles.h"
#include "app/theme/velmarin_tokens.h"

using velmarin::theme::Color;
using velmarin::theme::contrastRatio;
using velmarin::theme::entityGround;
using velmarin::theme::entityMark;
using velmarin::theme::identityHash;
using velmarin::theme::identityHue;
using velmarin::theme::relativeLuminance;
using velmarin::theme::VelmarinTokens;

// The empty name is valid input with a hue of its own, and " ann" differs from "ann", so spaces
// are not trimmed.
TEST(IdentityHue, HashesUtf16UnitsExactlyAsGiven) {
    struct Case {
        std::string name;
        double hue;
    } cases[] = {
        {"", 38}, {"a", 240}, {"abc", 113}, {"ann", 154}, {"Ann", 154}, {" ann", 275}, {"é", 213},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identityHue(c.name), c.hue) << "name '" << c.name << "'";
    EXPECT_EQ(identityHash(u""), 0x811C9DC5u);
    EXPECT_EQ(identityHash(u"a"), 0xE40C292Cu);
    EXPECT_EQ(identityHash(u"abc"), 0x1A47E90Bu);
    // Both names have hue 154 in the table, so only the hashes can show that upper and lower case
    // are told apart.
    EXPECT_NE(identityHash(u"ann"), identityHash(u"Ann"));
}

TEST(Contrast, FollowsWcag) {
    Color black = Color::rgb(0x000000), white = Color::rgb(0xFFFFFF);
    // White over black is (1 + 0.05) / (0 + 0.05) = 21, and swapping the arguments must not turn
    // it into 1/21.
    EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Color::rgb(0x0F8A72), Color::rgb(0x0F8A72)), 1.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(white), 1.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(black), 0.0);
}

TEST(Tokens, LerpMixesColoursAndKeepsRadii) {
    VelmarinTokens mid = VelmarinTokens::light().lerp(VelmarinTokens::dark(), 0.5);
    // #ECEEF0 and #111110 meet half way.
    EXPECT_EQ(mid.ground, Color::lerp(Color::rgb(0xECEEF0), Color::rgb(0x111110), 0.5));
    // Red is halfway between 236 and 17, 126.5, which rounds to 127 (7F); green is 127.5, rounded
    // to 128 (80); blue is exactly 128.
    EXPECT_EQ(mid.ground.hex(), "#7F8080");
    EXPECT_EQ(mid.radius, 10.0);
    EXPECT_EQ(mid.bubbleRadius, 18.0);
    // With no other set to mix with, the tokens come back unchanged whatever the fraction.
    EXPECT_EQ(VelmarinTokens::light().lerp(nullptr, 0.5), VelmarinTokens::light());
    EXPECT_EQ(VelmarinTokens::light().lerp(VelmarinTokens::dark(), 1.0).accent,
              VelmarinTokens::dark().accent);
}

TEST(EntityTint, GroundsSitAtTheMutedTextLuminanceAndMarksStayLegible) {
    // The names include an empty one, accented letters, an emoji and a pair that differs only in
    // case.
    const char* names[] = {"",      "a",           "abc",     "ann",
                           "Ann",   "Claude",      "home-01", "Living room",
                           "☕ pot", "agent",       "é",       "Zürich",
                           "x",     "inference-7", "tv",      "longer name with spaces"};
    for (const VelmarinTokens* tokens : {&VelmarinTokens::light(), &VelmarinTokens::dark()}) {
        // Comparing addresses is enough, because the loop runs over pointers to these same two
        // sets.
        bool lightTheme = tokens == &VelmarinTokens::light();
        for (const char* name : names) {
            Color ground = entityGround(*tokens, name);
            double l = relativeLuminance(ground);
            if (lightTheme) {
                // The name may change the hue but hardly the brightness: light grounds must stay
                // between 0.897 and 0.937.
                EXPECT_NEAR(l, 0.917, 0.02) << name;
            } else {
                EXPECT_NEAR(l, 0.035, 0.01) << name;
            }
            Color mark = entityMark(*tokens, name);
            // A mark either reaches 3:1 on its ground or is the plain text colour, which is
            // accepted here whatever its contrast.
            EXPECT_TRUE(contrastRatio(mark, ground) >= 3.0 || mark == tokens->text) << name;
            // Stable: the same name always gives the same colours.
            EXPECT_EQ(entityGround(*tokens, name), ground);
        }
    }
}

// Checks that each token set selects its own roles, then that what is drawn on the fills reaches a
// contrast of 3:1 in both sets.
TEST(SchemeRoles, FollowTheGroundAndKeepTheirTextsLegible) {
    using velmarin::theme::SchemeRoles;
    EXPECT_EQ(SchemeRoles::of(VelmarinTokens::light()), SchemeRoles::light());
    EXPECT_EQ(SchemeRoles::of(VelmarinTokens::dark()), SchemeRoles::dark());
    EXPECT_EQ(SchemeRoles::light().primary, Color::rgb(0x182533));
    for (const VelmarinTokens* tokens : {&VelmarinTokens::light(), &VelmarinTokens::dark()}) {
        const SchemeRoles& roles = SchemeRoles::of(*tokens);
        // The talk button's label sits on these fills, the key's icon on info.
        for (Color fill : {roles.primary, roles.error, roles.outline, roles.tertiary})
            EXPECT_GE(contrastRatio(roles.onPrimary, fill), 3.0) << fill.hex();
        // The icon takes its colour from the tokens, not from the roles, so changing either side
        // can break this pair.
        EXPECT_GE(contrastRatio(tokens->onAccent, roles.info), 3.0);
    }
}
