#pragma once

#include <functional>
#include <map>
#include <set>

#include "mls/ratchet_tree.h"

namespace velmarin::mls {

using PrivateKeys = std::map<uint32_t, Secret>;  // node index -> HPKE private key

// Node key pair of a path secret.
HpkeKeyPair nodeKeyPair(const CipherSuite& cs, const Bytes& pathSecret);

struct CreatedPath {
    UpdatePath path;
    Secret commitSecret;
    PrivateKeys privateKeys;                               // the leaf and the new path nodes
    std::vector<std::pair<uint32_t, Secret>> pathSecrets;  // per filtered direct path node
};

// Updates `leaf`'s direct path in `tree` with fresh keys, signs the new leaf
// (built from `leafTemplate`) and encrypts the path secrets under the context
// that `contextFor` builds from the new tree hash. Leaves in `excluded` (just
// added) get nothing.
CreatedPath createUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t leaf,
                             LeafNode leafTemplate, const prim::SigningKey& signer,
                             const Bytes& groupId,
                             const std::function<Bytes(const Bytes& treeHash)>& contextFor,
                             const std::set<uint32_t>& excluded);
CreatedPath createUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t leaf,
                             LeafNode leafTemplate, const Bytes& signaturePriv,
                             const Bytes& groupId,
                             const std::function<Bytes(const Bytes& treeHash)>& contextFor,
                             const std::set<uint32_t>& excluded);

// Merges a received path into `tree` after checking its shape, the new leaf's
// signature and parent hash, and that its keys are new to the tree.
void mergeUpdatePath(const CipherSuite& cs, RatchetTree& tree, uint32_t sender,
                     const UpdatePath& path, const Bytes& groupId);

struct DecryptedPath {
    uint32_t node = 0;  // the node whose path secret was decrypted
    Secret pathSecret;
    Secret commitSecret;
    PrivateKeys privateKeys;
};

// Decrypts the path secret meant for `me` from a merged path and derives the
// keys above it, checking them against the tree.
DecryptedPath decryptUpdatePath(const CipherSuite& cs, const RatchetTree& tree, uint32_t sender,
                                const UpdatePath& path, uint32_t me, const PrivateKeys& mine,
                                const Bytes& context, const std::set<uint32_t>& excluded);

// From a path secret at `node` on the sender's filtered direct path up to the root:
// the private keys and the commit secret; public keys must match `tree`.
DecryptedPath derivePathFrom(const CipherSuite& cs, const RatchetTree& tree, uint32_t sender,
                             uint32_t node, Secret pathSecret);

}  // namespace velmarin::mls
