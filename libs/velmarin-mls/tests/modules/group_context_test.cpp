/*
 * Tests the group settings that an MLS group context carries as four extensions, types 0xF5A1 to
 * 0xF5A4, with JSON for the profile, roles, policy and sequencer. Settings go out through to_list,
 * which refuses invalid values, and come back through from_list, which passes over foreign types,
 * decodes the four payloads and validates the result. The combined form of to_json and from_json
 * is strict about shape but does not judge values. The last test covers how join order and admins
 * are recomputed from the persons present.
 */
#include "group_context.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmarin::mls::service {
namespace {

// Valid settings that the tests alter. The avatar is unset, and bob is in the join order without
// being an admin, so the two lists differ.
GroupExtensions sample() {
    GroupExtensions g;
    g.profile = {1, "Climbing", std::nullopt};
    g.roles = {1, {"ann"}, {"ann", "bob"}};
    g.policy = {1, false, true};
    g.sequencer = {1, "ops.example.net", "k1"};
    return g;
}

// Copies the text into bytes the extension owns, so it does not depend on the lifetime of the
// view.
Extension ext(uint16_t type, std::string_view json) {
    ByteView b = as_bytes(json);
    return {type, Bytes(b.begin(), b.end())};
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

// The first problem found decides the text, so cases with two faults pin the order of the checks.
// The title limit counts characters: 100 of the two-byte letter are 200 bytes and still pass. An
// avatar hash, when set, has exactly 64 lowercase hex digits, as in 32 repeats of a1.
TEST(GroupExtensions, ValidateChecksInOrderWithExactTexts) {
    struct Case {
        const char* name;
        std::function<void(GroupExtensions&)> change;
        std::string want;  // empty: valid
    } cases[] = {
        {"sample", [](GroupExtensions&) {}, ""},
        {"empty title", [](GroupExtensions& g) { g.profile.title = ""; }, ""},
        {"title 100 chars", [](GroupExtensions& g) { g.profile.title = repeat("a", 100); }, ""},
        {"title 100 two-byte chars", [](GroupExtensions& g) { g.profile.title = repeat("é", 100); },
         ""},
        {"title 101 chars", [](GroupExtensions& g) { g.profile.title = repeat("a", 101); },
         "group title is longer than 100 characters"},
        {"avatar lowercase", [](GroupExtensions& g) { g.profile.avatar_sha256 = repeat("a1", 32); },
         ""},
        {"avatar uppercase", [](GroupExtensions& g) { g.profile.avatar_sha256 = repeat("A1", 32); },
         "group avatar_sha256 must be 64 lowercase hex characters"},
        {"avatar 63", [](GroupExtensions& g) { g.profile.avatar_sha256 = repeat("a", 63); },
         "group avatar_sha256 must be 64 lowercase hex characters"},
        {"avatar 65", [](GroupExtensions& g) { g.profile.avatar_sha256 = repeat("a", 65); },
         "group avatar_sha256 must be 64 lowercase hex characters"},
        {"policy v2", [](GroupExtensions& g) { g.policy.v = 2; },
         "group policy has unsupported version 2"},
        {"profile first",
         [](GroupExtensions& g) {
             // Both versions are wrong and the profile is the one reported, so it is checked
             // before the sequencer.
             g.profile.v = 0;
             g.sequencer.v = 3;
         },
         "group profile has unsupported version 0"},
        {"sequencer v", [](GroupExtensions& g) { g.sequencer.v = 7; },
         "group sequencer has unsupported version 7"},
        {"roles v", [](GroupExtensions& g) { g.roles.v = 9; },
         "group roles has unsupported version 9"},
        {"version before title",
         [](GroupExtensions& g) {
             g.roles.v = 2;
             // The title is too long as well, but the roles version is reported, so that version
             // check comes before the title check even though the title belongs to the profile.
             g.profile.title = repeat("a", 101);
         },
         "group roles has unsupported version 2"},
        {"no admin", [](GroupExtensions& g) { g.roles.admins.clear(); },
         "a group needs at least one admin"},
        {"admin twice",
         [](GroupExtensions& g) {
             g.roles.admins = {"a", "a"};
         },
         "group roles name a person twice"},
        {"join twice",
         [](GroupExtensions& g) {
             g.roles.join_order = {"b", "c", "b"};
         },
         "group roles name a person twice"},
        {"admin not joined",
         [](GroupExtensions& g) {
             // Validation does not compare the two lists, so an admin who is absent from the join
             // order passes here. Membership is judged by the group rules, which know the roster.
             g.roles.admins = {"a"};
             g.roles.join_order = {"b"};
         },
         ""},
        {"empty fqdn", [](GroupExtensions& g) { g.sequencer.operator_fqdn = ""; },
         "group sequencer needs an operator_fqdn and a kid"},
        {"empty kid", [](GroupExtensions& g) { g.sequencer.kid = ""; },
         "group sequencer needs an operator_fqdn and a kid"},
    };
    for (const Case& c : cases) {
        GroupExtensions g = sample();
        c.change(g);
        auto r = g.validate();
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.want) << c.name;
            // Encoding must refuse whatever validate refuses, so invalid settings cannot reach a
            // group context by way of to_list.
            EXPECT_FALSE(g.to_list().ok()) << c.name;
        }
    }
}

TEST(GroupExtensions, ListRoundTripIsCompactInDeclarationOrder) {
    GroupExtensions g = sample();
    g.profile.avatar_sha256 = repeat("0f", 32);
    auto list = g.to_list();
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0].type, 0xF5A1);
    EXPECT_EQ((*list)[3].type, 0xF5A4);
    // The payload is compared as exact text: no spaces, and members in declaration order rather
    // than sorted, with the avatar last.
    EXPECT_EQ(to_string((*list)[0].data),
              R"({"v":1,"title":"Climbing","avatar_sha256":")" + repeat("0f", 32) + R"("})");
    EXPECT_EQ(to_string((*list)[1].data), R"({"v":1,"admins":["ann"],"join_order":["ann","bob"]})");
    EXPECT_EQ(to_string((*list)[2].data),
              R"({"v":1,"members_may_add":false,"members_may_edit_profile":true})");
    EXPECT_EQ(to_string((*list)[3].data),
              R"({"v":1,"operator_fqdn":"ops.example.net","kid":"k1"})");

    ExtensionList with_others = *list;
    // Foreign extensions on both sides, one of them a single number past the last group type, must
    // neither disturb the reading nor be taken for settings.
    with_others.insert(with_others.begin(), ext(0x0002, "x"));
    with_others.push_back(ext(0xF5A5, "{}"));
    auto back = GroupExtensions::from_list(with_others);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_TRUE(back->has_value());
    // The first star opens the result and the second the optional inside it.
    EXPECT_EQ(**back, g);
}

// There are three outcomes: none of the four types gives success without a value, all four give
// settings, and a part of them is an error. A caller must therefore check for the error first and
// for the value second.
TEST(GroupExtensions, FromListTellsOneToOneGroupAndBrokenContexts) {
    auto list = sample().to_list().value();
    auto none = GroupExtensions::from_list({ext(0x0003, "other")});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(GroupExtensions::from_list({}).value().has_value());

    auto some = GroupExtensions::from_list({list[0], list[2]});
    ASSERT_FALSE(some.ok());
    EXPECT_EQ(some.error(), "a group context carries some of the group extensions but not all");

    ExtensionList bad = list;
    // members_may_edit_profile is left out. A missing member is an error and does not fall back to
    // a default.
    bad[2] = ext(0xF5A3, R"({"v":1,"members_may_add":false})");
    auto unread = GroupExtensions::from_list(bad);
    ASSERT_FALSE(unread.ok());
    // rfind with position 0 tests for a prefix. Only the start of the message is fixed here; the
    // parser's detail after it may vary.
    EXPECT_EQ(unread.error().rfind("group policy does not parse: ", 0), 0u) << unread.error();

    bad = list;
    // This payload parses, so the error comes from validation, which from_list runs after
    // decoding.
    bad[3] = ext(0xF5A4, R"({"v":1,"operator_fqdn":"","kid":"k"})");
    EXPECT_EQ(GroupExtensions::from_list(bad).error(),
              "group sequencer needs an operator_fqdn and a kid");
}

// Member order and trailing white space are free, and a null avatar counts as unset. Unknown,
// repeated, missing or wrongly typed members fail, and so do the numbers 256, -1 and 1.0 where a
// small whole number is expected.
TEST(GroupExtensions, PayloadReadersAreStrict) {
    struct Case {
        uint16_t type;
        const char* json;
        bool reads;
    } cases[] = {
        {0xF5A1, R"({"v":1,"title":"t"})", true},
        {0xF5A1, R"({"v":1,"title":"t","avatar_sha256":null})", true},
        {0xF5A1, R"({"title":"t","v":1})", true},
        {0xF5A1, R"({"v":1,"title":"t","extra":1})", false},
        {0xF5A1, R"({"v":1,"title":"t","title":"u"})", false},
        {0xF5A1, R"({"v":1})", false},
        {0xF5A1, R"({"v":256,"title":"t"})", false},
        {0xF5A1, R"({"v":-1,"title":"t"})", false},
        {0xF5A1, R"({"v":1.0,"title":"t"})", false},
        {0xF5A1, R"({"v":"1","title":"t"})", false},
        {0xF5A1, R"({"v":1,"title":5})", false},
        {0xF5A1, R"([1,"t"])", false},
        {0xF5A1, R"({"v":1,"title":"t"} )", true},
        {0xF5A1, R"({"v":1,"title":"t"}x)", false},
        {0xF5A2, R"({"v":1,"admins":["a"],"join_order":[]})", true},
        {0xF5A2, R"({"v":1,"admins":["a",1],"join_order":[]})", false},
        {0xF5A2, R"({"v":1,"admins":"a","join_order":[]})", false},
        {0xF5A2, R"({"v":1,"admins":["a"]})", false},
        {0xF5A3, R"({"v":1,"members_may_add":true,"members_may_edit_profile":false})", true},
        {0xF5A3, R"({"v":1,"members_may_add":1,"members_may_edit_profile":false})", false},
        {0xF5A3, R"({"v":1,"members_may_add":true})", false},
        {0xF5A4, R"({"v":1,"operator_fqdn":"o","kid":"k"})", true},
        {0xF5A4, R"({"v":1,"operator_fqdn":"o","kid":null})", false},
    };
    for (const Case& c : cases) {
        ByteView data = as_bytes(c.json);
        bool ok = false;
        std::string err;
        // Generic because the four decoders return different result types. It also checks that a
        // failure names the part that was being decoded.
        auto check = [&](const auto& r, const char* name) {
            ok = r.ok();
            if (!ok) {
                err = r.error();
                EXPECT_EQ(err.rfind(std::string("group ") + name + " does not parse: ", 0), 0u)
                    << err;
            }
        };
        switch (c.type) {
            case 0xF5A1:
                check(decode_group_profile(data), "profile");
                break;
            case 0xF5A2:
                check(decode_group_roles(data), "roles");
                break;
            case 0xF5A3:
                check(decode_group_policy(data), "policy");
                break;
            // 0xF5A4 lands here, and so would a mistyped number in the table, which would then be
            // read as a sequencer.
            default:
                check(decode_group_sequencer(data), "sequencer");
                break;
        }
        EXPECT_EQ(ok, c.reads) << c.json << " " << err;
    }
}

TEST(GroupExtensions, CombinedJsonRoundTripsWithoutValidating) {
    GroupExtensions g = sample();
    // An unset avatar is left out of the text and not written as null.
    EXPECT_EQ(g.to_json(),
              R"({"profile":{"v":1,"title":"Climbing"},"roles":{"v":1,"admins":["ann"],)"
              R"("join_order":["ann","bob"]},"policy":{"v":1,"members_may_add":false,)"
              R"("members_may_edit_profile":true},"sequencer":{"v":1,)"
              R"("operator_fqdn":"ops.example.net","kid":"k1"}})");
    auto back = GroupExtensions::from_json(g.to_json());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, g);

    g.roles.admins.clear();  // invalid, but reading does not judge values
    EXPECT_TRUE(GroupExtensions::from_json(g.to_json()).ok());

    // In turn: the sequencer is missing, the profile appears twice, the profile has an unknown
    // member, and the text is not an object.
    for (
        const char* bad : {
            R"({"profile":{"v":1,"title":"t"},"roles":{"v":1,"admins":[],"join_order":[]},"policy":{"v":1,"members_may_add":false,"members_may_edit_profile":true}})",
            R"({"profile":{"v":1,"title":"t"},"profile":{"v":1,"title":"t"},"roles":{"v":1,"admins":[],"join_order":[]},"policy":{"v":1,"members_may_add":false,"members_may_edit_profile":true},"sequencer":{"v":1,"operator_fqdn":"o","kid":"k"}})",
            R"({"profile":{"v":1,"title":"t","x":0},"roles":{"v":1,"admins":[],"join_order":[]},"policy":{"v":1,"members_may_add":false,"members_may_edit_profile":true},"sequencer":{"v":1,"operator_fqdn":"o","kid":"k"}})",
            "null",
        }) {
        EXPECT_FALSE(GroupExtensions::from_json(bad).ok()) << bad;
    }
}

TEST(GroupExtensions, CanonicalJoinOrderAndForcedRoles) {
    using V = std::vector<std::string>;
    // The recorded order c, a, x loses x, who is not present, and b, who is not recorded, goes to
    // the end.
    EXPECT_EQ(canonical_join_order({"c", "a", "x"}, {"a", "b", "c"}), (V{"c", "a", "b"}));
    EXPECT_EQ(canonical_join_order({"c", "a", "x"}, {}), V{});
    // Without a recorded order the persons keep the order given, unsorted, and the second b is
    // dropped.
    EXPECT_EQ(canonical_join_order({}, {"b", "a", "b"}), (V{"b", "a"}));

    // x is gone, which leaves no admin, so b, the first in the remaining join order, takes over.
    // The 7 becomes 1.
    GroupRoles forced = forced_roles({7, {"x"}, {"x", "b", "a"}}, {"a", "b"});
    EXPECT_EQ(forced, (GroupRoles{1, {"b"}, {"b", "a"}}));
    // An admin who is still present stays the only admin, although b now stands first in the join
    // order.
    forced = forced_roles({1, {"a", "x"}, {"x"}}, {"b", "a"});
    EXPECT_EQ(forced, (GroupRoles{1, {"a"}, {"b", "a"}}));
    // With nobody present there is nobody to promote, so the result has no admin and would not
    // pass validate.
    forced = forced_roles({1, {"x"}, {"x"}}, {});
    EXPECT_EQ(forced, (GroupRoles{1, {}, {}}));
}

}  // namespace
}  // namespace velmarin::mls::service
