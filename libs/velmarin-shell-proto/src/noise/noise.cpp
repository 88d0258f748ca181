/*
 * Runs Noise handshakes: a protocol name becomes lists of tokens, and each token changes a running
 * hash, a chaining key or a cipher key. parseProtocolName finds the base pattern in a table and
 * adds psk tokens to it. HandshakeState walks one message's tokens per writeMessage or readMessage
 * call and feeds public keys, DH results and pre-shared keys to SymmetricState, which rekeys its
 * CipherState. Both peers must mix the same values in the same order, or the next authenticated
 * decryption fails. Messages alternate, the initiator first, and split or splitKeys then derives
 * the transport keys from the last chaining key.
 */
#include "noise.h"

#include <cstring>

#include "../crypto.h"

namespace velmarin::shell::noise {
namespace {

// The top counter value is kept for rekeyKey. encryptWithAd and decryptWithAd refuse to run at it,
// so no message shares a key and nonce with a rekey.
constexpr uint64_t kMaxNonce = ~uint64_t{0};

// HKDF over HMAC-BLAKE2s with two or three outputs.
void hkdf(const uint8_t* ck, const uint8_t* ikm, size_t n, uint8_t* o1, uint8_t* o2,
          uint8_t* o3 = nullptr) {
    // temp is the extracted key, and each output is an HMAC under it over the previous output plus
    // a counter byte. o2 therefore reads o1, and o3 reads o2, so the outputs must be separate
    // buffers filled in this order.
    Secret<32> temp;
    crypto::hmacBlake2s(ck, 32, {{ikm, n}}, temp.data());
    const uint8_t one = 1, two = 2, three = 3;
    crypto::hmacBlake2s(temp.data(), 32, {{&one, 1}}, o1);
    crypto::hmacBlake2s(temp.data(), 32, {{o1, 32}, {&two, 1}}, o2);
    if (o3 != nullptr) {
        crypto::hmacBlake2s(temp.data(), 32, {{o2, 32}, {&three, 1}}, o3);
    }
}

// One table row in text form. XX, for example, reads "e|e,ee,s,es|s,se": three messages, of which
// the initiator sends the first and third.
struct Base {
    const char* name;
    const char* pre;   // "i:s" / "r:s" tokens separated by spaces, "" for none
    const char* msgs;  // messages separated by "|", tokens by ","
};

// The one-way, fundamental and deferred patterns.
constexpr Base kBases[] = {
    {"N", "r:s", "e,es"},
    {"K", "i:s r:s", "e,es,ss"},
    {"X", "r:s", "e,es,s,ss"},
    {"NN", "", "e|e,ee"},
    {"NK", "r:s", "e,es|e,ee"},
    {"NX", "", "e|e,ee,s,es"},
    {"XN", "", "e|e,ee|s,se"},
    {"XK", "r:s", "e,es|e,ee|s,se"},
    {"XX", "", "e|e,ee,s,es|s,se"},
    {"KN", "i:s", "e|e,ee,se"},
    {"KK", "i:s r:s", "e,es,ss|e,ee,se"},
    {"KX", "i:s", "e|e,ee,se,s,es"},
    {"IN", "", "e,s|e,ee,se"},
    {"IK", "r:s", "e,es,s,ss|e,ee,se"},
    {"IX", "", "e,s|e,ee,se,s,es"},
    {"NK1", "r:s", "e|e,ee,es"},
    {"NX1", "", "e|e,ee,s|es"},
    {"X1N", "", "e|e,ee|s|se"},
    {"X1K", "r:s", "e,es|e,ee|s|se"},
    {"XK1", "r:s", "e|e,ee,es|s,se"},
    {"X1K1", "r:s", "e|e,ee,es|s|se"},
    {"X1X", "", "e|e,ee,s,es|s|se"},
    {"XX1", "", "e|e,ee,s|es,s,se"},
    {"X1X1", "", "e|e,ee,s|es,s|se"},
    {"K1N", "i:s", "e|e,ee|se"},
    {"K1K", "i:s r:s", "e,es|e,ee|se"},
    {"KK1", "i:s r:s", "e|e,ee,se,es"},
    {"K1K1", "i:s r:s", "e|e,ee,es|se"},
    {"K1X", "i:s", "e|e,ee,s,es|se"},
    {"KX1", "i:s", "e|e,ee,se,s|es"},
    {"K1X1", "i:s", "e|e,ee,s|se,es"},
    {"I1N", "", "e,s|e,ee|se"},
    {"I1K", "r:s", "e,es,s|e,ee|se"},
    {"IK1", "r:s", "e,s|e,ee,se,es"},
    {"I1K1", "r:s", "e,s|e,ee,es|se"},
    {"I1X", "", "e,s|e,ee,s,es|se"},
    {"IX1", "", "e,s|e,ee,se,s|es"},
    {"I1X1", "", "e,s|e,ee,s|se,es"},
};

std::optional<Token> tokenOf(std::string_view t) {
    if (t == "e") return Token::E;
    if (t == "s") return Token::S;
    if (t == "ee") return Token::EE;
    if (t == "es") return Token::ES;
    if (t == "se") return Token::SE;
    if (t == "ss") return Token::SS;
    if (t == "psk") return Token::Psk;
    return std::nullopt;
}

// The pieces are views into s, so s must outlive them. Empty pieces are kept, and an empty s gives
// one empty piece rather than none.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.push_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return out;
        }
        start = at + 1;
    }
}

std::optional<Pattern> buildPattern(const Base& b) {
    Pattern p;
    for (auto item : splitOn(b.pre, ' ')) {
        // A pattern without pre-messages has pre "", which splitOn returns as a single empty item.
        if (item.empty()) {
            continue;
        }
        // Skips the side and the colon, so "r:s" yields the token "s"; the first letter then picks
        // the list it joins.
        auto t = tokenOf(item.substr(2));
        if (!t) {
            return std::nullopt;
        }
        (item[0] == 'i' ? p.preInitiator : p.preResponder).push_back(*t);
    }
    for (auto m : splitOn(b.msgs, '|')) {
        std::vector<Token> tokens;
        for (auto t : splitOn(m, ',')) {
            auto tok = tokenOf(t);
            if (!tok) {
                return std::nullopt;
            }
            tokens.push_back(*tok);
        }
        p.messages.push_back(std::move(tokens));
    }
    // The one-letter names N, K and X are the patterns with a single message, from initiator to
    // responder.
    p.oneWay = std::strlen(b.name) == 1;
    return p;
}

}  // namespace

// The counter sits little-endian in the last 8 of the 12 bytes. For n = 258 (0x0102), out[4] is 2,
// out[5] is 1 and the rest are 0.
void chachaNonce(uint64_t n, uint8_t out[12]) {
    std::memset(out, 0, 4);
    for (int i = 0; i < 8; ++i) {
        out[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
}

void rekeyKey(const uint8_t in[32], uint8_t out[32]) {
    uint8_t nonce[12];
    chachaNonce(kMaxNonce, nonce);
    uint8_t zeros[32] = {};
    // Room for 32 bytes of ciphertext and the 16-byte tag. The tag is dropped, and the buffer is
    // wiped because its first part is the new key.
    uint8_t buf[48];
    crypto::chachaSeal(in, nonce, nullptr, 0, zeros, 32, buf);
    std::memcpy(out, buf, 32);
    wipe(buf, sizeof buf);
}

void CipherState::initializeKey(const uint8_t* key) {
    std::memcpy(k_.data(), key, 32);
    hasKey_ = true;
    // A new key restarts the counter at 0. This is sound because a nonce has to be unique per key,
    // so the same key must not be installed twice for sending.
    n_ = 0;
}

Bytes CipherState::encryptWithAd(const Bytes& ad, const uint8_t* pt, size_t n) {
    // Before the first mixKey there is no key, and the bytes pass through in clear with no tag and
    // no counter step. Early handshake messages rely on this.
    if (!hasKey_) {
        return Bytes(pt, pt + n);
    }
    if (n_ == kMaxNonce) {
        throw NoiseError{Failure::Other};
    }
    uint8_t nonce[12];
    chachaNonce(n_, nonce);
    Bytes out(n + 16);
    crypto::chachaSeal(k_.data(), nonce, ad.data(), ad.size(), pt, n, out.data());
    ++n_;
    return out;
}

Bytes CipherState::decryptWithAd(const Bytes& ad, const uint8_t* ct, size_t n) {
    if (!hasKey_) {
        return Bytes(ct, ct + n);
    }
    if (n_ == kMaxNonce) {
        throw NoiseError{Failure::Other};
    }
    // Shorter input cannot hold the tag, and n - 16 below would wrap around.
    if (n < 16) {
        throw NoiseError{Failure::Decrypt};
    }
    uint8_t nonce[12];
    chachaNonce(n_, nonce);
    Bytes out(n - 16);
    if (!crypto::chachaOpen(k_.data(), nonce, ad.data(), ad.size(), ct, n, out.data())) {
        // Clears whatever the failed open left in the buffer. The counter has not moved, so a
        // forged message does not put the receiver out of step with the sender.
        wipe(out.data(), out.size());
        throw NoiseError{Failure::Decrypt};
    }
    ++n_;
    return out;
}

// Replaces the key but leaves n_ as it is, unlike initializeKey. Both peers must rekey at the same
// point in the message stream.
void CipherState::rekey() {
    Key32 next;
    rekeyKey(k_.data(), next.data());
    k_ = next;
}

void SymmetricState::initialize(std::string_view protocolName) {
    // A name of up to 32 bytes is used directly, padded with zeros; a longer one is hashed. With
    // this suite a one-letter pattern such as N gives exactly 32 bytes and is copied, while XX
    // gives 33 and is hashed.
    if (protocolName.size() <= kHashLen) {
        std::memset(h_.data(), 0, 32);
        std::memcpy(h_.data(), protocolName.data(), protocolName.size());
    } else {
        crypto::blake2s(
            {{reinterpret_cast<const uint8_t*>(protocolName.data()), protocolName.size()}},
            h_.data());
    }
    // The chaining key starts equal to the hash; from here on they change separately. The cipher
    // is cleared so that the handshake begins without a key.
    ck_ = Key32(h_.data());
    cipher_.clear();
}

// Moves the chaining key forward and installs a fresh cipher key, which also resets the nonce.
// After the first call, encryptAndHash really encrypts.
void SymmetricState::mixKey(const uint8_t* ikm, size_t n) {
    Key32 ck, k;
    hkdf(ck_.data(), ikm, n, ck.data(), k.data());
    ck_ = ck;
    cipher_.initializeKey(k.data());
}

// Sets h to the hash of the old h followed by data, so h commits to everything mixed so far and to
// its order.
void SymmetricState::mixHash(const uint8_t* data, size_t n) {
    Secret<32> h;
    crypto::blake2s({{h_.data(), 32}, {data, n}}, h.data());
    h_ = h;
}

// Used for pre-shared keys. Of the three outputs the first becomes the chaining key, the second
// goes into the hash and the third becomes the cipher key, so the hash depends on the psk as well.
void SymmetricState::mixKeyAndHash(const uint8_t* ikm, size_t n) {
    Key32 ck, th, k;
    hkdf(ck_.data(), ikm, n, ck.data(), th.data(), k.data());
    ck_ = ck;
    mixHash(th.data(), 32);
    cipher_.initializeKey(k.data());
}

Bytes SymmetricState::encryptAndHash(const uint8_t* pt, size_t n) {
    // The hash before this message is the associated data, which ties the ciphertext to the whole
    // transcript so far.
    Bytes h(h_.data(), h_.data() + 32);
    Bytes ct = cipher_.encryptWithAd(h, pt, n);
    mixHash(ct.data(), ct.size());
    return ct;
}

Bytes SymmetricState::decryptAndHash(const uint8_t* ct, size_t n) {
    Bytes h(h_.data(), h_.data() + 32);
    Bytes pt = cipher_.decryptWithAd(h, ct, n);
    // Mixes the ciphertext, not the plaintext, to match what encryptAndHash mixed. When decryption
    // throws, the hash stays unchanged.
    mixHash(ct, n);
    return pt;
}

void SymmetricState::splitKeys(Key32& k1, Key32& k2) const {
    // Expands the chaining key with empty input and changes no state, so repeated calls return the
    // same pair. By Noise convention the first key carries initiator-to-responder traffic.
    hkdf(ck_.data(), nullptr, 0, k1.data(), k2.data());
}

void SymmetricState::split(CipherState& c1, CipherState& c2) const {
    Key32 k1, k2;
    splitKeys(k1, k2);
    c1.initializeKey(k1.data());
    c2.initializeKey(k2.data());
}

KeyPair KeyPair::fromSecret(const uint8_t* secret) {
    KeyPair kp;
    kp.key = crypto::X25519Key::fromSecret(secret);
    kp.pub = kp.key->pub();
    return kp;
}

std::optional<Pattern> parseProtocolName(std::string_view name) {
    constexpr std::string_view prefix = "Noise_";
    constexpr std::string_view suffix = "_25519_ChaChaPoly_BLAKE2s";
    // Requiring more than prefix plus suffix leaves at least one character for the pattern and
    // keeps the two from overlapping, so the length subtraction below cannot wrap.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    std::string_view p = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The base name is the longest known prefix; modifiers follow.
    const Base* base = nullptr;
    for (const auto& b : kBases) {
        size_t len = std::strlen(b.name);
        // The rest after the base name must be empty or start with "psk". In "XXpsk3", X fails
        // because "Xps" follows it, while XX matches; "NK1" likewise matches neither N nor NK.
        if (p.substr(0, len) == b.name && (p.size() == len || p.substr(len, 3) == "psk") &&
            (base == nullptr || len > std::strlen(base->name))) {
            base = &b;
        }
    }
    if (base == nullptr) {
        return std::nullopt;
    }
    auto pattern = buildPattern(*base);
    if (!pattern) {
        return std::nullopt;
    }
    std::string_view mods = p.substr(std::strlen(base->name));
    if (mods.empty()) {
        return pattern;
    }
    // One slot per allowed position: 0 for the start of the first message, then one for the end of
    // each message. Repeats and positions past the last message are refused.
    std::vector<bool> seen(pattern->messages.size() + 1, false);
    for (auto m : splitOn(mods, '+')) {
        if (m.size() != 4 || m.substr(0, 3) != "psk" || m[3] < '0' || m[3] > '9') {
            return std::nullopt;
        }
        size_t at = static_cast<size_t>(m[3] - '0');
        if (at > pattern->messages.size() || seen[at]) {
            return std::nullopt;
        }
        seen[at] = true;
        // For "NNpsk0+psk2" the messages become psk,e and e,ee,psk.
        if (at == 0) {
            auto& first = pattern->messages.front();
            first.insert(first.begin(), Token::Psk);
        } else {
            pattern->messages[at - 1].push_back(Token::Psk);
        }
        pattern->psk = true;
    }
    return pattern;
}

HandshakeState::HandshakeState(HandshakeConfig c)
    : initiator_(c.initiator),
      s_(std::move(c.s)),
      e_(std::move(c.e)),
      rs_(c.rs),
      re_(c.re),
      psks_(std::move(c.psks)),
      rng_(c.rng) {
    // c.protocolName and c.prologue are still intact here, since the initializers move other
    // members out of c.
    auto p = parseProtocolName(c.protocolName);
    if (!p) {
        throw NoiseError{Failure::Pattern};
    }
    pattern_ = std::move(*p);
    ss_.initialize(c.protocolName);
    ss_.mixHash(c.prologue.data(), c.prologue.size());
    // Mixes public keys both sides knew beforehand. local says whether this peer owns the key, so
    // the two peers reach the same bytes from opposite sides: s_ on one, rs_ on the other.
    auto pre = [&](const std::vector<Token>& tokens, bool local) {
        for (Token t : tokens) {
            const uint8_t* pub = nullptr;
            if (t == Token::S) {
                pub = local ? need(s_).pub.data() : need(rs_).data();
            } else if (t == Token::E) {
                pub = local ? need(e_).pub.data() : need(re_).data();
            } else {
                throw NoiseError{Failure::Pattern};
            }
            ss_.mixHash(pub, 32);
            if (t == Token::E && pattern_.psk) {
                ss_.mixKey(pub, 32);
            }
        }
    };
    // The initiator's keys go first on both peers; swapping these calls on one side would make the
    // hashes differ.
    pre(pattern_.preInitiator, initiator_);
    pre(pattern_.preResponder, !initiator_);
}

const KeyPair& HandshakeState::need(const std::optional<KeyPair>& k) const {
    if (!k) {
        throw NoiseError{Failure::Other};
    }
    return *k;
}

const std::array<uint8_t, 32>& HandshakeState::need(
    const std::optional<std::array<uint8_t, 32>>& k) const {
    if (!k) {
        throw NoiseError{Failure::Other};
    }
    return *k;
}

void HandshakeState::dh(const KeyPair& local, const std::array<uint8_t, 32>& remote) {
    Key32 out;
    if (!local.key || !local.key->agree(remote.data(), out.data())) {
        throw NoiseError{Failure::Other};
    }
    ss_.mixKey(out.data(), 32);
}

// Takes the next key from the list for each psk token, so psks must be given in the order the
// tokens occur in the pattern.
void HandshakeState::mixPsk() {
    if (nextPsk_ >= psks_.size()) {
        throw NoiseError{Failure::Other};
    }
    ss_.mixKeyAndHash(psks_[nextPsk_].data(), 32);
    ++nextPsk_;
}

Bytes HandshakeState::writeMessage(const uint8_t* payload, size_t n) {
    // myTurn() is also false once the handshake is finished, so this covers both cases and keeps
    // next_ within range.
    if (!myTurn()) {
        throw NoiseError{Failure::Other};
    }
    Bytes out;
    for (Token t : pattern_.messages[next_]) {
        switch (t) {
            case Token::E: {
                if (rng_ == nullptr) {
                    throw NoiseError{Failure::Rng};
                }
                Key32 secret;
                if (!rng_->fill(secret.data(), 32)) {
                    throw NoiseError{Failure::Rng};
                }
                e_ = KeyPair::fromSecret(secret.data());
                append(out, e_->pub.data(), 32);
                ss_.mixHash(e_->pub.data(), 32);
                // In psk patterns the ephemeral key also enters the chaining key, so keys made
                // from the psk vary with each handshake.
                if (pattern_.psk) {
                    ss_.mixKey(e_->pub.data(), 32);
                }
                break;
            }
            case Token::S: {
                Bytes ct = ss_.encryptAndHash(need(s_).pub.data(), 32);
                append(out, ct.data(), ct.size());
                break;
            }
            case Token::EE:
                dh(need(e_), need(re_));
                break;
            case Token::ES:
                // The first letter names the initiator's key and the second the responder's. For
                // ES the initiator pairs its ephemeral with the remote static, and the responder
                // pairs its static with the remote ephemeral; both get the same secret.
                initiator_ ? dh(need(e_), need(rs_)) : dh(need(s_), need(re_));
                break;
            case Token::SE:
                initiator_ ? dh(need(s_), need(re_)) : dh(need(e_), need(rs_));
                break;
            case Token::SS:
                dh(need(s_), need(rs_));
                break;
            case Token::Psk:
                mixPsk();
                break;
        }
    }
    Bytes ct = ss_.encryptAndHash(payload, n);
    append(out, ct.data(), ct.size());
    // Tested on the complete message, keys and tags included. The hash and keys have already moved
    // on by now, and a throw does not roll them back.
    if (out.size() > kMaxMessage) {
        throw NoiseError{Failure::Other};
    }
    ++next_;
    return out;
}

Bytes HandshakeState::readMessage(const uint8_t* msg, size_t n) {
    // finished() needs its own test because myTurn() returns false then too.
    if (finished() || myTurn()) {
        throw NoiseError{Failure::Other};
    }
    if (n > kMaxMessage) {
        throw NoiseError{Failure::Other};
    }
    size_t at = 0;
    for (Token t : pattern_.messages[next_]) {
        switch (t) {
            case Token::E: {
                // at never exceeds n, so the subtraction cannot wrap.
                if (n - at < 32) {
                    throw NoiseError{Failure::Other};
                }
                std::array<uint8_t, 32> re{};
                std::memcpy(re.data(), msg + at, 32);
                at += 32;
                re_ = re;
                ss_.mixHash(re.data(), 32);
                if (pattern_.psk) {
                    ss_.mixKey(re.data(), 32);
                }
                break;
            }
            case Token::S: {
                // An encrypted static key carries a 16-byte tag. In IN the first message is e,s
                // with no key yet, so 32 bytes; in XX the ee before s has set one, so 48.
                size_t len = ss_.hasKey() ? 48 : 32;
                if (n - at < len) {
                    throw NoiseError{Failure::Other};
                }
                Bytes pub = ss_.decryptAndHash(msg + at, len);
                at += len;
                std::array<uint8_t, 32> rs{};
                std::memcpy(rs.data(), pub.data(), 32);
                rs_ = rs;
                break;
            }
            case Token::EE:
                dh(need(e_), need(re_));
                break;
            case Token::ES:
                initiator_ ? dh(need(e_), need(rs_)) : dh(need(s_), need(re_));
                break;
            case Token::SE:
                initiator_ ? dh(need(s_), need(re_)) : dh(need(e_), need(rs_));
                break;
            case Token::SS:
                dh(need(s_), need(rs_));
                break;
            case Token::Psk:
                mixPsk();
                break;
        }
    }
    // Whatever follows the tokens is the payload, possibly empty. Once a key is set its tag must
    // still be there, so this also authenticates the transcript up to this point.
    Bytes payload = ss_.decryptAndHash(msg + at, n - at);
    ++next_;
    return payload;
}

}  // namespace velmarin::shell::noise
