#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "mls/cow_array.h"
#include "mls/crypto.h"
#include "mls/messages.h"

namespace velmarin::mls {

// The public ratchet tree of a group: leaves and parents in array order, the
// leaf count always a power of two. Tree hashes are cached and invalidated
// along the path of every change. The members' keys and credential types are
// indexed (on first use, then along every change), so a new leaf or path is
// checked against the group without walking every member. Copies share
// nodes and cached hashes (CowArray) and the key index, so copying a tree
// costs a pointer per 64 nodes, and its first change a pointer per part of
// the index.
class RatchetTree {
public:
    RatchetTree() = default;
    explicit RatchetTree(const CipherSuite& cs) : cs_(&cs) {}
    // From the ratchet_tree extension form; checks the shape only.
    static RatchetTree fromNodes(const CipherSuite& cs, RatchetTreeNodes nodes);
    RatchetTreeNodes toNodes() const;  // trailing blanks removed
    // The ratchet_tree extension form of toNodes(), written without copying.
    void encodeNodes(Writer& w) const;

    uint32_t leafCount() const { return leafCount_; }
    uint32_t nodeCount() const { return static_cast<uint32_t>(nodes_.size()); }
    const std::optional<Node>& node(uint32_t i) const { return nodes_.at(i); }
    const LeafNode* leaf(uint32_t leafIndex) const;
    const ParentNode* parentNode(uint32_t nodeIndex) const;
    bool blank(uint32_t i) const { return !nodes_.at(i).has_value(); }
    std::vector<uint32_t> memberLeaves() const;
    uint32_t memberCount() const { return keys().members; }

    // Whether a node other than `exceptNode` holds this encryption key.
    bool encryptionKeyInTree(const Bytes& key, uint32_t exceptNode) const;
    enum class LeafKey { encryption, signature };
    // Whether a member other than `exceptLeaf` has this key in its leaf.
    bool keyAmongMembers(LeafKey kind, const Bytes& key, std::optional<uint32_t> exceptLeaf) const;
    // Whether every member but `replacing` supports the leaf's credential
    // type and the leaf supports each of theirs.
    bool credentialFits(const LeafNode& leaf, std::optional<uint32_t> replacing) const;

    std::vector<uint32_t> resolution(uint32_t node) const;
    std::vector<uint32_t> filteredDirectPath(uint32_t leafIndex) const;
    // Copath child of each filtered direct path node, same order.
    std::vector<uint32_t> filteredCopath(uint32_t leafIndex) const;

    Bytes treeHash(uint32_t node) const;
    Bytes rootTreeHash() const;

    // Changes. addLeaf returns the leaf index used.
    uint32_t addLeaf(const LeafNode& leaf);
    void updateLeaf(uint32_t leafIndex, const LeafNode& leaf);
    void removeLeaf(uint32_t leafIndex);
    void setNode(uint32_t i, std::optional<Node> n);
    void truncate();

    // Installs new path keys for `leafIndex` (one per filtered direct path
    // node), blanking the rest of its direct path, and returns the parent hash
    // its leaf must carry. Does not touch the leaf itself.
    Bytes applyPathKeys(uint32_t leafIndex, const std::vector<Bytes>& keys);

    // Every non-blank parent is covered by exactly one parent-hash chain.
    bool parentHashesValid() const;
    // Whether every leaf's signature verifies for `groupId`.
    bool leafSignaturesValid(const Bytes& groupId) const;

    bool operator==(const RatchetTree& o) const;

private:
    Bytes parentHashOf(uint32_t parent, uint32_t siblingHashNode, const Bytes& siblingHash) const;
    Bytes originalSiblingHash(uint32_t parent, uint32_t sibling) const;
    Bytes treeHashExcluding(uint32_t node, const std::set<uint32_t>& leaves) const;
    bool blankSubtree(uint32_t node) const;
    void invalidate(uint32_t i) const;
    void resize(uint32_t leaves);
    // Every change of a node's keys or credential goes through here, so the
    // key index and the credential counts follow the nodes.
    void put(uint32_t i, std::optional<Node> n);

    // The members' keys by hash and their credential types. Built on first
    // use, not when a tree is read (a stored group is read for every
    // message), and then kept up to date along each change.
    struct KeyIndex {
        // (key hash, node index << 1 | kind): kind 0 is a node's encryption
        // key, 1 a leaf's signature key. Split by the hash's low bits into
        // sorted parts that copies share; a change copies one part.
        using Entry = std::pair<uint64_t, uint32_t>;
        std::vector<std::shared_ptr<const std::vector<Entry>>> parts;
        size_t entries = 0;
        uint32_t members = 0;
        std::map<uint16_t, uint32_t> credentialTypes;  // members by credential type
        std::map<uint16_t, uint32_t> supported;        // members listing each type
    };
    // Shared by copies whose nodes are the same, so a copy that builds the
    // index builds it for the tree it was copied from too; a tree detaches
    // before it changes.
    struct KeyIndexSlot {
        std::once_flag built;
        KeyIndex index;
    };
    const KeyIndex& keys() const;
    KeyIndex& ownKeys();
    void buildKeys(KeyIndex& k) const;
    void indexNode(KeyIndex& k, uint32_t i, bool add) const;
    void indexKey(KeyIndex& k, const Bytes& key, uint32_t entry, bool add) const;
    const Bytes& keyOf(uint32_t entry) const;
    template <class F>
    bool anyEntry(const Bytes& key, F match) const;

    const CipherSuite* cs_ = nullptr;
    uint32_t leafCount_ = 0;
    CowArray<std::optional<Node>> nodes_;
    mutable CowArray<std::optional<Bytes>> hashCache_;
    std::shared_ptr<KeyIndexSlot> keys_ = std::make_shared<KeyIndexSlot>();
};

}  // namespace velmarin::mls
