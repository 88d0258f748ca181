// Our Noise Protocol Framework for the 25519 / ChaChaPoly / BLAKE2s suite:
// CipherState, SymmetricState and HandshakeState with PSK modifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../bytes.h"
#include "../crypto.h"

namespace velmarin::shell::noise {

inline constexpr size_t kDhLen = 32;
inline constexpr size_t kHashLen = 32;
inline constexpr size_t kMaxMessage = 65535;

enum class Failure {
    Pattern,  // unknown or unsupported protocol name
    Decrypt,  // a handshake or transport message does not authenticate
    Rng,      // the random source refused a request
    Other,    // anything else: wrong state, missing key, bad length, DH failure
};

struct NoiseError {
    Failure failure;
};

// Where ephemeral keys come from. Fill must serve exactly `n` bytes or
// return false.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual bool fill(uint8_t* out, size_t n) = 0;
};

class CipherState {
public:
    CipherState() = default;
    ~CipherState() { clear(); }
    CipherState(const CipherState&) = default;
    CipherState& operator=(const CipherState&) = default;

    void initializeKey(const uint8_t* key);
    bool hasKey() const { return hasKey_; }
    void setNonce(uint64_t n) { n_ = n; }
    uint64_t nonce() const { return n_; }
    Bytes encryptWithAd(const Bytes& ad, const uint8_t* pt, size_t n);
    // Throws NoiseError{Decrypt} when the tag does not verify.
    Bytes decryptWithAd(const Bytes& ad, const uint8_t* ct, size_t n);
    void rekey();
    const Key32& key() const { return k_; }
    void clear() {
        k_.clear();
        hasKey_ = false;
        n_ = 0;
    }

private:
    Key32 k_;
    bool hasKey_ = false;
    uint64_t n_ = 0;
};

// REKEY(k): the first 32 bytes of ENCRYPT(k, 2^64-1, empty, 32 zero bytes).
void rekeyKey(const uint8_t in[32], uint8_t out[32]);
// The ChaChaPoly nonce of counter n: 4 zero bytes, then n little-endian.
void chachaNonce(uint64_t n, uint8_t out[12]);

class SymmetricState {
public:
    void initialize(std::string_view protocolName);
    void mixKey(const uint8_t* ikm, size_t n);
    void mixHash(const uint8_t* data, size_t n);
    void mixKeyAndHash(const uint8_t* ikm, size_t n);
    Bytes encryptAndHash(const uint8_t* pt, size_t n);
    Bytes decryptAndHash(const uint8_t* ct, size_t n);
    bool hasKey() const { return cipher_.hasKey(); }
    void split(CipherState& c1, CipherState& c2) const;
    // The two raw split keys.
    void splitKeys(Key32& k1, Key32& k2) const;
    const Secret<32>& handshakeHash() const { return h_; }

private:
    Key32 ck_;
    Secret<32> h_;
    CipherState cipher_;
};

// One DH key pair; the private half prepared once, since a handshake uses
// each of its keys in two exchanges.
struct KeyPair {
    std::optional<crypto::X25519Key> key;
    std::array<uint8_t, 32> pub{};
    static KeyPair fromSecret(const uint8_t* secret);
};

// A parsed handshake pattern: pre-message tokens and message tokens.
enum class Token : uint8_t { E, S, EE, ES, SE, SS, Psk };
struct Pattern {
    std::vector<Token> preInitiator;
    std::vector<Token> preResponder;
    std::vector<std::vector<Token>> messages;  // even index: initiator sends
    bool psk = false;
    bool oneWay = false;
};

// Parses "Noise_<pattern>_25519_ChaChaPoly_BLAKE2s"; nullopt when unknown.
std::optional<Pattern> parseProtocolName(std::string_view name);

struct HandshakeConfig {
    std::string protocolName;
    bool initiator = true;
    Bytes prologue;
    std::optional<KeyPair> s;
    std::optional<KeyPair> e;  // pre-set ephemeral, for pre-message patterns
    std::optional<std::array<uint8_t, 32>> rs;
    std::optional<std::array<uint8_t, 32>> re;
    std::vector<Key32> psks;  // consumed in order
    RandomSource* rng = nullptr;
};

class HandshakeState {
public:
    // Throws NoiseError{Pattern} for an unknown name, {Other} for a missing
    // pre-message key.
    explicit HandshakeState(HandshakeConfig config);

    Bytes writeMessage(const uint8_t* payload, size_t n);
    Bytes readMessage(const uint8_t* msg, size_t n);

    bool finished() const { return next_ >= pattern_.messages.size(); }
    bool myTurn() const { return finished() ? false : ((next_ % 2 == 0) == initiator_); }
    const Secret<32>& handshakeHash() const { return ss_.handshakeHash(); }
    void splitKeys(Key32& k1, Key32& k2) const { ss_.splitKeys(k1, k2); }
    void split(CipherState& c1, CipherState& c2) const { ss_.split(c1, c2); }
    bool oneWay() const { return pattern_.oneWay; }
    const std::optional<std::array<uint8_t, 32>>& remoteStatic() const { return rs_; }

private:
    void dh(const KeyPair& local, const std::array<uint8_t, 32>& remote);
    const KeyPair& need(const std::optional<KeyPair>& k) const;
    const std::array<uint8_t, 32>& need(const std::optional<std::array<uint8_t, 32>>& k) const;
    void mixPsk();

    Pattern pattern_;
    bool initiator_;
    SymmetricState ss_;
    std::optional<KeyPair> s_, e_;
    std::optional<std::array<uint8_t, 32>> rs_, re_;
    std::vector<Key32> psks_;
    size_t nextPsk_ = 0;
    RandomSource* rng_;
    size_t next_ = 0;
};

}  // namespace velmarin::shell::noise
