// Shell record channel and handshake costs, each reported as a ratio against
// the primitive work it cannot avoid. Both sides run in turn in one
// benchmark, batch against batch over nine rounds (the first side swapping
// each round), so the machine's load of the moment falls on both alike; the
// ratio is the mean of the rounds':
//   record seal/open throughput / raw ChaCha20-Poly1305 throughput (goal >= 0.9 at 16 KiB)
//   full IK handshake time / time of the X25519 operations it performs
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_line.h"
#include "crypto.h"
#include "crypto_core/aead.h"
#include "crypto_core/x25519.h"
#include "handshake.h"
#include "noise/noise.h"
#include "record.h"

namespace shell = velmarin::shell;
namespace cc = velmarin::crypto;
using velmarin::bench::Goal;
using velmarin::bench::Ratio;

namespace {

constexpr int64_t kSizes[] = {64, 1024, 16384, 262144};
constexpr int kRounds = 9;
constexpr size_t kBytesPerBatch = 8u << 20;

struct Pair {
    shell::Channel a, b;
    Pair() {
        shell::Key32 k;
        k.b.fill(0x42);
        a.sendKey = k;
        a.generations.push_back({k, 0, true});
        b.sendKey = k;
        b.generations.push_back({k, 0, true});
    }
};

double secondsOf(const std::function<void()>& batch) {
    const auto start = std::chrono::steady_clock::now();
    batch();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The mean over the rounds of time(base) / time(measured): 1.0 is as fast
// as the base alone.
double inTurn(const std::function<void()>& base, const std::function<void()>& measured) {
    base();
    measured();  // warm both before timing
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
        double b = 0, m = 0;
        if (r % 2 == 0) {
            b = secondsOf(base);
            m = secondsOf(measured);
        } else {
            m = secondsOf(measured);
            b = secondsOf(base);
        }
        ratios.push_back(b / m);
    }
    return velmarin::bench::meanOf(ratios);
}

std::map<std::string, double> results;

void BM_SealInTurn(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const size_t batch = std::max<size_t>(16, kBytesPerBatch / n);
    std::vector<uint8_t> key(32, 0x42), pt(n, 0x77), out(n + 16);
    uint8_t nonce[12] = {};
    auto c = cc::AeadCipher::create(cc::AeadAlgorithm::ChaCha20Poly1305, key);
    Pair p;
    auto raw = [&] {
        for (size_t i = 0; i < batch; ++i) {
            c->seal(cc::ByteSpan(nonce, 12), {}, pt, out);
            benchmark::DoNotOptimize(out.data());
            ++nonce[11];
        }
    };
    // As velmarin_shell_channel_seal does it: one buffer of the record's size.
    auto record = [&] {
        for (size_t i = 0; i < batch; ++i) {
            auto* rec = static_cast<uint8_t*>(std::malloc(pt.size() + 24));
            shell::sealRecordInto(p.a, pt.data(), pt.size(), 0, rec);
            benchmark::DoNotOptimize(rec);
            std::free(rec);
        }
    };
    for (auto _ : state)
        results["seal_" + std::to_string(n)] = inTurn(raw, record);
    state.counters["record_over_raw"] = results["seal_" + std::to_string(n)];
}

void BM_OpenInTurn(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const size_t batch = std::max<size_t>(16, kBytesPerBatch / n);
    std::vector<uint8_t> key(32, 0x42), pt(n, 0x77), ct(n + 16), out(n);
    uint8_t nonce[12] = {};
    auto c = cc::AeadCipher::create(cc::AeadAlgorithm::ChaCha20Poly1305, key);
    c->seal(cc::ByteSpan(nonce, 12), {}, pt, ct);
    Pair p;
    const shell::Bytes rec = shell::sealRecord(p.a, pt.data(), pt.size(), 0);
    auto raw = [&] {
        for (size_t i = 0; i < batch; ++i) {
            bool ok = c->open(cc::ByteSpan(nonce, 12), {}, ct, out);
            benchmark::DoNotOptimize(ok);
        }
    };
    auto record = [&] {
        for (size_t i = 0; i < batch; ++i) {
            // Forget the sequence so the same record opens again; a fixed cost.
            p.b.highest.reset();
            p.b.window[0] = 0;
            auto* plain = static_cast<uint8_t*>(std::malloc(pt.size() + 1));
            shell::checkRecordBounds(rec.data(), rec.size());
            auto seq = shell::openRecordInto(p.b, rec.data(), rec.size(), plain);
            benchmark::DoNotOptimize(seq);
            std::free(plain);
        }
    };
    for (auto _ : state)
        results["open_" + std::to_string(n)] = inTurn(raw, record);
    state.counters["record_over_raw"] = results["open_" + std::to_string(n)];
}

class Counter : public shell::noise::RandomSource {
public:
    bool fill(uint8_t* out, size_t n) override {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(++c_);
        return true;
    }

private:
    uint8_t c_ = 0;
};

// X25519 operations of one IK handshake: initiator e, es, ss, ee, se plus its
// static public key; responder e, es, ss, ee, se plus its static public key.
constexpr int kX25519PerHandshake = 12;
constexpr int kHandshakesPerBatch = 200;

// Device and host ends of one IK handshake, channels included, in turn with
// the X25519 operations they perform.
void BM_HandshakeInTurn(benchmark::State& state) {
    uint8_t ds[32], dp[32], hs[32], hp[32];
    for (int i = 0; i < 32; ++i) {
        ds[i] = static_cast<uint8_t>(i + 1);
        hs[i] = static_cast<uint8_t>(i + 100);
    }
    shell::crypto::x25519Public(ds, dp);
    shell::crypto::x25519Public(hs, hp);
    shell::Prologue pro{"v", "m", "s", "p", shell::PrologueAction::Open};
    const shell::Bytes proBytes = shell::prologueBytes(pro);
    shell::DeviceHello hello{"device", 80, 24, std::nullopt};
    Counter rng;
    auto a = cc::x25519Generate();
    auto b = cc::x25519Generate();
    auto x25519s = [&] {
        for (int i = 0; i < kHandshakesPerBatch * kX25519PerHandshake; ++i) {
            auto s = cc::x25519(a->secret.span(), b->publicKey);
            benchmark::DoNotOptimize(s);
        }
    };
    auto handshakes = [&] {
        for (int i = 0; i < kHandshakesPerBatch; ++i) {
            shell::Key32 seed;
            rng.fill(seed.data(), 32);
            auto started =
                shell::startInitiator(ds, hp, pro, hello, nullptr, shell::HandshakeResolver(seed));
            auto r = shell::respondToInitiator(hs, proBytes, started.msg1, shell::HostHello{},
                                               nullptr, rng, 0);
            auto f = shell::finishHandshake(*started.initiator, r.msg2.data(), r.msg2.size(), 0);
            benchmark::DoNotOptimize(f.channel.get());
        }
    };
    // Reported as handshake time over X25519 time: the inverse of inTurn's.
    for (auto _ : state)
        results["handshake"] = 1.0 / inTurn(x25519s, handshakes);
    state.counters["handshake_over_x25519"] = results["handshake"];
}

}  // namespace

BENCHMARK(BM_SealInTurn)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144)->Iterations(1);
BENCHMARK(BM_OpenInTurn)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144)->Iterations(1);
BENCHMARK(BM_HandshakeInTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nratios (1.0 = as fast as the primitive alone):\n");
    std::vector<Ratio> line;
    for (auto n : kSizes) {
        for (const char* op : {"seal", "open"}) {
            const std::string key = std::string(op) + "_" + std::to_string(n);
            if (!results.count(key)) continue;
            std::printf("  record %s %7lld B: %.3f%s\n", op, static_cast<long long>(n),
                        results[key], n == 16384 ? "  (goal >= 0.9)" : "");
            line.push_back(
                {"record_" + key, results[key], n == 16384 ? Goal::atLeast : Goal::none, 0.9});
        }
    }
    if (results.count("handshake")) {
        std::printf("  IK handshake / %d X25519: %.3f\n", kX25519PerHandshake,
                    results["handshake"]);
        line.push_back({"handshake_over_x25519", results["handshake"]});
    }
    velmarin::bench::printRatios("shell_bench", line);
    return 0;
}
