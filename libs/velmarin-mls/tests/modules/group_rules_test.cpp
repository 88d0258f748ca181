/*
 * Tests the rules that decide which proposals a group commit may carry, given the roster, the
 * current settings and who sends each change. Helpers build proposals and a scene, and run turns
 * these into a call of filter_with_lookup. The direction matters: a received commit is accepted or
 * refused as it stands, while a member's own commit may lose refused proposals that came by
 * reference and may gain a roles change that fits the persons who remain. Later tests cover
 * joiners by external commit, revoked devices, and the fixed codes and texts.
 */
#include "group_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "test_identities.h"

namespace velmarin::mls::service {
namespace {

using testing::v2;
using testing::v3;

// The starting point for the scenes: ann is the only admin, and both member permissions are off,
// so a plain member's change is refused unless a case turns one on. The join order names the same
// persons as crew().
GroupExtensions settings() {
    GroupExtensions g;
    g.profile = {1, "Crew", std::nullopt};
    g.roles = {1, {"ann"}, {"ann", "bob", "carl"}};
    g.policy = {1, false, false};
    g.sequencer = {1, "ops.example.net", "k1"};
    return g;
}

// ann (admin) at 0, bob at 1 and 3, carl at 2.
Roster crew() {
    return {
        {0, v2("ann", "a1")}, {1, v2("bob", "b1")}, {2, v2("carl", "c1")}, {3, v2("bob", "b2")}};
}

Proposal add(ProposalSender s, SigningIdentity id, ProposalSource src = ProposalSource::ByValue) {
    Proposal p;
    p.kind = ProposalKind::Add;
    p.sender = s;
    p.source = src;
    p.added = std::move(id);
    return p;
}

Proposal remove(ProposalSender s, uint32_t index, ProposalSource src = ProposalSource::ByValue) {
    Proposal p;
    p.kind = ProposalKind::Remove;
    p.sender = s;
    p.source = src;
    p.removed = index;
    return p;
}

Proposal change(ProposalSender s, ExtensionList list,
                ProposalSource src = ProposalSource::ByValue) {
    Proposal p;
    p.kind = ProposalKind::GroupContextExtensions;
    p.sender = s;
    p.source = src;
    p.extensions = std::move(list);
    return p;
}

// Takes settings that are valid, since value() needs to_list to succeed. Cases with partial or
// extra extensions use the overload that takes a raw list.
Proposal change(ProposalSender s, const GroupExtensions& g,
                ProposalSource src = ProposalSource::ByValue) {
    return change(s, g.to_list().value(), src);
}

Proposal other(ProposalKind kind, ProposalSender s, ProposalSource src) {
    Proposal p;
    p.kind = kind;
    p.sender = s;
    p.source = src;
    return p;
}

ProposalSender m(uint32_t i) {
    return ProposalSender::member(i);
}

// The state of the group before the commit. A case names only what differs from the defaults,
// which are the crew and its settings; context_others holds extensions beyond the four group
// types.
struct Scene {
    Direction direction = Direction::Committing;
    uint32_t committer = 0;
    GroupExtensions ext = settings();
    Roster roster = crew();
    ExtensionList context_others;

    Scene(Direction d, uint32_t c) : direction(d), committer(c) {}
    Scene(Direction d, uint32_t c, GroupExtensions e)
        : direction(d), committer(c), ext(std::move(e)) {}
    Scene(Direction d, uint32_t c, GroupExtensions e, Roster r)
        : direction(d), committer(c), ext(std::move(e)), roster(std::move(r)) {}
};

// Encodes the current settings and adds the other extensions to form the context, as a group would
// hold it. The null argument means there is no revocation lookup, so no device counts as revoked
// in these scenes.
Result<std::vector<Proposal>, MlsRulesError> run(const Scene& r, std::vector<Proposal> proposals) {
    ExtensionList context = r.ext.to_list().value();
    context.insert(context.end(), r.context_others.begin(), r.context_others.end());
    return filter_with_lookup(r.direction, CommitSource::member(r.committer), r.roster, context,
                              std::move(proposals), nullptr);
}

// Changes a fresh copy of settings(), so a proposal built from it differs from the current state
// only in what the function sets.
GroupExtensions with(std::function<void(GroupExtensions&)> f) {
    GroupExtensions g = settings();
    f(g);
    return g;
}

constexpr auto kCommit = Direction::Committing;
constexpr auto kReceive = Direction::Receiving;

// The table pairs each refused change with a nearby accepted one, so a rule that is too wide fails
// as surely as one that is missing. The exact text shows which rule fired, which matters where a
// change breaks several.
TEST(GroupRules, EveryRuleIsReachable) {
    struct Case {
        const char* name;
        Scene scene;
        std::vector<Proposal> proposals;
        std::string want;  // empty: accepted
    };
    GroupExtensions may_add = with([](GroupExtensions& g) { g.policy.members_may_add = true; });
    GroupExtensions may_edit =
        with([](GroupExtensions& g) { g.policy.members_may_edit_profile = true; });
    GroupExtensions two_admins = with([](GroupExtensions& g) { g.roles.admins = {"ann", "bob"}; });
    GroupExtensions retitled = with([](GroupExtensions& g) { g.profile.title = "Renamed"; });
    GroupExtensions moved =
        with([](GroupExtensions& g) { g.sequencer.operator_fqdn = "evil.example"; });
    // The same values as may_add but in another part: may_add serves as the group's current
    // policy, while this is a change that someone proposes.
    GroupExtensions open = with([](GroupExtensions& g) { g.policy.members_may_add = true; });
    // The roles that must follow once carl's only leaf is removed: ann stays admin and the join
    // order loses carl. A plain member may propose exactly this.
    GroupExtensions after_carl = with([](GroupExtensions& g) {
        g.roles.join_order = {"ann", "bob"};
    });
    // The same persons in another order. Even an admin may not do this, because the join order
    // decides who becomes admin when none is left.
    GroupExtensions shuffled = with([](GroupExtensions& g) {
        g.roles.join_order = {"bob", "ann", "carl"};
    });
    // zed is not in the roster, so an admin cannot be named ahead of joining.
    GroupExtensions stranger_admin = with([](GroupExtensions& g) {
        g.roles.admins = {"ann", "zed"};
    });
    // Has the forced roles and one foreign extension that the context lacks. The roles alone would
    // be allowed, so a refusal can come only from the extra entry.
    ExtensionList after_carl_plus = after_carl.to_list().value();
    after_carl_plus.push_back({0x0A0A, {1, 2}});
    // Leaves the profile and roles only, which from_list reports as an error.
    ExtensionList partial = settings().to_list().value();
    partial.resize(2);

    Case cases[] = {
        {"member adds a person",
         {kCommit, 1},
         {add(m(1), v2("dan", "d1"))},
         "only an admin may add a person to this group"},
        {"member adds a person when members may",
         {kCommit, 1, may_add},
         {add(m(1), v2("dan", "d1"))},
         ""},
        {"admin adds a person", {kCommit, 0}, {add(m(0), v2("dan", "d1"))}, ""},
        {"external sender adds",
         {kReceive, 0},
         {add(ProposalSender::external(), v2("dan", "d1"))},
         "only an admin may add a person to this group"},
        {"admin adds another person's device",
         {kCommit, 0},
         {add(m(0), v2("bob", "b3"))},
         "only a person may add their own devices to a group"},
        {"person adds own device", {kCommit, 1}, {add(m(1), v2("bob", "b3"))}, ""},
        {"member removes another person",
         {kCommit, 1},
         {remove(m(1), 2)},
         "only an admin may remove another person from a group"},
        {"member removes own leaf", {kCommit, 1}, {remove(m(1), 1)}, ""},
        {"member removes own other device", {kCommit, 1}, {remove(m(1), 3)}, ""},
        {"admin removes a person", {kCommit, 0}, {remove(m(0), 2)}, ""},
        {"external sender removes",
         {kReceive, 0},
         {remove(ProposalSender::external(), 2)},
         "only an admin may remove another person from a group"},
        {"member renames",
         {kCommit, 1},
         {change(m(1), retitled)},
         "only an admin may change this group's name and picture"},
        {"member renames when members may",
         {kCommit, 1, may_edit},
         {change(m(1), with([](GroupExtensions& g) {
                     // The permission has to be repeated, because with() starts from settings()
                     // where it is off. Without this line the proposal would also switch the
                     // policy back, which a member may not do.
                     g.policy.members_may_edit_profile = true;
                     g.profile.title = "Renamed";
                 }))},
         ""},
        {"member changes the policy",
         {kCommit, 1},
         {change(m(1), open)},
         "only an admin may change a group's settings"},
        {"admin changes the policy", {kCommit, 0}, {change(m(0), open)}, ""},
        {"member moves the sequencer",
         {kCommit, 1},
         {change(m(1), moved)},
         "only an admin may move a group's sequencer"},
        {"member moves the sequencer while a person leaves",
         {kReceive, 0},
         {remove(m(0), 2), change(m(1), with([](GroupExtensions& g) {
                                      // The join order already fits carl's removal, so the roles
                                      // are in order and the new kid is the one thing left to
                                      // refuse.
                                      g.sequencer.kid = "k2";
                                      g.roles.join_order = {"ann", "bob"};
                                  }),
                                  ProposalSource::ByReference)},
         "only an admin may move a group's sequencer"},
        {"admin moves the sequencer", {kCommit, 0}, {change(m(0), moved)}, ""},
        {"member proposes the forced roles",
         {kReceive, 0},
         {remove(m(0), 2), change(m(1), after_carl, ProposalSource::ByReference)},
         ""},
        {"member changes another extension",
         {kReceive, 0},
         {remove(m(0), 2), change(m(1), after_carl_plus, ProposalSource::ByReference)},
         "only an admin may change a group's other settings"},
        {"admin changes another extension",
         {kCommit, 0},
         {change(m(0),
                 [] {
                     // The context has no 0x0A0A entry, so this adds one, which an admin is free
                     // to do.
                     ExtensionList l = settings().to_list().value();
                     l.push_back({0x0A0A, {3}});
                     return l;
                 }())},
         ""},
        {"admin reorders the join order",
         {kCommit, 0},
         {change(m(0), shuffled)},
         "only an admin may change a group's admins"},
        {"admin names a stranger admin",
         {kCommit, 0},
         {change(m(0), stranger_admin)},
         "only an admin may change a group's admins"},
        {"member makes itself admin",
         {kCommit, 1},
         {change(m(1), two_admins)},
         "only an admin may change a group's admins"},
        {"admin makes a member admin", {kCommit, 0}, {change(m(0), two_admins)}, ""},
        {"received removal of the only admin",
         {kReceive, 1},
         {remove(m(0), 0, ProposalSource::ByReference)},
         "a group must keep at least one admin"},
        {"received removal of a second admin's person",
         {kReceive, 0, two_admins},
         {remove(m(0), 1), remove(m(0), 3)},
         "a group's admins must all be in the group"},
        {"commit to 33 persons",
         {kCommit, 0, settings(),
          [] {
              // 32 persons with one device each, and dan would be the 33rd. Leaf 0 has to be ann,
              // since she is the admin who commits.
              Roster r;
              for (uint32_t i = 0; i < 32; ++i)
                  r.push_back({i, v2(i == 0 ? "ann" : "p" + std::to_string(i), "d")});
              return r;
          }()},
         {add(m(0), v2("dan", "d1"))},
         "that would make the group too big"},
        {"receive a commit to 33 persons",
         {kReceive, 0, settings(),
          [] {
              // The same 33 persons as above, but received and therefore accepted: the size limit
              // binds only the member who makes a commit.
              Roster r;
              for (uint32_t i = 0; i < 32; ++i)
                  r.push_back({i, v2(i == 0 ? "ann" : "p" + std::to_string(i), "d")});
              return r;
          }()},
         {add(m(0), v2("dan", "d1"))},
         ""},
        {"commit to 32 persons",
         {kCommit, 0, settings(),
          [] {
              // 31 persons and dan make 32, the largest number a commit may reach.
              Roster r;
              for (uint32_t i = 0; i < 31; ++i)
                  r.push_back({i, v2(i == 0 ? "ann" : "p" + std::to_string(i), "d")});
              return r;
          }()},
         {add(m(0), v2("dan", "d1"))},
         ""},
        {"commit to 138 leaves",
         {kCommit, 0, settings(),
          [] {
              // All leaves belong to ann, so there is one person and only the limit on leaves can
              // apply: 137 and one more make 138, which is refused.
              Roster r;
              for (uint32_t i = 0; i < 137; ++i)
                  r.push_back({i, v2("ann", "d" + std::to_string(i))});
              return r;
          }()},
         {add(m(0), v2("ann", "new"))},
         "that would make the group too big"},
        {"commit with 137 leaves swapping one device",
         {kCommit, 0, settings(),
          [] {
              // 137 leaves, one added and one removed, stay at 137. The size is taken after the
              // whole commit, so a device can be swapped in a full group even though the add is
              // listed first.
              Roster r;
              for (uint32_t i = 0; i < 137; ++i)
                  r.push_back({i, v2("ann", "d" + std::to_string(i))});
              return r;
          }()},
         {add(m(0), v2("ann", "new")), remove(m(0), 5)},
         ""},
        {"pre-shared key by value",
         {kCommit, 0},
         {other(ProposalKind::PreSharedKey, m(0), ProposalSource::ByValue)},
         "this conversation does not take that kind of change"},
        {"custom proposal received",
         {kReceive, 0},
         {other(ProposalKind::Custom, m(1), ProposalSource::ByReference)},
         "this conversation does not take that kind of change"},
        {"external init",
         {kCommit, 0},
         {other(ProposalKind::ExternalInit, m(0), ProposalSource::Local)},
         "this conversation does not take that kind of change"},
        {"re-init",
         {kCommit, 0},
         {other(ProposalKind::ReInit, m(0), ProposalSource::ByValue)},
         "this conversation does not take that kind of change"},
        {"update passes",
         {kCommit, 1},
         {other(ProposalKind::Update, m(1), ProposalSource::ByValue)},
         ""},
        {"settings with two of the four extensions",
         {kCommit, 0},
         {change(m(0), partial)},
         "the group's settings in this change are unreadable"},
        {"settings with none of the four",
         {kCommit, 0},
         {change(m(0), ExtensionList{})},
         "the group's settings in this change are unreadable"},
        {"unreadable member",
         {kCommit, 0, settings(),
          [] {
              // The proposal list of this case is empty, which shows that the roster itself is
              // read even when nothing is proposed.
              Roster r = crew();
              r[2].identity.credential.credential_type = 2;
              return r;
          }()},
         {},
         "unreadable group member: credential is not a basic credential"},
        {"missing sender leaf",
         {kCommit, 0},
         {remove(m(9), 2)},
         "unreadable group member: no member at leaf index 9"},
    };
    for (const Case& c : cases) {
        auto r = run(c.scene, c.proposals);
        if (c.want.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().display());
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().display(), c.want) << c.name;
        }
    }
}

// Three refused proposals came by reference: a kind that is not taken, and bob's attempts to
// remove carl and to add dan. They are dropped and the commit goes on with eve. The same faults by
// value make the whole commit fail, as the table above shows.
TEST(GroupRules, OwnCommitDropsRefusedProposalsSentEarlier) {
    auto r =
        run({kCommit, 0},
            {other(ProposalKind::PreSharedKey, m(1), ProposalSource::ByReference),
             remove(m(1), 2, ProposalSource::ByReference),
             add(m(1), v2("dan", "d1"), ProposalSource::ByReference), add(m(0), v2("eve", "e1"))});
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The size also shows that adding eve brings no roles change with it.
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].kind, ProposalKind::Add);
    EXPECT_EQ((*r)[0].added, v2("eve", "e1"));
}

TEST(GroupRules, OwnCommitRepairsTheRolesWhenTheOnlyAdminLeaves) {
    // ann asked to leave earlier; bob commits her removal.
    auto r = run({kCommit, 1}, {remove(m(0), 0, ProposalSource::ByReference)});
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The removal stays first and the repair is appended after it, which the indexes below rely
    // on.
    ASSERT_EQ(r->size(), 2u);
    const Proposal& repair = (*r)[1];
    EXPECT_EQ(repair.kind, ProposalKind::GroupContextExtensions);
    // Local marks a change made here and not received from anyone; its sender is the committer,
    // leaf 1.
    EXPECT_EQ(repair.source, ProposalSource::Local);
    EXPECT_EQ(repair.sender.index, 1u);
    auto repaired = GroupExtensions::from_list(repair.extensions).value();
    ASSERT_TRUE(repaired);
    // With ann gone no admin is left, so bob, first in what remains of ann, bob, carl, is
    // promoted. His two leaves count as one person.
    EXPECT_EQ(repaired->roles, (GroupRoles{1, {"bob"}, {"bob", "carl"}}));
    EXPECT_EQ(repaired->profile, settings().profile);
    EXPECT_EQ(repaired->sequencer, settings().sequencer);

    // Every other member accepts the repaired commit.
    std::vector<Proposal> received = *r;
    // Shows the commit as the others would see it: the removal was sent earlier, so it comes by
    // reference, and the repair travels inside the commit by value.
    received[0].source = ProposalSource::ByReference;
    received[1].source = ProposalSource::ByValue;
    // bob is not an admin in the current settings, yet his roles change passes because it equals
    // the roles the receiver works out for itself.
    EXPECT_TRUE(run({kReceive, 1}, received).ok());
}

TEST(GroupRules, RepairKeepsOtherExtensionsAndReplacesEveryRolesChange) {
    // bob is an admin here as well, so removing him forces a change of the admins and not only of
    // the join order.
    Scene setup{kCommit, 0, with([](GroupExtensions& g) { g.roles.admins = {"ann", "bob"}; })};
    setup.context_others = {{0x0B0B, {5}}};
    // The admin removes both of bob's devices; a stale roles change by
    // reference is replaced by the forced roles.
    ExtensionList stale = setup.ext.to_list().value();
    stale.push_back({0x0B0B, {5}});
    auto r = run(setup, {remove(m(0), 1), remove(m(0), 3),
                         change(m(1), stale, ProposalSource::ByReference)});
    ASSERT_TRUE(r.ok()) << r.error().display();
    // Two removals and one settings change. A count of 4 would mean that the stale change was kept
    // beside the repair.
    ASSERT_EQ(r->size(), 3u);
    const Proposal& repair = r->back();
    auto repaired = GroupExtensions::from_list(repair.extensions).value();
    EXPECT_EQ(repaired->roles, (GroupRoles{1, {"ann"}, {"ann", "carl"}}));
    // The repair is built on the whole extension list, so the 0x0B0B entry must come through
    // unchanged; losing it would silently drop a setting.
    EXPECT_TRUE(others_unchanged(repair.extensions, stale));
}

TEST(GroupRules, ExternalCommitCannotRepairRoles) {
    // A new device of ann joins by external commit and removes her old one.
    ExtensionList context = settings().to_list().value();
    // A member's commit would be repaired here by promoting bob. The joiner's commit is refused
    // instead, and the error shows that the joining device does not count as keeping ann in the
    // group.
    auto r = filter_with_lookup(kCommit, CommitSource::joiner(v2("ann", "a9")), crew(), context,
                                {remove(ProposalSender::new_member_commit(), 0)}, nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "a group must keep at least one admin");
    // A stranger joining that way may not remove her at all.
    r = filter_with_lookup(kCommit, CommitSource::joiner(v2("zed", "z1")), crew(), context,
                           {remove(ProposalSender::new_member_commit(), 0)}, nullptr);
    // The right to remove is checked before the state of the admins: this commit would also leave
    // no admin, but the removal rule is the one reported.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "only an admin may remove another person from a group");
}

// In version 3 several persons share one account, so sharing acme gives p1 no right over the
// devices of p2. The roles have to name persons in the form that person3 builds.
TEST(GroupRules, RemovalOfPersonsAcrossVersionThreeDevices) {
    // One account, two persons; a non-admin removes the other person's device.
    Roster r = {
        {0, v3("acme", "boss", "d0")}, {1, v3("acme", "p1", "d1")}, {2, v3("acme", "p2", "d2")}};
    GroupExtensions g = settings();
    g.roles = {1,
               {testing::person3("acme", "boss")},
               {testing::person3("acme", "boss"), testing::person3("acme", "p1"),
                testing::person3("acme", "p2")}};
    // Reports d2 as revoked whatever the account, and every other device as active.
    struct Revoked : RevocationLookup {
        DeviceStatus device_status(std::string_view, std::string_view device) override {
            return device == "d2" ? DeviceStatus::Revoked : DeviceStatus::Active;
        }
    } revoked;
    ExtensionList context = g.to_list().value();
    // The same call is made twice and differs only in the lookup. Without one, p1 is refused like
    // any plain member; once d2 is known to be revoked, anyone in the group may clear it away.
    auto refused = filter_with_lookup(kCommit, CommitSource::member(1), r, context,
                                      {remove(m(1), 2)}, nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rule(), GroupRule::RemoveOther);
    auto allowed = filter_with_lookup(kCommit, CommitSource::member(1), r, context,
                                      {remove(m(1), 2)}, &revoked);
    EXPECT_TRUE(allowed.ok());

    // The standalone check must agree with the filter on the same pair of devices: the remover
    // comes first, then the device to remove. The admin in the last line needs no revocation to
    // succeed.
    EXPECT_FALSE(check_group_removal(g, r[1].identity, r[2].identity, nullptr).ok());
    EXPECT_TRUE(check_group_removal(g, r[1].identity, r[2].identity, &revoked).ok());
    EXPECT_TRUE(check_group_removal(g, r[0].identity, r[2].identity, nullptr).ok());
}

// Pins the numbers at the start, middle and end, so inserting or reordering a rule before any of
// them fails here and does not quietly change the meaning of a code.
TEST(GroupRules, CodesAndTextsAreFixed) {
    EXPECT_EQ(group_rule_code(GroupRule::AddPerson), 0);
    EXPECT_EQ(group_rule_code(GroupRule::TooManyPersons), 8);
    EXPECT_EQ(group_rule_code(GroupRule::NotAGroup), 13);
    EXPECT_EQ(group_rule_text(GroupRule::NotAGroup),
              "this conversation is not a group and cannot take on group settings");
}

}  // namespace
}  // namespace velmarin::mls::service
