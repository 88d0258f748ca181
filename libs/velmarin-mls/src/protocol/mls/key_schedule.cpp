/*
 * Derives the secrets of an MLS epoch and hands out per-message keys from them. The joiner secret,
 * mixed with the PSK secret, gives a member secret, which yields the welcome secret and, through
 * the epoch secret, the rest of EpochSecrets; the init secret then feeds the next epoch's joiner
 * secret. A SecretTree starts from one encryption secret at its root, splits it down towards a
 * leaf when that leaf is first used, and runs two ratchets there. Receivers either call take(), or
 * call peek() and then consume() once the message has opened; senders call next(). Secrets are
 * erased as they are replaced, so the order of derive and erase matters throughout.
 */
#include "mls/key_schedule.h"

#include "crypto_core/mac.h"
#include "mls/tree_math.h"

namespace velmarin::mls {

Secret deriveJoinerSecret(const CipherSuite& cs, const Bytes& initSecret, const Bytes& commitSecret,
                          const Bytes& groupContext) {
    // An empty commit secret stands for a commit without a path and is replaced by hashLength()
    // zero bytes. Working on a local copy lets it be wiped after the extract without touching the
    // caller's buffer.
    Bytes commit = commitSecret.empty() ? Bytes(cs.hashLength(), 0) : commitSecret;
    Secret prk = cs.extract(initSecret, commit);
    secureZero(commit.data(), commit.size());
    return cs.expandWithLabel(prk.bytes(), "joiner", groupContext, cs.hashLength());
}

// Shared by welcomeSecretOf() and deriveEpochSecrets(), so both reach the same welcome secret from
// the same joiner and PSK secrets. An empty PSK secret becomes a zero block of hash length, which
// is also what pskSecret() returns for an empty list.
static Secret memberSecret(const CipherSuite& cs, const Bytes& joinerSecret,
                           const Bytes& pskSecret) {
    Bytes psk = pskSecret.empty() ? Bytes(cs.hashLength(), 0) : pskSecret;
    Secret s = cs.extract(joinerSecret, psk);
    secureZero(psk.data(), psk.size());
    return s;
}

// Needs no group context, unlike deriveEpochSecrets(): a new member must open the encrypted group
// info first, and the context is inside it.
Secret welcomeSecretOf(const CipherSuite& cs, const Bytes& joinerSecret, const Bytes& pskSecret) {
    return cs.deriveSecret(memberSecret(cs, joinerSecret, pskSecret).bytes(), "welcome");
}

EpochSecrets deriveEpochSecrets(const CipherSuite& cs, const Bytes& joinerSecret,
                                const Bytes& pskSecret, const Bytes& groupContext) {
    EpochSecrets e;
    e.joiner = Secret(joinerSecret);
    Secret member = memberSecret(cs, joinerSecret, pskSecret);
    // The welcome secret branches off the member secret, before the group context is mixed in at
    // the next step. Deriving it from the epoch secret would leave a joiner unable to compute it.
    e.welcome = cs.deriveSecret(member.bytes(), "welcome");
    e.epoch = cs.expandWithLabel(member.bytes(), "epoch", groupContext, cs.hashLength());
    // A reference into e.epoch, so e.epoch must stay unchanged until the last derivation below.
    // The labels alone keep these secrets apart, and peers must use the same strings to agree on
    // them.
    const Bytes& ep = e.epoch.bytes();
    e.senderData = cs.deriveSecret(ep, "sender data");
    e.encryption = cs.deriveSecret(ep, "encryption");
    e.exporter = cs.deriveSecret(ep, "exporter");
    e.external = cs.deriveSecret(ep, "external");
    e.confirmation = cs.deriveSecret(ep, "confirm");
    e.membership = cs.deriveSecret(ep, "membership");
    e.resumption = cs.deriveSecret(ep, "resumption");
    e.epochAuthenticator = cs.deriveSecret(ep, "authentication");
    e.init = cs.deriveSecret(ep, "init");
    return e;
}

// The two labels separate key from nonce; the context is empty, so the pair depends on the welcome
// secret alone. Calling it again with the same secret gives the same pair.
void welcomeKeyAndNonce(const CipherSuite& cs, const Bytes& welcomeSecret, Bytes& key,
                        Bytes& nonce) {
    key = cs.expandWithLabel(welcomeSecret, "key", {}, cs.keyLength()).bytes();
    nonce = cs.expandWithLabel(welcomeSecret, "nonce", {}, cs.nonceLength()).bytes();
}

// Works in two steps: the label selects a secret of its own, then the hashed context and the
// requested length shape the output. Hashing gives the expand step a context of fixed size
// whatever the caller passes.
Bytes mlsExporter(const CipherSuite& cs, const Bytes& exporterSecret, std::string_view label,
                  const Bytes& context, size_t length) {
    Secret derived = cs.deriveSecret(exporterSecret, label);
    return cs.expandWithLabel(derived.bytes(), "exported", cs.hash(context), length).bytes();
}

// Folds the PSKs into one secret, each round extracting with the result of the round before, so
// members must pass the list in the same order.
Secret pskSecret(const CipherSuite& cs, const std::vector<PskInput>& psks) {
    Secret acc(Bytes(cs.hashLength(), 0));
    // Index and count are written as 16-bit values below, so a longer list would be silently
    // truncated there.
    if (psks.size() > 0xffff) fail("too many PSKs");
    for (size_t i = 0; i < psks.size(); ++i) {
        Secret extracted = cs.extract(Bytes(cs.hashLength(), 0), psks[i].psk.bytes());
        Writer label;
        encode(label, psks[i].id);
        // Binds each PSK to its place and to the list's length: with two PSKs the labels end in
        // (0, 2) and (1, 2). Dropping or swapping an entry therefore changes the result.
        label.u16(static_cast<uint16_t>(i));
        label.u16(static_cast<uint16_t>(psks.size()));
        Secret input =
            cs.expandWithLabel(extracted.bytes(), "derived psk", label.bytes(), cs.hashLength());
        acc = cs.extract(input.bytes(), acc.bytes());
    }
    return acc;
}

// Covers the commit's signature but not its confirmation tag, because that tag is computed from
// this hash. interimTranscriptHash() adds the tag afterwards, and its result is the interimBefore
// of the next commit.
Bytes confirmedTranscriptHash(const CipherSuite& cs, const Bytes& interimBefore,
                              const AuthenticatedContent& commit) {
    Writer w;
    w.raw(interimBefore);
    w.u16(static_cast<uint16_t>(commit.wireFormat));
    encode(w, commit.content);
    w.opaque(commit.auth.signature);
    return cs.hash(w.bytes());
}

Bytes interimTranscriptHash(const CipherSuite& cs, const Bytes& confirmed,
                            const Bytes& confirmationTag) {
    Writer w;
    w.raw(confirmed);
    w.opaque(confirmationTag);
    return cs.hash(w.bytes());
}

SecretTree::SecretTree(const CipherSuite& cs, const Bytes& encryptionSecret, uint32_t leafCount)
    : cs_(&cs), leafCount_(leafCount) {
    // Ratchet trees always span a power of two leaves; the derivation below
    // relies on it.
    if (leafCount == 0 || (leafCount & (leafCount - 1)) != 0)
        fail("secret tree needs a power of two leaves");
    // treemath uses the MLS array layout, where leaves sit at even indices: four leaves give nodes
    // 0 to 6 with the root at 3. The suite is kept by pointer and must outlive the tree.
    nodes_[treemath::root(leafCount)] = Secret(encryptionSecret);
}

// The leaf's node and its direct path, from the leaf up, cut above the lowest
// node whose secret is still held; that node comes last.
std::vector<uint32_t> SecretTree::pathToHeld(uint32_t leaf) const {
    if (leaf >= leafCount_) fail("sender leaf outside the tree");
    // With four leaves and only root 3 held, leaf 0 gives {0, 1, 3}. Once leaf 0 has started,
    // nodes 2 and 5 are held, so leaf 1 gives {2} and leaf 2 gives {4, 5}.
    std::vector<uint32_t> path{treemath::leafToNode(leaf)};
    for (uint32_t p : treemath::directPath(path[0], leafCount_)) {
        if (nodes_.count(path.back())) break;
        path.push_back(p);
    }
    // Neither the leaf nor an ancestor is held, so its secret was already turned into ratchets and
    // cannot be derived again.
    if (!nodes_.count(path.back())) fail("secret tree leaf already consumed");
    return path;
}

Secret SecretTree::ratchetSecret(const Bytes& leafSecret, RatchetType type) const {
    return cs_->expandWithLabel(leafSecret,
                                type == RatchetType::Handshake ? "handshake" : "application", {},
                                cs_->hashLength());
}

SecretTree::LeafState& SecretTree::leafState(uint32_t leaf) {
    if (leaf >= leafCount_) fail("sender leaf outside the tree");
    // This may insert an entry that is not yet started, and it stays so if pathToHeld() fails.
    // Other code must therefore test `started`, not mere presence in the map.
    LeafState& st = leaves_[leaf];
    if (st.started) return st;
    std::vector<uint32_t> path = pathToHeld(leaf);
    // Walks from the held ancestor down to the leaf, replacing each parent by both children. For
    // leaf 0 of four, 3 becomes 1 and 5, then 1 becomes 0 and 2. The sibling must be kept, since
    // with the parent erased nothing else can produce it.
    for (size_t i = path.size() - 1; i > 0; --i) {
        uint32_t parent = path[i];
        const prim::HmacKey s(nodes_.at(parent).bytes());
        uint32_t l = treemath::left(parent), r = treemath::right(parent);
        nodes_[l] = cs_->expandWithLabel(s, "tree", toBytes("left"), cs_->hashLength());
        nodes_[r] = cs_->expandWithLabel(s, "tree", toBytes("right"), cs_->hashLength());
        nodes_.erase(parent);
    }
    uint32_t node = path[0];
    const Bytes& leafSecret = nodes_.at(node).bytes();
    st.handshake.secret = ratchetSecret(leafSecret, RatchetType::Handshake);
    st.application.secret = ratchetSecret(leafSecret, RatchetType::Application);
    // Erased only after both ratchets are derived, because leafSecret refers to this map entry.
    // From here on the leaf lives in its ratchets alone.
    nodes_.erase(node);
    st.started = true;
    return st;
}

KeyAndNonce SecretTree::keyAt(const prim::HmacKey& secret, uint32_t generation) const {
    KeyAndNonce k;
    k.generation = generation;
    k.key = cs_->deriveTreeSecret(secret, "key", generation, cs_->keyLength());
    k.nonce = cs_->deriveTreeSecret(secret, "nonce", generation, cs_->nonceLength());
    return k;
}

// Replaces the secret by its successor, derived with the old generation number, so the increment
// must come last. At UINT32_MAX it fails, as the counter would otherwise wrap to 0. `secret` must
// have been prepared from r.secret.
void SecretTree::advance(Ratchet& r, const prim::HmacKey& secret) const {
    if (r.generation == UINT32_MAX) fail("ratchet exhausted");
    r.secret = cs_->deriveTreeSecret(secret, "secret", r.generation, cs_->hashLength());
    ++r.generation;
}

void SecretTree::advance(Ratchet& r) const {
    advance(r, prim::HmacKey(r.secret.bytes()));
}

KeyAndNonce SecretTree::take(uint32_t leaf, RatchetType type, uint32_t generation) {
    LeafState& st = leafState(leaf);
    Ratchet& r = type == RatchetType::Handshake ? st.handshake : st.application;
    // The ratchet has moved past this generation, so its key exists only if it was stored when
    // skipped. Erasing it on use makes a second request fail.
    if (generation < r.generation) {
        auto it = r.skipped.find(generation);
        if (it == r.skipped.end()) fail("message key already used or expired");
        KeyAndNonce k{std::move(it->second.first), std::move(it->second.second), generation};
        r.skipped.erase(it);
        return k;
    }
    // The subtraction cannot wrap, since smaller generations were handled above. A distance of
    // exactly 1024 is accepted and 1025 refused, which bounds the derivations one message can
    // cause.
    if (generation - r.generation > kMaxForwardDistance) fail("message generation too far ahead");
    while (r.generation < generation) {
        prim::HmacKey secret(r.secret.bytes());
        KeyAndNonce skipped = keyAt(secret, r.generation);
        r.skipped.emplace(r.generation,
                          std::make_pair(std::move(skipped.key), std::move(skipped.nonce)));
        // The map is ordered, so the oldest generation goes first. Taking 200 from a ratchet at 0
        // stores 0 to 199 in turn and ends with 72 to 199, the newest 128.
        while (r.skipped.size() > kMaxSkippedKeys)
            r.skipped.erase(r.skipped.begin());
        advance(r, secret);
    }
    prim::HmacKey secret(r.secret.bytes());
    KeyAndNonce k = keyAt(secret, generation);
    advance(r, secret);
    return k;
}

KeyAndNonce SecretTree::peek(uint32_t leaf, RatchetType type, uint32_t generation) const {
    if (leaf >= leafCount_) fail("sender leaf outside the tree");
    auto held = leaves_.find(leaf);
    Ratchet ahead;
    if (held != leaves_.end() && held->second.started) {
        const LeafState& st = held->second;
        const Ratchet& r = type == RatchetType::Handshake ? st.handshake : st.application;
        if (generation < r.generation) {
            auto it = r.skipped.find(generation);
            if (it == r.skipped.end()) fail("message key already used or expired");
            return KeyAndNonce{it->second.first, it->second.second, generation};
        }
        // Only the generation and secret are copied; the loop below advances this local ratchet
        // and keeps no skipped keys, so consume() has to store them later.
        ahead.generation = r.generation;
        ahead.secret = r.secret;
    } else {
        // Derived on the side: the tree takes the leaf's secrets only when a
        // message has opened and consume() is called.
        std::vector<uint32_t> path = pathToHeld(leaf);
        Secret s = nodes_.at(path.back());
        for (size_t i = path.size() - 1; i > 0; --i) {
            // Follows just the child on the way to the leaf, with the same labels as leafState(),
            // so both arrive at the same leaf secret.
            bool left = path[i - 1] == treemath::left(path[i]);
            s = cs_->expandWithLabel(s.bytes(), "tree", toBytes(left ? "left" : "right"),
                                     cs_->hashLength());
        }
        ahead.secret = ratchetSecret(s.bytes(), type);
    }
    if (generation - ahead.generation > kMaxForwardDistance)
        fail("message generation too far ahead");
    while (ahead.generation < generation)
        advance(ahead);
    return keyAt(prim::HmacKey(ahead.secret.bytes()), generation);
}

void SecretTree::consume(uint32_t leaf, RatchetType type, uint32_t generation) {
    // peek() derived the key already; the next one in line only moves the
    // ratchet on, as take() would after deriving the same key again.
    LeafState& st = leafState(leaf);
    Ratchet& r = type == RatchetType::Handshake ? st.handshake : st.application;
    if (generation == r.generation) {
        advance(r);
        return;
    }
    // An older generation is removed from the skipped keys; a later one makes take() store those
    // in between. Consuming the same generation twice fails, as the first call moved the ratchet
    // past it.
    take(leaf, type, generation);
}

KeyAndNonce SecretTree::next(uint32_t leaf, RatchetType type) {
    LeafState& st = leafState(leaf);
    Ratchet& r = type == RatchetType::Handshake ? st.handshake : st.application;
    prim::HmacKey secret(r.secret.bytes());
    KeyAndNonce k = keyAt(secret, r.generation);
    advance(r, secret);
    return k;
}

// The encoding lists every node (a held secret or nothing) and every leaf
// (started with its ratchets, or not), as when all were kept in arrays.
void SecretTree::serialize(SecretWriter& w) const {
    w.u32(leafCount_);
    const uint32_t width = leafCount_ == 0 ? 0 : treemath::nodeWidth(leafCount_);
    w.vector([&](SecretWriter& x) {
        for (uint32_t i = 0; i < width; ++i) {
            auto it = nodes_.find(i);
            // One presence byte per node, held or not, keeps position equal to node index, which
            // deserialize() relies on when it counts entries.
            x.u8(it != nodes_.end() ? 1 : 0);
            if (it != nodes_.end()) x.opaque(it->second);
        }
    });
    auto ratchet = [](SecretWriter& x, const Ratchet& r) {
        x.u32(r.generation);
        x.opaque(r.secret);
        x.vector([&](SecretWriter& y) {
            for (const auto& [g, kn] : r.skipped) {
                y.u32(g);
                y.opaque(kn.first);
                y.opaque(kn.second);
            }
        });
    };
    w.vector([&](SecretWriter& x) {
        for (uint32_t l = 0; l < leafCount_; ++l) {
            auto it = leaves_.find(l);
            const bool started = it != leaves_.end() && it->second.started;
            x.u8(started ? 1 : 0);
            if (started) {
                ratchet(x, it->second.handshake);
                ratchet(x, it->second.application);
            }
        }
    });
}

size_t SecretTree::serializedSizeBound() const {
    // Every vector header counts at its longest, four bytes.
    const size_t width = leafCount_ == 0 ? 0 : treemath::nodeWidth(leafCount_);
    // Three four-byte fields (leaf count and two vector headers), then one flag per node and per
    // leaf. A new tree of four leaves with a 32-byte root gives 12 + 7 + 4 + 36 = 59.
    size_t n = 4 + 4 + 4 + width + leafCount_;
    for (const auto& [i, s] : nodes_)
        n += 4 + s.size();
    auto ratchet = [](const Ratchet& r) {
        size_t m = 4 + 4 + r.secret.size() + 4;
        for (const auto& [g, kn] : r.skipped)
            m += 4 + 4 + kn.first.size() + 4 + kn.second.size();
        return m;
    };
    for (const auto& [l, st] : leaves_)
        if (st.started) n += ratchet(st.handshake) + ratchet(st.application);
    return n;
}

SecretTree SecretTree::deserialize(const CipherSuite& cs, Reader& r) {
    SecretTree t;
    t.cs_ = &cs;
    t.leafCount_ = r.u32();
    uint32_t count = 0;
    r.forEach([&](Reader& x) {
        auto s = x.optional<Secret>([](Reader& y) { return Secret(y.opaque()); });
        if (s) t.nodes_[count] = std::move(*s);
        // Counts blanks too, so the counter is the node index and its final value can be checked
        // against the tree's width.
        ++count;
    });
    // The zero and power-of-two tests come first so that nodeWidth() is called only with a valid
    // leaf count.
    if (t.leafCount_ == 0 || (t.leafCount_ & (t.leafCount_ - 1)) != 0 ||
        count != treemath::nodeWidth(t.leafCount_))
        fail("bad secret tree");
    auto ratchet = [](Reader& x) {
        Ratchet rt;
        rt.generation = x.u32();
        rt.secret = Secret(x.opaque());
        Reader s = x.vector();
        while (!s.empty()) {
            uint32_t g = s.u32();
            Secret k(s.opaque());
            Secret n(s.opaque());
            // If a generation is repeated in the input, emplace keeps the first pair.
            rt.skipped.emplace(g, std::make_pair(std::move(k), std::move(n)));
        }
        return rt;
    };
    uint32_t leaves = 0;
    r.forEach([&](Reader& x) {
        uint8_t started = x.u8();
        if (started > 1) fail("bad secret tree");
        if (started == 1) {
            LeafState& l = t.leaves_[leaves];
            l.started = true;
            l.handshake = ratchet(x);
            l.application = ratchet(x);
        }
        ++leaves;
    });
    if (leaves != t.leafCount_) fail("bad secret tree");
    return t;
}

}  // namespace velmarin::mls
