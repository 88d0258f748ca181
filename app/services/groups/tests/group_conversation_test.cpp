// Three accounts through the loopback host with real engines: founding,
// inviting, accepting, adding, removing, and what each member then sees.
#include <gtest/gtest.h>

#include "app/services/groups/tests/group_world.h"

namespace velmarin::groups::testing {
namespace {

// What every current member must agree on.
std::string viewOf(Member& m, const Bytes& groupId) {
    // The epoch is part of the text, so two members with equal rosters but different epochs do not
    // compare equal.
    const auto state = m.state(groupId);
    std::string out = "epoch " + std::to_string(m.epoch(groupId)) + ";";
    for (const auto& member : state.members)
        out += " " + member.pinSubject + "/" + std::to_string(member.deviceCount) +
               (member.isAdmin ? "/admin" : "");
    out += state.extensions.policy.membersMayAdd ? "; members add" : "; admins add";
    return out;
}

TEST(GroupConversation, FoundInviteAddRemoveAndEveryMemberAgrees) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");

    const auto created =
        async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& group = created.groupId;
    const std::string ref = groupRefOf(group);
    // The name is announced after the invitation, so once it is there the single GroupInvited must
    // already be in the event list.
    ASSERT_TRUE(w.until([&] { return bob.count<GroupMemberNamed>() == 1; }));
    ASSERT_EQ(bob.count<GroupInvited>(), 1);
    EXPECT_EQ(std::get<GroupInvited>(bob.events[0]).by, "alice.example");
    // The event counts say nothing about what has been stored, so the recorder has to be idle
    // before the store is read.
    async::waitFor(bob.recorder->idle());
    EXPECT_EQ(async::waitFor(bob.store->invitedBy(ref)), "alice.example");
    EXPECT_EQ(async::waitFor(bob.store->names(ref)).at("alice.example"), "Alice");

    const std::string bobConversation = async::waitFor(bob.service->accept(group));
    EXPECT_EQ(bobConversation, w.groups.conversationOf(ref, "bob.example"));
    async::waitFor(bob.store->accepted(ref));
    async::waitFor(bob.service->sendBlocks(group, {}, std::string("Bob")));
    EXPECT_EQ(viewOf(alice, group), viewOf(bob, group));
    // The founding commit leads to epoch 1. Neither accepting nor sending a name moves it, so the
    // next commits give 2 for adding carol and 3 for removing bob.
    EXPECT_EQ(viewOf(alice, group), "epoch 1; alice.example/1/admin bob.example/1; admins add");

    async::waitFor(alice.service->addPeople(group, {"carol.example"}));
    // Both sides are awaited: carol needs the invitation before she can accept, and bob must have
    // applied the commit before the views are compared.
    ASSERT_TRUE(w.until([&] {
        return carol.count<GroupInvited>() == 1 && bob.count<GroupMembershipChanged>() == 1;
    }));
    async::waitFor(carol.service->accept(group));
    EXPECT_EQ(viewOf(alice, group), viewOf(bob, group));
    EXPECT_EQ(viewOf(alice, group), viewOf(carol, group));

    async::waitFor(alice.service->removePerson(group, "bob.example"));
    ASSERT_TRUE(w.until([&] {
        return bob.count<GroupRemovedMe>() == 1 && carol.count<GroupMembershipChanged>() == 1;
    }));
    EXPECT_EQ(viewOf(alice, group), viewOf(carol, group));
    EXPECT_EQ(viewOf(alice, group), "epoch 3; alice.example/1/admin carol.example/1; admins add");

    async::waitFor(bob.recorder->idle());
    async::waitFor(carol.recorder->idle());
    // Bob's first line is carol's arrival and his last is his own removal.
    const auto bobLines = bob.changeLines(bobConversation);
    ASSERT_FALSE(bobLines.empty());
    EXPECT_EQ(bobLines.back(), "removedMe");
    EXPECT_EQ(bobLines.front(), "personAdded");
    const std::string carolConversation = w.groups.conversationOf(ref, "carol.example");
    // Carol has a single line, since her own arrival reached her as an invitation and not as a
    // membership change.
    EXPECT_EQ(carol.changeLines(carolConversation), (std::vector<std::string>{"personRemoved"}));

    async::waitFor(carol.service->sendBlocks(group, say("hello"), std::nullopt));
    ASSERT_TRUE(w.until([&] {
        const auto texts = alice.messageTexts(created.conversationId);
        return std::find(texts.begin(), texts.end(), "carol.example: hello") != texts.end();
    }));
    // An absence cannot be awaited with until(), so the world gets time to deliver a stray
    // envelope before bob is checked for having received nothing.
    w.settle(200);
    EXPECT_TRUE(bob.messageTexts(bobConversation).empty());
    EXPECT_EQ(bob.count<GroupMessageReceived>(), 0);
}

}  // namespace
}  // namespace velmarin::groups::testing
