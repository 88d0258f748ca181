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
            // Bob joins alice's group before he first writes (a start from
            // both sides at once is a case of its own).
            if (n == 0) {
                ASSERT_TRUE(waitUntil([&] { return bob.storedCount() == 1; }));
            }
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
    Peer dave("dave", dir / "dave", linkOf("dave.test"));
    Peer erin("erin", dir / "erin", linkOf("erin.test"));
    ASSERT_TRUE(dave.start());
    ASSERT_TRUE(erin.start());
    const std::string c = dave.open("erin.test");
    ASSERT_FALSE(c.empty());
    std::vector<std::string> sent;
    auto first = dave.send(c, "m0");
    ASSERT_TRUE(first);
    sent.push_back(*first);
    ASSERT_TRUE(waitUntil([&] { return erin.storedCount() == 1; }));

    // Alice sends all along; erin is killed at random moments meanwhile:
    // from outside at any instant, or by itself just before a batch is
    // stored or just after it is stored and before its acknowledgement.
    std::atomic<bool> stop{false};
    std::atomic<int> failedSends{0};
    std::mutex sentMutex;
    std::thread sender([&] {
        for (int n = 1; !stop && n < 600; ++n) {
            auto ref = dave.send(c, "m" + std::to_string(n));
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
        erin.kill();
        const int mode = std::uniform_int_distribution<int>(0, 3)(random);
        std::vector<std::string> extra;
        if (mode >= 2) {
            const int at = std::uniform_int_distribution<int>(1, 3)(random);
            extra = {"--die-at",
                     std::string(mode == 2 ? "store:" : "stored:") + std::to_string(at)};
        }
        if (!erin.start(extra)) {
            ++refusedOpens;
            std::fprintf(stderr, "erin did not open after kill %d\n", k);
            continue;
        }
        if (mode >= 2) {
            // It dies by itself at that arrival; a quiet spell ends it from outside.
            if (!erin.process().seen("dying ").empty() || erin.process().expect("dying ", 10s))
                ++selfKills;
        } else {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
        }
    }
    erin.kill();
    stop = true;
    sender.join();

    ASSERT_TRUE(erin.start()) << "erin did not open after the last kill";
    // What stays unacknowledged is held or parked: counted below as lost
    // unless it was stored all the same.
    // A held envelope comes back after 2, 5, 15 and 30 s: wait out the
    // schedule before counting what stays.
    const bool drained = waitUntil([&] { return laneDrained(erin.enrollment()); }, 90s);
    const auto stored = erin.list(c);
    std::map<std::string, int> times;
    int undecryptable = 0;
    for (const auto& m : stored) {
        if (m.from == "dave.test") ++times[m.ref];
        if (m.text.find("<undecryptable>") != std::string::npos) ++undecryptable;
    }
    // Alice's application envelopes in the order the relay took them are
    // her sends in order: which of the lost ones did erin acknowledge?
    const auto relay = host.relay();
    std::vector<std::string> envelopes;
    for (const auto& e : sentOfKind(relay, "mls_application"))
        if (e["from"] == dave.enrollment() && e["conversation_id"] == c)
            envelopes.push_back(e["envelope_id"].get<std::string>());
    std::set<std::string> acked;
    int unacked = 0;
    for (const auto& e : relay["lanes"][erin.enrollment()]) {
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
    dave.quit();
    erin.quit();
}

TEST_F(ChatCoreE2e, ASharerKilledTwentySecondsInIsStoppedOnceAsInterrupted) {
    Peer frank("frank", dir / "frank", linkOf("frank.test"));
    Peer grace("grace", dir / "grace", linkOf("grace.test"));
    ASSERT_TRUE(frank.start());
    ASSERT_TRUE(grace.start());
    const std::string c = frank.open("grace.test");
    ASSERT_TRUE(frank.send(c, "on my way"));
    ASSERT_TRUE(waitUntil([&] { return grace.storedCount() == 1; }));

    const auto sharing = frank.ask("share start " + c, "sharing ");
    ASSERT_TRUE(sharing && sharing->rfind("sharing ", 0) == 0) << sharing.value_or("no answer");
    std::this_thread::sleep_for(20s);
    EXPECT_GE(grace.process().count("share "), 5u) << "the updates did not arrive";
    frank.kill();

    // The first start after the kill sends the stop; the second has none left.
    ASSERT_TRUE(frank.start());
    EXPECT_EQ(frank.process().seen("left-behind "), std::vector<std::string>{"left-behind 1"});
    ASSERT_TRUE(frank.restart());
    EXPECT_EQ(frank.process().seen("left-behind "), std::vector<std::string>{"left-behind 0"});

    const auto stops = [&] {
        std::vector<std::string> out;
        for (const auto& line : grace.process().seen("share "))
            if (line.find(R"("phase":"stop")") != std::string::npos) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return !stops().empty(); }, 30s)) << "no stop arrived";
    std::this_thread::sleep_for(3s);  // a second stop would be here by now
    const auto seen = stops();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(R"("reason":"interrupted")"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(" frank.test "), std::string::npos) << seen[0];
    frank.quit();
    grace.quit();
}

// The answer when it is the one asked for, else what came.
#define ASSERT_ANSWER(line, prefix)                                              \
    do {                                                                         \
        const auto answer_ = (line);                                             \
        ASSERT_TRUE(answer_ && answer_->rfind(prefix, 0) == 0)                   \
            << "wanted " << (prefix) << ", got " << answer_.value_or("nothing"); \
    } while (0)

// A member's view: the epoch and the roster with its admins.
std::string viewOf(Peer& p, const std::string& ref) {
    const auto line = p.ask("group view " + ref, "view ");
    if (!line || line->rfind("view ", 0) != 0) return "no view: " + line.value_or("none");
    return line->substr(5);
}

TEST_F(ChatCoreE2e, ThreePeopleFoundAGroupChangeItAndAgree) {
    Peer heidi("heidi", dir / "heidi", linkOf("heidi.test"));
    Peer ivan("ivan", dir / "ivan", linkOf("ivan.test"));
    Peer judy("judy", dir / "judy", linkOf("judy.test"));
    ASSERT_TRUE(heidi.start());
    ASSERT_TRUE(ivan.start());
    ASSERT_TRUE(judy.start());

    const auto founded = heidi.ask("found ivan.test Trip", "group ");
    ASSERT_TRUE(founded && founded->rfind("group ", 0) == 0) << founded.value_or("no answer");
    const std::string ref = words(*founded).at(1);
    ASSERT_TRUE(ivan.process().expect("invited " + ref, 30s)) << "ivan was not invited";
    ASSERT_ANSWER(ivan.ask("group accept " + ref, "accepted "), "accepted ");

    // Add a member, make another an admin, remove the one added.
    ASSERT_ANSWER(heidi.ask("group add " + ref + " judy.test", "changed "), "changed ");
    ASSERT_TRUE(judy.process().expect("invited " + ref, 30s)) << "judy was not invited";
    ASSERT_ANSWER(judy.ask("group accept " + ref, "accepted "), "accepted ");
    ASSERT_ANSWER(heidi.ask("group admin " + ref + " ivan.test", "changed "), "changed ");
    ASSERT_TRUE(waitUntil([&] {
        const auto v = viewOf(heidi, ref);
        return v == viewOf(ivan, ref) && v == viewOf(judy, ref);
    })) << viewOf(heidi, ref)
        << " | " << viewOf(ivan, ref) << " | " << viewOf(judy, ref);
    EXPECT_NE(viewOf(ivan, ref).find("ivan.test/admin"), std::string::npos)
        << viewOf(ivan, ref)
        << "; the group lane took: " << jsonkit::write(host.relay()["groups_sent"]);
    ASSERT_ANSWER(ivan.ask("group remove " + ref + " judy.test", "changed "), "changed ");
    ASSERT_TRUE(judy.process().expect("removed " + ref, 30s)) << "judy did not hear her removal";
    ASSERT_TRUE(waitUntil([&] { return viewOf(heidi, ref) == viewOf(ivan, ref); }))
        << viewOf(heidi, ref) << " | " << viewOf(ivan, ref);
    EXPECT_EQ(viewOf(heidi, ref).find("judy.test"), std::string::npos) << viewOf(heidi, ref);

    heidi.quit();
    ivan.quit();
    judy.quit();
}

TEST_F(ChatCoreE2e, AGroupCommitterKilledInsideItsSendCatchesUpOnRestart) {
    Peer kate("kate", dir / "kate", linkOf("kate.test"));
    Peer leo("leo", dir / "leo", linkOf("leo.test"));
    Peer mia("mia", dir / "mia", linkOf("mia.test"));
    ASSERT_TRUE(kate.start());
    ASSERT_TRUE(leo.start());
    ASSERT_TRUE(mia.start());
    const auto founded = kate.ask("found leo.test Trip", "group ");
    ASSERT_ANSWER(founded, "group ");
    const std::string ref = words(*founded).at(1);
    ASSERT_TRUE(leo.process().expect("invited " + ref, 30s)) << "leo was not invited";
    ASSERT_ANSWER(leo.ask("group accept " + ref, "accepted "), "accepted ");
    ASSERT_TRUE(waitUntil([&] { return viewOf(kate, ref) == viewOf(leo, ref); }));

    // Kate's next commit reaches the host, which never answers it: she is
    // killed inside its send, and catches up on restart.
    ASSERT_EQ(host.post("/_test/groups/fail", R"({"kind":"mls_commit","status":0,"count":1})"),
              204);
    const auto commitsFromKate = [&] {
        int n = 0;
        const auto relay = host.relay();
        for (const auto& e : relay["groups_sent"])
            if (e["from"] == "kate.test" && e["kind"] == "mls_commit") ++n;
        return n;
    };
    const int before = commitsFromKate();
    kate.process().write("group add " + ref + " mia.test");
    ASSERT_TRUE(waitUntil([&] { return commitsFromKate() > before; }, 30s))
        << "kate said: " << kate.process().seen("error").size() << " errors "
        << (kate.process().seen("error").empty() ? "" : kate.process().seen("error").back());
    kate.kill();
    ASSERT_TRUE(kate.start()) << "kate did not open after the kill";
    EXPECT_TRUE(waitUntil([&] { return viewOf(kate, ref) == viewOf(leo, ref); }, 20s))
        << viewOf(kate, ref) << " | " << viewOf(leo, ref);
    // The Welcome kept with the commit reaches mia, once.
    ASSERT_TRUE(mia.process().expect("invited " + ref, 30s)) << "mia's Welcome was lost";
    ASSERT_ANSWER(mia.ask("group accept " + ref, "accepted "), "accepted ");
    EXPECT_TRUE(waitUntil([&] { return viewOf(mia, ref) == viewOf(kate, ref); }, 20s))
        << viewOf(mia, ref) << " | " << viewOf(kate, ref);
    int welcomes = 0;
    const auto relay = host.relay();
    for (const auto& e : relay["groups_sent"])
        if (e["kind"] == "mls_welcome" && e["from"] == "kate.test") ++welcomes;
    EXPECT_GE(welcomes, 2);  // leo's, and mia's at least once
    // What the others send from the new epoch on reaches her too.
    ASSERT_ANSWER(leo.ask("group say " + ref + " still there?", "said "), "said ");
    EXPECT_TRUE(kate.process().expect("group-message " + ref + " leo.test still there?", 20s));
    EXPECT_TRUE(mia.process().expect("group-message " + ref + " leo.test still there?", 20s));
    kate.quit();
    leo.quit();
    mia.quit();
}

}  // namespace
}  // namespace velmarin::e2e
