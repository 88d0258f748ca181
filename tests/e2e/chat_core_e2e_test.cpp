// Two devices of two people as separate processes (chat_core_peer) beside
// the test host: exchanges across restarts, and a receiver killed at random
// moments while messages arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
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

TEST_F(ChatCoreE2e, AReceiverKilledFiftyTimesWhileMessagesArriveLosesNothing) {
    Peer alice("alice", dir / "alice", linkOf("alice.test"));
    Peer bob("bob", dir / "bob", linkOf("bob.test"));
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(bob.start());
    const std::string c = alice.open("bob.test");
    ASSERT_FALSE(c.empty());
    std::vector<std::string> sent;
    auto first = alice.send(c, "m0");
    ASSERT_TRUE(first);
    sent.push_back(*first);
    ASSERT_TRUE(waitUntil([&] { return bob.storedCount() == 1; }));

    // Alice sends all along; bob is killed at random moments meanwhile:
    // from outside at any instant, or by itself just before a batch is
    // stored or just after it is stored and before its acknowledgement.
    std::atomic<bool> stop{false};
    std::atomic<int> failedSends{0};
    std::mutex sentMutex;
    std::thread sender([&] {
        for (int n = 1; !stop && n < 600; ++n) {
            auto ref = alice.send(c, "m" + std::to_string(n));
            if (!ref) {
                ++failedSends;
                continue;
            }
            std::lock_guard<std::mutex> lock(sentMutex);
            sent.push_back(*ref);
        }
    });
    std::mt19937 random(std::random_device{}());
    const int kills = 50;
    int refusedOpens = 0;
    int selfKills = 0;
    for (int k = 0; k < kills; ++k) {
        bob.kill();
        const int mode = std::uniform_int_distribution<int>(0, 3)(random);
        std::vector<std::string> extra;
        if (mode >= 2) {
            const int at = std::uniform_int_distribution<int>(1, 3)(random);
            extra = {"--die-at",
                     std::string(mode == 2 ? "store:" : "stored:") + std::to_string(at)};
        }
        if (!bob.start(extra)) {
            ++refusedOpens;
            std::fprintf(stderr, "bob did not open after kill %d\n", k);
            continue;
        }
        if (mode >= 2) {
            // It dies by itself at that arrival; a quiet spell ends it from outside.
            if (!bob.process().seen("dying ").empty() || bob.process().expect("dying ", 10s))
                ++selfKills;
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
        }
    }
    bob.kill();
    stop = true;
    sender.join();

    ASSERT_TRUE(bob.start()) << "bob did not open after the last kill";
    // What stays unacknowledged is held or parked: counted below as lost
    // unless it was stored all the same.
    const bool drained = waitUntil([&] { return laneDrained(bob.enrollment()); }, 30s);
    const auto stored = bob.list(c);
    std::map<std::string, int> times;
    int undecryptable = 0;
    for (const auto& m : stored) {
        if (m.from == "alice.test") ++times[m.ref];
        if (m.text.find("<undecryptable>") != std::string::npos) ++undecryptable;
    }
    // Alice's application envelopes in the order the relay took them are
    // her sends in order: which of the lost ones did bob acknowledge?
    const auto relay = host.relay();
    std::vector<std::string> envelopes;
    for (const auto& e : sentOfKind(relay, "mls_application"))
        if (e["from"] == alice.enrollment() && e["conversation_id"] == c)
            envelopes.push_back(e["envelope_id"].get<std::string>());
    std::set<std::string> acked;
    int unacked = 0;
    for (const auto& e : relay["lanes"][bob.enrollment()]) {
        if (e["acked"].get<bool>()) {
            acked.insert(e["envelope_id"].get<std::string>());
        } else {
            ++unacked;
        }
    }
    int losses = 0, lostAcked = 0, duplicates = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const int n = times.count(sent[i]) ? times[sent[i]] : 0;
        if (n > 1) ++duplicates;
        if (n == 0) {
            ++losses;
            const bool wasAcked = i < envelopes.size() && acked.count(envelopes[i]) != 0;
            if (wasAcked) ++lostAcked;
            std::fprintf(stderr, "lost: m%zu ref %s envelope %s%s\n", i, sent[i].c_str(),
                         i < envelopes.size() ? envelopes[i].c_str() : "?",
                         wasAcked ? " (acknowledged)" : "");
        }
    }
    std::printf(
        "e2e-kill: kills=%d self_kills=%d refused_opens=%d messages=%zu losses=%d "
        "lost_acknowledged=%d duplicates=%d undecryptable=%d unacknowledged=%d failed_sends=%d\n",
        kills, selfKills, refusedOpens, sent.size(), losses, lostAcked, duplicates, undecryptable,
        unacked, failedSends.load());
    EXPECT_TRUE(drained) << unacked << " envelopes stay unacknowledged";
    EXPECT_EQ(refusedOpens, 0);
    EXPECT_EQ(losses, 0);
    EXPECT_EQ(duplicates, 0);
    EXPECT_EQ(failedSends.load(), 0);
    alice.quit();
    bob.quit();
}

TEST_F(ChatCoreE2e, ASharerKilledTwentySecondsInIsStoppedOnceAsInterrupted) {
    Peer alice("alice", dir / "alice", linkOf("alice.test"));
    Peer bob("bob", dir / "bob", linkOf("bob.test"));
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(bob.start());
    const std::string c = alice.open("bob.test");
    ASSERT_TRUE(alice.send(c, "on my way"));
    ASSERT_TRUE(waitUntil([&] { return bob.storedCount() == 1; }));

    const auto sharing = alice.ask("share start " + c, "sharing ");
    ASSERT_TRUE(sharing && sharing->rfind("sharing ", 0) == 0) << sharing.value_or("no answer");
    std::this_thread::sleep_for(20s);
    EXPECT_GE(bob.process().count("share "), 5u) << "the updates did not arrive";
    alice.kill();

    // The first start after the kill sends the stop; the second has none left.
    ASSERT_TRUE(alice.start());
    EXPECT_EQ(alice.process().seen("left-behind "), std::vector<std::string>{"left-behind 1"});
    ASSERT_TRUE(alice.restart());
    EXPECT_EQ(alice.process().seen("left-behind "), std::vector<std::string>{"left-behind 0"});

    const auto stops = [&] {
        std::vector<std::string> out;
        for (const auto& line : bob.process().seen("share "))
            if (line.find(R"("phase":"stop")") != std::string::npos) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !stops().empty(); }, 30s)) << "no stop arrived";
    std::this_thread::sleep_for(3s);  // a second stop would be here by now
    const auto seen = stops();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(R"("reason":"interrupted")"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(" alice.test "), std::string::npos) << seen[0];
    alice.quit();
    bob.quit();
}

}  // namespace
}  // namespace velmarin::e2e
