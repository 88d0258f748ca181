// Shell record channel and handshake costs, each reported as a ratio against
// the primitive work it cannot avoid, measured in the same run:
//   record seal/open throughput / raw ChaCha20-Poly1305 throughput (goal >= 0.9 at 16 KiB)
//   full IK handshake time / time of the X25519 operations it performs
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crypto.h"
#include "crypto_core/aead.h"
#include "crypto_core/x25519.h"
#include "handshake.h"
#include "noise/noise.h"
#include "record.h"

namespace shell = velmarin::shell;
namespace cc = velmarin::crypto;

namespace {

constexpr int64_t kSizes[] = {64, 1024, 16384, 262144};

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

void BM_RawSeal(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> key(32, 0x42), pt(n, 0x77), out(n + 16);
    uint8_t nonce[12] = {};
    auto c = cc::AeadCipher::create(cc::AeadAlgorithm::ChaCha20Poly1305, key);
    for (auto _ : state) {
        c->seal(cc::ByteSpan(nonce, 12), {}, pt, out);
        benchmark::DoNotOptimize(out.data());
        ++nonce[11];
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawOpen(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> key(32, 0x42), pt(n, 0x77), ct(n + 16), out(n);
    uint8_t nonce[12] = {};
    auto c = cc::AeadCipher::create(cc::AeadAlgorithm::ChaCha20Poly1305, key);
    c->seal(cc::ByteSpan(nonce, 12), {}, pt, ct);
    for (auto _ : state) {
        bool ok = c->open(cc::ByteSpan(nonce, 12), {}, ct, out);
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RecordSeal(benchmark::State& state) {
    Pair p;
    std::vector<uint8_t> pt(static_cast<size_t>(state.range(0)), 0x77);
    // As velmarin_shell_channel_seal does it: one buffer of the record's size.
    for (auto _ : state) {
        auto* rec = static_cast<uint8_t*>(std::malloc(pt.size() + 24));
        shell::sealRecordInto(p.a, pt.data(), pt.size(), 0, rec);
        benchmark::DoNotOptimize(rec);
        std::free(rec);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RecordOpen(benchmark::State& state) {
    Pair p;
    std::vector<uint8_t> pt(static_cast<size_t>(state.range(0)), 0x77);
    const shell::Bytes rec = shell::sealRecord(p.a, pt.data(), pt.size(), 0);
    for (auto _ : state) {
        // Forget the sequence so the same record opens again; a fixed cost.
        p.b.highest.reset();
        p.b.window[0] = 0;
        auto* out = static_cast<uint8_t*>(std::malloc(pt.size() + 1));
        shell::checkRecordBounds(rec.data(), rec.size());
        auto seq = shell::openRecordInto(p.b, rec.data(), rec.size(), out);
        benchmark::DoNotOptimize(seq);
        std::free(out);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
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

void BM_X25519(benchmark::State& state) {
    auto a = cc::x25519Generate();
    auto b = cc::x25519Generate();
    for (auto _ : state) {
        auto s = cc::x25519(a->secret.span(), b->publicKey);
        benchmark::DoNotOptimize(s);
    }
}

// Device and host ends of one IK handshake, channels included.
void BM_Handshake(benchmark::State& state) {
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
    for (auto _ : state) {
        shell::Key32 seed;
        rng.fill(seed.data(), 32);
        auto started =
            shell::startInitiator(ds, hp, pro, hello, nullptr, shell::HandshakeResolver(seed));
        auto r = shell::respondToInitiator(hs, proBytes, started.msg1, shell::HostHello{}, nullptr,
                                           rng, 0);
        auto f = shell::finishHandshake(*started.initiator, r.msg2.data(), r.msg2.size(), 0);
        benchmark::DoNotOptimize(f.channel.get());
    }
}

// X25519 operations of one IK handshake: initiator e, es, ss, ee, se plus its
// static public key; responder e, es, ss, ee, se plus its static public key.
constexpr double kX25519PerHandshake = 12;

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratios (1.0 = as fast as the primitive alone):\n");
        for (auto n : kSizes) {
            for (const char* op : {"Seal", "Open"}) {
                std::string suffix = "/" + std::to_string(n);
                double raw = times_["BM_Raw" + std::string(op) + suffix];
                double rec = times_["BM_Record" + std::string(op) + suffix];
                if (raw > 0 && rec > 0) {
                    std::printf("  record %s %7lld B: %.3f%s\n", op, static_cast<long long>(n),
                                raw / rec, n == 16384 ? "  (goal >= 0.9)" : "");
                }
            }
        }
        double x = times_["BM_X25519"], h = times_["BM_Handshake"];
        if (x > 0 && h > 0) {
            std::printf("  IK handshake / %g X25519: %.3f\n", kX25519PerHandshake,
                        h / (kX25519PerHandshake * x));
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_RawSeal)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_RecordSeal)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_RawOpen)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_RecordOpen)->Arg(64)->Arg(1024)->Arg(16384)->Arg(262144);
BENCHMARK(BM_X25519);
BENCHMARK(BM_Handshake);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
