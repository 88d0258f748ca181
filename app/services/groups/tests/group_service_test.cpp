// The group service between real engines through the loopback host:
// founding, limits, refused key packages, refused and unanswered commits,
// and Welcomes owed across a restart.
#include <gtest/gtest.h>

#include "app/services/groups/tests/group_world.h"
#include "app/services/groups/tests/null_engine.h"
#include "toolkit/log/logger.h"

namespace velmarin::groups::testing {
namespace {

using namespace std::chrono_literals;

GroupService::Transform retitle(std::string title) {
    return [title](const GroupExtensions& x, const GroupState&) {
        auto out = x;
        out.profile.title = title;
        return out;
    };
}

std::vector<std::string> sentKinds(const test::GroupsFake& groups) {
    std::vector<std::string> out;
    for (const auto& s : groups.sent)
        out.push_back(jsonkit::tolerantString(s.body, "envelope_kind").value_or("") + ":" +
                      std::to_string(s.status));
    return out;
}

TEST(GroupService, CreateAddsEachPersonOnceInOneCommit) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    const auto created = async::waitFor(alice.service->create(
        {"bob.example", "bob.example", "carol.example"}, "Alice", w.sequencer, "Trip"));
    EXPECT_FALSE(created.conversationId.empty());
    EXPECT_EQ(sentKinds(w.groups),
              (std::vector<std::string>{"mls_commit:202", "mls_welcome:202", "mls_welcome:202",
                                        "mls_application:202"}));
    const auto& commit = w.groups.sent[0].body;
    EXPECT_EQ(jsonkit::write(commit["to_velmarins"]),
              R"(["alice.example","bob.example","carol.example"])");
    EXPECT_EQ(commit["commit_from_epoch"], 0);
    EXPECT_EQ(w.groups.sent[1].body["to_velmarin"], "bob.example");
    EXPECT_EQ(w.groups.sent[2].body["to_velmarin"], "carol.example");
    EXPECT_EQ(alice.state(created.groupId).members.size(), 3u);
    ASSERT_TRUE(w.until(
        [&] { return bob.count<GroupInvited>() == 1 && carol.count<GroupInvited>() == 1; }));
    // Already in: nothing staged for them, yet a commit all the same.
    async::waitFor(alice.service->addPeople(created.groupId, {"bob.example"}));
    EXPECT_EQ(alice.state(created.groupId).members.size(), 3u);
    EXPECT_EQ(w.groups.ofKind("mls_commit").size(), 2u);
    EXPECT_EQ(w.groups.ofKind("mls_welcome").size(), 2u);
    // Only an admin removes.
    EXPECT_THROW(
        {
            try {
                async::waitFor(bob.service->removePerson(created.groupId, "carol.example"));
            } catch (const GroupChangeRefused& e) {
                EXPECT_EQ(e.problem(), GroupChangeProblem::notPermitted);
                throw;
            }
        },
        GroupChangeRefused);
}

TEST(GroupService, AKeyPackageOfSomebodyElseIsRefused) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example");
    const auto created =
        async::waitFor(alice.service->create({}, std::nullopt, w.sequencer, "Trip"));
    for (auto& kp : w.relay.keyPackages)
        if (kp.velmarin == "bob.example") kp.velmarin = "mallory.example";
    const auto commits = w.groups.ofKind("mls_commit").size();
    try {
        async::waitFor(alice.service->addPeople(created.groupId, {"mallory.example"}));
        FAIL() << "added";
    } catch (const GroupChangeRefused& e) {
        EXPECT_EQ(e.problem(), GroupChangeProblem::rules);
        EXPECT_NE(e.message()->find("bob.example"), std::string::npos);
    }
    EXPECT_EQ(w.groups.ofKind("mls_commit").size(), commits);
    // Nothing was staged: the next change commits without the stranger.
    async::waitFor(alice.service->change(created.groupId, retitle("Trip 2")));
    EXPECT_EQ(alice.state(created.groupId).members.size(), 1u);
}

TEST(GroupService, AConflictAbortsAndALostAnswerIsSettledByTheResend) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example");
    const auto created =
        async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    auto& group = w.groups.groups[groupRefOf(g)];
    ASSERT_TRUE(w.until([&] { return bob.count<GroupInvited>() == 1; }));

    group.acceptedFrom = alice.epoch(g);  // somebody else took this epoch
    const int64_t before = alice.epoch(g);
    try {
        async::waitFor(alice.service->change(g, retitle("Lost")));
        FAIL() << "accepted";
    } catch (const data::GroupRefusal& e) {
        EXPECT_EQ(e.kind(), data::GroupRefusalKind::epochConflict);
        EXPECT_EQ(groupFailureText(l10n::AppLocalizations(l10n::Language::en),
                                   std::current_exception(), "Trip"),
                  "Couldn't change the group. Try again.");
    }
    EXPECT_EQ(alice.epoch(g), before);
    EXPECT_EQ(alice.state(g).extensions.profile.title, "Trip");
    group.acceptedFrom = before - 1;

    // Taken, but the answer never came: held, then the same bytes again.
    w.groups.failStatus = 0;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_commit";
    auto changing = alice.service->change(g, retitle("Trip 2"));
    ASSERT_TRUE(w.until([&] { return alice.lane->heldCommits()->find(groupRefOf(g)) != nullptr; }));
    EXPECT_EQ(alice.epoch(g), before);
    w.clock->advance(GroupService::kFirstResend);
    async::waitFor(changing);
    EXPECT_EQ(alice.epoch(g), before + 1);
    EXPECT_EQ(alice.lane->heldCommits()->find(groupRefOf(g)), nullptr);
    const auto commits = w.groups.ofKind("mls_commit");
    EXPECT_EQ(jsonkit::tolerantBool(commits.back()->body, "duplicate"), std::nullopt);
    EXPECT_EQ(commits[commits.size() - 1]->body["ciphertext"],
              commits[commits.size() - 2]->body["ciphertext"]);
    ASSERT_TRUE(w.until([&] { return bob.epoch(g) == before + 1; }));
    EXPECT_EQ(bob.state(g).extensions.profile.title, "Trip 2");
}

// Alice founds a group with bob and both are level; the host takes alice's
// next commit and closes the connection before it answers.
void foundWithTheNextCommitUnanswered(GroupWorld& w, Member& alice, Member& bob,
                                      GroupCreated& created, int64_t& before) {
    created = async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    ASSERT_TRUE(w.until([&] { return bob.count<GroupInvited>() == 1; }));
    ASSERT_TRUE(w.until([&] { return bob.epoch(g) == alice.epoch(g); }));
    before = alice.epoch(g);
    w.groups.failStatus = 0;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_commit";
}

// The host takes the commit but the device is gone before the answer: opened
// again, the device learns from the host that it was taken, applies it, and
// reads what the others send from the new epoch on.
TEST(GroupService, ACommitTakenWhileTheDeviceWasGoneIsSettledOnRestart) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example");
    GroupCreated created;
    int64_t before = 0;
    ASSERT_NO_FATAL_FAILURE(foundWithTheNextCommitUnanswered(w, alice, bob, created, before));
    const Bytes& g = created.groupId;
    auto changing = alice.service->change(g, retitle("Trip 2"));
    ASSERT_TRUE(w.until([&] { return alice.lane->heldCommits()->find(groupRefOf(g)) != nullptr; }));
    ASSERT_TRUE(w.until([&] { return bob.epoch(g) == before + 1; }));
    alice.restart();
    async::waitFor(alice.service->postOwedWelcomes(std::nullopt));  // as at start

    ASSERT_TRUE(w.until([&] { return alice.epoch(g) == before + 1; }))
        << "alice stayed at epoch " << alice.epoch(g);
    EXPECT_EQ(alice.state(g).extensions.profile.title, "Trip 2");
    async::waitFor(bob.service->sendBlocks(g, say("still there?"), std::nullopt));
    EXPECT_TRUE(w.until([&] {
        const auto texts = alice.messageTexts(created.conversationId);
        return std::find(texts.begin(), texts.end(), "bob.example: still there?") != texts.end();
    }));
}

// A kill after the engine moved past a kept commit's epoch and before its
// row went: at the next start the row just goes, the engine holding nothing.
TEST(GroupService, AKeptCommitOfAnEpochTheGroupLeftEndsQuietly) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example");
    const auto created =
        async::waitFor(alice.service->create({"bob.example"}, "Alice", w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    async::waitFor(alice.service->change(g, retitle("Trip 2")));
    const int64_t now = alice.epoch(g);
    data::PendingEnvelope row;
    row.kind = data::PendingKind::welcome;
    row.id = "kept-commit-of-an-earlier-epoch";
    row.conversationId = groupRefOf(g);
    row.announcedConversationId = row.conversationId;
    row.envelopeKind = "group_commit";
    row.groupId = g;
    row.epoch = now - 1;
    row.body = Bytes{1, 2, 3};
    async::waitFor(alice.device.db->putPending(row));

    std::vector<std::string> said;
    const log::Level root = log::rootLevel();
    log::setRootLevel(log::Level::all);
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.message.find("kept commit") != std::string::npos) said.push_back(r.message);
    });
    async::waitFor(alice.service->postOwedWelcomes(std::nullopt));  // as at start
    log::unsubscribe(id);
    log::setRootLevel(root);
    EXPECT_EQ(said, std::vector<std::string>{});
    EXPECT_FALSE(async::waitFor(alice.device.db->pending(row.id)));
    EXPECT_EQ(alice.epoch(g), now);
}

// The same, with a commit that adds carol: her Welcome was kept with the
// commit, so the restart that learns the commit was taken sends it.
TEST(GroupService, TheWelcomeOfACommitTakenWhileTheDeviceWasGoneIsSentOnRestart) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    GroupCreated created;
    int64_t before = 0;
    ASSERT_NO_FATAL_FAILURE(foundWithTheNextCommitUnanswered(w, alice, bob, created, before));
    const Bytes& g = created.groupId;
    auto adding = alice.service->addPeople(g, {"carol.example"});
    ASSERT_TRUE(w.until([&] { return alice.lane->heldCommits()->find(groupRefOf(g)) != nullptr; }));
    ASSERT_TRUE(w.until([&] { return bob.epoch(g) == before + 1; }));
    EXPECT_EQ(w.groups.ofKind("mls_welcome").size(), 1u);  // bob's, at the founding
    alice.restart();
    async::waitFor(alice.service->postOwedWelcomes(std::nullopt));  // as at start

    ASSERT_TRUE(w.until([&] { return carol.count<GroupInvited>() == 1; }))
        << "carol's Welcome was lost with the kill";
    EXPECT_EQ(alice.epoch(g), before + 1);
    EXPECT_TRUE(async::waitFor(alice.device.db->pendingOfKind(data::PendingKind::welcome)).empty());
    ASSERT_TRUE(w.until([&] { return carol.epoch(g) == before + 1; }));
    EXPECT_EQ(carol.state(g).members.size(), 3u);
}

// A commit the host refuses takes the Welcomes kept with it, and a Welcome
// left by a kill is sent only while its commit put its invitee in the
// group: nobody is sent a Welcome into an epoch that never was.
TEST(GroupService, TheWelcomesOfARefusedCommitGoWithIt) {
    GroupWorld w;
    Member alice(w, "alice.example"), carol(w, "carol.example");
    const auto created =
        async::waitFor(alice.service->create({}, std::nullopt, w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    const int64_t before = alice.epoch(g);
    w.groups.failStatus = 503;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_commit";
    EXPECT_THROW(async::waitFor(alice.service->addPeople(g, {"carol.example"})),
                 data::GroupRefusal);
    EXPECT_EQ(alice.epoch(g), before);
    EXPECT_TRUE(async::waitFor(alice.device.db->pendingOfKind(data::PendingKind::welcome)).empty());
    async::waitFor(alice.service->change(g, retitle("Trip 2")));

    // Rows a kill left behind: one for an epoch the group never reached
    // with no commit held, one whose epoch came by a commit that did not
    // add its invitee. Neither is sent.
    struct Left {
        int64_t joinEpoch;
    } left[] = {{alice.epoch(g) + 1}, {alice.epoch(g)}};
    for (const Left& l : left) {
        data::PendingEnvelope row;
        row.kind = data::PendingKind::welcome;
        row.id = "left-" + std::to_string(l.joinEpoch);
        row.conversationId = groupRefOf(g);
        row.announcedConversationId = row.conversationId;
        row.envelopeKind = "group_welcome";
        row.groupId = g;
        row.sender = "carol.example";
        row.epoch = l.joinEpoch;
        row.body = {1, 2, 3};
        async::waitFor(alice.device.db->putPending(row));
    }
    alice.restart();
    async::waitFor(alice.service->postOwedWelcomes(std::nullopt));
    w.settle(200);
    EXPECT_TRUE(w.groups.ofKind("mls_welcome").empty());
    EXPECT_TRUE(async::waitFor(alice.device.db->pendingOfKind(data::PendingKind::welcome)).empty());
    EXPECT_EQ(carol.count<GroupInvited>(), 0);
}

TEST(GroupService, OwedWelcomesArePostedAfterARestartAndBeforeTheNextCommit) {
    GroupWorld w;
    Member alice(w, "alice.example"), bob(w, "bob.example"), carol(w, "carol.example");
    const auto created =
        async::waitFor(alice.service->create({}, std::nullopt, w.sequencer, "Trip"));
    const Bytes& g = created.groupId;
    w.groups.failStatus = 503;
    w.groups.failNext = 1;
    w.groups.failKind = "mls_welcome";
    async::waitFor(alice.service->addPeople(g, {"bob.example"}));
    EXPECT_EQ(async::waitFor(alice.device.db->pendingOfKind(data::PendingKind::welcome)).size(),
              1u);
    w.settle(200);
    EXPECT_EQ(bob.count<GroupInvited>(), 0);

    alice.restart();
    async::waitFor(alice.service->postOwedWelcomes(std::nullopt));
    ASSERT_TRUE(w.until([&] { return bob.count<GroupInvited>() == 1; }));
    EXPECT_TRUE(async::waitFor(alice.device.db->pendingOfKind(data::PendingKind::welcome)).empty());

    w.groups.failNext = 1;
    async::waitFor(alice.service->addPeople(g, {"carol.example"}));
    w.groups.sent.clear();
    async::waitFor(alice.service->change(g, retitle("Trip 2")));
    EXPECT_EQ(sentKinds(w.groups), (std::vector<std::string>{"mls_welcome:202", "mls_commit:202"}));
    ASSERT_TRUE(w.until([&] { return carol.count<GroupInvited>() == 1; }));
}

// Only the roster is read before the limits refuse: a roster of the wanted
// size is all this needs of an engine.
struct RosterOf : NullEngine {
    std::vector<RosterEntry> leaves;
    int staged = 0;
    std::optional<GroupExtensions> extensions(const Bytes&) override {
        GroupExtensions x;
        x.roles = {{"p0.example"}, {"p0.example"}};
        return x;
    }
    std::vector<RosterEntry> roster(const Bytes&) override { return leaves; }
    void proposeAdd(const Bytes&, const Bytes&) override { ++staged; }
};

TEST(GroupService, LimitsRefuseBeforeAnyRequest) {
    GroupWorld w;
    struct Case {
        int persons;
        int devicesEach;
        int fresh;
        bool tooBig;
    };
    const Case cases[] = {{30, 1, 3, true}, {30, 1, 2, false}, {27, 5, 3, true}, {27, 5, 2, false}};
    for (const auto& c : cases) {
        auto engine = std::make_shared<RosterOf>();
        for (int p = 0; p < c.persons; ++p)
            for (int d = 0; d < c.devicesEach && static_cast<int>(engine->leaves.size()) < 135;
                 ++d) {
                RosterEntry e;
                e.leafIndex = static_cast<int64_t>(engine->leaves.size());
                e.address = "p" + std::to_string(p) + ".example";
                e.pinSubject = e.address;
                e.own = e.leafIndex == 0;
                engine->leaves.push_back(e);
            }
        int fetched = 0;
        GroupService::Inputs in;
        in.engine = engine;
        in.api = std::make_shared<data::GroupsApi>(
            *net::Url::parse(w.base()), "none", [&fetched](std::string) {
                ++fetched;
                return async::Future<jsonkit::Bytes>::failedWith(std::runtime_error("no package"));
            });
        in.clock = w.clock;
        auto service = std::make_shared<GroupService>(std::move(in));
        std::vector<std::string> people;
        for (int i = 0; i < c.fresh; ++i)
            people.push_back("new" + std::to_string(i) + ".example");
        const auto roster = engine->leaves.size();
        try {
            async::waitFor(service->addPeople(Bytes{1}, people));
        } catch (const GroupChangeRefused& e) {
            EXPECT_TRUE(c.tooBig) << roster;
            EXPECT_EQ(e.problem(), GroupChangeProblem::tooBig);
        } catch (const std::exception& e) {
            // Past the limits: the first key package is asked for.
            EXPECT_FALSE(c.tooBig) << roster << ": " << e.what();
        }
        EXPECT_EQ(fetched, c.tooBig ? 0 : 1) << roster;
        EXPECT_EQ(engine->staged, 0);
    }
    EXPECT_TRUE(w.groups.ofKind("mls_commit").empty());
}

}  // namespace
}  // namespace velmarin::groups::testing
