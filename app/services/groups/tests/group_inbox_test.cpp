// The inbox between real engines: envelopes of one member are withheld by
// the host and handed to its lane in the order a test chooses.
#include <gtest/gtest.h>

#include "app/services/groups/tests/group_world.h"
#include "crypto_core/encoding.h"

namespace velmarin::groups::testing {
namespace {

using Withheld = test::GroupsFake::Withheld;

std::string kindOf(const GroupEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, GroupInvited>) return "invited:" + v.by;
            if constexpr (std::is_same_v<T, GroupMessageReceived>)
                return "message:" + v.blocks[0].template as<models::TextBlock>()->text;
            if constexpr (std::is_same_v<T, GroupMemberNamed>) return "named:" + v.name;
            if constexpr (std::is_same_v<T, GroupAvatarReceived>) return "avatar";
            if constexpr (std::is_same_v<T, GroupMembershipChanged>) {
                std::string out = "changed";
                for (const auto& c : v.changes)
                    out += std::holds_alternative<PersonLeft>(c)       ? ":left"
                           : std::holds_alternative<PersonRemoved>(c)  ? ":removed"
                           : std::holds_alternative<PersonAdded>(c)    ? ":added"
                           : std::holds_alternative<ProfileChanged>(c) ? ":profile"
                           : std::holds_alternative<PolicyChanged>(c)  ? ":policy"
                                                                       : ":other";
                return out;
            }
            if constexpr (std::is_same_v<T, GroupRemovedMe>) return "removedMe";
            return "catchingUp";
        },
        e);
}

struct Fed {
    std::vector<std::string> ids;
    std::vector<std::string> events;
};

// Hands one withheld envelope to the member's lane, as the repository does.
Fed feed(Member& m, const Withheld& e, std::string id = "", std::string from = "") {
    data::InboundEnvelope env;
    env.envelopeId = id.empty() ? e.envelopeId : id;
    env.conversationId = e.conversationId;
    env.envelopeKind = e.envelopeKind;
    env.senderAddress = from.empty() ? e.from : from;
    env.ciphertext = *crypto::base64Decode(e.ciphertext);
    const std::size_t before = m.events.size();
    auto session = m.device.session;
    auto lane = m.lane;
    Fed out;
    out.ids = async::waitFor(
        session->verifying([session, lane, env] { return lane->handle(*session, env); }));
    async::runUntilIdle();
    for (std::size_t i = before; i < m.events.size(); ++i)
        out.events.push_back(kindOf(m.events[i]));
    return out;
}

std::vector<Withheld> mail(GroupWorld& w) {
    return std::exchange(w.groups.withheldEnvelopes, {});
}

GroupExtensions titled(const GroupExtensions& x, std::string title) {
    auto out = x;
    out.profile.title = std::move(title);
    return out;
}

using Ids = std::vector<std::string>;
using Events = std::vector<std::string>;

TEST(GroupInbox, HoldsLaterEpochsAndReleasesThemCommitsFirst) {
    GroupWorld w;
    w.groups.withheld = {"bob.example"};
    Member alice(w, "alice.example"), bob(w, "bob.example");
    const auto created =
        async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    const std::string ref = groupRefOf(g);
    auto change = [&](std::string title) {
        async::waitFor(alice.service->change(
            g, [title](const GroupExtensions& x, const GroupState&) { return titled(x, title); }));
    };
    auto say = [&](std::string text) {
        async::waitFor(alice.service->sendBlocks(g, testing::say(text), std::nullopt));
    };

    auto m = mail(w);
    ASSERT_EQ(m.size(), 3u);  // commit, Welcome, name
    EXPECT_EQ(m[0].envelopeKind, "mls_commit");
    EXPECT_EQ(m[1].envelopeKind, "mls_welcome");
    // Before the Welcome every envelope of the group waits.
    EXPECT_EQ(feed(bob, m[2]).ids, Ids{});
    EXPECT_EQ(feed(bob, m[0]).ids, Ids{});
    const Fed joined = feed(bob, m[1]);
    EXPECT_EQ(joined.ids, (Ids{m[1].envelopeId, m[2].envelopeId}));
    EXPECT_EQ(joined.events, (Events{"invited:alice.example", "named:Alice"}));
    EXPECT_FALSE(bob.lane->inbox().hold().has(ref));  // the founding commit was discarded

    change("Trip 2");
    say("two");
    change("Trip 3");
    say("three");
    m = mail(w);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(feed(bob, m[3]).ids, Ids{});
    EXPECT_EQ(feed(bob, m[1]).ids, Ids{});
    Fed moved = feed(bob, m[0]);
    EXPECT_EQ(moved.ids, (Ids{m[0].envelopeId, m[1].envelopeId}));
    EXPECT_EQ(moved.events, (Events{"changed:profile", "message:two"}));
    EXPECT_EQ(bob.lane->inbox().hold().size(ref), 1u);
    moved = feed(bob, m[2]);
    EXPECT_EQ(moved.ids, (Ids{m[2].envelopeId, m[3].envelopeId}));
    EXPECT_EQ(moved.events, (Events{"changed:profile", "message:three"}));

    // A message sent just before a commit still reads after it.
    say("late");
    change("Trip 4");
    m = mail(w);
    EXPECT_EQ(feed(bob, m[1]).ids, Ids{m[1].envelopeId});
    const Fed late = feed(bob, m[0]);
    EXPECT_EQ(late.ids, Ids{m[0].envelopeId});
    EXPECT_EQ(late.events, Events{"message:late"});
    async::waitFor(bob.recorder->idle());
    const auto texts = bob.messageTexts(w.groups.conversationOf(ref, "bob.example"));
    EXPECT_EQ(texts.back(), "alice.example: late");

    // A released envelope that fails is left with the host; the next one
    // still keeps its events.
    change("Trip 5");
    say("five");
    say("six");
    m = mail(w);
    EXPECT_EQ(feed(bob, m[1], "x1").ids, Ids{});
    EXPECT_EQ(feed(bob, m[1], "x2").ids, Ids{});
    EXPECT_EQ(feed(bob, m[2], "x3").ids, Ids{});
    const Fed released = feed(bob, m[0]);
    EXPECT_EQ(released.ids, (Ids{m[0].envelopeId, "x1", "x3"}));
    EXPECT_EQ(released.events, (Events{"changed:profile", "message:five", "message:six"}));
    EXPECT_EQ(alice.epoch(g), bob.epoch(g));
}

// A group message's key is spent on disk at the engine's next call; its
// plaintext is committed before that call, so a kill before the line is
// stored loses nothing, and a message decrypted again is stored once.
TEST(GroupInbox, AMessageDecryptedBeforeAKillIsFoundOnceAfterTheRestart) {
    GroupWorld w;
    w.groups.withheld = {"bob.example"};
    Member alice(w, "alice.example"), bob(w, "bob.example");
    const auto created =
        async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    const std::string ref = groupRefOf(g);
    auto m = mail(w);
    ASSERT_EQ(m.size(), 3u);  // commit, Welcome, name
    feed(bob, m[1]);
    feed(bob, m[2]);
    async::waitFor(bob.recorder->idle());
    const std::string conversation = w.groups.conversationOf(ref, "bob.example");
    auto say = [&](std::string text) {
        async::waitFor(alice.service->sendBlocks(g, testing::say(text), std::nullopt));
        auto sent = mail(w);
        EXPECT_EQ(sent.size(), 1u);
        return sent.at(0);
    };
    auto countOf = [&](const std::string& text) {
        async::waitFor(bob.recorder->idle());
        const auto texts = bob.messageTexts(conversation);
        return std::count(texts.begin(), texts.end(), "alice.example: " + text);
    };

    // Decrypted and acknowledged, the engine called again (the key spent on
    // disk), and the process gone before the line was stored.
    auto sent = say("spent");
    bob.recorder->close();
    EXPECT_EQ(feed(bob, sent).ids, Ids{sent.envelopeId});
    (void)bob.epoch(g);
    bob.restart();
    EXPECT_EQ(countOf("spent"), 1);

    // Gone after the line was stored but before its record was deleted (or
    // before the state was written, so the envelope decrypts once more and
    // keeps the same record again): the record finishes into the same line.
    sent = say("twice");
    EXPECT_EQ(feed(bob, sent).events, Events{"message:twice"});
    EXPECT_EQ(countOf("twice"), 1);
    data::PendingEnvelope again;
    again.kind = data::PendingKind::groupMessage;
    again.id = sent.envelopeId;
    again.conversationId = sent.conversationId;
    again.announcedConversationId = sent.conversationId;
    again.envelopeKind = sent.envelopeKind;
    again.groupId = g;
    again.sender = "alice.example";
    again.body = GroupPayload::encode(testing::say("twice"), std::nullopt);
    bob.store->keepNow(again);
    bob.restart();
    EXPECT_EQ(countOf("twice"), 1);
    EXPECT_FALSE(async::waitFor(bob.device.db->pending(sent.envelopeId)));

    // Not kept: the engine forgets the decrypt and the envelope, left with
    // the host, decrypts when it comes again.
    sent = say("unkept");
    async::waitFor(bob.device.db->close());
    EXPECT_THROW(feed(bob, sent), data::MessageDbUnavailable);
    ASSERT_TRUE(async::waitFor(bob.device.db->ensureOpen()));
    EXPECT_EQ(feed(bob, sent).ids, Ids{sent.envelopeId});
    EXPECT_EQ(countOf("unkept"), 1);
    EXPECT_EQ(alice.epoch(g), bob.epoch(g));
}

TEST(GroupInbox, LeaverRemovedMeAndAnUnconfirmedInviter) {
    GroupWorld w;
    w.groups.withheld = {"bob.example"};
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    const auto created = async::waitFor(
        alice.service->create({"bob.example", "carol.example"}, std::nullopt, w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    const std::string ref = groupRefOf(g);
    ASSERT_TRUE(w.until([&] { return carol.count<GroupInvited>() == 1; }));
    auto m = mail(w);
    ASSERT_EQ(m.size(), 2u);  // commit, Welcome
    // The host's word on the inviter needs a device of that address in the group.
    EXPECT_EQ(feed(bob, m[1], "", "mallory.example").events, Events{"invited:"});

    async::waitFor(carol.service->leave(g));
    ASSERT_TRUE(w.until([&] { return alice.lane->inbox().leaversOf(ref) != nullptr; }));
    m = mail(w);
    ASSERT_EQ(m.size(), 1u);
    const Fed proposal = feed(bob, m[0]);
    EXPECT_EQ(proposal.ids, Ids{m[0].envelopeId});
    EXPECT_EQ(proposal.events, Events{});
    ASSERT_TRUE(bob.lane->inbox().leaversOf(ref));
    EXPECT_TRUE(bob.lane->inbox().leaversOf(ref)->count("carol.example"));

    // Any commit now carries the self-removal.
    async::waitFor(alice.service->change(
        g, [](const GroupExtensions& x, const GroupState&) { return titled(x, "Trip"); }));
    ASSERT_TRUE(w.until([&] { return carol.count<GroupRemovedMe>() == 1; }));
    m = mail(w);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(feed(bob, m[0]).events, Events{"changed:left"});
    EXPECT_FALSE(bob.lane->inbox().leaversOf(ref)->count("carol.example"));

    async::waitFor(alice.service->removePerson(g, "bob.example"));
    m = mail(w);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(feed(bob, m[0]).events, Events{"removedMe"});
}

TEST(GroupInbox, CatchingUpAtTwoHundredHeld) {
    GroupWorld w;
    w.groups.withheld = {"bob.example"};
    Member alice(w, "alice.example"), bob(w, "bob.example");
    async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const auto m = mail(w);
    for (int i = 1; i < 200; ++i)
        EXPECT_EQ(feed(bob, m[2], "h" + std::to_string(i)).events, Events{});
    EXPECT_EQ(feed(bob, m[2], "h200").events, Events{"catchingUp"});
    // The Welcome processes the one message held under many ids once per id.
    const Fed joined = feed(bob, m[1]);
    EXPECT_EQ(joined.ids.size(), 2u);
    EXPECT_EQ(joined.events.front(), "invited:alice.example");
}

}  // namespace
}  // namespace velmarin::groups::testing
