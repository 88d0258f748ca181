// Crypto-core hot paths: a kept AeadCipher against the one-shot form on a
// database page, and the price of strict Ed25519 verification over OpenSSL's.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/hpke.h"

namespace {

using namespace velmarin::crypto;

void BM_PageSealKeptCipher(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 1), nonce(12, 2);
    std::vector<uint8_t> page(static_cast<size_t>(state.range(0)), 3), tag(kAeadTagSize);
    auto cipher = AeadCipher::create(AeadAlgorithm::ChaCha20Poly1305, key);
    for (auto _ : state) {
        cipher->sealDetached(nonce, {}, page, page, tag);
        benchmark::DoNotOptimize(tag.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PageSealKeptCipher)->Arg(4096);

void BM_PageSealOneShot(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 1), nonce(12, 2);
    const std::vector<uint8_t> page(static_cast<size_t>(state.range(0)), 3);
    for (auto _ : state) {
        auto sealed = aeadSeal(AeadAlgorithm::ChaCha20Poly1305, key, nonce, {}, page);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PageSealOneShot)->Arg(4096);

void BM_XChaChaSeal(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 1), nonce(24, 2);
    std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 3), tag(kAeadTagSize);
    auto cipher = AeadCipher::create(AeadAlgorithm::XChaCha20Poly1305, key);
    for (auto _ : state) {
        cipher->sealDetached(nonce, {}, chunk, chunk, tag);
        benchmark::DoNotOptimize(tag.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_XChaChaSeal)->Arg(65536);

struct Signed {
    Ed25519KeyPair pair = *ed25519Generate();
    std::vector<uint8_t> message = std::vector<uint8_t>(128, 7);
    Ed25519Signature sig = *ed25519Sign(pair.seed, message);
};

void BM_Ed25519Verify(benchmark::State& state) {
    Signed s;
    for (auto _ : state)
        benchmark::DoNotOptimize(ed25519Verify(s.pair.publicKey, s.message, s.sig));
}
BENCHMARK(BM_Ed25519Verify);

void BM_Ed25519VerifyStrict(benchmark::State& state) {
    Signed s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ed25519VerifyStrict(s.pair.publicKey, s.message, s.sig));
    }
}
BENCHMARK(BM_Ed25519VerifyStrict);

void BM_HpkeSealBase(benchmark::State& state) {
    const hpke::Suite suite{};
    auto recipient = hpke::generateKeyPair(suite);
    const std::vector<uint8_t> contentKey(32, 9);
    for (auto _ : state) {
        auto sealed = hpke::sealBase(suite, recipient->publicKey, {}, {}, contentKey);
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(BM_HpkeSealBase);

}  // namespace

BENCHMARK_MAIN();
