// The device-held repository end to end: 1,000 messages of 1 KiB sent by one
// repository and stored by another through the loopback relay, against the
// same messages through `encryptBound`, `decryptBoundWithSender` and
// `MessageDb::upsert` alone, in the same run. Wall time, since the
// repository's path crosses the loopback host; prints the ratio. Goal: the
// repository at half the pace of its engines and store or better, printed
// last on the ratio line as chat=<engines and store time / repository time>, at least 0.5.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/services/chat_repository/tests/repository_fixture.h"
#include "bench/ratio_line.h"

namespace {

using namespace velmarin;
using namespace velmarin::data::testing;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
double pace = 0;

std::string textOf(int i) {
    std::string t(1024, 'x');
    const std::string n = std::to_string(i);
    t.replace(0, n.size(), n);
    return t;
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_ChatRepositoryAgainstEngineAndStore(benchmark::State& state) {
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

        const auto start = Clock::now();
        for (int i = 0; i < kMessages; ++i)
            async::waitFor(alice.repo->sendMessage(c, textBlocks(textOf(i))));
        const bool arrived = world.until(
            [&] { return bob.stored(c).size() == static_cast<std::size_t>(kMessages) + 1; },
            600000);
        const double repository = seconds(start);
        if (!arrived) {
            state.SkipWithError("not every message arrived");
            return;
        }

        // The same messages through the engines and the store alone.
        const auto group = *async::waitFor(
            crypto::MlsGroupDirectory(alice.keyring).groupFor("alice.test", "conv:" + c));
        const auto sample = bob.stored(c).back();
        const auto base = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            const std::string text = textOf(i);
            const std::vector<uint8_t> plain(text.begin(), text.end());
            const auto sealed = alice.session->encryptBound(group, plain, "alice.test");
            const auto opened = bob.session->decryptBoundWithSender(group, sealed, "alice.test");
            benchmark::DoNotOptimize(opened);
            auto message = sample;
            message.id = "base-" + std::to_string(i);
            message.conversationId = "conv-base";
            message.seq = i + 1;
            async::waitFor(bob.db->upsert(std::move(message), "bob.test"));
        }
        const double alone = seconds(base);
        state.counters["repository_s"] = repository;
        state.counters["engine_and_store_s"] = alone;
        state.counters["ratio"] = repository / alone;
        std::printf(
            "chat_bench: %d messages of 1 KiB: repository %.2f s, engine and store %.2f s, "
            "ratio %.2f\n",
            kMessages, repository, alone, repository / alone);
        pace = alone / repository;
    }
}
BENCHMARK(BM_ChatRepositoryAgainstEngineAndStore)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    velmarin::bench::printRatios("chat_bench",
                                 {{"chat", pace, velmarin::bench::Goal::atLeast, 0.5}});
    return 0;
}
