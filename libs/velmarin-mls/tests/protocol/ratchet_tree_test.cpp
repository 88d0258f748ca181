// The ratchet tree keeps tree hashes, a key index and credential counts as it
// changes; each must agree with a walk of the whole tree after every kind of
// change, in the tree itself and in copies that share its parts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "mls/codec.h"
#include "mls/ratchet_tree.h"
#include "mls/tree_math.h"

namespace velmarin::mls {
namespace {

using namespace treemath;

// The largest uint32_t, passed as `except` when no node is to be left out: no node in these trees
// has that index.
constexpr uint32_t kNoNode = std::numeric_limits<uint32_t>::max();

const CipherSuite& suite() {
    return CipherSuite::get(kSuiteChaCha20);
}

// The tree hash of RFC 9420 computed from nothing but the nodes.
Bytes referenceHash(const RatchetTree& t, uint32_t node) {
    // The recursion never asks the tree for a hash, so a stale cached value cannot reach the
    // expected result.
    Writer w;
    const auto& n = t.node(node);
    if (level(node) == 0) {
        // A leaf input is the type byte 1, the leaf index, a presence byte and the leaf if there
        // is one. The index counts leaves, not nodes: node 6 writes 3. A blank leaf thus still
        // hashes differently at each position.
        w.u8(1);
        w.u32(nodeToLeaf(node));
        w.u8(n ? 1 : 0);
        if (n) encode(w, n->leaf());
    } else {
        w.u8(2);
        w.u8(n ? 1 : 0);
        if (n) encode(w, n->parent());
        w.opaque(referenceHash(t, left(node)));
        w.opaque(referenceHash(t, right(node)));
    }
    return suite().hash(w.bytes());
}

// A fixed seed makes each run use the same key bytes. They are random bytes without private
// halves, which is enough because nothing here signs or encrypts.
struct Keys {
    std::mt19937 random{71};
    Bytes next() {
        Bytes b(32);
        for (auto& x : b)
            x = static_cast<uint8_t>(random());
        return b;
    }
};

// The credential type and the supported list are set independently, so a leaf may carry a type
// that its own list omits.
LeafNode leafWith(Keys& keys, uint16_t type, std::vector<uint16_t> supported) {
    LeafNode l;
    l.encryptionKey = keys.next();
    l.signatureKey = keys.next();
    l.credential.type = type;
    l.credential.identity = keys.next();
    l.capabilities.credentials = std::move(supported);
    return l;
}

// What the index answers, walked over every node.
bool keyInTreeByWalk(const RatchetTree& t, const Bytes& key, uint32_t except) {
    // Leaves and parents both count here, and `except` is a node index.
    for (uint32_t i = 0; i < t.nodeCount(); ++i)
        if (i != except && t.node(i) && t.node(i)->encryptionKey() == key) return true;
    return false;
}

// Unlike keyInTreeByWalk, `except` is a leaf index here and parents are ignored: leaving out leaf
// 4 means leaving out node 8.
bool memberKeyByWalk(const RatchetTree& t, RatchetTree::LeafKey kind, const Bytes& key,
                     std::optional<uint32_t> except) {
    for (uint32_t l : t.memberLeaves()) {
        if (except && l == *except) continue;
        const LeafNode& m = *t.leaf(l);
        if ((kind == RatchetTree::LeafKey::signature ? m.signatureKey : m.encryptionKey) == key)
            return true;
    }
    return false;
}

// The fit has to hold both ways: each remaining member lists the new leaf's type, and the new leaf
// lists that member's type. The leaf named by `replacing` is left out because it would be gone.
// With no other members everything fits.
bool fitsByWalk(const RatchetTree& t, const LeafNode& leaf, std::optional<uint32_t> replacing) {
    auto lists = [](const LeafNode& l, uint16_t type) {
        const auto& c = l.capabilities.credentials;
        return std::find(c.begin(), c.end(), type) != c.end();
    };
    for (uint32_t l : t.memberLeaves()) {
        if (replacing && l == *replacing) continue;
        const LeafNode& m = *t.leaf(l);
        if (!lists(m, leaf.credential.type) || !lists(leaf, m.credential.type)) return false;
    }
    return true;
}

// Every key ever put in the tree is checked, so stale index entries of
// replaced, removed and truncated nodes show.
void expectAgrees(const RatchetTree& t, const std::vector<Bytes>& everyKey, Keys& keys,
                  const std::string& step) {
    SCOPED_TRACE(step);
    // A failed ASSERT leaves only this function, so the test goes on with its next step.
    for (uint32_t i = 0; i < t.nodeCount(); ++i)
        ASSERT_EQ(t.treeHash(i), referenceHash(t, i)) << "node " << i;
    ASSERT_EQ(t.rootTreeHash(), referenceHash(t, root(t.leafCount())));
    EXPECT_EQ(t.memberCount(), t.memberLeaves().size());

    // Besides no exception and each leaf in turn, the leaf count itself is tried: it is one past
    // the last leaf, so it must exclude nobody.
    std::vector<std::optional<uint32_t>> excepts{std::nullopt, t.leafCount()};
    for (uint32_t l = 0; l < t.leafCount(); ++l)
        excepts.push_back(l);
    for (const Bytes& key : everyKey) {
        for (uint32_t except : {kNoNode, 0u, 1u, 2u, 4u})
            ASSERT_EQ(t.encryptionKeyInTree(key, except), keyInTreeByWalk(t, key, except));
        // Leaving out a node that holds the key gives false only when no other node holds it,
        // which catches an index that remembers one holder per key.
        for (uint32_t i = 0; i < t.nodeCount(); ++i) {
            if (t.node(i) && t.node(i)->encryptionKey() == key) {
                ASSERT_EQ(t.encryptionKeyInTree(key, i), keyInTreeByWalk(t, key, i));
            }
        }
        for (auto kind : {RatchetTree::LeafKey::encryption, RatchetTree::LeafKey::signature})
            for (const auto& except : excepts)
                ASSERT_EQ(t.keyAmongMembers(kind, key, except),
                          memberKeyByWalk(t, kind, key, except));
    }
    // The third probe lists X509 twice, so adding up members per list entry would count some of
    // them twice. The last has a type that no member lists and supports nothing, so it fits only
    // where no other member remains.
    const std::vector<LeafNode> probes{
        leafWith(keys, kCredentialBasic, {kCredentialBasic}),
        leafWith(keys, kCredentialBasic, {kCredentialBasic, kCredentialX509}),
        leafWith(keys, kCredentialX509, {kCredentialX509, kCredentialBasic, kCredentialX509}),
        leafWith(keys, kCredentialX509, {kCredentialX509}),
        leafWith(keys, 0xf000, {}),
    };
    for (const LeafNode& probe : probes)
        for (const auto& replacing : excepts)
            ASSERT_EQ(t.credentialFits(probe, replacing), fitsByWalk(t, probe, replacing))
                << "probe type " << probe.credential.type;
}

TEST(RatchetTreeState, CachedHashesAndIndexAgreeWithAWalkAfterEveryChange) {
    Keys keys;
    std::vector<Bytes> everyKey;
    // Keys are only ever appended to everyKey, so later checks also ask for those that have left
    // the tree.
    auto add = [&](RatchetTree& t, LeafNode l) {
        everyKey.push_back(l.encryptionKey);
        everyKey.push_back(l.signatureKey);
        return t.addLeaf(l);
    };
    // A committer's path: fresh keys on its filtered direct path, the leaf
    // carrying the parent hash.
    auto commitPath = [&](RatchetTree& t, uint32_t leaf) {
        // applyPathKeys gets one key for each node of the filtered direct path, so the path is
        // sized from the tree as it stands now.
        std::vector<Bytes> path(t.filteredDirectPath(leaf).size());
        for (auto& k : path) {
            k = keys.next();
            everyKey.push_back(k);
        }
        LeafNode l = *t.leaf(leaf);
        l.source = LeafNodeSource::Commit;
        l.encryptionKey = keys.next();
        everyKey.push_back(l.encryptionKey);
        // The path goes in before the leaf because the leaf stores the parent hash that this call
        // returns.
        l.parentHash = t.applyPathKeys(leaf, path);
        t.setNode(leafToNode(leaf), Node{l});
    };
    const std::vector<std::vector<uint16_t>> supports{{kCredentialBasic},
                                                      {kCredentialBasic, kCredentialX509},
                                                      {kCredentialX509, kCredentialBasic}};

    RatchetTree t(suite());
    // The steps run in order on the same tree, each starting from what the one before left, so
    // moving one changes what the later ones test.
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"first members",
         [&] {
             // Leaves 0, 2 and 4 list Basic only, so an X509 leaf does not fit while any of them
             // stays.
             for (int i = 0; i < 5; ++i)
                 add(t, leafWith(keys, kCredentialBasic, supports[i % 2]));
         }},
        {"paths of two committers",
         [&] {
             commitPath(t, 0);
             commitPath(t, 3);
         }},
        {"additions below keyed parents leave unmerged leaves",
         [&] {
             for (int i = 0; i < 4; ++i)
                 add(t, leafWith(keys, i == 2 ? kCredentialX509 : kCredentialBasic,
                                 supports[1 + i % 2]));
         }},
        {"a path over unmerged leaves", [&] { commitPath(t, 1); }},
        {"an update blanks the direct path",
         [&] {
             LeafNode l = leafWith(keys, kCredentialBasic, supports[1]);
             everyKey.push_back(l.encryptionKey);
             everyKey.push_back(l.signatureKey);
             l.source = LeafNodeSource::Update;
             t.updateLeaf(2, l);
         }},
        {"a parent takes a key a leaf holds",
         [&] {
             // Leaf 4 is node 8 and its parent is node 9, so one key now sits at two nodes.
             // Blanking the parent in the next step must leave the leaf's entry in the index.
             uint32_t p = parent(leafToNode(4), t.leafCount());
             t.setNode(p, Node{ParentNode{t.leaf(4)->encryptionKey, {}, {}}});
         }},
        {"a parent blanked",
         [&] { t.setNode(parent(leafToNode(4), t.leafCount()), std::nullopt); }},
        {"removals in the middle", [&] { t.removeLeaf(3); }},
        {"removals on the right truncate the tree",
         [&] {
             // The start is read once, before removals shrink the tree. Going from the right keeps
             // each index within the tree: leaf 8 goes first, then 7 down to 4, leaving leaf 3
             // blank for the next step.
             for (uint32_t l = t.leafCount(); l-- > 4;)
                 if (t.leaf(l)) t.removeLeaf(l);
         }},
        {"the blank leaf is filled first",
         [&] { add(t, leafWith(keys, kCredentialX509, supports[2])); }},
        {"read back from its nodes",
         [&] {
             t = RatchetTree::fromNodes(suite(), t.toNodes());
             commitPath(t, 0);
         }},
        {"doubling past a power of two",
         [&] {
             // The fifth member takes the leaf count from 4 to 8 and the ninth to 16, so the loop
             // ends with leaf 8 as the newest member, which then commits.
             while (t.leafCount() < 16)
                 add(t, leafWith(keys, kCredentialBasic, supports[1]));
             commitPath(t, 8);
         }},
    };
    for (const auto& [name, step] : steps) {
        step();
        expectAgrees(t, everyKey, keys, name);
    }

    // A copy shares nodes, hashes and index buckets; changing it leaves the
    // original as it was.
    const RatchetTree before = t;
    RatchetTree copy = t;
    // The copy's new keys also enter everyKey, so the later check of the original shows whether
    // any of them leaked into it.
    commitPath(copy, 5);
    copy.removeLeaf(2);
    add(copy, leafWith(keys, kCredentialX509, supports[2]));
    expectAgrees(copy, everyKey, keys, "the changed copy");
    expectAgrees(t, everyKey, keys, "the original beside the copy");
    EXPECT_TRUE(t == before);

    // A tree read back builds its index on first use: here in a copy that
    // changes first, from the nodes it still shares with the tree it came
    // from.
    RatchetTree read = RatchetTree::fromNodes(suite(), t.toNodes());
    // Nothing has been looked up in `read` yet, so both trees still have their index to build.
    RatchetTree changed = read;
    commitPath(changed, 4);
    expectAgrees(changed, everyKey, keys, "the changed copy of a tree read back");
    expectAgrees(read, everyKey, keys, "the tree read back");
}

// The index grows with the group: a few thousand keys, every one found, and
// none of the removed.
TEST(RatchetTreeState, KeyIndexGrowsWithTheGroup) {
    Keys keys;
    RatchetTree t(suite());
    std::vector<LeafNode> leaves;
    for (int i = 0; i < 1500; ++i) {
        leaves.push_back(leafWith(keys, kCredentialBasic, {kCredentialBasic}));
        t.addLeaf(leaves.back());
    }
    // Leaves were added without gaps, so leaf l holds leaves[l]. This removes 0, 3, up to 1497,
    // which is 500 of 1500; leaf 1499 stays and keeps the tree from shrinking.
    for (uint32_t l = 0; l < 1500; l += 3)
        t.removeLeaf(l);
    for (uint32_t l = 0; l < 1500; ++l) {
        const bool kept = l % 3 != 0;
        ASSERT_EQ(t.keyAmongMembers(RatchetTree::LeafKey::signature, leaves[l].signatureKey,
                                    std::nullopt),
                  kept);
        ASSERT_EQ(t.encryptionKeyInTree(leaves[l].encryptionKey, kNoNode), kept);
        // Each key was used once, so leaving out its own node must find nothing, whether the leaf
        // was kept or removed.
        ASSERT_FALSE(t.encryptionKeyInTree(leaves[l].encryptionKey, leafToNode(l)));
    }
    EXPECT_EQ(t.memberCount(), 1000u);
}

}  // namespace
}  // namespace velmarin::mls
