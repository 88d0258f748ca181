/*
 * Computes SHA-256, SHA-512 and BLAKE2s-256 digests through OpenSSL, either in one call or
 * incrementally. The one-shot functions share a single helper that throws on failure, while the
 * incremental hasher reports failure through its return values. Both take their algorithm objects
 * from one cached lookup.
 */
#include "crypto_core/hash.h"

#include <openssl/evp.h>

#include <new>

#include "openssl_util.h"

namespace velmarin::crypto {

namespace detail {

namespace {

// Fetched once and kept for the life of the process: handing OpenSSL 3 its
// built-in EVP_sha256() and the like makes it look the algorithm up again on
// every initialisation, which costs more than hashing a short input.
const EVP_MD* fetched(const char* name, const EVP_MD* builtIn) noexcept {
    // The fetched object is deliberately not freed, as the statics in evpMd() keep it. If the
    // fetch fails, the built-in serves instead.
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : builtIn;
}

}  // namespace

const EVP_MD* evpMd(HashAlgorithm algorithm) noexcept {
    // Function-local statics are initialised once, even with several threads calling. The first
    // call fetches all three, whichever algorithm it asks for.
    static const EVP_MD* sha256 = fetched("SHA2-256", EVP_sha256());
    static const EVP_MD* sha512 = fetched("SHA2-512", EVP_sha512());
    static const EVP_MD* blake2s = fetched("BLAKE2S-256", EVP_blake2s256());
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return sha256;
        case HashAlgorithm::Sha512:
            return sha512;
        case HashAlgorithm::Blake2s256:
            return blake2s;
    }
    // A value outside the enum falls back to SHA-256, in step with the sizes 32 and 64 that
    // hashSize() and hashBlockSize() give for it.
    return sha256;
}

}  // namespace detail

size_t hashSize(HashAlgorithm algorithm) noexcept {
    return algorithm == HashAlgorithm::Sha512 ? 64 : 32;
}

size_t hashBlockSize(HashAlgorithm algorithm) noexcept {
    return algorithm == HashAlgorithm::Sha512 ? 128 : 64;
}

namespace {

// Digests of in-memory data fail only when OpenSSL cannot allocate; a wrong
// digest must never be returned, so that case throws std::bad_alloc.
void digestParts(HashAlgorithm algorithm, std::initializer_list<ByteSpan> parts, uint8_t* out) {
    // Hashes the parts as one run of bytes without separators: "ab", "c" and "a", "bc" give the
    // same digest. out must have room for hashSize(algorithm) bytes.
    detail::MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), detail::evpMd(algorithm), nullptr) == 1;
    for (ByteSpan part : parts) {
        if (!ok) break;
        if (!part.empty()) ok = EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(ctx.get(), out, nullptr) != 1) throw std::bad_alloc();
}

}  // namespace

Digest32 sha256(ByteSpan data) {
    // The braces select the initializer_list overload; a plain sha256(data) would call itself.
    return sha256({data});
}

Digest32 sha256(std::initializer_list<ByteSpan> parts) {
    Digest32 out{};
    digestParts(HashAlgorithm::Sha256, parts, out.data());
    return out;
}

Digest64 sha512(ByteSpan data) {
    Digest64 out{};
    digestParts(HashAlgorithm::Sha512, {data}, out.data());
    return out;
}

Digest32 blake2s256(ByteSpan data) {
    return blake2s256({data});
}

Digest32 blake2s256(std::initializer_list<ByteSpan> parts) {
    Digest32 out{};
    digestParts(HashAlgorithm::Blake2s256, parts, out.data());
    return out;
}

std::vector<uint8_t> hash(HashAlgorithm algorithm, ByteSpan data) {
    std::vector<uint8_t> out(hashSize(algorithm));
    digestParts(algorithm, {data}, out.data());
    return out;
}

// Once ok is false nothing sets it back, so after an OpenSSL failure the hasher refuses all
// further work.
struct Hasher::State {
    detail::MdCtx ctx;
    bool ok = false;
};

// An OpenSSL failure here does not throw; it shows as false from the first update() or finish().
Hasher::Hasher(HashAlgorithm algorithm) : algorithm_(algorithm), state_(new State) {
    state_->ctx.reset(EVP_MD_CTX_new());
    state_->ok =
        state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), detail::evpMd(algorithm), nullptr) == 1;
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

bool Hasher::update(ByteSpan data) {
    if (!state_ || !state_->ok) return false;
    if (data.empty()) return true;
    state_->ok = EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) == 1;
    return state_->ok;
}

// Writes the digest and starts a new one, so the hasher can be used again for the same algorithm.
// A short buffer is refused before the state is touched, and the data hashed so far is kept.
bool Hasher::finish(MutableByteSpan out) {
    if (!state_ || !state_->ok || out.size() < size()) return false;
    state_->ok = EVP_DigestFinal_ex(state_->ctx.get(), out.data(), nullptr) == 1 &&
                 EVP_DigestInit_ex(state_->ctx.get(), detail::evpMd(algorithm_), nullptr) == 1;
    return state_->ok;
}

// An empty vector means failure, since a digest has at least 32 bytes.
std::vector<uint8_t> Hasher::finish() {
    std::vector<uint8_t> out(size());
    if (!finish(out)) return {};
    return out;
}

}  // namespace velmarin::crypto
