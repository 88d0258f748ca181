// Receiving at the engine's pace: the receiving device is stopped, the
// sender sends 300 messages of 1 KiB through the loopback relay, and the
// receiver is started again and drains them (its database, engine state and
// acknowledgements), minus a restart with nothing waiting; against the
// receiver's engine decrypting 300 such messages through the C interface in
// the same run (with the engine's own state writes). Wall time, mean of
// three rounds. Then the same with a backlog of 1,000, as after a night
// offline. Goal: drain rate at least 0.5 of the decrypt rate.
//
// The ratio line ends it: receive=<drain rate / decrypt rate> and
// backlog=<the same at 1,000>, each at least 0.5.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/services/chat_repository/tests/repository_fixture.h"
#include "bench/ratio_line.h"

namespace {

using namespace velmarin;
using namespace velmarin::data::testing;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 300;
constexpr int kBacklog = 1000;
constexpr int kRounds = 3;
constexpr double kGoal = 0.5;

std::string textOf(int i) {
    std::string t(1024, 'x');
    const std::string n = std::to_string(i);
    t.replace(0, n.size(), n);
    return t;
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

using velmarin::bench::meanOf;

// Built and pumping; answers once `done` holds.
double startAndWait(World& world, Device& device, const std::function<bool()>& done) {
    const auto start = Clock::now();
    device.build();
    device.repo->startEnvelopePump();
    if (!world.until(done, 600000)) return -1;
    return seconds(start);
}

std::map<int, std::vector<double>> ratios, drains, decrypts;

void BM_ReceiveAgainstDecrypt(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    for (auto _ : state) {
        World world;
        Device alice(world, "alice.test");
        Device bob(world, "bob.test");
        const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
        alice.start();
        bob.start();
        alice.send(c, "hello");
        if (!world.until([&] { return bob.stored(c).size() == 1; })) {
            state.SkipWithError("the founding did not arrive");
            return;
        }
        world.settle();
        const auto streamsOf = [&] {
            return world.relay.streams[bob.enrollment->enrollmentId].size();
        };

        // A start with nothing waiting: until its stream is open.
        bob.stop();
        world.settle(50);
        const auto before = streamsOf();
        const double empty = startAndWait(world, bob, [&] { return streamsOf() > before; });
        world.settle();

        bob.stop();
        world.settle(50);
        for (int i = 0; i < messages; ++i)
            async::waitFor(alice.repo->sendMessage(c, textBlocks(textOf(i))));
        world.settle();
        // Acknowledged only once stored; counted once, after the clock. The
        // test runs every loop turn, so it copies nothing.
        const double full = startAndWait(world, bob, [&] {
            return world.relay.unackedCount(bob.enrollment->enrollmentId) == 0;
        });
        if (full < 0 || empty < 0 ||
            bob.stored(c).size() != static_cast<std::size_t>(messages) + 1) {
            state.SkipWithError("not every message arrived");
            return;
        }
        const double drain = std::max(full - empty, 1e-6);

        // The limit: the receiver's engine decrypting the same number of
        // messages of the same group, one call each.
        const auto group = *async::waitFor(
            crypto::MlsGroupDirectory(alice.keyring).groupFor("alice.test", "conv:" + c));
        std::vector<std::vector<uint8_t>> sealed;
        for (int i = 0; i < messages; ++i) {
            const std::string text = textOf(i);
            sealed.push_back(alice.session->encryptBound(
                group, std::vector<uint8_t>(text.begin(), text.end()), "alice.test"));
        }
        const auto base = Clock::now();
        for (const auto& s : sealed)
            benchmark::DoNotOptimize(bob.session->decryptBoundWithSender(group, s, "alice.test"));
        (void)bob.session->groupEpoch(group);
        const double decrypt = seconds(base);

        drains[messages].push_back(messages / drain);
        decrypts[messages].push_back(messages / decrypt);
        ratios[messages].push_back(decrypt / drain);
        state.counters["drain_per_s"] = messages / drain;
        state.counters["decrypt_per_s"] = messages / decrypt;
        state.counters["ratio"] = decrypt / drain;
    }
}
BENCHMARK(BM_ReceiveAgainstDecrypt)
    ->Arg(kMessages)
    ->Arg(kBacklog)
    ->Iterations(kRounds)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const int n : {kMessages, kBacklog})
        std::printf(
            "receive_bench: %d messages of 1 KiB after a restart: drained %.0f/s, engine "
            "decrypt %.0f/s (mean of %zu rounds)\n",
            n, meanOf(drains[n]), meanOf(decrypts[n]), ratios[n].size());
    velmarin::bench::printRatios(
        "receive_bench",
        {{"receive", meanOf(ratios[kMessages]), velmarin::bench::Goal::atLeast, kGoal},
         {"backlog", meanOf(ratios[kBacklog]), velmarin::bench::Goal::atLeast, kGoal}});
    return 0;
}
