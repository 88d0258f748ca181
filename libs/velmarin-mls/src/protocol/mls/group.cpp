/*
 * Keeps one member's view of an MLS group (membership tree, epoch secrets, private keys, stored
 * proposals) and moves it from epoch to epoch. Proposals gather in `pending_`; committing or
 * receiving a commit checks them, applies them to a copy of the group and returns that copy inside
 * a PendingCommit. The live group stays in its epoch until merge replaces it, and merge first
 * records the old epoch's keys so that late messages can still be read. An incoming private
 * message has its key used up after acceptance, not before. Changes reach the group store when
 * store() is called.
 */
#include "mls/group.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "mls/tree_math.h"

namespace velmarin::mls {

using namespace treemath;

namespace {

// Fallback clock for groups whose config supplies none. It counts whole seconds, the unit of leaf
// lifetimes, so a lifetime can be built by adding seconds to it.
uint64_t systemNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

bool contains(const std::vector<uint16_t>& v, uint16_t x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// Extension types every implementation supports without listing them.
bool defaultExtension(uint16_t t) {
    // The range is inclusive: types 1 and 5 pass, while 0 and 6 must appear in a leaf's own list.
    return t >= 1 && t <= 5;
}

// Checks a leaf against its own lists and, when `ctx` is given, against the group it belongs to or
// would enter. Key packages are first checked with a null `ctx`, as their form depends on no
// group; checkProposal adds the group part. Failure is thrown, so a normal return means the leaf
// passed.
void checkCapabilities(const LeafNode& leaf, const GroupContext* ctx) {
    const Capabilities& c = leaf.capabilities;
    if (!contains(c.credentials, leaf.credential.type))
        fail("leaf does not list its own credential type");
    std::set<uint16_t> seen;
    for (const Extension& e : leaf.extensions) {
        if (!seen.insert(e.type).second) fail("leaf repeats an extension");
        if (!defaultExtension(e.type) && !contains(c.extensions, e.type))
            fail("leaf carries an extension it does not list");
    }
    if (!ctx) return;
    if (!contains(c.versions, ctx->version) || !contains(c.cipherSuites, ctx->cipherSuite))
        fail("leaf does not support the group's version and cipher suite");
    if (const Extension* rc = findExtension(ctx->extensions, kExtRequiredCapabilities)) {
        Reader r(rc->data);
        auto types = r.list<uint16_t>([](Reader& x) { return x.u16(); });
        auto proposals = r.list<uint16_t>([](Reader& x) { return x.u16(); });
        auto credentials = r.list<uint16_t>([](Reader& x) { return x.u16(); });
        r.finish();
        for (uint16_t t : types)
            if (!defaultExtension(t) && !contains(c.extensions, t))
                fail("leaf lacks a required extension");
        // Proposal types up to kProposalGroupContextExtensions need no listing; a required type
        // above it must be in the leaf's list.
        for (uint16_t t : proposals)
            if (t > kProposalGroupContextExtensions && !contains(c.proposals, t))
                fail("leaf lacks a required proposal type");
        for (uint16_t t : credentials)
            if (!contains(c.credentials, t)) fail("leaf lacks a required credential type");
    }
    // Extensions in use bind a leaf even when the required capabilities do not name them: a group
    // context with extension 10 refuses a leaf that lists 11 alone.
    for (const Extension& e : ctx->extensions)
        if (!defaultExtension(e.type) && !contains(c.extensions, e.type))
            fail("leaf does not support a group context extension");
}

// The order of the two checks matters. The subtraction is unsigned, so without the first a range
// from 200 to 100 would wrap to a huge span. Equal bounds pass with a span of 0, and an empty
// `max` sets no limit.
void checkLifetimeSpan(const Lifetime& l, std::optional<uint64_t> max) {
    if (l.notAfter < l.notBefore) fail("leaf node lifetime ends before it begins");
    if (max && l.notAfter - l.notBefore > *max) fail("leaf node lifetime is longer than allowed");
}

Bytes encodeMessage(const MlsMessage& m) {
    return encodeToBytes(m);
}

// A leaf fits among the members when each side supports the other's
// credential type.
void checkCredentialFit(const LeafNode& leaf, const RatchetTree& tree,
                        std::optional<uint32_t> replacing) {
    if (!tree.credentialFits(leaf, replacing))
        fail("credential types not supported across the group");
}

// Neither key of a new leaf may be another member's.
bool keysAmongMembers(const LeafNode& leaf, const RatchetTree& tree,
                      std::optional<uint32_t> replacing) {
    using Kind = RatchetTree::LeafKey;
    // `replacing` is handed on so that the lookup can leave out the leaf being replaced, which is
    // why validateLeaf compares that leaf's old encryption key separately.
    return tree.keyAmongMembers(Kind::encryption, leaf.encryptionKey, replacing) ||
           tree.keyAmongMembers(Kind::signature, leaf.signatureKey, replacing);
}

// The stored form of our own key package: the public package, the key that opens a Welcome, and
// the key of the leaf once it is in the tree.
struct KeyPackagePrivate {
    KeyPackage keyPackage;
    Secret initPriv;
    Secret encryptionPriv;
};

// Mirrors the layout createKeyPackage writes: package, init key, leaf key. Both must change
// together, since two swapped keys would still parse here and fail later, when the Welcome is
// opened.
KeyPackagePrivate decodeKeyPackagePrivate(const SecretBytes& data) {
    Reader r(data);
    KeyPackagePrivate p;
    p.keyPackage = decodeKeyPackage(r);
    p.initPriv = Secret(r.opaque());
    p.encryptionPriv = Secret(r.opaque());
    r.finish();
    return p;
}

// Resumption secrets of this group by epoch (the current one included).
using ResumptionLookup = std::function<const Secret*(const Bytes& groupId, uint64_t epoch)>;

// Turns pre-shared key ids into one secret. List order is kept because it enters the result, and
// committer and receivers have to agree on it. An absent callback is treated like an unknown key,
// so both end in an error.
Secret resolvePsks(const CipherSuite& cs, const std::vector<PreSharedKeyId>& ids,
                   const ClientConfig& config, const ResumptionLookup& resumption) {
    std::vector<PskInput> inputs;
    for (const PreSharedKeyId& id : ids) {
        PskInput in;
        in.id = id;
        if (id.type == PskType::External) {
            std::optional<Secret> psk =
                config.externalPsk ? config.externalPsk(id.pskId) : std::nullopt;
            if (!psk) fail("unknown pre-shared key");
            in.psk = std::move(*psk);
        } else {
            // The lookup gives a pointer into the group's state, or null when that group or epoch
            // is not held. join passes no lookup, so a Welcome that names a resumption secret
            // fails here.
            const Secret* r = resumption ? resumption(id.pskGroupId, id.pskEpoch) : nullptr;
            if (!r || id.usage != ResumptionPskUsage::Application)
                fail("resumption pre-shared key not available");
            in.psk = *r;
        }
        if (in.id.pskNonce.size() != cs.hashLength()) fail("pre-shared key nonce of wrong length");
        inputs.push_back(std::move(in));
    }
    if (inputs.empty()) return Secret();
    return pskSecret(cs, inputs);
}

}  // namespace

// Describes a client with one protocol version, one suite and basic credentials. `extraExtensions`
// need not repeat types 1 to 5, which checkCapabilities accepts unlisted.
Capabilities defaultCapabilities(uint16_t suite, std::vector<uint16_t> extraExtensions) {
    Capabilities c;
    c.versions = {kProtocolVersionMls10};
    c.cipherSuites = {suite};
    c.extensions = std::move(extraExtensions);
    c.credentials = {kCredentialBasic};
    return c;
}

// join looks up its stored private keys by this hash, so it has to be taken over the same encoding
// when the package is made, when it is added and when it is used.
Bytes keyPackageRef(const CipherSuite& cs, const KeyPackage& kp) {
    return cs.refHash("MLS 1.0 KeyPackage Reference", encodeToBytes(kp));
}

// Covers the whole authenticated content and not the proposal alone, so the same removal proposed
// by two members gets two references.
Bytes proposalRef(const CipherSuite& cs, const AuthenticatedContent& ac) {
    return cs.refHash("MLS 1.0 Proposal Reference", encodeToBytes(ac));
}

// Prepares the raw signature key for this one call; a caller that makes several packages can
// prepare it once and use the other overload.
KeyPackageBundle createKeyPackage(const CipherSuite& cs, const Credential& credential,
                                  const Bytes& signaturePriv, Capabilities capabilities,
                                  std::vector<Extension> leafExtensions, uint64_t now,
                                  uint64_t lifetime) {
    return createKeyPackage(cs, credential, *cs.prepareSignatureKey(signaturePriv),
                            std::move(capabilities), std::move(leafExtensions), now, lifetime);
}

// Makes two fresh key pairs, one to open the Welcome and one for the leaf. Signing runs from the
// inside out: the leaf, then the package around it, then the reference over the finished package.
// A field changed after its signature would make validateKeyPackage refuse the result.
KeyPackageBundle createKeyPackage(const CipherSuite& cs, const Credential& credential,
                                  const prim::SigningKey& signer, Capabilities capabilities,
                                  std::vector<Extension> leafExtensions, uint64_t now,
                                  uint64_t lifetime) {
    // Tests the sum without forming it, since `now + lifetime` could wrap. With `now` 10 below the
    // maximum, a lifetime of 10 passes and 11 fails.
    if (lifetime > std::numeric_limits<uint64_t>::max() - now)
        fail("leaf node lifetime runs past the end of time");
    HpkeKeyPair init = cs.generateHpkeKeyPair();
    HpkeKeyPair enc = cs.generateHpkeKeyPair();
    LeafNode ln;
    ln.encryptionKey = enc.pub;
    ln.signatureKey = cs.signaturePublicKey(signer);
    ln.credential = credential;
    ln.capabilities = std::move(capabilities);
    ln.source = LeafNodeSource::KeyPackage;
    ln.lifetime = {now, now + lifetime};
    ln.extensions = std::move(leafExtensions);
    // The leaf belongs to no group yet, so it is signed with an empty group id and index 0;
    // validateKeyPackage rebuilds the same bytes.
    ln.signature = cs.signWithLabel(signer, "LeafNodeTBS", leafNodeTbs(ln, {}, 0));
    KeyPackageBundle b;
    KeyPackage& kp = b.keyPackage;
    kp.cipherSuite = cs.id();
    kp.initKey = init.pub;
    kp.leafNode = std::move(ln);
    kp.signature = cs.signWithLabel(signer, "KeyPackageTBS", keyPackageTbs(kp));
    b.ref = keyPackageRef(cs, kp);
    b.message = encodeMessage(MlsMessage{kProtocolVersionMls10, kp});
    Writer pub;
    encode(pub, kp);
    // Reserves the package plus two keys with 4 bytes for each length prefix; with 32-byte keys
    // that is 72 bytes beyond the package. Sizing up front spares the buffer from growing while it
    // holds private keys.
    SecretWriter w(pub.size() + 2 * (4 + init.priv.size()));
    w.raw(pub.bytes());
    w.opaque(init.priv);
    w.opaque(enc.priv);
    b.privateData = w.take();
    return b;
}

// Checks a key package by itself; checkProposal adds the comparison with the tree. A zero `now`
// turns off the lifetime window but not the span limit, and `identity` may be null. The identity
// provider is asked last, after signatures and form have passed.
void validateKeyPackage(const KeyPackage& kp, uint16_t groupSuite, uint64_t now,
                        IdentityProvider* identity, std::optional<uint64_t> maxLifetime) {
    if (kp.version != kProtocolVersionMls10) fail("key package of another protocol version");
    if (kp.cipherSuite != groupSuite) fail("key package of another cipher suite");
    const CipherSuite& cs = CipherSuite::get(groupSuite);
    const LeafNode& ln = kp.leafNode;
    if (!cs.verifyWithLabel(ln.signatureKey, "KeyPackageTBS", keyPackageTbs(kp), kp.signature))
        fail("key package signature invalid");
    // Settled before the leaf signature is tested, because update and commit leaves are signed
    // with a group id and index, which a key package leaf does not have.
    if (ln.source != LeafNodeSource::KeyPackage) fail("key package leaf has the wrong source");
    if (!cs.verifyWithLabel(ln.signatureKey, "LeafNodeTBS", leafNodeTbs(ln, {}, 0), ln.signature))
        fail("key package leaf signature invalid");
    checkLifetimeSpan(ln.lifetime, maxLifetime);
    // Both ends are inclusive: for a lifetime of 100 to 200, a `now` of 100 or 200 passes while 99
    // and 201 fail.
    if (now && (now < ln.lifetime.notBefore || now > ln.lifetime.notAfter))
        fail("key package is outside its lifetime");
    if (!contains(ln.capabilities.versions, kProtocolVersionMls10) ||
        !contains(ln.capabilities.cipherSuites, groupSuite))
        fail("key package does not support the group's version and cipher suite");
    // The init key serves one Welcome, while the leaf key lives on in the tree, so one key may not
    // fill both roles.
    if (kp.initKey == ln.encryptionKey) fail("key package reuses its init key");
    checkCapabilities(ln, nullptr);
    if (identity) identity->validate(ln, LeafRole::KeyPackage);
}

// ---- Group ---------------------------------------------------------------

struct Group::Applied {
    // What applyProposals did to the tree, for the caller to finish the commit with. `added` holds
    // the new members' leaf indexes, which the update path needs because newcomers receive their
    // secret through the Welcome.
    std::set<uint32_t> added;
    // Joins each new leaf index to its key package, in order of addition, so the Welcome can be
    // encrypted to the right init key.
    std::vector<std::pair<uint32_t, KeyPackage>> addedPackages;
    std::vector<uint32_t> removed;
    std::vector<PreSharedKeyId> psks;
    // Set by updates, removals and extension changes. A commit with nothing but additions or
    // pre-shared keys leaves it false and may go without an update path.
    bool pathRequired = false;
    bool selfRemoved = false;
};

uint64_t Group::now() const {
    return config_.now ? config_.now() : systemNow();
}

// Reads `ctx_` and `tree_`, so both must already hold the new epoch's values, tree hash and
// confirmed transcript hash included. A stale field would give secrets that no other member
// shares.
void Group::enterEpoch(const Bytes& joinerSecret, const Bytes& pskSecret) {
    secrets_ = deriveEpochSecrets(*cs_, joinerSecret, pskSecret, encodeToBytes(ctx_));
    secretTree_ = SecretTree(*cs_, secrets_.encryption.bytes(), tree_.leafCount());
    // With the secret tree seeded, the encryption secret must go: message keys already used up
    // could be derived from it again. The epoch secret is dropped too, since the epoch's other
    // secrets stem from it.
    secrets_.encryption = Secret();
    secrets_.epoch = Secret();
}

// Must run before `ctx_.epoch` is raised and the secrets are replaced, so that the secret is filed
// under the epoch it came from. Entries then leave from the front until the count is back at the
// limit.
void Group::keepResumption() {
    pastResumption_[ctx_.epoch] = secrets_.resumption;
    while (pastResumption_.size() > kKeptResumptionSecrets)
        pastResumption_.erase(pastResumption_.begin());
}

// Drops private keys whose node is gone or blank. The index is compared with nodeCount() first, as
// the tree may have shrunk and blank() should not be asked about a node past its end. erase()
// returns the next element, so the loop advances by itself just when it keeps one.
void Group::prunePrivateKeys() {
    for (auto it = privateKeys_.begin(); it != privateKeys_.end();) {
        if (it->first >= tree_.nodeCount() || tree_.blank(it->first))
            it = privateKeys_.erase(it);
        else
            ++it;
    }
}

// Starts a group with one member. The steps build on each other: the signed leaf enters the tree,
// the tree hash enters the context, the context feeds the epoch secrets, and these give the
// confirmation tag. A random init secret takes the place of the one an earlier epoch would supply.
Group Group::create(const CipherSuite& cs, Bytes groupId, const Credential& credential,
                    const SignatureKeyPair& signature, Capabilities capabilities,
                    std::vector<Extension> leafExtensions,
                    std::vector<Extension> groupContextExtensions, const ClientConfig& config) {
    Group g;
    g.cs_ = &cs;
    g.config_ = config;
    g.signaturePriv_ = signature.priv;
    g.signer_ = cs.prepareSignatureKey(signature.priv.bytes());
    HpkeKeyPair enc = cs.generateHpkeKeyPair();
    LeafNode ln;
    ln.encryptionKey = enc.pub;
    ln.signatureKey = cs.signaturePublicKey(*g.signer_);
    ln.credential = credential;
    ln.capabilities = std::move(capabilities);
    ln.source = LeafNodeSource::KeyPackage;
    uint64_t t = g.now();
    ln.lifetime = {t, t + kKeyPackageLifetimeSeconds};
    ln.extensions = std::move(leafExtensions);
    ln.signature = cs.signWithLabel(*g.signer_, "LeafNodeTBS", leafNodeTbs(ln, {}, 0));
    g.ctx_.cipherSuite = cs.id();
    g.ctx_.groupId = std::move(groupId);
    g.ctx_.extensions = std::move(groupContextExtensions);
    checkCapabilities(ln, &g.ctx_);
    g.tree_ = RatchetTree(cs);
    g.tree_.addLeaf(ln);
    g.ownLeaf_ = 0;
    // Keys are filed by node index, not leaf index. Leaf n is node 2n, so leaf 0 is node 0, and
    // parent keys share the same map under odd numbers.
    g.privateKeys_[0] = std::move(enc.priv);
    g.ctx_.treeHash = g.tree_.rootTreeHash();
    Secret init = cs.randomSecret(cs.hashLength());
    Secret joiner = deriveJoinerSecret(cs, init.bytes(), {}, encodeToBytes(g.ctx_));
    g.enterEpoch(joiner.bytes(), {});
    g.confirmationTag_ = cs.mac(g.secrets_.confirmation.bytes(), g.ctx_.confirmedTranscriptHash);
    g.interimTranscriptHash_ =
        interimTranscriptHash(cs, g.ctx_.confirmedTranscriptHash, g.confirmationTag_);
    return g;
}

// Builds the group from a Welcome: the stored init key opens the group secrets, these open the
// group info, and the tree is checked before epoch secrets are derived. The key package is left in
// its store, so a join that fails can be tried again.
Group Group::join(const Welcome& welcome, const Bytes& signaturePriv,
                  const std::optional<RatchetTreeNodes>& treeNodes, const ClientConfig& config) {
    const CipherSuite& cs = CipherSuite::get(welcome.cipherSuite);
    if (!config.keyPackages) fail("no key package store");
    std::optional<KeyPackagePrivate> kpp;
    const EncryptedGroupSecrets* mine = nullptr;
    Bytes ref;
    // A Welcome can hold secrets for several newcomers; the first entry whose reference has stored
    // private data is taken as ours. `mine` points into `welcome`, which outlives its use here.
    for (const auto& s : welcome.secrets) {
        if (auto data = config.keyPackages->get(s.newMember)) {
            kpp = decodeKeyPackagePrivate(*data);
            mine = &s;
            ref = s.newMember;
            break;
        }
    }
    if (!kpp) fail("key package not found, unable to process");
    if (kpp->keyPackage.cipherSuite != cs.id()) fail("welcome of another cipher suite");
    // The store is asked by reference, yet its answer is hashed again, so a mixed-up entry is
    // caught before its keys are used.
    if (keyPackageRef(cs, kpp->keyPackage) != ref) fail("stored key package does not match");

    // The encrypted group info is the context of this decryption, as in commit, so secrets from
    // one Welcome do not open next to the group info of another.
    Bytes gsBytes = cs.decryptWithLabel(
        kpp->initPriv.bytes(), "Welcome", welcome.encryptedGroupInfo,
        mine->encryptedGroupSecrets.kemOutput, mine->encryptedGroupSecrets.ciphertext);
    GroupSecrets gs = decodeAll(gsBytes, decodeGroupSecrets);
    // The plain encoding contains the joiner secret, so it is wiped as soon as the decoded copy
    // exists.
    secureZero(gsBytes.data(), gsBytes.size());
    Secret psk = resolvePsks(cs, gs.psks, config, nullptr);
    Secret welcomeSecret = welcomeSecretOf(cs, gs.joinerSecret.bytes(), psk.bytes());
    Bytes key, nonce;
    welcomeKeyAndNonce(cs, welcomeSecret.bytes(), key, nonce);
    Bytes giBytes = cs.open(key, nonce, {}, welcome.encryptedGroupInfo);
    secureZero(key.data(), key.size());
    GroupInfo gi = decodeAll(giBytes, decodeGroupInfo);
    const GroupContext& gc = gi.groupContext;
    if (gc.version != kProtocolVersionMls10 || gc.cipherSuite != cs.id())
        fail("group info of another version or cipher suite");

    RatchetTreeNodes nodes;
    // A tree given by the caller takes precedence over the one in the group info. Either way it
    // has to match the tree hash in the group context.
    if (treeNodes) {
        nodes = *treeNodes;
    } else if (const Extension* e = findExtension(gi.extensions, kExtRatchetTree)) {
        nodes = decodeAll(e->data, decodeRatchetTree);
    } else {
        fail("ratchet tree not found");
    }

    Group g;
    g.cs_ = &cs;
    g.config_ = config;
    g.ctx_ = gc;
    g.tree_ = RatchetTree::fromNodes(cs, std::move(nodes));
    // The signer's public key is read from this very tree, so the tree is first tied to the hash
    // in the group context, and the signature over the group info then covers that context.
    if (g.tree_.rootTreeHash() != gc.treeHash) fail("ratchet tree does not match the group");
    const LeafNode* signer = g.tree_.leaf(gi.signer);
    if (!signer) fail("group info signer is not a member");
    if (!cs.verifyWithLabel(signer->signatureKey, "GroupInfoTBS", groupInfoTbs(gi), gi.signature))
        fail("group info signature invalid");
    if (!g.tree_.parentHashesValid()) fail("ratchet tree parent hashes invalid");

    // Repeats are sought among keys of one kind, hence two sets. `encKeys` is carried on to the
    // parent nodes, so a parent may share its key neither with a leaf nor with another parent.
    std::set<Bytes> encKeys, sigKeys;
    std::optional<uint32_t> own;
    for (uint32_t l : g.tree_.memberLeaves()) {
        const LeafNode& ln = *g.tree_.leaf(l);
        if (!cs.verifyWithLabel(ln.signatureKey, "LeafNodeTBS", leafNodeTbs(ln, gc.groupId, l),
                                ln.signature))
            fail("ratchet tree leaf signature invalid");
        checkCapabilities(ln, &gc);
        // The span is checked but not the current time, so a member whose leaf has run out since
        // it joined does not block newcomers. Leaves from updates and commits have no lifetime to
        // check.
        if (ln.source == LeafNodeSource::KeyPackage)
            checkLifetimeSpan(ln.lifetime, config.maxLeafLifetime);
        if (!encKeys.insert(ln.encryptionKey).second || !sigKeys.insert(ln.signatureKey).second)
            fail("ratchet tree repeats a leaf key");
        if (config.identity) config.identity->validate(ln, LeafRole::TreeMember);
        // Our place is found by comparing whole leaves with the stored package; `own` stays empty
        // if none is equal, and the join is refused after the loops.
        if (ln == kpp->keyPackage.leafNode) own = l;
    }
    // Parents sit at odd node indexes: with 4 leaves the loop visits 1, 3 and 5. Blank parents
    // come back null and are passed over.
    for (uint32_t i = 1; i < g.tree_.nodeCount(); i += 2)
        if (const ParentNode* p = g.tree_.parentNode(i))
            if (!encKeys.insert(p->encryptionKey).second) fail("ratchet tree repeats a node key");
    if (!own) fail("welcome does not place this member in the tree");
    // The types in use are collected first and checked in a second pass, because a type first met
    // at the last leaf binds the first leaf as well.
    std::set<uint16_t> inUse;
    for (uint32_t l : g.tree_.memberLeaves())
        inUse.insert(g.tree_.leaf(l)->credential.type);
    for (uint32_t l : g.tree_.memberLeaves())
        for (uint16_t t : inUse)
            if (!contains(g.tree_.leaf(l)->capabilities.credentials, t))
                fail("credential types not supported across the group");
    // The signing key arrives apart from the stored package, so its public half is compared with
    // the leaf. With a wrong key the join would succeed and the group would then refuse our
    // messages.
    auto prepared = cs.prepareSignatureKey(signaturePriv);
    if (cs.signaturePublicKey(*prepared) != kpp->keyPackage.leafNode.signatureKey)
        fail("signature key does not match the key package");
    g.ownLeaf_ = *own;
    g.signaturePriv_ = Secret(signaturePriv);
    g.signer_ = std::move(prepared);
    g.privateKeys_[leafToNode(*own)] = kpp->encryptionPriv;
    // Present when the commit that added us had an update path. The secret belongs to the lowest
    // node above both us and the signer, and the keys up to the root follow from it. With the
    // signer at leaf 0 and us at leaf 1 of four, it starts at node 1 and leads to the root, node
    // 3.
    if (gs.pathSecret) {
        uint32_t node = commonAncestor(leafToNode(*own), leafToNode(gi.signer));
        DecryptedPath d = derivePathFrom(cs, g.tree_, gi.signer, node, *gs.pathSecret);
        for (auto& [n, k] : d.privateKeys)
            g.privateKeys_[n] = std::move(k);
    }
    g.enterEpoch(gs.joinerSecret.bytes(), psk.bytes());
    Bytes tag = cs.mac(g.secrets_.confirmation.bytes(), gc.confirmedTranscriptHash);
    // The tag is made with a secret of the new epoch, so a mismatch means that the joiner secret,
    // pre-shared keys or context differ from the signer's.
    if (!constantTimeEqual(tag, gi.confirmationTag)) fail("group info confirmation tag invalid");
    g.confirmationTag_ = tag;
    g.interimTranscriptHash_ = interimTranscriptHash(cs, gc.confirmedTranscriptHash, tag);
    // Remembered for store(), which removes the key package after the group state is written; an
    // interruption in between does not lose both.
    g.usedKeyPackage_ = ref;
    return g;
}

// The result is tied to the current epoch: the same label and context give other bytes after a
// merge.
Bytes Group::exporter(std::string_view label, const Bytes& context, size_t length) const {
    return mlsExporter(*cs_, secrets_.exporter.bytes(), label, context, length);
}

// ---- State -----------------------------------------------------------------

SecretBytes Group::serialize() const {
    // The public parts are encoded apart; the secret ones go straight into a
    // buffer reserved from their known sizes that wipes whatever it releases.
    Writer pub;
    encode(pub, ctx_);
    // The encoded tree is cached under its tree hash. Sending a message changes the secret tree
    // but not this one, so repeated saves within an epoch reuse the encoding.
    if (!encodedTree_ || encodedTree_->treeHash != ctx_.treeHash) {
        Writer tree;
        tree_.encodeNodes(tree);
        encodedTree_ = std::make_shared<const EncodedTree>(EncodedTree{ctx_.treeHash, tree.take()});
    }
    pub.raw(encodedTree_->bytes);
    Writer proposals;
    // The source is not written, as entries of `pending_` are all held by reference and
    // deserialize sets it again.
    proposals.list(pending_, [](Writer& x, const ProposalEntry& e) {
        encode(x, e.proposal);
        encode(x, e.sender);
        x.opaque(e.reference);
    });
    // Adds up the writes below: 3 bytes for format and suite, 5 for own leaf and active flag, 4
    // for each length prefix, and 4 + 3 * 4 for the four vectors. A new field must be counted here
    // too, or the buffer has to grow while it holds secrets.
    size_t size = 3 + pub.size() + 4 + interimTranscriptHash_.size() + 4 + confirmationTag_.size() +
                  5 + 4 + signaturePriv_.size() + 4 + proposals.size() + 3 * 4 +
                  secretTree_.serializedSizeBound();
    for (const auto& [n, k] : privateKeys_)
        size += 4 + 4 + k.size();
    // Must name the same secrets as the list that writes them, and deserialize must read them in
    // that order. Encryption, epoch, joiner and welcome secrets are absent: they serve to build an
    // epoch and are not needed to go on from it.
    for (const Secret* s : {&secrets_.init, &secrets_.senderData, &secrets_.exporter,
                            &secrets_.external, &secrets_.confirmation, &secrets_.membership,
                            &secrets_.resumption, &secrets_.epochAuthenticator})
        size += 4 + s->size();
    for (const auto& [pubKey, priv] : pendingUpdateKeys_)
        size += 4 + pubKey.size() + 4 + priv.size();
    for (const auto& [epoch, secret] : pastResumption_)
        size += 8 + 4 + secret.size();

    SecretWriter w(size);
    w.u8(1);  // state format
    w.u16(cs_->id());
    w.raw(pub.bytes());
    w.opaque(interimTranscriptHash_);
    w.opaque(confirmationTag_);
    w.u32(ownLeaf_);
    w.u8(active_ ? 1 : 0);
    w.opaque(signaturePriv_);
    w.vector([&](SecretWriter& x) {
        for (const auto& [n, k] : privateKeys_) {
            x.u32(n);
            x.opaque(k);
        }
    });
    for (const Secret* s : {&secrets_.init, &secrets_.senderData, &secrets_.exporter,
                            &secrets_.external, &secrets_.confirmation, &secrets_.membership,
                            &secrets_.resumption, &secrets_.epochAuthenticator})
        w.opaque(*s);
    // The secret tree is wrapped in a length of its own, so deserialize can give its decoder a
    // reader that ends where the tree ends.
    w.vector([&](SecretWriter& x) { secretTree_.serialize(x); });
    w.raw(proposals.bytes());
    w.vector([&](SecretWriter& x) {
        for (const auto& [pubKey, priv] : pendingUpdateKeys_) {
            x.opaque(pubKey);
            x.opaque(priv);
        }
    });
    w.vector([&](SecretWriter& x) {
        for (const auto& [epoch, secret] : pastResumption_) {
            x.u64(epoch);
            x.opaque(secret);
        }
    });
    return w.take();
}

// Reads the fields in the order serialize wrote them. Nothing marks the single fields, so a change
// in one function needs the same change in the other. `config` is not part of the state, and the
// signing key is prepared again on first use.
Group Group::deserialize(const SecretBytes& state, const ClientConfig& config) {
    Reader r(state);
    if (r.u8() != 1) fail("unknown group state format");
    Group g;
    g.cs_ = &CipherSuite::get(r.u16());
    g.config_ = config;
    g.ctx_ = decodeGroupContext(r);
    // The reader's positions before and after decoding cut out the tree's own bytes, which fill
    // the cache and save the next serialize from encoding the tree.
    const uint8_t* treeStart = r.position();
    g.tree_ = RatchetTree::fromNodes(*g.cs_, decodeRatchetTree(r));
    // The strict decoder takes only the encoding the serialiser writes.
    g.encodedTree_ = std::make_shared<const EncodedTree>(
        EncodedTree{g.ctx_.treeHash, Bytes(treeStart, r.position())});
    g.interimTranscriptHash_ = r.opaque();
    g.confirmationTag_ = r.opaque();
    g.ownLeaf_ = r.u32();
    uint8_t active = r.u8();
    if (active > 1) fail("bad group state");
    g.active_ = active == 1;
    g.signaturePriv_ = Secret(r.opaque());
    r.forEach([&](Reader& x) {
        uint32_t n = x.u32();
        g.privateKeys_[n] = Secret(x.opaque());
    });
    for (Secret* s : {&g.secrets_.init, &g.secrets_.senderData, &g.secrets_.exporter,
                      &g.secrets_.external, &g.secrets_.confirmation, &g.secrets_.membership,
                      &g.secrets_.resumption, &g.secrets_.epochAuthenticator})
        *s = Secret(r.opaque());
    Reader st = r.vector();
    g.secretTree_ = SecretTree::deserialize(*g.cs_, st);
    st.finish();
    g.pending_ = r.list<ProposalEntry>([](Reader& x) {
        ProposalEntry e;
        e.proposal = decodeProposal(x);
        e.sender = decodeSender(x);
        e.source = ProposalSource::ByReference;
        e.reference = x.opaque();
        return e;
    });
    r.forEach([&](Reader& x) {
        Bytes pub = x.opaque();
        g.pendingUpdateKeys_[pub] = Secret(x.opaque());
    });
    r.forEach([&](Reader& x) {
        uint64_t epoch = x.u64();
        g.pastResumption_[epoch] = Secret(x.opaque());
    });
    r.finish();
    // Signing and updating read our own leaf, so an active state without one is refused. An
    // inactive group may lack it.
    if (g.active_ && !g.tree_.leaf(g.ownLeaf_)) fail("bad group state");
    return g;
}

// An unknown group gives an empty result, while a missing store or a state that does not decode is
// an error. The id is compared after decoding because the state names its own group.
std::optional<Group> Group::load(const Bytes& groupId, const ClientConfig& config) {
    if (!config.groupStorage) fail("no group store");
    std::optional<SecretBytes> state = config.groupStorage->state(groupId);
    if (!state) return std::nullopt;
    Group g = deserialize(*state, config);
    if (g.groupId() != groupId) fail("stored group state belongs to another group");
    return g;
}

// Writes the state together with the epoch records gathered since the last save. The lists are
// cleared after write() returns, so they are kept for another attempt if it throws.
void Group::store() {
    if (!config_.groupStorage) fail("no group store");
    SecretBytes state = serialize();
    config_.groupStorage->write(groupId(), state, epochInserts_, epochUpdates_);
    epochInserts_.clear();
    epochUpdates_.clear();
    if (!usedKeyPackage_.empty() && config_.keyPackages) {
        config_.keyPackages->remove(usedKeyPackage_);
        usedKeyPackage_.clear();
    }
}

namespace {

// A past epoch's record: its context, sender-data secret and secret tree, and
// each leaf's signature key and credential.
SecretBytes epochRecordOf(const Bytes& encodedContext, const Secret& senderData,
                          const SecretTree& tree, const Bytes& encodedMembers) {
    // Field order is shared with processPastEpoch. Context and members arrive already encoded, so
    // that function can put their bytes back unchanged and renew the secret tree alone.
    SecretWriter w(encodedContext.size() + 4 + senderData.size() + 4 + tree.serializedSizeBound() +
                   encodedMembers.size());
    w.raw(encodedContext);
    w.opaque(senderData);
    w.vector([&](SecretWriter& x) { tree.serialize(x); });
    w.raw(encodedMembers);
    return w.take();
}

}  // namespace

// Captures what reading late messages of this epoch takes, so it has to run before the group is
// overwritten. A blank leaf is written as a 0 byte to keep position equal to leaf index: members
// at leaves 0 and 2 of four give the flags 1, 0, 1, 0.
EpochRecord Group::currentEpochRecord() const {
    Writer members;
    members.u32(tree_.leafCount());
    for (uint32_t l = 0; l < tree_.leafCount(); ++l) {
        const LeafNode* ln = tree_.leaf(l);
        members.u8(ln ? 1 : 0);
        if (ln) {
            members.opaque(ln->signatureKey);
            encode(members, ln->credential);
        }
    }
    return EpochRecord{ctx_.epoch, epochRecordOf(encodeToBytes(ctx_), secrets_.senderData,
                                                 secretTree_, members.bytes())};
}

// ---- Sending -----------------------------------------------------------------

const prim::HmacKey& Group::senderDataKey() const {
    // The prepared key is stored beside the secret it was made from and replaced when that secret
    // differs, so a new epoch needs no explicit reset.
    if (!senderDataKey_ || senderDataKey_->secret != secrets_.senderData)
        senderDataKey_ = std::make_shared<const PreparedSenderData>(
            PreparedSenderData{secrets_.senderData, prim::HmacKey(secrets_.senderData.bytes())});
    return senderDataKey_->key;
}

// Chooses the signing key on first use and keeps it. The config's key is taken if its public half
// equals the one in our leaf; otherwise the group's own private key is prepared. The comparison
// stops a client with several identities from signing with a key the group does not expect.
const prim::SigningKey& Group::signer() const {
    if (!signer_) {
        const LeafNode* own = tree_.leaf(ownLeaf_);
        if (config_.signingKey && own &&
            cs_->signaturePublicKey(*config_.signingKey) == own->signatureKey)
            signer_ = config_.signingKey;
        else
            signer_ = cs_->prepareSignatureKey(signaturePriv_.bytes());
    }
    return *signer_;
}

// Takes prepared keys from the config's cache or, without one, from a cache this group makes on
// first need. A key the cache cannot supply counts as an invalid signature. `context` is a
// parameter because late messages are verified under their own epoch's context.
bool Group::signatureValid(const AuthenticatedContent& ac, const GroupContext& context,
                           const Bytes& signatureKey) const {
    VerifyingKeyCache* cache = config_.verifyingKeys.get();
    if (!cache) {
        if (!verifiers_) verifiers_ = std::make_shared<VerifyingKeyCache>();
        cache = verifiers_.get();
    }
    auto key = cache->get(signatureKey);
    return key && verifyContent(*cs_, ac, context, *key);
}

// Signs under the current `ctx_`, so it must run before the group moves on. `wf` is part of what
// is signed and has to match the protection applied afterwards.
AuthenticatedContent Group::frameAndSign(FramedContent content, WireFormat wf) const {
    return signContent(*cs_, wf, std::move(content), ctx_, signer());
}

MlsMessage Group::sendHandshake(FramedContent content) {
    WireFormat wf =
        config_.encryptHandshake ? WireFormat::PrivateMessage : WireFormat::PublicMessage;
    AuthenticatedContent ac = frameAndSign(std::move(content), wf);
    if (wf == WireFormat::PublicMessage)
        return MlsMessage{kProtocolVersionMls10,
                          protectPublic(*cs_, ac, ctx_, secrets_.membership.bytes())};
    return MlsMessage{kProtocolVersionMls10,
                      protectPrivate(*cs_, ac, secretTree_, senderDataKey(), 1)};
}

MlsMessage Group::sendProposal(const Proposal& p) {
    if (!active_) fail("this member was removed from the group");
    FramedContent c;
    c.groupId = ctx_.groupId;
    c.epoch = ctx_.epoch;
    c.sender = Sender{SenderType::Member, ownLeaf_};
    c.contentType = ContentType::Proposal;
    c.proposal = p;
    WireFormat wf =
        config_.encryptHandshake ? WireFormat::PrivateMessage : WireFormat::PublicMessage;
    AuthenticatedContent ac = frameAndSign(c, wf);
    // Our own copy is stored under the reference other members will compute, so a later commit,
    // ours or theirs, can refer to it.
    pending_.push_back(
        ProposalEntry{p, c.sender, ProposalSource::ByReference, proposalRef(*cs_, ac)});
    if (wf == WireFormat::PublicMessage)
        return MlsMessage{kProtocolVersionMls10,
                          protectPublic(*cs_, ac, ctx_, secrets_.membership.bytes())};
    // A `padTo` of 1 adds no padding, since every length is a multiple of 1.
    return MlsMessage{kProtocolVersionMls10,
                      protectPrivate(*cs_, ac, secretTree_, senderDataKey(), 1)};
}

// Application data goes out as a private message whatever `encryptHandshake` says. Each call takes
// the next key from `secretTree_`, so the group should be stored afterwards: a state reloaded from
// before the call would hand out the same key again.
MlsMessage Group::encrypt(const Bytes& data, const Bytes& authenticatedData) {
    if (!active_) fail("this member was removed from the group");
    FramedContent c;
    c.groupId = ctx_.groupId;
    c.epoch = ctx_.epoch;
    c.sender = Sender{SenderType::Member, ownLeaf_};
    c.authenticatedData = authenticatedData;
    c.contentType = ContentType::Application;
    c.applicationData = data;
    AuthenticatedContent ac = frameAndSign(std::move(c), WireFormat::PrivateMessage);
    // With a padding block of 32, a 40-byte plaintext is sealed as 64 bytes.
    return MlsMessage{kProtocolVersionMls10,
                      protectPrivate(*cs_, ac, secretTree_, senderDataKey(), config_.paddingBlock)};
}

// Offers a new encryption key for our leaf and keeps its signature key, credential and extensions.
// Another member has to commit the update before it takes effect, so the leaf in `tree_` is left
// alone.
MlsMessage Group::proposeUpdate() {
    const LeafNode* cur = tree_.leaf(ownLeaf_);
    if (!active_ || !cur) fail("this member was removed from the group");
    HpkeKeyPair enc = cs_->generateHpkeKeyPair();
    LeafNode ln = *cur;
    ln.encryptionKey = enc.pub;
    ln.source = LeafNodeSource::Update;
    // Lifetime belongs to key package leaves and parent hash to commit leaves, so neither may
    // carry over from the old leaf.
    ln.lifetime = {};
    ln.parentHash.clear();
    ln.signature =
        cs_->signWithLabel(signer(), "LeafNodeTBS", leafNodeTbs(ln, ctx_.groupId, ownLeaf_));
    // Filed under the public key because several updates may be open in one epoch; whichever is
    // committed finds its private half in applyProposals.
    pendingUpdateKeys_[enc.pub] = std::move(enc.priv);
    return sendProposal(Proposal{UpdateProposal{ln}});
}

// Our own leaf is not refused: another member may commit our removal, while commit passes over a
// stored proposal to remove ourselves.
MlsMessage Group::proposeRemove(uint32_t leaf) {
    if (!tree_.leaf(leaf)) fail("no member at leaf " + std::to_string(leaf));
    return sendProposal(Proposal{RemoveProposal{leaf}});
}

// Stops a bad key package before it is announced. Comparison with the current members waits until
// commit time, when the tree is known to be the one that counts.
MlsMessage Group::proposeAdd(const KeyPackage& kp) {
    validateKeyPackage(kp, cs_->id(), now(), config_.identity, config_.maxLeafLifetime);
    return sendProposal(Proposal{AddProposal{kp}});
}

// ---- Proposal lists -----------------------------------------------------------

void Group::validateLeaf(const LeafNode& leaf, LeafNodeSource source, uint32_t index,
                         std::optional<uint32_t> replacing, LeafRole role) const {
    // Judges an update or commit leaf for position `index`. stageCommit calls this on its working
    // copy, so members just added or removed by the same commit are taken into account.
    if (leaf.source != source) fail("leaf node has the wrong source");
    if (!cs_->verifyWithLabel(leaf.signatureKey, "LeafNodeTBS",
                              leafNodeTbs(leaf, ctx_.groupId, index), leaf.signature))
        fail("leaf node signature invalid");
    checkCapabilities(leaf, &ctx_);
    checkCredentialFit(leaf, tree_, replacing);
    if (keysAmongMembers(leaf, tree_, replacing)) fail("leaf node keys already in the group");
    // Compares with the leaf being replaced: one that kept its encryption key would bring no fresh
    // secret into the tree.
    if (replacing && tree_.leaf(*replacing) &&
        tree_.leaf(*replacing)->encryptionKey == leaf.encryptionKey)
        fail("leaf node reuses its encryption key");
    if (config_.identity) config_.identity->validate(leaf, role);
}

// Checks one proposal against the tree as it stands before the commit, while `st` carries what
// earlier entries of the list claimed. commit calls it entry by entry so it can drop stale ones;
// checkProposalList refuses the whole list.
void Group::checkProposal(const ProposalEntry& e, uint32_t committer, ProposalCheck& st) const {
    // Everything is checked before `st` records the proposal, so a refused
    // proposal leaves the running state as it was.
    const Proposal& p = e.proposal;
    if (e.sender.type != SenderType::Member) fail("proposal from a non-member");
    if (auto* add = std::get_if<AddProposal>(&p.value)) {
        validateKeyPackage(add->keyPackage, cs_->id(), now(), config_.identity,
                           config_.maxLeafLifetime);
        checkCapabilities(add->keyPackage.leafNode, &ctx_);
        const LeafNode& ln = add->keyPackage.leafNode;
        checkCredentialFit(ln, tree_, std::nullopt);
        if (keysAmongMembers(ln, tree_, std::nullopt))
            fail("added key package's keys already in the group");
        // Both kinds of key share one set, so a signature key equal to another newcomer's
        // encryption key is refused as well.
        if (st.newKeys.count(ln.signatureKey) || st.newKeys.count(ln.encryptionKey) ||
            ln.signatureKey == ln.encryptionKey)
            fail("two additions share a key");
        st.newKeys.insert(ln.signatureKey);
        st.newKeys.insert(ln.encryptionKey);
    } else if (auto* up = std::get_if<UpdateProposal>(&p.value)) {
        uint32_t s = e.sender.index;
        // A committer renews its leaf through the update path, so its own update would be a second
        // change to the same leaf.
        if (s == committer) fail("the committer cannot commit its own update");
        if (!tree_.leaf(s)) fail("update from a blank leaf");
        // `touched` is shared by updates and removals: an update from leaf 3 together with the
        // removal of leaf 3 is refused, and so are two removals of it.
        if (st.touched.count(s)) fail("two changes to one leaf");
        validateLeaf(up->leafNode, LeafNodeSource::Update, s, s, LeafRole::Update);
        st.touched.insert(s);
    } else if (auto* rm = std::get_if<RemoveProposal>(&p.value)) {
        // The committer derives the next epoch and places the update path at its own leaf, so it
        // must still be a member afterwards.
        if (rm->removed == committer) fail("the committer cannot remove itself");
        if (!tree_.leaf(rm->removed)) fail("no member at leaf " + std::to_string(rm->removed));
        if (st.touched.count(rm->removed)) fail("two changes to one leaf");
        st.touched.insert(rm->removed);
    } else if (auto* psk = std::get_if<PreSharedKeyProposal>(&p.value)) {
        if (!st.pskIds.insert(encodeToBytes(psk->psk)).second) fail("repeated pre-shared key");
    } else if (std::holds_alternative<GroupContextExtensionsProposal>(p.value)) {
        // A change replaces the whole extension list, so of two the later would wipe out the
        // earlier.
        if (st.extensionChanges > 0) fail("two group context extension changes");
        ++st.extensionChanges;
    } else if (std::holds_alternative<ReInitProposal>(p.value)) {
        fail("reinitialisation is not supported");
    } else {
        fail("external init outside an external commit");
    }
}

void Group::checkProposalList(const std::vector<ProposalEntry>& list, uint32_t committer) const {
    ProposalCheck st;
    for (const ProposalEntry& e : list)
        checkProposal(e, committer, st);
}

// Expects a checked list and belongs on a working copy, since an error midway leaves the tree half
// changed. Proposals take effect by kind, not by list position: extensions, updates, removals,
// additions, pre-shared keys. Members must agree on this order, as it decides leaf positions and
// with them the tree hash.
Group::Applied Group::applyProposals(const std::vector<ProposalEntry>& list, uint32_t committer) {
    (void)committer;
    Applied a;
    bool extensionsChanged = false;
    for (const ProposalEntry& e : list)
        if (auto* g = std::get_if<GroupContextExtensionsProposal>(&e.proposal.value)) {
            ctx_.extensions = g->extensions;
            a.pathRequired = true;
            extensionsChanged = true;
        }
    for (const ProposalEntry& e : list)
        if (auto* up = std::get_if<UpdateProposal>(&e.proposal.value)) {
            uint32_t s = e.sender.index;
            tree_.updateLeaf(s, up->leafNode);
            // Another member committed our update, so the private key kept since proposeUpdate
            // moves in with the new leaf. Without it we could not decrypt what is sent to that
            // leaf, hence the error when it is missing.
            if (s == ownLeaf_) {
                auto key = pendingUpdateKeys_.find(up->leafNode.encryptionKey);
                if (key == pendingUpdateKeys_.end()) fail("private key of own update missing");
                privateKeys_[leafToNode(s)] = key->second;
            }
            a.pathRequired = true;
        }
    for (const ProposalEntry& e : list)
        if (auto* rm = std::get_if<RemoveProposal>(&e.proposal.value)) {
            if (rm->removed == ownLeaf_) a.selfRemoved = true;
            tree_.removeLeaf(rm->removed);
            a.removed.push_back(rm->removed);
            a.pathRequired = true;
        }
    for (const ProposalEntry& e : list)
        if (auto* add = std::get_if<AddProposal>(&e.proposal.value)) {
            // MLS gives a newcomer the leftmost blank leaf. With leaf 1 just removed from leaves
            // 0, 1 and 2, the first addition becomes leaf 1, which is why removals run earlier.
            uint32_t idx = tree_.addLeaf(add->keyPackage.leafNode);
            a.added.insert(idx);
            a.addedPackages.emplace_back(idx, add->keyPackage);
        }
    for (const ProposalEntry& e : list)
        if (auto* psk = std::get_if<PreSharedKeyProposal>(&e.proposal.value))
            a.psks.push_back(psk->psk);
    // New extensions must suit every member.
    if (extensionsChanged && !a.selfRemoved)
        for (uint32_t l : tree_.memberLeaves())
            checkCapabilities(*tree_.leaf(l), &ctx_);
    // Runs after the tree changes, because updates and removals blank the nodes above the changed
    // leaf and the keys held for them are of no further use.
    prunePrivateKeys();
    return a;
}

// Resumption ids are looked up in this group's epochs alone. commit and stageCommit call this on
// the old group, where the current secret is that of the epoch being left.
Secret Group::pskSecretFor(const std::vector<PreSharedKeyId>& ids) const {
    return resolvePsks(*cs_, ids, config_,
                       [this](const Bytes& id, uint64_t epoch) -> const Secret* {
                           if (id != ctx_.groupId) return nullptr;
                           if (epoch == ctx_.epoch) return &secrets_.resumption;
                           auto it = pastResumption_.find(epoch);
                           return it == pastResumption_.end() ? nullptr : &it->second;
                       });
}

// ---- Commits --------------------------------------------------------------------

// The unsaved past-epoch records can hold every member's keys and the next
// state starts without them, so they are set aside rather than copied.
Group Group::copyWithoutUnsaved() {
    // The destructor puts the lists back even if copying throws, so `*this` loses nothing. They
    // are moved out before the copy is made, so the copy starts with both empty.
    struct Aside {
        Group& group;
        std::vector<EpochRecord> inserts, updates;
        ~Aside() {
            group.epochInserts_ = std::move(inserts);
            group.epochUpdates_ = std::move(updates);
        }
    } aside{*this, std::move(epochInserts_), std::move(epochUpdates_)};
    Group copy = *this;
    copy.usedKeyPackage_.clear();
    return copy;
}

// Builds a commit and, beside it, the next epoch. The tree and new context come from `next`, while
// the init secret, signature and message protection come from the epoch being left. The caller
// merges the result once the commit stands, or drops it if another member's commit comes first.
CommitBundle Group::commit(std::vector<Proposal> proposals, bool forcePath) {
    if (!active_) fail("this member was removed from the group");
    Sender me{SenderType::Member, ownLeaf_};
    std::vector<ProposalEntry> candidates;
    for (Proposal& p : proposals)
        candidates.push_back(ProposalEntry{std::move(p), me, ProposalSource::Committer, {}});
    // Stored proposals this member cannot commit are passed over: its own update, which an update
    // path would replace, and its own removal.
    for (const ProposalEntry& e : pending_) {
        bool own = e.sender == me;
        if (own && std::holds_alternative<UpdateProposal>(e.proposal.value)) continue;
        if (auto* rm = std::get_if<RemoveProposal>(&e.proposal.value))
            if (rm->removed == ownLeaf_) continue;
        candidates.push_back(e);
    }
    if (config_.rules)
        candidates = config_.rules->filterProposals(CommitDirection::Committing, me, tree_, ctx_,
                                                    std::move(candidates));
    // Stored proposals that no longer fit are left out; the caller's own must fit.
    std::vector<ProposalEntry> entries;
    ProposalCheck check;
    for (ProposalEntry& e : candidates) {
        // A failed check leaves `check` unchanged, so a stale stored proposal can be skipped
        // without hurting later ones. If the caller removes leaf 2 and a stored update comes from
        // leaf 2, the caller's entry stands first, unless the rules reorder the list, and the
        // update is dropped.
        try {
            checkProposal(e, ownLeaf_, check);
        } catch (const Error&) {
            if (e.source != ProposalSource::ByReference) throw;
            continue;
        }
        entries.push_back(std::move(e));
    }

    Group next = copyWithoutUnsaved();
    next.keepResumption();
    Applied a = next.applyProposals(entries, ownLeaf_);
    // An empty commit needs a path, since a fresh secret is the one thing it brings. An addition
    // alone goes without one unless `forcePath` is set.
    bool withPath = forcePath || entries.empty() || a.pathRequired;

    Commit c;
    for (const ProposalEntry& e : entries) {
        ProposalOrRef por;
        // Other members already hold stored proposals, so a reference is enough; the caller's own
        // are new to them and travel in full.
        if (e.source == ProposalSource::ByReference)
            por.reference = e.reference;
        else
            por.proposal = e.proposal;
        c.proposals.push_back(std::move(por));
    }
    Secret commitSecret(Bytes(cs_->hashLength(), 0));
    std::optional<CreatedPath> created;
    if (withPath) {
        // The path is encrypted under a provisional context with the new epoch number and tree
        // hash but the old confirmed transcript hash. The new transcript hash covers the commit,
        // which contains this path, so it cannot exist yet.
        GroupContext provisional = next.ctx_;
        provisional.epoch = ctx_.epoch + 1;
        provisional.confirmedTranscriptHash = ctx_.confirmedTranscriptHash;
        // The final tree hash is known only while the path is being built, so createUpdatePath
        // gets a callback that fills it in.
        auto contextFor = [&](const Bytes& treeHash) {
            provisional.treeHash = treeHash;
            return encodeToBytes(provisional);
        };
        // Old keys along our path are dropped first, so none survives at a node for which no new
        // key is made. From leaf 2 of four these are nodes 5 and 3.
        for (uint32_t n : directPath(leafToNode(ownLeaf_), next.tree_.leafCount()))
            next.privateKeys_.erase(n);
        created = createUpdatePath(*cs_, next.tree_, ownLeaf_, *next.tree_.leaf(ownLeaf_), signer(),
                                   ctx_.groupId, contextFor, a.added);
        for (auto& [n, k] : created->privateKeys)
            next.privateKeys_[n] = k;
        commitSecret = created->commitSecret;
        c.path = created->path;
    }

    FramedContent content;
    content.groupId = ctx_.groupId;
    content.epoch = ctx_.epoch;
    content.sender = me;
    content.contentType = ContentType::Commit;
    content.commit = std::move(c);
    WireFormat wf =
        config_.encryptHandshake ? WireFormat::PrivateMessage : WireFormat::PublicMessage;
    // The order from here on is fixed: the transcript hash takes in this signature, the new epoch
    // secrets take in that hash, the confirmation tag is made from those secrets, and the message
    // is protected with the tag inside.
    AuthenticatedContent ac = frameAndSign(std::move(content), wf);

    next.ctx_.epoch = ctx_.epoch + 1;
    next.ctx_.treeHash = next.tree_.rootTreeHash();
    next.ctx_.confirmedTranscriptHash = confirmedTranscriptHash(*cs_, interimTranscriptHash_, ac);
    Secret psk = pskSecretFor(a.psks);
    // Both the old init secret and the new commit secret go in, so knowing one of them is not
    // enough to follow into the next epoch.
    Secret joiner = deriveJoinerSecret(*cs_, secrets_.init.bytes(), commitSecret.bytes(),
                                       encodeToBytes(next.ctx_));
    next.enterEpoch(joiner.bytes(), psk.bytes());
    ac.auth.confirmationTag =
        cs_->mac(next.secrets_.confirmation.bytes(), next.ctx_.confirmedTranscriptHash);
    next.confirmationTag_ = ac.auth.confirmationTag;
    next.interimTranscriptHash_ =
        interimTranscriptHash(*cs_, next.ctx_.confirmedTranscriptHash, next.confirmationTag_);
    // Proposals are bound to the epoch they were sent in, so those left out of this commit lapse,
    // and so do the keys of updates that were not taken.
    next.pending_.clear();
    next.pendingUpdateKeys_.clear();

    CommitBundle out;
    // Protected with the keys of the epoch being left, because the receivers are still in it.
    if (wf == WireFormat::PublicMessage)
        out.commit = MlsMessage{kProtocolVersionMls10,
                                protectPublic(*cs_, ac, ctx_, secrets_.membership.bytes())};
    else
        out.commit = MlsMessage{kProtocolVersionMls10,
                                protectPrivate(*cs_, ac, secretTree_, senderDataKey(), 1)};

    if (!a.addedPackages.empty()) {
        GroupInfo gi;
        gi.groupContext = next.ctx_;
        Writer tw;
        next.tree_.encodeNodes(tw);
        gi.extensions.push_back(Extension{kExtRatchetTree, tw.take()});
        gi.confirmationTag = next.confirmationTag_;
        gi.signer = ownLeaf_;
        gi.signature = cs_->signWithLabel(signer(), "GroupInfoTBS", groupInfoTbs(gi));
        Bytes key, nonce;
        welcomeKeyAndNonce(*cs_, next.secrets_.welcome.bytes(), key, nonce);
        Welcome w;
        w.cipherSuite = cs_->id();
        // Sealed once for all newcomers. It must precede the loop, as the ciphertext is the
        // context under which each newcomer's secrets are encrypted.
        w.encryptedGroupInfo = cs_->seal(key, nonce, {}, encodeToBytes(gi));
        secureZero(key.data(), key.size());
        for (const auto& [leaf, kp] : a.addedPackages) {
            GroupSecrets gs;
            gs.joinerSecret = joiner;
            gs.psks = a.psks;
            // A newcomer gets the path secret of the lowest node it shares with us and derives the
            // ones above itself. With us at leaf 0 and the newcomer at leaf 3 of four, that is
            // node 3, the root; the secret of node 1 is not passed on.
            if (created) {
                uint32_t node = commonAncestor(leafToNode(leaf), leafToNode(ownLeaf_));
                for (const auto& [n, s] : created->pathSecrets)
                    if (n == node) gs.pathSecret = s;
            }
            Bytes plain = encodeToBytes(gs);
            auto ct = cs_->encryptWithLabel(kp.initKey, "Welcome", w.encryptedGroupInfo, plain);
            secureZero(plain.data(), plain.size());
            w.secrets.push_back(EncryptedGroupSecrets{keyPackageRef(*cs_, kp),
                                                      HpkeCiphertext{ct.kemOutput, ct.ciphertext}});
        }
        out.welcome = MlsMessage{kProtocolVersionMls10, std::move(w)};
    }
    // The Welcome above needed these. They are cleared before `next` is shared, since the epoch's
    // other secrets can be derived from them.
    next.secrets_.joiner = Secret();
    next.secrets_.welcome = Secret();

    out.pending.groupId = ctx_.groupId;
    out.pending.fromEpoch = ctx_.epoch;
    out.pending.committer = ownLeaf_;
    out.pending.addedLeaves.assign(a.added.begin(), a.added.end());
    out.pending.removedLeaves = a.removed;
    out.pending.next = std::make_shared<const Group>(std::move(next));
    return out;
}

// The receiving counterpart of commit. process has already checked the sender and signature and
// calls this for commit content, so `commit` is expected to be set. Changes go to a copy, so a
// throw leaves the epoch and the stored proposals as they were.
PendingCommit Group::stageCommit(const AuthenticatedContent& ac) {
    uint32_t sender = ac.content.sender.index;
    const Commit& commit = *ac.content.commit;
    Sender committer{SenderType::Member, sender};
    std::vector<ProposalEntry> entries;
    for (const ProposalOrRef& por : commit.proposals) {
        if (por.proposal) {
            entries.push_back(ProposalEntry{*por.proposal, committer, ProposalSource::ByValue, {}});
            continue;
        }
        // A missing proposal cannot be skipped as in commit: every member has to apply the same
        // list, or their trees would part.
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const ProposalEntry& e) {
            return e.reference == por.reference;
        });
        if (it == pending_.end()) fail("commit refers to an unknown proposal");
        entries.push_back(*it);
    }
    if (config_.rules) {
        // The rules can refuse a received commit but not alter it: the filtered list is compared
        // by size, and `entries` is what goes on.
        auto kept = config_.rules->filterProposals(CommitDirection::Receiving, committer, tree_,
                                                   ctx_, entries);
        if (kept.size() != entries.size()) fail("the commit carries a proposal the rules refuse");
    }
    checkProposalList(entries, sender);

    Group next = copyWithoutUnsaved();
    next.keepResumption();
    Applied a = next.applyProposals(entries, sender);
    // Tested after applying, because applyProposals works out whether the kinds of proposal call
    // for a path.
    if ((entries.empty() || a.pathRequired) && !commit.path)
        fail("commit lacks a required update path");

    PendingCommit out;
    out.groupId = ctx_.groupId;
    out.fromEpoch = ctx_.epoch;
    out.committer = sender;
    out.addedLeaves.assign(a.added.begin(), a.added.end());
    out.removedLeaves = a.removed;
    if (a.selfRemoved) {
        // Nothing of the next epoch is ours to compute; keep the group as a
        // record of the removal.
        Group removed = copyWithoutUnsaved();
        // Copied from `this` and not from `next`, so it still shows the epoch we were removed
        // from. With `active_` false, sending, committing, processing and merging are refused.
        removed.active_ = false;
        removed.pending_.clear();
        removed.pendingUpdateKeys_.clear();
        removed.privateKeys_.clear();
        out.selfRemoved = true;
        out.next = std::make_shared<const Group>(std::move(removed));
        return out;
    }

    Secret commitSecret(Bytes(cs_->hashLength(), 0));
    if (commit.path) {
        if (!next.tree_.leaf(sender)) fail("committer has no leaf");
        // Runs on `next`, so the leaf is compared with the membership this commit leads to, and
        // before the merge, which puts the leaf into the tree.
        next.validateLeaf(commit.path->leafNode, LeafNodeSource::Commit, sender, sender,
                          LeafRole::Commit);
        mergeUpdatePath(*cs_, next.tree_, sender, *commit.path, ctx_.groupId);
        GroupContext provisional = next.ctx_;
        provisional.epoch = ctx_.epoch + 1;
        // Taken after the path is merged, to match the context the committer encrypted under.
        provisional.treeHash = next.tree_.rootTreeHash();
        provisional.confirmedTranscriptHash = ctx_.confirmedTranscriptHash;
        // Keys on the sender's path are about to be replaced. Those needed for decryption lie
        // beside that path: with the sender at leaf 0 and us at leaf 3 of four, nodes 1 and 3 are
        // dropped while our nodes 5 and 6 stay.
        for (uint32_t n : directPath(leafToNode(sender), next.tree_.leafCount()))
            next.privateKeys_.erase(n);
        DecryptedPath d = decryptUpdatePath(*cs_, next.tree_, sender, *commit.path, ownLeaf_,
                                            next.privateKeys_, encodeToBytes(provisional), a.added);
        for (auto& [n, k] : d.privateKeys)
            next.privateKeys_[n] = std::move(k);
        commitSecret = d.commitSecret;
    }
    next.ctx_.epoch = ctx_.epoch + 1;
    next.ctx_.treeHash = next.tree_.rootTreeHash();
    next.ctx_.confirmedTranscriptHash = confirmedTranscriptHash(*cs_, interimTranscriptHash_, ac);
    Secret psk = pskSecretFor(a.psks);
    Secret joiner = deriveJoinerSecret(*cs_, secrets_.init.bytes(), commitSecret.bytes(),
                                       encodeToBytes(next.ctx_));
    next.enterEpoch(joiner.bytes(), psk.bytes());
    Bytes tag = cs_->mac(next.secrets_.confirmation.bytes(), next.ctx_.confirmedTranscriptHash);
    // Shows that both sides derived the same epoch. A difference in tree, pre-shared keys, path
    // secret or transcript surfaces here, before the next state is handed out.
    if (!constantTimeEqual(tag, ac.auth.confirmationTag)) fail("confirmation tag mismatch");
    next.confirmationTag_ = tag;
    next.interimTranscriptHash_ =
        interimTranscriptHash(*cs_, next.ctx_.confirmedTranscriptHash, tag);
    next.pending_.clear();
    next.pendingUpdateKeys_.clear();
    next.secrets_.joiner = Secret();
    next.secrets_.welcome = Secret();
    out.next = std::make_shared<const Group>(std::move(next));
    return out;
}

// Makes a prepared epoch current. Of two commits made for one epoch a single one can be merged,
// because after the first `fromEpoch` no longer matches. `next` was copied earlier, so whatever
// belongs to the live group is saved before the assignment and put back after it.
void Group::merge(const PendingCommit& pending) {
    if (!pending.next || pending.groupId != ctx_.groupId || pending.fromEpoch != ctx_.epoch ||
        !active_)
        fail("the commit was made for another epoch of the group");
    std::vector<EpochRecord> inserts = epochInserts_;
    // The record is taken now and not when the commit was staged, so keys used in the meantime
    // stay used up in it.
    inserts.push_back(currentEpochRecord());
    std::vector<EpochRecord> updates = epochUpdates_;
    Bytes used = usedKeyPackage_;
    ClientConfig config = config_;
    *this = *pending.next;
    config_ = config;
    epochInserts_ = std::move(inserts);
    epochUpdates_ = std::move(updates);
    usedKeyPackage_ = std::move(used);
}

// ---- Receiving ---------------------------------------------------------------------

Processed Group::process(const MlsMessage& message) {
    // Unprotects a message, checks sender and signature, then acts by content. Proposals are
    // stored, and a commit comes back staged, so the epoch does not change until the caller merges
    // it.
    if (!active_) fail("this member was removed from the group");
    AuthenticatedContent ac;
    // The key of a private message is used up only once the whole message
    // was accepted, so a refusal leaves the secret tree as it was.
    std::optional<uint32_t> keyGeneration;
    if (const auto* pub = std::get_if<PublicMessage>(&message.body)) {
        if (pub->content.groupId != ctx_.groupId) fail("message for another group");
        if (pub->content.sender.type != SenderType::Member) fail("sender is not a member");
        // A late public message is refused, unlike a private one: epoch records keep no membership
        // key to check it with.
        if (pub->content.epoch != ctx_.epoch)
            fail("message of epoch " + std::to_string(pub->content.epoch) + ", group at epoch " +
                 std::to_string(ctx_.epoch));
        ac = unprotectPublic(*cs_, *pub, ctx_, secrets_.membership.bytes());
        const LeafNode* leaf = tree_.leaf(ac.content.sender.index);
        if (!leaf) fail("sender is not a member");
        if (!signatureValid(ac, ctx_, leaf->signatureKey)) fail("signature invalid");
    } else if (const auto* priv = std::get_if<PrivateMessage>(&message.body)) {
        if (priv->groupId != ctx_.groupId) fail("message for another group");
        if (priv->epoch < ctx_.epoch) return processPastEpoch(*priv);
        if (priv->epoch > ctx_.epoch)
            fail("message of epoch " + std::to_string(priv->epoch) + ", group at epoch " +
                 std::to_string(ctx_.epoch));
        uint32_t generation = 0;
        ac = unprotectPrivate(*cs_, *priv, secretTree_, senderDataKey(), false, &generation);
        const LeafNode* leaf = tree_.leaf(ac.content.sender.index);
        if (!leaf) fail("sender is not a member");
        if (!signatureValid(ac, ctx_, leaf->signatureKey)) fail("signature invalid");
        keyGeneration = generation;
    } else {
        fail("not a group message");
    }

    uint32_t sender = ac.content.sender.index;
    // Each branch calls this once its own checks are through. After a public message it does
    // nothing, as there is no generation to use up.
    auto accepted = [&] {
        if (keyGeneration) consumeKeyOf(secretTree_, ac, *keyGeneration);
    };
    switch (ac.content.contentType) {
        case ContentType::Application:
            accepted();
            return ReceivedApplication{sender, tree_.leaf(sender)->credential,
                                       std::move(ac.content.applicationData),
                                       std::move(ac.content.authenticatedData), ctx_.epoch};
        case ContentType::Proposal: {
            const Proposal& p = *ac.content.proposal;
            // Keeps plainly bad proposals out of `pending_`. Conflicts between proposals are left
            // to commit time, when the whole list is known.
            if (auto* add = std::get_if<AddProposal>(&p.value))
                validateKeyPackage(add->keyPackage, cs_->id(), now(), config_.identity,
                                   config_.maxLeafLifetime);
            else if (auto* up = std::get_if<UpdateProposal>(&p.value))
                validateLeaf(up->leafNode, LeafNodeSource::Update, sender, sender,
                             LeafRole::Update);
            else if (auto* rm = std::get_if<RemoveProposal>(&p.value)) {
                if (!tree_.leaf(rm->removed))
                    fail("no member at leaf " + std::to_string(rm->removed));
            } else if (std::holds_alternative<ReInitProposal>(p.value) ||
                       std::holds_alternative<ExternalInitProposal>(p.value))
                fail("unsupported proposal");
            Bytes ref = proposalRef(*cs_, ac);
            // A proposal delivered twice is reported again but stored once.
            bool known = std::any_of(pending_.begin(), pending_.end(),
                                     [&](const ProposalEntry& e) { return e.reference == ref; });
            accepted();
            if (!known)
                pending_.push_back(
                    ProposalEntry{p, ac.content.sender, ProposalSource::ByReference, ref});
            return ReceivedProposal{sender, p, ref};
        }
        case ContentType::Commit: {
            // The committer takes its new epoch from the bundle commit() returned. The update path
            // is encrypted to the other members, so there is nothing in it for us to decrypt.
            if (sender == ownLeaf_) fail("cannot process a commit sent by this member");
            // Staging comes before the key is used up, so a commit refused because a proposal has
            // not arrived yet can be processed again later.
            PendingCommit staged = stageCommit(ac);
            accepted();
            return staged;
        }
    }
    fail("unknown content");
}

Processed Group::processPastEpoch(const PrivateMessage& pm) {
    // Proposals and commits act on the epoch they were sent in, which is over, so application data
    // alone is read late.
    if (pm.contentType != ContentType::Application) fail("handshake message from a past epoch");
    // The freshest copy of the record: unsaved changes first, then the store.
    std::optional<SecretBytes> data;
    // Newest entries come first and the first match ends the search. An older copy would still
    // hold keys that are already used up, and a repeated message would be accepted again.
    for (auto* list : {&epochUpdates_, &epochInserts_})
        for (auto it = list->rbegin(); it != list->rend() && !data; ++it)
            if (it->epoch == pm.epoch) data = it->data;
    if (!data && config_.groupStorage) data = config_.groupStorage->epoch(ctx_.groupId, pm.epoch);
    if (!data) fail("message of an epoch whose keys are no longer kept");

    Reader r(*data);
    const uint8_t* contextStart = r.position();
    GroupContext gc = decodeGroupContext(r);
    Bytes encodedContext(contextStart, r.position());
    Secret senderData(r.opaque());
    Reader treeBody = r.vector();
    SecretTree tree = SecretTree::deserialize(*cs_, treeBody);
    treeBody.finish();
    const uint8_t* membersStart = r.position();
    uint32_t leaves = r.u32();
    std::vector<std::optional<std::pair<Bytes, Credential>>> members;
    // Position in `members` is the leaf index, so blank leaves get an empty entry: with flags 1,
    // 0, 1 a message from sender 1 is refused.
    for (uint32_t i = 0; i < leaves; ++i) {
        uint8_t present = r.u8();
        if (present > 1) fail("bad epoch record");
        if (!present) {
            members.emplace_back();
            continue;
        }
        Bytes key = r.opaque();
        members.emplace_back(std::make_pair(std::move(key), decodeCredential(r)));
    }
    r.finish();
    Bytes encodedMembers(membersStart, r.position());
    if (gc.epoch != pm.epoch || gc.groupId != ctx_.groupId) fail("bad epoch record");

    uint32_t generation = 0;
    AuthenticatedContent ac =
        unprotectPrivate(*cs_, pm, tree, senderData.bytes(), false, &generation);
    uint32_t sender = ac.content.sender.index;
    if (sender >= members.size() || !members[sender]) fail("sender is not a member");
    // Verified with the old context and the signature key held at the time, as the leaf may have
    // changed since.
    if (!signatureValid(ac, gc, members[sender]->first)) fail("signature invalid");
    // Acts on the local `tree`; the used key takes effect once the rebuilt record is back in one
    // of the lists.
    consumeKeyOf(tree, ac, generation);

    EpochRecord rec{pm.epoch, epochRecordOf(encodedContext, senderData, tree, encodedMembers)};
    bool replaced = false;
    // A record still waiting as an insert is changed in place and stays an insert, because the
    // store does not have it yet. One found in neither list came from the store and is queued as
    // an update.
    for (auto* list : {&epochInserts_, &epochUpdates_})
        for (auto& e : *list)
            if (e.epoch == pm.epoch) {
                e = EpochRecord{e.epoch, rec.data};
                replaced = true;
            }
    if (!replaced) epochUpdates_.push_back(std::move(rec));
    return ReceivedApplication{sender, members[sender]->second,
                               std::move(ac.content.applicationData),
                               std::move(ac.content.authenticatedData), pm.epoch};
}

}  // namespace velmarin::mls
