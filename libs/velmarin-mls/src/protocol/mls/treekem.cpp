/*
 * Builds, merges and opens the update paths with which a committer puts fresh keys into a ratchet
 * tree. The sender chains one random secret up its filtered direct path, installs the public keys
 * and new leaf, and only then encrypts each secret to the copath side. A receiver needs the public
 * half in its tree first, through mergeUpdatePath, since decryptUpdatePath ends in derivePathFrom,
 * which compares every rederived key with the tree. Both sides finish with the same commit secret.
 */
#include "mls/treekem.h"

#include <algorithm>

#include "mls/tree_math.h"

namespace velmarin::mls {

using namespace treemath;

// The label "node" keeps this branch apart from the "path" chain, so a node's private key does not
// give away the secrets above it.
HpkeKeyPair nodeKeyPair(const CipherSuite& cs, const Bytes& pathSecret) {
    Secret nodeSecret = cs.deriveSecret(pathSecret, "node");
    return cs.deriveKeyPair(nodeSecret.bytes());
}

// Resolutions list node indices while `excluded` lists leaf indices: {1, 4, 6} without leaf 3
// gives {1, 4}. Parents always stay, and so does the order, which pairs ciphertexts with
// recipients. Both sides must therefore pass the same set.
static std::vector<uint32_t> resolutionWithout(const RatchetTree& tree, uint32_t node,
                                               const std::set<uint32_t>& excluded) {
    std::vector<uint32_t> res = tree.resolution(node);
    res.erase(std::remove_if(
                  res.begin(), res.end(),
                  [&](uint32_t n) { return level(n) == 0 && excluded.count(nodeToLeaf(n)) > 0; }),
              res.end());
    return res;
}

CreatedPath createUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t leaf,
                             LeafNode leafTemplate, const Bytes& signaturePriv,
                             const Bytes& groupId,
                             const std::function<Bytes(const Bytes& treeHash)>& contextFor,
                             const std::set<uint32_t>& excluded) {
    return createUpdatePath(cs, tree, leaf, std::move(leafTemplate),
                            *cs.prepareSignatureKey(signaturePriv), groupId, contextFor, excluded);
}

// Changes `tree` in place before contextFor runs, so a failure from there on leaves the new keys
// installed.
CreatedPath createUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t leaf,
                             LeafNode leafTemplate, const prim::SigningKey& signer,
                             const Bytes& groupId,
                             const std::function<Bytes(const Bytes& treeHash)>& contextFor,
                             const std::set<uint32_t>& excluded) {
    if (!tree.leaf(leaf)) fail("committer has no leaf");
    CreatedPath out;
    std::vector<uint32_t> fdp = tree.filteredDirectPath(leaf);
    std::vector<uint32_t> fcp = tree.filteredCopath(leaf);

    // The leaf key is drawn on its own, not from the path chain, so no path secret reveals it.
    HpkeKeyPair leafKeys = cs.generateHpkeKeyPair();
    Secret secret = cs.randomSecret(cs.hashLength());
    std::vector<Bytes> publicKeys;
    for (size_t i = 0; i < fdp.size(); ++i) {
        if (i > 0) secret = cs.deriveSecret(secret.bytes(), "path");
        HpkeKeyPair kp = nodeKeyPair(cs, secret.bytes());
        publicKeys.push_back(kp.pub);
        out.privateKeys[fdp[i]] = std::move(kp.priv);
        out.pathSecrets.emplace_back(fdp[i], secret);
    }
    // One step past the top node: with two nodes the chain is s0, s1, then the commit secret. With
    // no path nodes the random secret itself serves.
    out.commitSecret = fdp.empty() ? secret : cs.deriveSecret(secret.bytes(), "path");

    // The leaf must carry the parent hash of the new path, so the keys go in first, and the
    // signature comes after every other leaf field is set.
    Bytes parentHash = tree.applyPathKeys(leaf, publicKeys);
    LeafNode ln = std::move(leafTemplate);
    ln.encryptionKey = leafKeys.pub;
    ln.source = LeafNodeSource::Commit;
    ln.parentHash = parentHash;
    ln.lifetime = {};
    ln.signature = cs.signWithLabel(signer, "LeafNodeTBS", leafNodeTbs(ln, groupId, leaf));
    tree.setNode(leafToNode(leaf), Node{ln});
    out.privateKeys[leafToNode(leaf)] = std::move(leafKeys.priv);

    // The tree hash must cover the new path and leaf; a receiver has to supply the same context to
    // decrypt.
    Bytes context = contextFor(tree.rootTreeHash());
    out.path.leafNode = ln;
    for (size_t i = 0; i < fdp.size(); ++i) {
        UpdatePathNode n;
        n.encryptionKey = publicKeys[i];
        // If exclusion empties the list, the node still goes out with its public key and no
        // ciphertexts.
        for (uint32_t r : resolutionWithout(tree, fcp[i], excluded)) {
            auto ct = cs.encryptWithLabel(tree.node(r)->encryptionKey(), "UpdatePathNode", context,
                                          out.pathSecrets[i].second.bytes());
            n.encryptedPathSecret.push_back(HpkeCiphertext{ct.kemOutput, ct.ciphertext});
        }
        out.path.nodes.push_back(std::move(n));
    }
    return out;
}

void mergeUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t sender,
                     const UpdatePath& path, const Bytes& groupId) {
    // Points into the tree, so it is read only before the changes below.
    const LeafNode* old = tree.leaf(sender);
    if (!old) fail("committer has no leaf");
    std::vector<uint32_t> fdp = tree.filteredDirectPath(sender);
    if (path.nodes.size() != fdp.size()) fail("update path has the wrong length");
    const LeafNode& ln = path.leafNode;
    if (ln.source != LeafNodeSource::Commit) fail("update path leaf is not from a commit");
    if (ln.encryptionKey == old->encryptionKey) fail("update path reuses the leaf key");
    // Every key of the path must be new to the tree.
    std::set<Bytes> fresh;
    fresh.insert(ln.encryptionKey);
    for (const auto& n : path.nodes)
        fresh.insert(n.encryptionKey);
    // Three path nodes and the leaf must give four distinct keys.
    if (fresh.size() != path.nodes.size() + 1) fail("update path repeats a key");
    // Must run before applyPathKeys, or the new keys would be found in the tree themselves. The
    // sender's leaf is skipped here because its key was compared above.
    for (const Bytes& key : fresh)
        if (tree.encryptionKeyInTree(key, leafToNode(sender)))
            fail("update path key already in tree");
    std::vector<Bytes> keys;
    for (const auto& n : path.nodes)
        keys.push_back(n.encryptionKey);
    // The expected hash is known only once the keys are installed, so a failure below leaves the
    // tree already changed.
    Bytes parentHash = tree.applyPathKeys(sender, keys);
    if (ln.parentHash != parentHash) fail("update path leaf has the wrong parent hash");
    if (!cs.verifyWithLabel(ln.signatureKey, "LeafNodeTBS", leafNodeTbs(ln, groupId, sender),
                            ln.signature))
        fail("update path leaf signature invalid");
    tree.setNode(leafToNode(sender), Node{ln});
}

// Enters the chain at `node` and can only go up: for path {1, 3, 7} and node 3 it yields the keys
// of 3 and 7, not 1.
DecryptedPath derivePathFrom(const CipherSuite& cs, const RatchetTree& tree, uint32_t sender,
                             uint32_t node, Secret pathSecret) {
    std::vector<uint32_t> fdp = tree.filteredDirectPath(sender);
    auto it = std::find(fdp.begin(), fdp.end(), node);
    if (it == fdp.end()) fail("path secret for a node off the committer's path");
    DecryptedPath out;
    out.node = node;
    out.pathSecret = pathSecret;
    Secret secret = std::move(pathSecret);
    for (size_t i = static_cast<size_t>(it - fdp.begin()); i < fdp.size(); ++i) {
        if (i > static_cast<size_t>(it - fdp.begin()))
            secret = cs.deriveSecret(secret.bytes(), "path");
        HpkeKeyPair kp = nodeKeyPair(cs, secret.bytes());
        const auto& n = tree.node(fdp[i]);
        // A blank node fails here as well as a differing key.
        if (!n || n->encryptionKey() != kp.pub) fail("path secret does not match the tree");
        out.privateKeys[fdp[i]] = std::move(kp.priv);
    }
    out.commitSecret = cs.deriveSecret(secret.bytes(), "path");
    return out;
}

DecryptedPath decryptUpdatePath(const CipherSuite& cs, const RatchetTree& tree, uint32_t sender,
                                const UpdatePath& path, uint32_t me, const PrivateKeys& mine,
                                const Bytes& context, const std::set<uint32_t>& excluded) {
    std::vector<uint32_t> fdp = tree.filteredDirectPath(sender);
    std::vector<uint32_t> fcp = tree.filteredCopath(sender);
    if (path.nodes.size() != fdp.size()) fail("update path has the wrong length");
    uint32_t myNode = leafToNode(me);
    for (size_t i = 0; i < fdp.size(); ++i) {
        // With four leaves and no blanks, sender leaf 0 has path {1, 3} and copath {2, 5}; leaf 3
        // is node 6, below 5, so it opens the secret for node 3.
        if (!inSubtree(myNode, fcp[i])) continue;
        std::vector<uint32_t> res = resolutionWithout(tree, fcp[i], excluded);
        // Ciphertexts are matched to recipients by position alone, so both sides must agree on the
        // count.
        if (res.size() != path.nodes[i].encryptedPathSecret.size())
            fail("update path node has the wrong number of ciphertexts");
        for (size_t j = 0; j < res.size(); ++j) {
            auto key = mine.find(res[j]);
            // `mine` is keyed by node index; the key may belong to this member's leaf or to a
            // parent above it.
            if (key == mine.end()) continue;
            const HpkeCiphertext& ct = path.nodes[i].encryptedPathSecret[j];
            Secret secret(cs.decryptWithLabel(key->second.bytes(), "UpdatePathNode", context,
                                              ct.kemOutput, ct.ciphertext));
            return derivePathFrom(cs, tree, sender, fdp[i], std::move(secret));
        }
        fail("no private key for the update path");
    }
    // Reached when `me` is the sender, whose own leaf lies under no copath node.
    fail("this member is not below the committer's path");
}

}  // namespace velmarin::mls
