// Proves the benchmark wiring: random bytes from the crypto core.
#include <benchmark/benchmark.h>

#include <array>

#include "crypto_core/random.h"

static void BM_RandomBytes32(benchmark::State& state) {
    std::array<uint8_t, 32> buf{};
    for (auto _ : state) {
        velmarin::crypto::randomBytes(buf.data(), buf.size());
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_RandomBytes32);

BENCHMARK_MAIN();
