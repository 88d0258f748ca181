// Crypto-core hot paths: a kept AeadCipher against the one-shot form on a
// database page, the price of strict Ed25519 verification over OpenSSL's, and
// prepared Ed25519 and X25519 keys against the one-shot functions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/hpke.h"
#include "crypto_core/mac.h"
#include "crypto_core/x25519.h"

namespace {

using namespace velmarin::crypto;

// The cipher is created once outside the loop, so only the sealing is timed. The page is both
// input and output: from the second pass on it seals the previous ciphertext, which costs the same
// because ChaCha20-Poly1305's work depends on length and not on content.
void BM_PageSealKeptCipher(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 1), nonce(12, 2);
    std::vector<uint8_t> page(static_cast<size_t>(state.range(0)), 3), tag(kAeadTagSize);
    auto cipher = AeadCipher::create(AeadAlgorithm::ChaCha20Poly1305, key);
    for (auto _ : state) {
        cipher->sealDetached(nonce, {}, page, page, tag);
        benchmark::DoNotOptimize(tag.data());
    }
    // Only page bytes count, not the tag: 1,000 iterations at 4,096 bytes report 4,096,000.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PageSealKeptCipher)->Arg(4096);

void BM_PageSealOneShot(benchmark::State& state) {
    const std::vector<uint8_t> key(32, 1), nonce(12, 2);
    const std::vector<uint8_t> page(static_cast<size_t>(state.range(0)), 3);
    for (auto _ : state) {
        // Takes the raw key on every call and returns a new result, so the gap to the kept cipher
        // is the price of setup and of that result.
        auto sealed = aeadSeal(AeadAlgorithm::ChaCha20Poly1305, key, nonce, {}, page);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PageSealOneShot)->Arg(4096);

void BM_XChaChaSeal(benchmark::State& state) {
    // XChaCha20 takes a 24-byte nonce where the page benchmarks use 12, and derives a subkey from
    // its first 16 bytes.
    const std::vector<uint8_t> key(32, 1), nonce(24, 2);
    std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 3), tag(kAeadTagSize);
    auto cipher = AeadCipher::create(AeadAlgorithm::XChaCha20Poly1305, key);
    for (auto _ : state) {
        cipher->sealDetached(nonce, {}, chunk, chunk, tag);
        benchmark::DoNotOptimize(tag.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Sixteen times the page size, so per-call setup weighs far less in the byte rate here.
BENCHMARK(BM_XChaChaSeal)->Arg(65536);

// Members are initialised in declaration order, and `sig` is computed from `pair` and `message`,
// so it has to stay last.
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

// Uses the same kind of valid signature over 128 bytes as the plain verify, so neither can finish
// early on a rejection and the difference in time is the cost of strictness.
void BM_Ed25519VerifyStrict(benchmark::State& state) {
    Signed s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ed25519VerifyStrict(s.pair.publicKey, s.message, s.sig));
    }
}
BENCHMARK(BM_Ed25519VerifyStrict);

// Starts from the seed on each call, so whatever has to be derived from it is paid for every time.
void BM_Ed25519SignOneShot(benchmark::State& state) {
    Signed s;
    for (auto _ : state)
        benchmark::DoNotOptimize(ed25519Sign(s.pair.seed, s.message));
}
BENCHMARK(BM_Ed25519SignOneShot);

void BM_Ed25519SignPrepared(benchmark::State& state) {
    Signed s;
    // The key is built once before the loop, leaving only the signature itself in the timed part.
    auto key = Ed25519SigningKey::fromSeed(s.pair.seed);
    for (auto _ : state)
        benchmark::DoNotOptimize(key->sign(s.message));
}
BENCHMARK(BM_Ed25519SignPrepared);

void BM_X25519OneShot(benchmark::State& state) {
    auto own = x25519Generate();
    auto peer = x25519Generate();
    // Only one direction of the agreement runs; the peer contributes its public key and its secret
    // stays unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(x25519(own->secret, peer->publicKey));
}
BENCHMARK(BM_X25519OneShot);

void BM_X25519Prepared(benchmark::State& state) {
    auto own = x25519Generate();
    auto peer = x25519Generate();
    // Turning the secret into a key object happens once here, which is the work the one-shot form
    // repeats.
    auto key = X25519PrivateKey::fromSecret(own->secret);
    for (auto _ : state)
        benchmark::DoNotOptimize(key->agree(peer->publicKey));
}
BENCHMARK(BM_X25519Prepared);

// A key-schedule step: HMAC-SHA256 of a short label under a 32-byte key.
void BM_HmacSha256Short(benchmark::State& state) {
    // Key and data are short enough for four SHA-256 compressions: the inner hash covers 64 + 40
    // bytes and the outer 64 + 32, each two blocks once padded.
    const std::vector<uint8_t> key(32, 1), data(40, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(hmacSha256(key, data));
}
BENCHMARK(BM_HmacSha256Short);

void BM_HpkeOpenBase(benchmark::State& state) {
    const hpke::Suite suite{};
    auto recipient = hpke::generateKeyPair(suite);
    // Sealed once, outside the loop, and opened again on every pass. The suite and the two empty
    // arguments must match those given to openBase, or opening fails.
    auto sealed = hpke::sealBase(suite, recipient->publicKey, {}, {}, std::vector<uint8_t>(32, 9));
    for (auto _ : state) {
        auto opened =
            hpke::openBase(suite, sealed->enc, recipient->secret, {}, {}, sealed->ciphertext);
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_HpkeOpenBase);

void BM_HpkeSealBase(benchmark::State& state) {
    const hpke::Suite suite{};
    auto recipient = hpke::generateKeyPair(suite);
    const std::vector<uint8_t> contentKey(32, 9);
    for (auto _ : state) {
        // Base mode makes a fresh ephemeral key pair for each seal, so that generation is part of
        // the time and the output differs between passes.
        auto sealed = hpke::sealBase(suite, recipient->publicKey, {}, {}, contentKey);
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(BM_HpkeSealBase);

// Terminal output crosses the shell library as base64 inside JSON: the
// encoder and decoder against a plain copy of the same bytes.
void BM_CopyBaseline(benchmark::State& state) {
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    // Sized before the loop, so the copy never allocates and gives a bare memory rate to hold the
    // base64 figures against.
    std::vector<uint8_t> copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyBaseline)->Arg(65536);

void BM_Base64Encode(benchmark::State& state) {
    const std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5a);
    std::string out;
    for (auto _ : state) {
        // The encoder appends, so without the clear the text would grow with every pass. Clearing
        // normally keeps the capacity, so later passes need no new allocation.
        out.clear();
        base64EncodeAppend(data, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(65536);

void BM_Base64Decode(benchmark::State& state) {
    const std::string text = base64Encode(std::vector<uint8_t>(size_t(state.range(0)), 0x5a));
    // Declared outside the loop so its storage can be reused between passes.
    std::vector<uint8_t> out;
    for (auto _ : state) {
        base64DecodeInto(text, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the decoded bytes, 65,536 a pass, and not the roughly 87,000 characters read, so the
    // rate compares directly with the encoder and the copy.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
