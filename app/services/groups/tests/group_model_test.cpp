// The group model, membership changes, gate, features reader, failure
// texts and the epoch hold.
#include <gtest/gtest.h>

#include "app/data/api/groups_wire.h"
#include "app/l10n/app_localizations.h"
#include "app/services/groups/group_inbox.h"
#include "app/services/groups/group_lane.h"
#include "app/services/groups/group_service.h"
#include "app/services/groups/membership_changes.h"
#include "crypto_core/encoding.h"

namespace velmarin::groups {
namespace {

// The parse result is dereferenced unchecked, so the text must be well-formed JSON.
Value json(std::string_view text) {
    return *jsonkit::parse(text);
}

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The address is the part of the subject before the first \x1f, so "b\x1fp" gives "b". Without a
// separator find returns npos and substr keeps the whole subject.
RosterEntry leaf(int64_t index, std::string subject, std::optional<std::string> device = {},
                 bool own = false) {
    RosterEntry e;
    e.leafIndex = index;
    e.address = subject.substr(0, subject.find('\x1f'));
    e.pinSubject = subject;
    e.deviceId = std::move(device);
    e.own = own;
    return e;
}

// By default a is the sole admin, members may not add people but may edit the profile, and there
// is no picture. Tests start from this and alter one part, so changing a default shifts many
// expectations.
GroupExtensions extensions(std::vector<std::string> admins = {"a"},
                           std::vector<std::string> order = {"a"}) {
    GroupExtensions x;
    x.profile = {"Trip", std::nullopt};
    x.roles = {std::move(admins), std::move(order)};
    x.policy = {false, true};
    x.sequencer = {"operator.example", "k1"};
    return x;
}

TEST(GroupState, MembersFollowJoinOrderThenRosterWithDeviceCounts) {
    // "gone" is in the join order but has no leaf, so it yields no member. c has a leaf but no
    // place in the join order, so it comes last although its leaf is first. The two leaves of b
    // merge into one member with two devices.
    const auto x = extensions({"a"}, {"a", "b", "gone"});
    const std::vector<RosterEntry> roster = {leaf(0, "c"), leaf(1, "b", "d1"), leaf(2, "a"),
                                             leaf(3, "b", "d2", true)};
    const auto state = GroupState::from(x, roster);
    ASSERT_EQ(state.members.size(), 3u);
    EXPECT_EQ(state.members[0].pinSubject, "a");
    EXPECT_EQ(state.members[1].pinSubject, "b");
    EXPECT_EQ(state.members[1].deviceCount, 2);
    EXPECT_TRUE(state.members[1].isMe);
    EXPECT_EQ(state.members[2].pinSubject, "c");
    EXPECT_TRUE(state.members[0].isAdmin);
    // The viewer is b, through the one leaf marked as own. Not being an admin, b depends on the
    // policy flags: adding is closed until membersMayAdd is set, while profile editing is open
    // from the start.
    EXPECT_FALSE(state.viewerIsAdmin());
    EXPECT_FALSE(state.viewerMayAdd());
    EXPECT_TRUE(state.viewerMayEditProfile());
    auto open = x;
    open.policy.membersMayAdd = true;
    EXPECT_TRUE(GroupState::from(open, roster).viewerMayAdd());
}

TEST(GroupState, ExtensionsRoundTripAndRefuseWrongShapes) {
    auto x = extensions();
    // The exact text pins the key order and shows that an unset picture hash is left out instead
    // of being written as null.
    EXPECT_EQ(
        x.toJsonText(),
        R"({"profile":{"v":1,"title":"Trip"},"roles":{"v":1,"admins":["a"],"join_order":["a"]},)"
        R"("policy":{"v":1,"members_may_add":false,"members_may_edit_profile":true},)"
        R"("sequencer":{"v":1,"operator_fqdn":"operator.example","kid":"k1"}})");
    // With the hash set, the round trip also covers the optional key that the text above lacks.
    x.profile.avatarSha256 = std::string(64, 'a');
    EXPECT_EQ(GroupExtensions::fromEngineText(x.toJsonText()), x);
    // A JSON null and unparsable text both give an empty result, whereas the loop below expects
    // well-formed objects of the wrong shape to throw.
    EXPECT_FALSE(GroupExtensions::fromEngineText("null"));
    EXPECT_FALSE(GroupExtensions::fromEngineText("not json"));
    // The cases fail for different reasons: missing sections, a numeric title, and a number among
    // the admins with everything else in order.
    for (const char* bad : {R"({"profile":{"title":"T"}})",
                            R"({"profile":{"title":1},"roles":{},"policy":{},"sequencer":{}})",
                            R"({"profile":{"title":"T"},"roles":{"admins":[1],"join_order":[]},)"
                            R"("policy":{"members_may_add":true,"members_may_edit_profile":true},)"
                            R"("sequencer":{"operator_fqdn":"o","kid":"k"}})"}) {
        EXPECT_THROW(GroupExtensions::fromEngineText(bad), jsonkit::TypeError) << bad;
    }
    // The outer value must be an array and its elements must be objects.
    EXPECT_THROW(RosterEntry::listFromText("{}"), jsonkit::TypeError);
    EXPECT_THROW(RosterEntry::listFromText("[1]"), jsonkit::TypeError);
    // The first entry leaves out "own" and "device_id", which shows both are optional and that
    // "own" defaults to false.
    const auto roster = RosterEntry::listFromText(
        R"([{"index":0,"velmarin":"a","pin_subject":"a"},{"index":1,"velmarin":"b","pin_subject":"b","device_id":"d","own":true}])");
    ASSERT_EQ(roster.size(), 2u);
    EXPECT_FALSE(roster[0].own);
    EXPECT_TRUE(roster[1].own);
    EXPECT_EQ(roster[1].deviceId, "d");
}

TEST(GroupPayload, EncodesAndDecodesNamesBlocksAndPictures) {
    const std::vector<models::Block> blocks = {models::TextBlock{"hi", {}, {}, {}, {}}};
    // The name travels as one more element after the blocks, so decoding has to take it out again
    // and leave a single block.
    const Bytes encoded = GroupPayload::encode(blocks, std::string("Ann"));
    EXPECT_EQ(std::string(encoded.begin(), encoded.end()),
              R"([{"type":"text","text":"hi"},{"type":"member_profile","name":"Ann"}])");
    auto back = GroupPayload::decode(encoded);
    ASSERT_EQ(back.blocks.size(), 1u);
    EXPECT_EQ(back.memberName, "Ann");

    struct Case {
        const char* payload;
        std::size_t blocks;
        std::optional<std::string> name;
        bool avatar;
    };
    // Tolerance is per element. Names are trimmed and a blank one counts as absent, elements that
    // are not objects are skipped, and of two names the last wins. An unknown type is still kept
    // as a block, and a top level that is not an array gives an empty payload without throwing.
    const Case cases[] = {
        {R"([{"type":"member_profile","name":"  Ann  "}])", 0, "Ann", false},
        {R"([{"type":"member_profile","name":"   "}])", 0, std::nullopt, false},
        {R"({"type":"text","text":"x"})", 0, std::nullopt, false},
        {R"([1,"x",{"type":"member_profile","name":"A"},{"type":"member_profile","name":"B"}])", 0,
         "B", false},
        {R"([{"type":"group_avatar","webp":"AAEC","sha256":"ab"}])", 0, std::nullopt, true},
        // A hash that is not text skips only its element.
        {R"([{"type":"group_avatar","webp":"AAEC","sha256":7},{"type":"text","text":"x"}])", 1,
         std::nullopt, false},
        {R"([{"type":"group_avatar","webp":5}])", 0, std::nullopt, false},
        {R"([{"type":"mystery","x":1}])", 1, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto p = GroupPayload::decode(bytes(c.payload));
        EXPECT_EQ(p.blocks.size(), c.blocks) << c.payload;
        EXPECT_EQ(p.memberName, c.name) << c.payload;
        EXPECT_EQ(p.avatar.has_value(), c.avatar) << c.payload;
    }
    // Only input that cannot be read as JSON text throws. In the second case 0xC3 opens a two-byte
    // UTF-8 sequence, but the quote after it is no continuation byte.
    EXPECT_THROW(GroupPayload::decode(bytes("[")), jsonkit::FormatError);
    EXPECT_THROW(GroupPayload::decode(Bytes{'"', 0xC3, '"'}), jsonkit::FormatError);
}

TEST(GroupPayload, PictureIsVerifiedAgainstTheProfileHashAndSize) {
    // The limit is inclusive: a picture of exactly kMaxAvatarBytes is kept and one byte more is
    // dropped.
    const Bytes exact(kMaxAvatarBytes, 7);
    const Bytes over(kMaxAvatarBytes + 1, 7);
    // The hash written into the payload is just "x", yet the picture verifies below, so what
    // counts is the hash the caller passes and not the one the sender states.
    auto payloadOf = [](const Bytes& picture) {
        const std::string text = R"([{"type":"group_avatar","webp":")" +
                                 crypto::base64Encode(picture) + R"(","sha256":"x"}])";
        return GroupPayload::decode(bytes(text));
    };
    const auto p = payloadOf(exact);
    EXPECT_EQ(p.verifiedAvatar(hexSha256(exact)), exact);
    // Without a hash in the profile there is nothing to verify against, so no picture is returned.
    EXPECT_FALSE(p.verifiedAvatar(std::nullopt));
    // The comparison is case-sensitive: the same digest in upper case does not match. The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF.
    std::string upper = hexSha256(exact);
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(p.verifiedAvatar(upper));
    // Too long to keep: not even decoded.
    EXPECT_FALSE(payloadOf(over).avatar);
}

TEST(GroupReference, IsUrlSafeWithoutPadding) {
    // The 16 bits split into 62, 63 and a padded 60, which are "-", "_" and "8" in the URL-safe
    // alphabet. Ordinary base64 would give "+/8=".
    EXPECT_EQ(groupRefOf(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(groupIdOf("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_THROW(groupIdOf("not base64!"), jsonkit::FormatError);
    EXPECT_EQ(hexSha256(bytes("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Both parts are taken by value and moved on, so a test can pass temporaries or altered copies
// without affecting its originals.
GroupSnapshot snap(std::vector<RosterEntry> roster, GroupExtensions x = extensions()) {
    return {std::move(x), std::move(roster)};
}

TEST(MembershipChanges, DerivesEachKindInOrder) {
    using V = std::vector<MembershipChange>;
    const auto ab = snap({leaf(0, "a"), leaf(1, "b")});
    // The temporary snapshots live until the end of the full expression, which covers the roster
    // pointers held during the call. The results own their strings.
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a"), leaf(1, "b"), leaf(2, "c")}), ab, {}),
              (V{PersonAdded{"c"}}));
    // This call and the next differ only in the leavers, which alone decide between left and
    // removed.
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a")}), ab, {"b"}), (V{PersonLeft{"b"}}));
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a")}), ab, {}), (V{PersonRemoved{"b"}}));
    // A person subject never matches a leaver address.
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a")}), snap({leaf(0, "a"), leaf(1, "b\x1fp")}),
                                      {"b"}),
              (V{PersonRemoved{"b\x1fp"}}));
    // d2 moves from leaf 1 to leaf 0 without a report, because devices are compared by id and not
    // by position. Only d3 is new and only d1 is gone, and additions come first.
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a", "d2"), leaf(1, "a", "d3")}),
                                      snap({leaf(0, "a", "d1"), leaf(1, "a", "d2")}), {}),
              (V{DeviceAdded{"a"}, DeviceRemoved{"a"}}));
    // Two new ids give two equal entries: the entry names the person, not the device.
    EXPECT_EQ(
        deriveMembershipChanges(snap({leaf(0, "a", "d1"), leaf(1, "a", "d2"), leaf(2, "a", "d3")}),
                                snap({leaf(0, "a", "d1")}), {}),
        (V{DeviceAdded{"a"}, DeviceAdded{"a"}}));
    EXPECT_EQ(
        deriveMembershipChanges(snap({leaf(0, "a"), leaf(1, "b")}, extensions({"a", "b"})), ab, {}),
        (V{RolesChanged{{"b"}, {}}}));
    // b was an admin and has left, so the admin sets differ and an entry is added. b is no longer
    // in the roster and is therefore not listed as dismissed, which leaves both lists empty.
    EXPECT_EQ(
        deriveMembershipChanges(snap({leaf(0, "a")}, extensions({"a"})),
                                snap({leaf(0, "a"), leaf(1, "b")}, extensions({"a", "b"})), {"b"}),
        (V{PersonLeft{"b"}, RolesChanged{{}, {}}}));
    auto picture = extensions();
    picture.profile.avatarSha256 = "ff";
    // The titles are equal, so the title stays unset and only the picture flag is raised.
    EXPECT_EQ(deriveMembershipChanges(snap({leaf(0, "a")}, picture), snap({leaf(0, "a")}), {}),
              (V{ProfileChanged{std::nullopt, true}}));
    EXPECT_EQ(deriveMembershipChanges(ab, ab, {}), V{});
    // c joins and becomes an admin in the same step. A new person brings no DeviceAdded, because
    // devices are compared only for people in both rosters.
    auto open = extensions({"a", "c"});
    open.policy.membersMayAdd = true;
    open.sequencer.kid = "k2";  // no change of its own
    EXPECT_EQ(
        deriveMembershipChanges(snap({leaf(0, "a"), leaf(1, "b"), leaf(2, "c")}, open), ab, {}),
        (V{PersonAdded{"c"}, RolesChanged{{"c"}, {}}, PolicyChanged{}}));
}

// The id is built from the target, so two calls with the same target stand for the same
// conversation twice.
models::Conversation conversation(std::string target, std::optional<std::string> kind = "velmarin",
                                  std::optional<std::string> request = std::nullopt) {
    models::Conversation c;
    c.id = "c-" + target;
    c.targetVelmarin = std::move(target);
    c.counterpartyKind = std::move(kind);
    c.requestState = std::move(request);
    return c;
}

TEST(GroupGate, AddableAndOffered) {
    // Each refused case departs in one respect from the accepted one: a pending request, or a
    // counterparty of another kind.
    EXPECT_TRUE(addableToGroup(conversation("b")));
    EXPECT_FALSE(addableToGroup(conversation("b", "velmarin", "pending")));
    EXPECT_FALSE(addableToGroup(conversation("h", "home")));
    EXPECT_FALSE(addableToGroup(conversation("group.local", "group")));
    // The second b is dropped as a repeat and d because it is in the excluded set; the rest keep
    // their order.
    EXPECT_EQ(
        addableVelmarins(
            {conversation("b"), conversation("c"), conversation("b"), conversation("d")}, {"d"}),
        (std::vector<std::string>{"b", "c"}));
    // Both conditions must hold, so each refusal changes just one of them.
    EXPECT_TRUE(groupsOffered("client_held", true));
    EXPECT_FALSE(groupsOffered("operator_held", true));
    EXPECT_FALSE(groupsOffered("client_held", false));
}

TEST(GroupFeatures, ReadsTheClientConfiguration) {
    struct Case {
        const char* config;
        bool enabled;
        bool sequencer;
    };
    // The switch must be a real JSON true; the string "true" does not count. A sequencer object
    // with a missing or wrongly typed field turns the whole feature off, while a sequencer that is
    // not an object is ignored and the feature stays on. Lists where objects belong read as
    // disabled and do not throw.
    const Case cases[] = {
        {R"({"features":{"group_conversations":true}})", true, false},
        {R"({"features":{"group_conversations":"true"}})", false, false},
        {R"({"features":{"group_conversations":true,"group_sequencer":{"fqdn":"o","kid":3}}})",
         false, false},
        {R"({"features":{"group_conversations":true,"group_sequencer":{"kid":"k"}}})", false,
         false},
        {R"({"features":{"group_conversations":true,"group_sequencer":"o"}})", true, false},
        {R"({"features":{"group_conversations":true,"group_sequencer":{"fqdn":"o","kid":"k"}}})",
         true, true},
        {R"({"features":[]})", false, false},
        {R"([])", false, false},
    };
    for (const auto& c : cases) {
        const auto f = groupFeaturesOf(json(c.config));
        EXPECT_EQ(f.enabled, c.enabled) << c.config;
        EXPECT_EQ(f.sequencer.has_value(), c.sequencer) << c.config;
    }
}

TEST(GroupFailureText, NamesEachFailureInBothLanguages) {
    const l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    // Taking the error by its own type matters: make_exception_ptr stores the static type of its
    // argument, so a base-class parameter would slice the error and lose what the text is chosen
    // by.
    auto text = [&](const l10n::AppLocalizations& l, auto error) {
        return groupFailureText(l, std::make_exception_ptr(error), "Trip");
    };
    using K = data::GroupRefusalKind;
    EXPECT_EQ(text(en, GroupChangeRefused(GroupChangeProblem::tooBig, std::nullopt)),
              "That would make the group too big.");
    EXPECT_EQ(text(de, GroupChangeRefused(GroupChangeProblem::notPermitted, std::nullopt)),
              "Das kann nur ein Admin.");
    // The detail "x" does not appear in the text; it shows up only in what(), as the last check
    // demonstrates.
    EXPECT_EQ(text(en, GroupChangeRefused(GroupChangeProblem::rules, "x")),
              "This group was changed in a way its rules don't allow.");
    EXPECT_EQ(text(en, data::GroupRefusal(K::sequencerUnavailable, 503, "")),
              "Changes to Trip will wait until Trip's server is back. Messages still send.");
    EXPECT_EQ(text(de, data::GroupRefusal(K::sequencerUnavailable, 503, "")),
              "Änderungen an Trip warten, bis der Server von Trip wieder erreichbar ist. "
              "Nachrichten werden weiter gesendet.");
    EXPECT_EQ(text(en, data::GroupRefusal(K::notMemberOperator, 403, "")),
              "This group can't be changed from here any more.");
    EXPECT_EQ(text(en, data::GroupRefusal(K::tooLarge, 413, "")),
              "That would make the group too big.");
    // This refusal has no text at all, so callers must handle an empty result.
    EXPECT_EQ(text(en, data::GroupRefusal(K::sequencerMoved, 410, "")), std::nullopt);
    EXPECT_EQ(text(en, data::GroupRefusal(K::epochConflict, 409, "")),
              "Couldn't change the group. Try again.");
    // An error of a type unrelated to groups still gets a general sentence instead of an empty
    // result.
    EXPECT_EQ(text(de, std::runtime_error("x")),
              "Die Gruppe konnte nicht geändert werden. Versuch es noch einmal.");
    EXPECT_EQ(std::string(GroupChangeRefused(GroupChangeProblem::rules, "m").what()),
              "GroupChangeRefused(rules): m");
}

HeldItem item(std::string id, std::string kind = "mls_application") {
    return {std::move(id), std::move(kind), {}, "a"};
}

TEST(EpochHold, ReleasesCommitsFirstAndDiscardsOlderEpochs) {
    auto clock = std::make_shared<async::FakeClock>(std::chrono::system_clock::now());
    EpochHold hold(clock);
    // Releasing epoch 4 sorts these items three ways: "old" from epoch 3 is discarded, the two of
    // epoch 4 are returned, and "later" from epoch 5 stays held.
    hold.hold("g", 3, item("old"));
    hold.hold("g", 4, item("app"));
    // The commit arrives a second after the message, so its place at the front of the release
    // cannot come from arrival order.
    clock->advance(std::chrono::seconds(1));
    hold.hold("g", 4, item("commit", "mls_commit"));
    hold.hold("g", 4, item("app"));  // the same id once
    hold.hold("g", 5, item("later"));
    const auto released = hold.release("g", 4);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0].envelopeId, "commit");
    EXPECT_EQ(released[1].envelopeId, "app");
    // One item is left, which shows that "old" was really dropped and not merely passed over.
    EXPECT_EQ(hold.size("g"), 1u);
    EXPECT_EQ(hold.release("g", 5).size(), 1u);
    EXPECT_FALSE(hold.has("g"));
    EXPECT_TRUE(hold.release("none", 1).empty());
}

TEST(EpochHold, NeedsRejoinAt200EntriesOrTenMinutesAndStopsAtTheLimit) {
    auto clock = std::make_shared<async::FakeClock>(std::chrono::system_clock::now());
    EpochHold hold(clock);
    EXPECT_FALSE(hold.needsRejoin("g"));
    // These are 199 entries, one short of the threshold; e199 below is the 200th. The clock stands
    // still meanwhile, so age plays no part.
    for (int i = 0; i < 199; ++i)
        hold.hold("g", 9, item("e" + std::to_string(i)));
    EXPECT_FALSE(hold.needsRejoin("g"));
    hold.hold("g", 9, item("e199"));
    EXPECT_TRUE(hold.needsRejoin("g"));

    // A second group with a single entry isolates the age rule. It is still false at 599 seconds
    // and true at exactly 600, so the limit is inclusive.
    hold.hold("h", 9, item("x"));
    clock->advance(std::chrono::seconds(599));
    EXPECT_FALSE(hold.needsRejoin("h"));
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(hold.needsRejoin("h"));

    // Filling goes on from the 200 entries already held. The "f" ids must differ from the "e" ids,
    // since a repeated id is held only once and the size would fall short of the limit.
    for (std::size_t i = hold.size("g"); i < EpochHold::kMaxHeld; ++i)
        EXPECT_TRUE(hold.hold("g", 9, item("f" + std::to_string(i))));
    // At the limit hold returns false and stores nothing, so the caller has to check the result to
    // know whether the item was kept.
    EXPECT_FALSE(hold.hold("g", 9, item("one too many")));
    EXPECT_EQ(hold.size("g"), EpochHold::kMaxHeld);
}

}  // namespace
}  // namespace velmarin::groups
