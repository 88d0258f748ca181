// Two devices of two people as separate processes (chat_core_peer) beside
// the test host: exchanges across restarts, and a receiver killed at random
// moments while messages arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "e2e_support.h"
#include "test_support/test_support.h"

namespace velmarin::e2e {
namespace {

class ChatCoreE2e : public ::testing::Test {
protected:
    void SetUp() override {
        auto info = HostInfo::fromEnvironment();
        if (!info) GTEST_SKIP() << "not beside a test host (run through scripts/test-host-env)";
        host = *info;
        // Artifacts stay in the build tree, one folder a test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir =
            test::binaryDir() / "e2e" / (std::string(test->test_suite_name()) + "." + test->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    std::string linkOf(const std::string& velmarin, std::size_t i = 0) {
        return host.links.at(velmarin).at(i);
    }
    // Application envelopes, in the order the relay took them.
    std::vector<jsonkit::Value> sentOfKind(const jsonkit::Value& relay, const std::string& kind) {
        std::vector<jsonkit::Value> out;
        for (const auto& e : relay["sent"])
            if (e["kind"] == kind) out.push_back(e);
        return out;
    }
    bool laneDrained(const std::string& enrollment) {
        const auto relay = host.relay();
        if (!relay["lanes"].contains(enrollment)) return true;
        for (const auto& e : relay["lanes"][enrollment])
            if (!e["acked"].get<bool>()) return false;
        return true;
    }
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds within = 60s) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    HostInfo host;
    std::filesystem::path dir;
};

// What a list holds of one sender, in seq order, and refs seen twice.
struct Tally {
    std::vector<std::string> refs;  // in seq order
    std::set<std::string> twice;
};
// `own`: the lister's own messages carry no sender ("-").
Tally tallyOf(const std::vector<Peer::Message>& messages, const std::string& from, bool own) {
    Tally t;
    std::set<std::string> seen;
    auto sorted = messages;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.seq < b.seq; });
    for (const auto& m : sorted) {
        if (m.from != from && !(own && m.from == "-")) continue;
        if (!seen.insert(m.ref).second) t.twice.insert(m.ref);
        t.refs.push_back(m.ref);
    }
    return t;
}

TEST_F(ChatCoreE2e, TwoPeopleExchangeTwoHundredMessagesAcrossRestartsInOneGroup) {
    Peer alice("alice", dir / "alice", linkOf("alice.test"));
    Peer bob("bob", dir / "bob", linkOf("bob.test"));
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(bob.start());
    const std::string c = alice.open("bob.test");
    ASSERT_FALSE(c.empty());

    std::vector<std::string> fromAlice, fromBob;
    const int rounds = 4;
    const int perRound = 25;  // each way: 4 x 25 x 2 = 200
    for (int round = 0; round < rounds; ++round) {
        if (round > 0) {
            // Three restarts of each, between the rounds.
            ASSERT_TRUE(alice.restart()) << "alice did not open again";
            ASSERT_TRUE(bob.restart()) << "bob did not open again";
        }
        for (int i = 0; i < perRound; ++i) {
            const int n = round * perRound + i;
            auto a = alice.send(c, "a" + std::to_string(n));
            ASSERT_TRUE(a) << "alice's send " << n;
            fromAlice.push_back(*a);
            auto b = bob.send(c, "b" + std::to_string(n));
            ASSERT_TRUE(b) << "bob's send " << n;
            fromBob.push_back(*b);
        }
        ASSERT_TRUE(waitUntil([&] {
            return laneDrained(alice.enrollment()) && laneDrained(bob.enrollment());
        })) << "round "
            << round << " not acknowledged: " << host.get("/_test/relay");
    }

    for (Peer* p : {&alice, &bob}) {
        const auto messages = p->list(c);
        EXPECT_EQ(messages.size(), fromAlice.size() + fromBob.size()) << p->name();
        const Tally a = tallyOf(messages, "alice.test", p == &alice);
        const Tally b = tallyOf(messages, "bob.test", p == &bob);
        EXPECT_TRUE(a.twice.empty() && b.twice.empty()) << p->name() << " holds a message twice";
        EXPECT_EQ(a.refs, fromAlice) << p->name() << ": alice's messages out of order or missing";
        EXPECT_EQ(b.refs, fromBob) << p->name() << ": bob's messages out of order or missing";
    }
    const auto relay = host.relay();
    EXPECT_EQ(sentOfKind(relay, "mls_welcome").size(), 1u) << "a restart founded the group again";
    alice.quit();
    bob.quit();
}

}  // namespace
}  // namespace velmarin::e2e
