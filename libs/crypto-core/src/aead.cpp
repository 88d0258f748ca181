/*
 * Seals and opens messages with OpenSSL's EVP ciphers, adding XChaCha20-Poly1305 by deriving a
 * ChaCha20 subkey per nonce. A context comes from one of three places: an AeadCipher keeps one
 * keyed per direction, the plain one-shot functions make one per call, and the Once functions
 * borrow one from the thread and key it for a single message. The first two meet in sealOn and
 * openOn, while the Once functions run the same steps themselves. The order is fixed: key and
 * nonce, then associated data, then text, then the tag, which is read after the final call when
 * sealing and set before it when opening. Sealed data is the ciphertext followed by the tag.
 */
#include "crypto_core/aead.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "openssl_util.h"

namespace velmarin::crypto {

// OpenSSL takes keys as bare pointers, so callers compare the key's length with this before a
// pointer is handed over. An algorithm not named here gets 32.
size_t aeadKeySize(AeadAlgorithm algorithm) noexcept {
    return algorithm == AeadAlgorithm::Aes128Gcm ? 16 : 32;
}

// The 24 bytes split into 16 for hchacha20 and 8 for the inner ChaCha20-Poly1305 nonce.
size_t aeadNonceSize(AeadAlgorithm algorithm) noexcept {
    return algorithm == AeadAlgorithm::XChaCha20Poly1305 ? 24 : 12;
}

namespace {

// Fetched once and kept for the life of the process: OpenSSL 3 looks a
// built-in EVP_CIPHER up again on every initialisation.
const EVP_CIPHER* fetched(const char* name, const EVP_CIPHER* builtIn) noexcept {
    const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    // A failed fetch falls back to the built-in cipher, which costs the repeated lookup but still
    // works.
    return cipher ? cipher : builtIn;
}

const EVP_CIPHER* evpCipher(AeadAlgorithm algorithm) {
    // The first call fills all three statics, whichever algorithm it asks for, and the language
    // makes that initialisation thread-safe.
    static const EVP_CIPHER* chacha = fetched("ChaCha20-Poly1305", EVP_chacha20_poly1305());
    static const EVP_CIPHER* aes128 = fetched("AES-128-GCM", EVP_aes_128_gcm());
    static const EVP_CIPHER* aes256 = fetched("AES-256-GCM", EVP_aes_256_gcm());
    switch (algorithm) {
        case AeadAlgorithm::ChaCha20Poly1305:
        // XChaCha20 runs the same inner cipher; just the key and nonce given to it differ, see
        // startMessage.
        case AeadAlgorithm::XChaCha20Poly1305:
            return chacha;
        case AeadAlgorithm::Aes128Gcm:
            return aes128;
        case AeadAlgorithm::Aes256Gcm:
            return aes256;
    }
    return nullptr;
}

// Sets `ctx` up for `algorithm` and, except for XChaCha20 (whose key is
// derived per nonce), its key.
bool keyContext(EVP_CIPHER_CTX* ctx, bool encrypt, AeadAlgorithm algorithm, ByteSpan key) {
    const EVP_CIPHER* cipher = evpCipher(algorithm);
    // A null key sets the cipher alone, leaving the context unkeyed until startMessage supplies
    // the subkey.
    const uint8_t* k = algorithm == AeadAlgorithm::XChaCha20Poly1305 ? nullptr : key.data();
    return (encrypt ? EVP_EncryptInit_ex(ctx, cipher, nullptr, k, nullptr)
                    : EVP_DecryptInit_ex(ctx, cipher, nullptr, k, nullptr)) == 1;
}

// Assembling the word byte by byte makes the result independent of host byte order and alignment:
// 01 02 03 04 gives 0x04030201.
inline uint32_t load32le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// `n` must lie in 1..31, since 0 would shift by 32, which is undefined. For example,
// rotl(0x80000001, 8) is 0x00000180.
inline uint32_t rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

// Updates four state words in place. Each line uses the result of the one before, so the
// statements cannot be reordered.
inline void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    a += b;
    d = rotl(d ^ a, 16);
    c += d;
    b = rotl(b ^ c, 12);
    a += b;
    d = rotl(d ^ a, 8);
    c += d;
    b = rotl(b ^ c, 7);
}

}  // namespace

// OpenSSL has no HChaCha20, so it is written out here: the ChaCha20 block
// function without the final addition, keeping words 0-3 and 12-15.
bool hchacha20(ByteSpan key, ByteSpan nonce16, MutableByteSpan subkeyOut) {
    // The loads and stores below use fixed offsets, so these exact sizes are what keeps them in
    // bounds.
    if (key.size() != 32 || nonce16.size() != 16 || subkeyOut.size() != 32) return false;
    // Words 0-3 are the ChaCha constants; the key fills words 4-11 and the nonce words 12-15.
    uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int i = 0; i < 8; ++i)
        s[4 + i] = load32le(key.data() + 4 * i);
    for (int i = 0; i < 4; ++i)
        s[12 + i] = load32le(nonce16.data() + 4 * i);
    // Each pass is two rounds, four columns and then four diagonals, so ten passes make ChaCha20's
    // twenty rounds.
    for (int round = 0; round < 10; ++round) {
        quarterRound(s[0], s[4], s[8], s[12]);
        quarterRound(s[1], s[5], s[9], s[13]);
        quarterRound(s[2], s[6], s[10], s[14]);
        quarterRound(s[3], s[7], s[11], s[15]);
        quarterRound(s[0], s[5], s[10], s[15]);
        quarterRound(s[1], s[6], s[11], s[12]);
        quarterRound(s[2], s[7], s[8], s[13]);
        quarterRound(s[3], s[4], s[9], s[14]);
    }
    for (int i = 0; i < 4; ++i)
        store32le(subkeyOut.data() + 4 * i, s[i]);
    // The second half of the subkey comes from words 12-15 and lands at bytes 16-31.
    for (int i = 0; i < 4; ++i)
        store32le(subkeyOut.data() + 16 + 4 * i, s[12 + i]);
    // Without the final addition the rounds can be run backwards, so the leftover state would give
    // away the key as well as the subkey.
    secureZero(MutableByteSpan(reinterpret_cast<uint8_t*>(s), sizeof(s)));
    return true;
}

// A context is initialised for one direction, so keeping two lets seals and opens alternate
// without setting the key up again.
struct AeadCipher::State {
    detail::CipherCtx encrypt;
    detail::CipherCtx decrypt;
    SecureBytes key;  // kept only for XChaCha20, which rekeys per nonce
};

AeadCipher::AeadCipher(AeadAlgorithm algorithm, std::unique_ptr<State> state) noexcept
    : algorithm_(algorithm), state_(std::move(state)) {}
// The destructor and moves are defined here because unique_ptr needs the complete State to delete
// it. A moved-from cipher has a null state_, which its methods answer with false.
AeadCipher::~AeadCipher() = default;
AeadCipher::AeadCipher(AeadCipher&&) noexcept = default;
AeadCipher& AeadCipher::operator=(AeadCipher&&) noexcept = default;

std::optional<AeadCipher> AeadCipher::create(AeadAlgorithm algorithm, ByteSpan key) {
    // Checked first because keyContext passes on the key pointer without a length.
    if (key.size() != aeadKeySize(algorithm)) return std::nullopt;
    auto state = std::make_unique<State>();
    state->encrypt.reset(EVP_CIPHER_CTX_new());
    state->decrypt.reset(EVP_CIPHER_CTX_new());
    if (!state->encrypt || !state->decrypt) return std::nullopt;
    if (algorithm == AeadAlgorithm::XChaCha20Poly1305) state->key = SecureBytes(key);
    // For XChaCha20 this sets just the cipher in both contexts; the key stays in state->key for
    // startMessage.
    if (!keyContext(state->encrypt.get(), true, algorithm, key) ||
        !keyContext(state->decrypt.get(), false, algorithm, key)) {
        return std::nullopt;
    }
    return AeadCipher(algorithm, std::move(state));
}

namespace {

// Starts one message on `ctx`: for XChaCha20 derives the subkey and uses the
// last 8 nonce bytes behind four zero bytes.
bool startMessage(EVP_CIPHER_CTX* ctx, bool encrypt, AeadAlgorithm algorithm, ByteSpan xkey,
                  ByteSpan nonce) {
    if (nonce.size() != aeadNonceSize(algorithm)) return false;
    if (algorithm == AeadAlgorithm::XChaCha20Poly1305) {
        uint8_t subkey[32];
        uint8_t iv[12] = {0, 0, 0, 0};
        // Nonce bytes 0-15 go into the subkey and bytes 16-23 become iv bytes 4-11. The sizes
        // hchacha20 demands hold here, as the callers have checked the key's length.
        hchacha20(xkey, nonce.first(16), MutableByteSpan(subkey, 32));
        std::memcpy(iv + 4, nonce.data() + 16, 8);
        // The null cipher argument keeps the one keyContext set, while the key and iv are both
        // replaced for this message.
        const int ok = encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, subkey, iv)
                               : EVP_DecryptInit_ex(ctx, nullptr, nullptr, subkey, iv);
        secureZero(MutableByteSpan(subkey, 32));
        return ok == 1;
    }
    // Passing a null key keeps the key already in the context, so a new message costs just a new
    // nonce.
    return (encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data())
                    : EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data())) == 1;
}

// EVP update calls take int lengths. A larger size_t would be narrowed, possibly to a negative
// number, so it is refused instead.
bool fitsInt(size_t n) {
    return n <= static_cast<size_t>(INT_MAX);
}

// One message on a keyed context, for the kept cipher and the one-shot forms.
bool sealOn(EVP_CIPHER_CTX* ctx, AeadAlgorithm algorithm, ByteSpan xkey, ByteSpan nonce,
            ByteSpan aad, ByteSpan plaintext, MutableByteSpan out, MutableByteSpan tag) {
    if (out.size() != plaintext.size() || tag.size() != kAeadTagSize || !fitsInt(aad.size()) ||
        !fitsInt(plaintext.size())) {
        return false;
    }
    if (!startMessage(ctx, true, algorithm, xkey, nonce)) return false;
    int len = 0;
    // A null output pointer marks the input as associated data, which has to go in before any
    // text. Empty input is skipped, as its pointer may be null.
    if (!aad.empty() &&
        EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        return false;
    }
    // These ciphers give out as many bytes as they take in, so the final call has nothing left to
    // write; it still gets a buffer.
    uint8_t scratch[16];
    if (EVP_EncryptFinal_ex(ctx, scratch, &len) != 1) return false;
    // The tag exists only once the final call has succeeded.
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, tag.data()) == 1;
}

bool openOn(EVP_CIPHER_CTX* ctx, AeadAlgorithm algorithm, ByteSpan xkey, ByteSpan nonce,
            ByteSpan aad, ByteSpan ciphertext, ByteSpan tag, MutableByteSpan out) {
    if (out.size() != ciphertext.size() || tag.size() != kAeadTagSize || !fitsInt(aad.size()) ||
        !fitsInt(ciphertext.size())) {
        return false;
    }
    // A failure up to this point leaves `out` untouched; later ones wipe it.
    if (!startMessage(ctx, false, algorithm, xkey, nonce)) return false;
    int len = 0;
    bool ok = aad.empty() ||
              EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
    if (ok && !ciphertext.empty()) {
        ok = EVP_DecryptUpdate(ctx, out.data(), &len, ciphertext.data(),
                               static_cast<int>(ciphertext.size())) == 1;
    }
    // The control call takes a non-const pointer, so it gets a local copy of the tag.
    uint8_t tagCopy[kAeadTagSize];
    std::memcpy(tagCopy, tag.data(), kAeadTagSize);
    uint8_t scratch[16];
    // The final call compares the tag, so the expected value must be set first.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tagCopy) == 1 &&
         EVP_DecryptFinal_ex(ctx, scratch, &len) == 1;
    // Decryption wrote plaintext to `out` before the tag was checked, so a forged message must not
    // leave it there.
    if (!ok) secureZero(out);
    return ok;
}

// Opens `sealed` (ciphertext then tag) into `out`, the tag copied first so
// in-place opening cannot overwrite it.
bool openSealedOn(EVP_CIPHER_CTX* ctx, AeadAlgorithm algorithm, ByteSpan xkey, ByteSpan nonce,
                  ByteSpan aad, ByteSpan sealed, MutableByteSpan out) {
    // The length test comes first because the unsigned subtraction would otherwise wrap to a huge
    // size.
    if (sealed.size() < kAeadTagSize || out.size() != sealed.size() - kAeadTagSize) return false;
    const size_t n = sealed.size() - kAeadTagSize;
    uint8_t tag[kAeadTagSize];
    std::memcpy(tag, sealed.data() + n, kAeadTagSize);
    return openOn(ctx, algorithm, xkey, nonce, aad, sealed.first(n), ByteSpan(tag, kAeadTagSize),
                  out);
}

// The one-shot forms key a single context for the one direction they use.
detail::CipherCtx oneShotContext(AeadAlgorithm algorithm, bool encrypt, ByteSpan key) {
    // A null context is the failure result. For XChaCha20 the context holds no key, which is why
    // callers pass the key again when they seal or open.
    if (key.size() != aeadKeySize(algorithm)) return nullptr;
    detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !keyContext(ctx.get(), encrypt, algorithm, key)) return nullptr;
    return ctx;
}

}  // namespace

// Works on the shared encrypt context without a lock, so one cipher must not seal from two threads
// at once. The caller must supply a fresh nonce for each message under a key.
bool AeadCipher::sealDetached(ByteSpan nonce, ByteSpan aad, ByteSpan plaintext, MutableByteSpan out,
                              MutableByteSpan tag) {
    return state_ &&
           sealOn(state_->encrypt.get(), algorithm_, state_->key, nonce, aad, plaintext, out, tag);
}

bool AeadCipher::openDetached(ByteSpan nonce, ByteSpan aad, ByteSpan ciphertext, ByteSpan tag,
                              MutableByteSpan out) {
    return state_ &&
           openOn(state_->decrypt.get(), algorithm_, state_->key, nonce, aad, ciphertext, tag, out);
}

bool AeadCipher::seal(ByteSpan nonce, ByteSpan aad, ByteSpan plaintext, MutableByteSpan out) {
    // `out` must match exactly: its first plaintext.size() bytes take the ciphertext and the rest
    // the tag.
    if (out.size() != plaintext.size() + kAeadTagSize) return false;
    return sealDetached(nonce, aad, plaintext, out.first(plaintext.size()),
                        out.subspan(plaintext.size()));
}

bool AeadCipher::open(ByteSpan nonce, ByteSpan aad, ByteSpan sealed, MutableByteSpan out) {
    return state_ &&
           openSealedOn(state_->decrypt.get(), algorithm_, state_->key, nonce, aad, sealed, out);
}

std::optional<std::vector<uint8_t>> aeadSeal(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                             ByteSpan aad, ByteSpan plaintext) {
    auto ctx = oneShotContext(algorithm, true, key);
    if (!ctx) return std::nullopt;
    std::vector<uint8_t> out(plaintext.size() + kAeadTagSize);
    if (!sealOn(ctx.get(), algorithm, key, nonce, aad, plaintext,
                MutableByteSpan(out).first(plaintext.size()),
                MutableByteSpan(out).subspan(plaintext.size()))) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> aeadOpen(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                             ByteSpan aad, ByteSpan sealed) {
    // Must precede the subtraction that sizes `out`. Input of exactly the tag's length is valid
    // and opens to an empty vector.
    if (sealed.size() < kAeadTagSize) return std::nullopt;
    auto ctx = oneShotContext(algorithm, false, key);
    if (!ctx) return std::nullopt;
    std::vector<uint8_t> out(sealed.size() - kAeadTagSize);
    if (!openSealedOn(ctx.get(), algorithm, key, nonce, aad, sealed, out)) return std::nullopt;
    return out;
}

namespace {

// This thread's context for `algorithm` in one direction, its cipher set.
EVP_CIPHER_CTX* keptContext(AeadAlgorithm algorithm, bool encrypt) {
    // The algorithm's numeric value is the row, so an enumerator above 3 needs a larger table.
    // Being per thread, the contexts need no lock.
    thread_local detail::CipherCtx kept[4][2];
    detail::CipherCtx& ctx = kept[static_cast<int>(algorithm)][encrypt ? 1 : 0];
    if (!ctx) {
        detail::CipherCtx fresh(EVP_CIPHER_CTX_new());
        const EVP_CIPHER* cipher = evpCipher(algorithm);
        if (!fresh ||
            (encrypt ? EVP_EncryptInit_ex(fresh.get(), cipher, nullptr, nullptr, nullptr)
                     : EVP_DecryptInit_ex(fresh.get(), cipher, nullptr, nullptr, nullptr)) != 1) {
            return nullptr;
        }
        // Stored only after initialisation succeeded, so a failure leaves the slot empty and the
        // next call tries again.
        ctx = std::move(fresh);
    }
    return ctx.get();
}

// Keys `ctx` for one message; the key is replaced by zeros when it goes.
class KeyedOnce {
public:
    KeyedOnce(EVP_CIPHER_CTX* ctx, bool encrypt, AeadAlgorithm algorithm, ByteSpan key,
              ByteSpan nonce)
        : ctx_(ctx), encrypt_(encrypt), keySize_(aeadKeySize(algorithm)) {
        // The tests short-circuit, so the key and nonce pointers reach OpenSSL only with the right
        // lengths. XChaCha20 is refused because no subkey is derived here.
        ok_ = ctx && algorithm != AeadAlgorithm::XChaCha20Poly1305 && key.size() == keySize_ &&
              nonce.size() == aeadNonceSize(algorithm) &&
              (encrypt ? EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())
                       : EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())) == 1;
    }
    // The context outlives the call in the thread's table, so the key has to be overwritten here.
    // This also runs when the constructor's setup failed.
    ~KeyedOnce() {
        if (!ctx_) return;
        // 32 bytes cover the longest key; AES-128 reads the first 16.
        static const uint8_t kZero[32] = {};
        (void)(encrypt_ ? EVP_EncryptInit_ex(ctx_, nullptr, nullptr, kZero, nullptr)
                        : EVP_DecryptInit_ex(ctx_, nullptr, nullptr, kZero, nullptr));
    }
    // A copy's destructor would zero the key while the original was still using the context.
    KeyedOnce(const KeyedOnce&) = delete;
    KeyedOnce& operator=(const KeyedOnce&) = delete;
    bool ok() const { return ok_; }

private:
    // Borrowed from keptContext, not owned.
    EVP_CIPHER_CTX* ctx_;
    bool encrypt_;
    size_t keySize_;
    bool ok_ = false;
};

}  // namespace

std::optional<std::vector<uint8_t>> aeadSealOnce(AeadAlgorithm algorithm, ByteSpan key,
                                                 ByteSpan nonce, ByteSpan aad, ByteSpan plaintext) {
    if (!fitsInt(aad.size()) || !fitsInt(plaintext.size())) return std::nullopt;
    EVP_CIPHER_CTX* ctx = keptContext(algorithm, true);
    // Declared before the output buffer and the fallible steps, so its destructor clears the key
    // on every later return or exception.
    KeyedOnce keyed(ctx, true, algorithm, key, nonce);
    if (!keyed.ok()) return std::nullopt;
    std::vector<uint8_t> out(plaintext.size() + kAeadTagSize);
    int len = 0;
    uint8_t scratch[16];
    // The chain stops at the first failing step. The tag is written straight behind the
    // ciphertext, in the space reserved for it.
    if ((!aad.empty() &&
         EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
        (!plaintext.empty() && EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx, scratch, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize,
                            out.data() + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<uint8_t>> aeadOpenOnce(AeadAlgorithm algorithm, ByteSpan key,
                                                 ByteSpan nonce, ByteSpan aad, ByteSpan sealed) {
    // Bounding sealed.size() also bounds `n`, which is smaller, for the cast to int below.
    if (sealed.size() < kAeadTagSize || !fitsInt(aad.size()) || !fitsInt(sealed.size()))
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = keptContext(algorithm, false);
    KeyedOnce keyed(ctx, false, algorithm, key, nonce);
    if (!keyed.ok()) return std::nullopt;
    const size_t n = sealed.size() - kAeadTagSize;
    std::vector<uint8_t> out(n);
    uint8_t tag[kAeadTagSize];
    std::memcpy(tag, sealed.data() + n, kAeadTagSize);
    int len = 0;
    uint8_t scratch[16];
    const bool ok = (aad.empty() || EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(),
                                                      static_cast<int>(aad.size())) == 1) &&
                    (n == 0 || EVP_DecryptUpdate(ctx, out.data(), &len, sealed.data(),
                                                 static_cast<int>(n)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) == 1 &&
                    EVP_DecryptFinal_ex(ctx, scratch, &len) == 1;
    if (!ok) {
        // The vector's ordinary allocator frees memory without clearing it, so unverified
        // plaintext is wiped first.
        secureZero(out);
        return std::nullopt;
    }
    return out;
}

std::optional<SecureBytes> aeadOpenSecret(AeadAlgorithm algorithm, ByteSpan key, ByteSpan nonce,
                                          ByteSpan aad, ByteSpan sealed) {
    if (sealed.size() < kAeadTagSize) return std::nullopt;
    auto ctx = oneShotContext(algorithm, false, key);
    if (!ctx) return std::nullopt;
    // Decrypting straight into SecureBytes avoids a plaintext copy in an ordinary vector, and the
    // buffer is zeroed when freed.
    SecureBytes out(sealed.size() - kAeadTagSize);
    if (!openSealedOn(ctx.get(), algorithm, key, nonce, aad, sealed, out.mutableSpan()))
        return std::nullopt;
    return out;
}

}  // namespace velmarin::crypto
