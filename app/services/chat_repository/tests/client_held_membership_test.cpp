// Group membership between real engines: commits and the host's epoch
// order, Welcomes the host did not take, sibling devices, agents, rejoins
// and the key-package pool.
#include <gtest/gtest.h>

#include "repository_fixture.h"

namespace velmarin::data::testing {
namespace {

using Group = ClientHeldChatRepository::GroupId;

// Runs several devices of one or two people through one shared world and checks how their groups
// change: who gets a leaf, who may commit, and what happens when the host refuses or stays silent.
// A test usually calls talk first, which creates the conversation, stores its id in c and founds
// the group; groupOf, commit and reads all work on that c. From then on each test steers the relay
// or host, triggers a pass or commit, and reads the outcome from epochs, stored texts and log
// lines. Log counts build up over a whole test, so some checks compare against a count taken
// earlier.
class Membership : public ::testing::Test {
protected:
    World world;
    LogLines log{ClientHeldChatRepository::kLogger};
    std::string c;

    // Looks the group up in the device's own keyring under "conv:" plus the conversation id, so
    // the answer is this device's view and not a shared one. The result is dereferenced unchecked:
    // call it only once the device has founded or joined the group.
    Group groupOf(Device& d) {
        return *async::waitFor(
            crypto::MlsGroupDirectory(d.keyring).groupFor(d.velmarin, "conv:" + c));
    }
    // Alice and Bob with a group for their conversation.
    void talk(Device& alice, Device& bob) {
        // Both devices start before the first send, because founding needs something published by
        // bob to found with. Bob holding one message proves that he joined the group and could
        // decrypt in it. A failing ASSERT_TRUE returns from this helper only, so the calling test
        // still goes on.
        c = world.relay.addConversation(alice.velmarin, bob.velmarin).id;
        alice.start();
        bob.start();
        alice.send(c, "hello");
        ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
        world.settle();
    }
    std::optional<int64_t> commit(
        Device& d, ClientHeldChatRepository::ProposalBuilder builder = [](auto) {
            // The default builder adds no proposals, so such a commit changes no membership and
            // only moves the group on by one epoch.
            return async::Future<void>::ready();
        }) {
        // The result is none when the commit did not take effect, whether it lost its epoch or got
        // no answer. A failure inside the builder comes out of the wait as an exception instead.
        return async::waitFor(d.repo->publishCommit(d.session, c, groupOf(d), std::move(builder)));
    }
    // Polls the reader's stored texts and accepts a match at any position. A text that was already
    // there would pass at once, so each step of a test needs wording of its own.
    bool reads(Device& reader, const std::string& text) {
        return world.until([&] {
            auto texts = reader.texts(c);
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        });
    }
};

TEST_F(Membership, LostRacesAndASilentSequencerAbortTheCommit) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    talk(alice, bob);
    const Group group = groupOf(alice);
    const int64_t epoch = alice.session->groupEpoch(group);
    auto needed = alice.repo->reestablishmentNeeded();
    std::vector<std::set<std::string>> snapshots;
    auto sub = needed.listen([&](const std::set<std::string>& s) { snapshots.push_back(s); });

    // Another device's commit from this epoch was accepted first.
    world.relay.acceptedFrom[EnvelopeApi::commitGroupTag(group)] = epoch;
    // The relay now says that a commit from this device's own epoch was taken. With epoch 1, for
    // example, the host has accepted through 1 and the group stands at 2, so this device is one
    // commit behind. Its own commit must be dropped, which the unchanged epoch below shows.
    EXPECT_EQ(commit(alice), std::nullopt);
    EXPECT_EQ(alice.session->groupEpoch(group), epoch);
    EXPECT_EQ(log.count("lost the race at epoch " + std::to_string(epoch) +
                        "; the operator has accepted through " + std::to_string(epoch) +
                        "; this device is at " + std::to_string(epoch) +
                        " — catching up before re-proposing"),
              1);
    // Snapshots reach the listener asynchronously, so the test lets the world settle before
    // counting them. The second one must name the conversation as needing to be established again.
    world.settle();
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1], std::set<std::string>{c});

    // The host is behind this device: level, and the flag goes.
    world.host.on("POST", "/v1/chat/conversations/:c/envelopes", [&](const test::HandlerRequest&) {
        return test::Reply::json(409, *jsonkit::parse(R"({"error":{"code":"epoch_conflict",
            "message":"taken","accepted_from_epoch":0}})"));
    });
    // The same 409 now reports an accepted epoch of 0, below the one this device has reached.
    // There is nothing to catch up on, so the commit still yields none, but the conversation
    // leaves the flagged set.
    EXPECT_EQ(commit(alice), std::nullopt);
    EXPECT_EQ(log.count("— already level"), 1);
    world.settle();
    EXPECT_EQ(snapshots.back(), std::set<std::string>{});

    world.host.on("POST", "/v1/chat/conversations/:c/envelopes", [&](const test::HandlerRequest&) {
        return test::Reply::json(503, *jsonkit::parse(R"({"error":{"code":"sequencer_unavailable",
            "message":"down"}})"));
    });
    // A sequencer that does not answer is neither a lost race nor a refused commit. It has its own
    // "deferred" line, and the count of "not published" must stay where it was before the call.
    const int warningsBefore = log.count("not published");
    EXPECT_EQ(commit(alice), std::nullopt);
    EXPECT_EQ(log.count("deferred: its commit order did not answer"), 1);
    EXPECT_EQ(log.count("not published"), warningsBefore);

    // A builder that fails leaves nothing staged.
    world.host.on("POST", "/v1/chat/conversations/:c/envelopes",
                  [](const test::HandlerRequest&) { return test::Reply::status(500); });
    // The builder returns a failed future, and that exception must reach the caller rather than
    // turn into none. The unchanged epoch afterwards shows that the half-made commit was not
    // applied.
    EXPECT_THROW(
        commit(alice,
               [](auto) -> async::Future<void> {
                   return async::Future<void>::failedWith(std::runtime_error("no proposals"));
               }),
        std::runtime_error);
    EXPECT_EQ(alice.session->groupEpoch(group), epoch);
}

TEST_F(Membership, AWelcomeTheHostRefusedIsPostedBeforeTheNextCommit) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device phone(world, "alice.test", "Phone");
    phone.start();

    // The relay turns down one Welcome only. The pass still counts one device as added, since the
    // commit that seats the phone went through; what is missing is the message that lets the phone
    // join. That Welcome is therefore kept as a pending row in alice's database.
    world.relay.refuseWelcomes = 1;
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 1);
    EXPECT_EQ(log.count("is posted again before the next commit"), 1);
    const auto owed = async::waitFor(alice.db->pendingOfKind(PendingKind::welcome));
    ASSERT_EQ(owed.size(), 1u);
    world.settle();
    EXPECT_TRUE(phone.stored(c).empty());

    // The next commit of the group carries it first, under its own key
    // (whether or not that commit wins its epoch).
    (void)commit(alice);
    // The row must be gone even if the commit itself was lost, because the Welcome is posted
    // before it. The repeat carries the row's id as its idempotency key, so owed is read before
    // the commit, while the row still exists.
    EXPECT_TRUE(async::waitFor(alice.db->pendingOfKind(PendingKind::welcome)).empty());
    const auto welcomes = world.relay.sentOfKind("mls_welcome");
    EXPECT_EQ(jsonkit::tolerantString(welcomes.back()->body, "idempotency_key"), owed[0].id);
    // The commits the phone saw before its Welcome come again on its next
    // connection.
    world.settle();
    phone.repo->resubscribeNow();
    world.settle(300);
    bob.send(c, "can your phone read this?");
    EXPECT_TRUE(reads(phone, "can your phone read this?"));
}

// Bob applies alice's commit but his acknowledgement never reaches the host
// (as when he is killed right after applying it): offered again, the commit
// of an epoch he has left is acknowledged, not a reason to ask to rejoin.
TEST_F(Membership, ACommitAppliedBeforeItsAcknowledgementIsAcknowledgedWhenOfferedAgain) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    talk(alice, bob);
    const Group group = groupOf(bob);
    const int64_t epoch = bob.session->groupEpoch(group);
    int acks = 0;
    // This handler takes over the acknowledgement route, counts each call and answers 500. The
    // host therefore goes on treating the commit as not acknowledged and offers it again when bob
    // reconnects.
    world.host.on("POST", "/v1/chat/conversations/:conversation/envelopes/:envelope/ack",
                  [&](const test::HandlerRequest&) {
                      ++acks;
                      return test::Reply::status(500);
                  });
    ASSERT_TRUE(commit(alice).has_value());
    // Waiting for the new epoch makes sure bob has applied the commit and only its acknowledgement
    // is open. If he was at 1 he is now at 2, and the commit offered again belongs to epoch 1,
    // which he can no longer apply.
    ASSERT_TRUE(world.until([&] { return bob.session->groupEpoch(group) == epoch + 1; }));
    world.settle();
    const int acksBefore = acks;
    bob.repo->resubscribeNow();
    world.settle(300);
    // These checks belong together: the epoch did not move a second time, no rejoin was requested,
    // the old commit was recognised as behind, and a further acknowledgement was tried. The
    // message that follows shows bob is still a working member.
    EXPECT_EQ(bob.session->groupEpoch(group), epoch + 1);
    EXPECT_EQ(log.count("requesting rejoin"), 0);
    EXPECT_GE(log.count("is behind this device's epoch"), 1);
    EXPECT_GT(acks, acksBefore);
    alice.send(c, "after the commit");
    EXPECT_TRUE(reads(bob, "after the commit"));
}

TEST_F(Membership, AnOwedWelcomeIsPostedWhenThePumpStarts) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device phone(world, "alice.test", "Phone");
    phone.start();
    world.relay.refuseWelcomes = 1;
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 1);
    // The single refusal is already used up, so the next post of the Welcome can succeed. No
    // commit is made here: the restart alone has to find the pending row in the database and send
    // it.
    alice.restart();
    ASSERT_TRUE(world.until(
        [&] { return async::waitFor(alice.db->pendingOfKind(PendingKind::welcome)).empty(); }));
    world.settle();
    phone.repo->resubscribeNow();
    world.settle(300);
    bob.send(c, "and now?");
    EXPECT_TRUE(reads(phone, "and now?"));
}

TEST_F(Membership, ASecondDeviceJoinsBySiblingPassAndReadsTheNextMessage) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device phone(world, "alice.test", "Phone");
    phone.start();
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 1);
    EXPECT_EQ(log.count("1 of 1 sibling(s) missing from the group"), 1);
    EXPECT_EQ(log.count("added 1 sibling device(s) to " + c), 1);
    bob.send(c, "hi both of you");
    EXPECT_TRUE(reads(phone, "hi both of you"));
    EXPECT_TRUE(reads(alice, "hi both of you"));
    // Seated: an unforced pass a little later adds nobody.
    world.clock->advance(std::chrono::seconds(61));
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings()), 0);
    // What the phone writes, bob and the laptop read as alice's.
    async::waitFor(phone.repo->sendMessage(c, textBlocks("from my phone")));
    EXPECT_TRUE(reads(bob, "from my phone"));
    EXPECT_TRUE(reads(alice, "from my phone"));
    // The laptop did not write this message, yet it comes from the same account, so it is stored
    // with the user's role and not as a reply from the other side.
    EXPECT_EQ(alice.stored(c).back().role, models::ChatRole::user);
}

TEST(SiblingsMissingFromGroup, OnlyDevicesThatCanHoldALeafAndOnlyFromInside) {
    auto sibling = [](std::string id, std::optional<std::string> device) {
        SiblingDevice d;
        d.id = std::move(id);
        d.deviceId = std::move(device);
        return d;
    };
    // Each candidate pairs an enrollment id with the device id that its leaf would carry. The
    // function is given the caller's enrollment id, "me", while the group members are known by
    // address and device id, so this list is what links the two.
    const std::vector<SiblingDevice> candidates = {
        sibling("me", "d-me"), sibling("phone", "d-phone"), sibling("tablet", "d-tablet")};
    const auto member = [](std::string v, std::optional<std::string> d) {
        return ffi::MlsMemberIdentity{std::move(v), std::move(d)};
    };
    struct Case {
        std::vector<ffi::MlsMemberIdentity> members;
        std::vector<std::string> missing;
    };
    // In the first case d-phone is seated under bob.test, which does not count for ann.test, so
    // phone is still missing. In the second, "Ann.Test" matches "ann.test" whatever the case, and
    // with d-tablet seated only phone is left. Missing ids come back in the order of the
    // candidates.
    const Case cases[] = {
        {{member("ann.test", "d-me"), member("bob.test", "d-phone")}, {"phone", "tablet"}},
        {{member("Ann.Test", "d-me"), member("ann.test", "d-tablet")}, {"phone"}},
        {{member("ann.test", "d-phone")}, {}},  // this device is not in the group
        {{member("ann.test", "d-me"), member("ann.test", "d-phone"),
          member("ann.test", "d-tablet")},
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientHeldChatRepository::siblingsMissingFromGroup(c.members, "ann.test", "me",
                                                                     candidates),
                  c.missing);
    // The caller's own id is not among the candidates here, so it cannot be matched to a leaf. The
    // result is empty, as for a device outside the group, even though phone and tablet hold no
    // leaf.
    EXPECT_TRUE(ClientHeldChatRepository::siblingsMissingFromGroup(
                    {member("ann.test", "d-me")}, "ann.test", "someone-else", candidates)
                    .empty());
}

TEST_F(Membership, SiblingsOutsideTheWindowOrWithoutADeviceIdAreNotSeated) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device phone(world, "alice.test", "Phone");
    phone.start();
    Device agent(world, "alice.test", "Runner", "agent");
    agent.start();
    // One microsecond more than 14 days puts the phone just past the window. The agent was started
    // as usual and is still not counted, because the sibling pass leaves agents to the assignment
    // pass.
    const auto stale = jsonkit::DateTime::fromSystemTime(
        world.clock->now() - std::chrono::hours(24 * 14) - std::chrono::microseconds(1));
    phone.enrollment->lastSeenAt = stale.toIso8601();
    auto& ghost = world.relay.addDevice("alice.test", "Ghost");
    ghost.deviceId.reset();
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 0);
    // The second pass shows that the missing device id is logged once and not on each pass, while
    // the window line may be repeated.
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 0);
    EXPECT_EQ(log.count("sibling " + ghost.enrollmentId + " has no device_id"), 1);
    EXPECT_GE(log.count("outside the objector window"), 1);
    // Exactly 14 days is still inside.
    // (Rounded up to the microsecond the host's timestamps carry.)
    phone.enrollment->lastSeenAt =
        jsonkit::DateTime::fromSystemTime(std::chrono::ceil<std::chrono::microseconds>(
                                              world.clock->now() - std::chrono::hours(24 * 14)))
            .toIso8601();
    // Rounding down could have put the time up to a microsecond before the limit and so outside
    // it. The one device added is the phone; the agent and the ghost are still passed over.
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 1);
}

TEST_F(Membership, AnAgentIsAddedAndRemovedByTheAssignmentPass) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device agent(world, "alice.test", "Runner", "agent");
    agent.start();
    const Group group = groupOf(alice);
    const auto members = alice.session->groupMembers(group).size();

    const auto assignment =
        async::waitFor(alice.repo->assignToAgent(c, agent.enrollment->enrollmentId));
    // Assigning only records the wish, hence "pending_add". The agent is seated by a later pass,
    // which commits the change and then reports "added" to the host; that report is what the test
    // waits for.
    EXPECT_EQ(assignment.state, "pending_add");
    ASSERT_TRUE(world.until([&] { return world.relay.assignmentReports.size() == 1; }));
    EXPECT_EQ(world.relay.assignmentReports[0]["change"], "added");
    EXPECT_EQ(alice.session->groupMembers(group).size(), members + 1);
    bob.send(c, "hello agent");
    EXPECT_TRUE(reads(agent, "hello agent"));
    // Already seated: a pass reports without a commit.
    const auto epoch = alice.session->groupEpoch(group);
    EXPECT_EQ(async::waitFor(alice.repo->runAssignmentPass()), 0);

    // Bob's device would answer the removed agent's rejoin request as any
    // device of his counterparty's; what is checked here is the owner's pass.
    bob.stop();
    async::waitFor(alice.repo->takeBackFromAgent(c, assignment.id));
    ASSERT_TRUE(world.until([&] { return world.relay.assignmentReports.size() == 2; }));
    EXPECT_EQ(world.relay.assignmentReports[1]["change"], "removed");
    // The removal needs a commit, so the epoch must have moved on. The check asks for more than
    // before and not for exactly one step, while the member count must return to its starting
    // value.
    EXPECT_GT(alice.session->groupEpoch(group), epoch);
    EXPECT_EQ(alice.session->groupMembers(group).size(), members);
    // Logged once the host has answered the report.
    EXPECT_TRUE(world.until([&] {
        return log.count(c + ": agent " + agent.enrollment->enrollmentId + " removed at epoch") ==
               1;
    }));
    EXPECT_EQ(log.count(c + ": agent " + agent.enrollment->enrollmentId + " added at epoch"), 1);
}

TEST_F(Membership, ThreeRequestsDuringAPassMakeOneMorePass) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    talk(alice, bob);
    int listings = 0;
    // Registered after talk, so that listings made while the devices were starting are not
    // counted. The number of listings stands for the number of passes.
    world.host.on("GET", "/v1/chat/agent-assignments", [&](const test::HandlerRequest&) {
        ++listings;
        return test::Reply::json(200, *jsonkit::parse(R"({"assignments":[]})"));
    });
    // The four calls are made without waiting in between. The first starts a pass, and the other
    // three arrive while it runs and share one follow-up pass, which gives two listings and not
    // four. One would be too few, since the running pass may have read its list before the later
    // requests came.
    auto first = alice.repo->scheduleAssignmentPass();
    auto second = alice.repo->scheduleAssignmentPass();
    auto third = alice.repo->scheduleAssignmentPass();
    auto fourth = alice.repo->scheduleAssignmentPass();
    async::waitFor(first);
    async::waitFor(fourth);
    world.settle();
    EXPECT_EQ(listings, 2);
}

TEST_F(Membership, ARejoinIsAnsweredInOneCommit) {
    Device alice(world, "alice.test", "Laptop");
    Device bob(world, "bob.test");
    talk(alice, bob);
    Device phone(world, "alice.test", "Phone");
    phone.start();
    EXPECT_EQ(async::waitFor(alice.repo->addMissingSiblings(true)), 1);
    bob.send(c, "before");
    ASSERT_TRUE(reads(phone, "before"));

    // The phone loses its MLS state and asks to be seated again.
    const auto dir = phone.session->stateDir();
    phone.stop();
    async::waitFor(crypto::forgetMlsStateFor("alice.test", dir, phone.keyring));
    phone.start();
    const auto commitsBefore = world.relay.sentOfKind("mls_commit").size();
    async::waitFor(phone.repo->requestRejoin(c));
    // Alice replaces the stale leaf: the old one is removed and the same enrollment is added
    // again. Bob sees the request too but leaves it, so the phone is not seated twice.
    ASSERT_TRUE(world.until([&] { return log.count("answered rejoin for " + c) == 1; }));
    EXPECT_EQ(
        log.count("removed 1 stale leaf/leaves and re-added " + phone.enrollment->enrollmentId), 1);
    EXPECT_EQ(log.count("that device already holds a leaf"), 1);  // bob leaves it to alice
    ASSERT_TRUE(world.until([&] { return log.count("rejoined conversation " + c) == 1; }));
    world.settle();
    EXPECT_GE(world.relay.sentOfKind("mls_commit").size(), commitsBefore + 1);
    bob.send(c, "after");
    EXPECT_TRUE(reads(phone, "after"));
}

TEST_F(Membership, RejoinsFromStrangersAreAcknowledgedAndNotAnswered) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    talk(alice, bob);
    const auto commitsBefore = world.relay.sentOfKind("mls_commit").size();
    // Builds a rejoin request as the relay would deliver it. An absent sender or device leaves the
    // field out altogether, which is not the same as sending an empty string.
    auto ask = [&](std::optional<std::string> from, std::optional<std::string> device) {
        jsonkit::Value e = jsonkit::Value::object();
        e["type"] = "rejoin_request";
        e["envelope_id"] = "rq-" + std::to_string(world.relay.nextCursor);
        e["conversation_id"] = c;
        e["received_at"] = "2026-01-01T00:00:00.000Z";
        if (from) e["from_velmarin"] = *from;
        if (device) e["device_id"] = *device;
        return world.relay.deliverTo(alice.enrollment->enrollmentId, e).envelopeId;
    };
    ask("mallory.test", "d-1");
    ask(std::nullopt, std::nullopt);
    ask("mallory.test", std::nullopt);
    ASSERT_TRUE(
        world.until([&] { return world.relay.unacked(alice.enrollment->enrollmentId).empty(); }));
    // Only the first request names both a sender and a device, and it is turned down because
    // mallory is not the counterparty. The other two lack a device id. All three are acknowledged,
    // so the host will not offer them again, and none leads to a commit.
    EXPECT_EQ(log.count("which is not its counterparty — not answered"), 1);
    EXPECT_EQ(log.count("is not ours to answer (FR-25)"), 2);
    EXPECT_EQ(world.relay.sentOfKind("mls_commit").size(), commitsBefore);
}

TEST_F(Membership, ThePoolIsPublishedOnceAndRefilled) {
    Device alice(world, "alice.test");
    alice.start();
    auto mine = [&] {
        return std::count_if(
            world.relay.keyPackages.begin(), world.relay.keyPackages.end(),
            [&](const auto& kp) { return kp.enrollmentId == alice.enrollment->enrollmentId; });
    };
    // 16 and the probe's one; a new run publishes nothing but its probe.
    ASSERT_TRUE(world.until([&] { return mine() == 17; }));
    EXPECT_EQ(log.count("retired 0 earlier key package(s)"), 1);
    alice.restart();
    ASSERT_TRUE(world.until([&] { return mine() == 18; }));

    jsonkit::Value low = jsonkit::Value::object();
    low["type"] = "key_package_pool_low";
    // The refill follows the number in the message and not the relay's real count. At 20 nothing
    // is published, as that is above the target of 16. At 5 the device adds 16 - 5 = 11, which
    // takes the relay from 18 to 29.
    low["remaining"] = 20;
    world.relay.deliverTo(alice.enrollment->enrollmentId, low);
    world.settle(200);
    EXPECT_EQ(mine(), 18);
    low["remaining"] = 5;
    world.relay.deliverTo(alice.enrollment->enrollmentId, low);
    ASSERT_TRUE(world.until([&] { return mine() == 29; }));

    // The host says it holds 3: topped up to 16; not asked again within 600 s.
    std::erase_if(world.relay.keyPackages, [&](const auto& kp) {
        return kp.enrollmentId == alice.enrollment->enrollmentId;
    });
    // Two packages are left on the host and the probe publishes one itself, which makes the 3 in
    // the log line. Topping up adds 13 to reach 16. The second probe comes within the 600 seconds
    // and must add nothing, not even its own package.
    world.relay.keyPackages.push_back({"alice.test", alice.enrollment->enrollmentId, "a"});
    world.relay.keyPackages.push_back({"alice.test", alice.enrollment->enrollmentId, "b"});
    world.clock->advance(std::chrono::seconds(601));
    async::waitFor(alice.repo->probeKeyPackagePool());
    EXPECT_EQ(log.count("the operator holds 3 of this device's key packages — refilling"), 1);
    EXPECT_EQ(mine(), 16);
    async::waitFor(alice.repo->probeKeyPackagePool());
    EXPECT_EQ(mine(), 16);
}

}  // namespace
}  // namespace velmarin::data::testing
