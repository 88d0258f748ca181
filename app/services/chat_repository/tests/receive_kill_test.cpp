// A receiving device killed while it receives, as a process of its own over
// its own files (engine state, message database, keyring), against the
// loopback relay and a sending device in this process: whatever the moment
// of the kill, the next start finds every message exactly once.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "file_keyring.h"
#include "repository_fixture.h"

extern char** environ;

namespace velmarin::data::testing {
namespace {

// The receiving device, run as `receive_kill_peer` over its folder.
struct Peer {
    World& world;
    std::string velmarin;
    test::RelayFake::Device* enrollment;
    test::TempDir dir;
    pid_t pid = -1;

    Peer(World& w, std::string v) : world(w), velmarin(std::move(v)) {
        enrollment = &w.relay.addDevice(velmarin, "Laptop", "human");
        auto keys = std::make_shared<FileKeyring>(dir / "keyring.json");
        async::waitFor(crypto::RootKeyStore(keys, world.clock)
                           .persistSeed(velmarin, world.rootOf(velmarin).seed));
    }
    ~Peer() { kill(); }

    void spawn(const std::string& stopAt = "", int nth = 1) {
        ASSERT_EQ(pid, -1);
        std::vector<std::string> args{
            RECEIVE_KILL_PEER, world.base(),      velmarin,           enrollment->enrollmentId,
            enrollment->token, enrollment->label, dir.path().string()};
        if (!stopAt.empty()) {
            args.push_back(stopAt);
            args.push_back(std::to_string(nth));
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    // The exit status once the process ended by itself, else none (after `ms`).
    std::optional<int> waitExit(int ms) {
        std::optional<int> status;
        world.until(
            [&] {
                int s = 0;
                if (pid > 0 && waitpid(pid, &s, WNOHANG) == pid) {
                    pid = -1;
                    status = s;
                }
                return status.has_value();
            },
            ms);
        return status;
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int s = 0;
        waitpid(pid, &s, 0);
        pid = -1;
    }
    bool published() const {
        return std::count_if(world.relay.keyPackages.begin(), world.relay.keyPackages.end(),
                             [&](const auto& kp) {
                                 return kp.enrollmentId == enrollment->enrollmentId;
                             }) >= ClientHeldChatRepository::kFreshPool;
    }
    // First start: key packages on the host, the device known to its MLS.
    void enroll() {
        spawn();
        ASSERT_TRUE(world.until([&] { return published(); }, 30000));
        kill();
        FileKeyring keys(dir / "keyring.json");
        world.mls.devices[keys.entries().at("mls_device_id." + velmarin)] = {};
    }
    bool drained() const { return world.relay.unacked(enrollment->enrollmentId).empty(); }
    // What its database holds, read while it is not running.
    std::vector<std::string> texts(const std::string& conversation) {
        auto db = std::make_shared<MessageDb>(
            storeEnvironmentIn(dir.path(), std::make_shared<FileKeyring>(dir / "keyring.json")));
        std::vector<std::string> out;
        for (const auto& m : async::waitFor(db->getMessages(conversation))) {
            std::string t;
            for (const auto& b : m.blocks) {
                if (const auto* text = b.as<models::TextBlock>()) t += text->text;
                if (b.is<models::UndecryptableBlock>()) t += "<undecryptable>";
            }
            out.push_back(t);
        }
        async::waitFor(db->close());
        return out;
    }
};

class ReceiveKill : public ::testing::TestWithParam<const char*> {
protected:
    World world;
};

// Stopped at the step on the first message, started again: both messages
// are there once, and the relay has nothing left to offer.
TEST_P(ReceiveKill, TheNextStartFindsTheMessageOnce) {
    Device alice(world, "alice.test");
    Peer bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.enroll();
    alice.send(c, "one");
    alice.send(c, "two");

    bob.spawn(GetParam());
    const auto stopped = bob.waitExit(30000);
    ASSERT_TRUE(stopped.has_value()) << "never reached " << GetParam();
    ASSERT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 9);
    if (std::string_view(GetParam()) != "acknowledged") {
        EXPECT_FALSE(bob.drained());
    }

    bob.spawn();
    ASSERT_TRUE(world.until([&] { return bob.drained(); }, 30000));
    world.settle(300);
    bob.kill();
    EXPECT_EQ(bob.texts(c), (std::vector<std::string>{"one", "two"}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ReceiveKill,
                         ::testing::Values("decrypted", "recorded", "state-written", "acknowledged",
                                           "finished"));

// A backlog waiting at the start is received in runs (the "run-" steps are
// a run's alone; the others are each envelope's, on either path): stopped
// at a step the nth time it is reached, started again, every message is
// there once and in order.
struct RunStep {
    const char* step;
    int nth;
};

class ReceiveRunKill : public ::testing::TestWithParam<RunStep> {
protected:
    World world;
};

TEST_P(ReceiveRunKill, TheNextStartFindsTheBacklogOnce) {
    Device alice(world, "alice.test");
    Peer bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.enroll();
    std::vector<std::string> sent;
    for (int i = 0; i < 8; ++i) {
        sent.push_back("backlog " + std::to_string(i));
        alice.send(c, sent.back());
    }

    bob.spawn(GetParam().step, GetParam().nth);
    const auto stopped = bob.waitExit(30000);
    ASSERT_TRUE(stopped.has_value()) << "never reached " << GetParam().step;
    ASSERT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 9);
    EXPECT_FALSE(bob.drained());

    bob.spawn();
    ASSERT_TRUE(world.until([&] { return bob.drained(); }, 30000));
    world.settle(300);
    bob.kill();
    EXPECT_EQ(bob.texts(c), sent);
}

INSTANTIATE_TEST_SUITE_P(EveryRunStep, ReceiveRunKill,
                         ::testing::Values(RunStep{"run-decrypted", 1}, RunStep{"run-recorded", 1},
                                           RunStep{"run-state-written", 1},
                                           RunStep{"run-stored", 1}, RunStep{"acknowledged", 3},
                                           RunStep{"finished", 3}, RunStep{"finished", 7}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.step) + "_" +
                                                std::to_string(info.param.nth);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// SIGKILL at random moments while messages arrive; then one start drains
// what is left. VELMARIN_KILLS sets the number of kills (200).
TEST(ReceiveRandomKill, LosesNothing) {
    World world;
    const char* wanted = std::getenv("VELMARIN_KILLS");
    const int kills = wanted ? std::atoi(wanted) : 200;
    Device alice(world, "alice.test");
    Peer bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.enroll();
    std::mt19937 random(std::random_device{}());
    std::vector<std::string> sent;
    for (int k = 0; k < kills; ++k) {
        bob.spawn();
        const int ms = std::uniform_int_distribution<int>(60, 700)(random);
        for (int i = 0; i < 3; ++i) {
            sent.push_back("m" + std::to_string(sent.size()));
            alice.send(c, sent.back());
            World::pump(ms / 3);
        }
        bob.kill();
    }
    bob.spawn();
    ASSERT_TRUE(world.until([&] { return bob.drained(); }, 120000));
    world.settle(300);
    bob.kill();
    const auto got = bob.texts(c);
    std::map<std::string, int> seen;
    for (const auto& t : got)
        ++seen[t];
    int losses = 0, duplicates = 0;
    for (const auto& t : sent) {
        if (seen[t] == 0) ++losses;
        if (seen[t] > 1) ++duplicates;
    }
    std::printf("kills=%d messages=%zu losses=%d duplicates=%d stored=%zu\n", kills, sent.size(),
                losses, duplicates, got.size());
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(got.size(), sent.size());
}

}  // namespace
}  // namespace velmarin::data::testing
