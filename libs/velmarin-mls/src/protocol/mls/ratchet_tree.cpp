/*
 * Holds an MLS ratchet tree as an array with leaves at even and parents at odd positions, and
 * computes resolutions, tree hashes and parent hashes over it. Two things are derived from the
 * nodes and must stay in step with them: a cache of subtree hashes and an index of public keys
 * with credential counts. setNode() maintains both; code that writes nodes_ directly does so only
 * where the keys stay the same, and clears the affected hashes itself. fromNodes() checks only a
 * tree's shape and unmerged leaves, so its parent hashes and leaf signatures need the two separate
 * checks at the end.
 */
#include "mls/ratchet_tree.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "mls/tree_math.h"

namespace velmarin::mls {

using namespace treemath;

RatchetTree RatchetTree::fromNodes(const CipherSuite& cs, RatchetTreeNodes nodes) {
    if (nodes.empty()) fail("empty ratchet tree");
    if (nodes.size() % 2 == 0) fail("ratchet tree has an even number of nodes");
    // The encoded form leaves out trailing blanks, as toNodes() does, so a blank at the end means
    // a badly formed tree.
    if (!nodes.back()) fail("ratchet tree ends in a blank node");
    // With an odd size this allows at most 2^30 leaves, so the casts, the doubling below and the
    // node indices all fit in 32 bits.
    if (nodes.size() > (size_t{1} << 31)) fail("ratchet tree too large");
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] && nodes[i]->isLeaf() != (i % 2 == 0))
            fail("ratchet tree node of the wrong kind at " + std::to_string(i));
    }
    RatchetTree t(cs);
    // Rounded up to a full tree: 5 nodes mean 3 leaves, which become 4 leaves and 7 nodes, the
    // last two blank.
    uint32_t leaves = static_cast<uint32_t>((nodes.size() + 1) / 2);
    uint32_t full = 1;
    while (full < leaves)
        full *= 2;
    t.leafCount_ = full;
    t.nodes_.assign(nodeWidth(full));
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i]) t.nodes_.set(i, std::move(nodes[i]));  // the key index is built on use
    t.hashCache_.assign(t.nodes_.size());
    // Unmerged leaves must lie below their parent and hold members.
    for (uint32_t i = 1; i < t.nodes_.size(); i += 2) {
        if (!t.nodes_[i]) continue;
        for (uint32_t l : t.nodes_[i]->parent().unmergedLeaves) {
            // The range test comes first because the other two would look up a node outside the
            // tree.
            if (l >= full || !inSubtree(leafToNode(l), i) || !t.nodes_[leafToNode(l)])
                fail("bad unmerged leaf");
        }
    }
    return t;
}

// Cuts the blanks at the right edge; a tree with nothing in it gives an empty list, which
// fromNodes() refuses.
RatchetTreeNodes RatchetTree::toNodes() const {
    size_t n = nodes_.size();
    while (n > 0 && !nodes_[n - 1])
        --n;
    RatchetTreeNodes out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i)
        out.push_back(nodes_[i]);
    return out;
}

// Writes the nodes straight from the tree, without the copies toNodes() makes. The trimming must
// stay the same in both.
void RatchetTree::encodeNodes(Writer& w) const {
    size_t n = nodes_.size();
    while (n > 0 && !nodes_[n - 1])
        --n;
    w.vector([&](Writer& x) {
        for (size_t i = 0; i < n; ++i)
            x.optional(nodes_[i], [](Writer& y, const Node& m) { encode(y, m); });
    });
}

// Compares the nodes alone; the hash cache and key index are derived from them and may be filled
// to different degrees in equal trees.
bool RatchetTree::operator==(const RatchetTree& o) const {
    if (nodes_.size() != o.nodes_.size()) return false;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i] != o.nodes_[i]) return false;
    return true;
}

// Null stands both for a blank leaf and for an index outside the tree. The pointer leads into the
// tree, so it should not be kept across a change.
const LeafNode* RatchetTree::leaf(uint32_t leafIndex) const {
    if (leafIndex >= leafCount_) return nullptr;
    const auto& n = nodes_[leafToNode(leafIndex)];
    return n ? &n->leaf() : nullptr;
}

const ParentNode* RatchetTree::parentNode(uint32_t nodeIndex) const {
    if (nodeIndex >= nodes_.size() || nodeIndex % 2 == 0) return nullptr;
    const auto& n = nodes_[nodeIndex];
    return n ? &n->parent() : nullptr;
}

std::vector<uint32_t> RatchetTree::memberLeaves() const {
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < leafCount_; ++l)
        if (nodes_[leafToNode(l)]) out.push_back(l);
    return out;
}

// Returns node indices: a filled node stands for itself plus its unmerged leaves, a blank one for
// its children's resolutions from left to right. With 4 leaves, nodes 1, 2 and 3 blank and leaf 3
// unmerged at node 5, the root gives {0, 5, 6}. MLS pairs path ciphertexts with this order.
std::vector<uint32_t> RatchetTree::resolution(uint32_t node) const {
    if (nodes_[node]) {
        std::vector<uint32_t> r{node};
        if (!nodes_[node]->isLeaf())
            for (uint32_t l : nodes_[node]->parent().unmergedLeaves)
                r.push_back(leafToNode(l));
        return r;
    }
    if (level(node) == 0) return {};
    auto l = resolution(left(node));
    auto r = resolution(right(node));
    l.insert(l.end(), r.begin(), r.end());
    return l;
}

// Leaves out parents whose other side has nobody to encrypt to. With only leaves 0 and 2 filled
// out of 4, the path of leaf 0 is nodes 1 and 3; node 1 is dropped because leaf 1 is blank, which
// leaves {3}.
std::vector<uint32_t> RatchetTree::filteredDirectPath(uint32_t leafIndex) const {
    std::vector<uint32_t> out;
    uint32_t x = leafToNode(leafIndex);
    for (uint32_t p : directPath(x, leafCount_)) {
        uint32_t child = inSubtree(x, left(p)) ? right(p) : left(p);
        if (!resolution(child).empty()) out.push_back(p);
    }
    return out;
}

// Entry i is the child, on the far side from the leaf, of entry i of filteredDirectPath().
// applyPathKeys() pairs the two by position, so both must filter alike.
std::vector<uint32_t> RatchetTree::filteredCopath(uint32_t leafIndex) const {
    std::vector<uint32_t> out;
    uint32_t x = leafToNode(leafIndex);
    for (uint32_t p : directPath(x, leafCount_)) {
        uint32_t child = inSubtree(x, left(p)) ? right(p) : left(p);
        if (!resolution(child).empty()) out.push_back(child);
    }
    return out;
}

static void encodeHashInput(Writer& w, uint32_t node, const std::optional<Node>& n,
                            const Bytes* leftHash, const Bytes* rightHash) {
    // A blank node is still hashed, as a zero presence byte. Only a leaf may be given null child
    // hashes, since the parent branch dereferences both.
    if (level(node) == 0) {
        w.u8(1);
        w.u32(nodeToLeaf(node));
        w.u8(n ? 1 : 0);
        if (n) encode(w, n->leaf());
    } else {
        w.u8(2);
        w.u8(n ? 1 : 0);
        if (n) encode(w, n->parent());
        w.opaque(*leftHash);
        w.opaque(*rightHash);
    }
}

namespace {

// The hash of a subtree with nothing in it depends on its position alone (a
// leaf's hash input carries its index), so every tree shares them: a tree
// that doubles hashes its blank half once per process, not once per change.
Bytes blankSubtreeHash(const CipherSuite& cs, uint32_t node,
                       std::map<std::pair<uint16_t, uint32_t>, Bytes>& known) {
    // The node index fixes the level and the leaf indices below, so with the suite it determines
    // the hash, whatever the size of the tree.
    const auto key = std::make_pair(cs.id(), node);
    if (auto it = known.find(key); it != known.end()) return it->second;
    Writer w;
    if (level(node) == 0) {
        encodeHashInput(w, node, std::nullopt, nullptr, nullptr);
    } else {
        Bytes l = blankSubtreeHash(cs, left(node), known);
        Bytes r = blankSubtreeHash(cs, right(node), known);
        encodeHashInput(w, node, std::nullopt, &l, &r);
    }
    return known.emplace(key, cs.hash(w.bytes())).first->second;
}

Bytes sharedBlankSubtreeHash(const CipherSuite& cs, uint32_t node) {
    // Locked here and not in the recursive function, because std::mutex must not be locked again
    // by the thread that holds it.
    static std::mutex lock;
    static std::map<std::pair<uint16_t, uint32_t>, Bytes> known;
    std::lock_guard hold(lock);
    return blankSubtreeHash(cs, node, known);
}

}  // namespace

bool RatchetTree::blankSubtree(uint32_t node) const {
    // Half the width of the subtree: node 3 is at level 2, so the span is 3 and nodes 0 to 6 are
    // looked at.
    const uint32_t span = (uint32_t{1} << level(node)) - 1;
    for (uint32_t i = node - span; i <= node + span; ++i)
        if (nodes_[i]) return false;
    return true;
}

// Fills the cache although const, for this node and those visited below it, so after a change only
// the nodes on the way to the root are hashed again.
Bytes RatchetTree::treeHash(uint32_t node) const {
    if (hashCache_[node]) return *hashCache_[node];
    if (!nodes_[node] && level(node) > 0 && blankSubtree(node)) {
        hashCache_.set(node, sharedBlankSubtreeHash(*cs_, node));
        return *hashCache_[node];
    }
    Writer w;
    if (level(node) == 0) {
        encodeHashInput(w, node, nodes_[node], nullptr, nullptr);
    } else {
        Bytes l = treeHash(left(node)), r = treeHash(right(node));
        encodeHashInput(w, node, nodes_[node], &l, &r);
    }
    hashCache_.set(node, cs_->hash(w.bytes()));
    return *hashCache_[node];
}

Bytes RatchetTree::rootTreeHash() const {
    return treeHash(root(leafCount_));
}

// The hash this subtree would have if the given leaves were blank and absent from the unmerged
// lists. The tree itself is not changed.
Bytes RatchetTree::treeHashExcluding(uint32_t node, const std::set<uint32_t>& leaves) const {
    // Subtrees holding none of the excluded leaves hash as they are.
    uint32_t span = (uint32_t{1} << level(node)) - 1;
    // Finds the first excluded leaf at or right of the subtree's left edge. Node 5 covers leaves 2
    // and 3, so with {1} excluded there is none and the ordinary hash serves.
    auto lo = leaves.lower_bound(nodeToLeaf(node - span));
    if (lo == leaves.end() || leafToNode(*lo) > node + span) return treeHash(node);
    Writer w;
    if (level(node) == 0) {
        // A leaf's range is the leaf alone, so getting here means that it is excluded.
        encodeHashInput(w, node, std::nullopt, nullptr, nullptr);
    } else {
        Bytes l = treeHashExcluding(left(node), leaves);
        Bytes r = treeHashExcluding(right(node), leaves);
        // A copy, so that dropping entries from the list leaves the stored node as it is.
        std::optional<Node> n = nodes_[node];
        if (n) {
            auto& um = n->parent().unmergedLeaves;
            um.erase(std::remove_if(um.begin(), um.end(),
                                    [&](uint32_t x) { return leaves.count(x) > 0; }),
                     um.end());
        }
        encodeHashInput(w, node, n, &l, &r);
    }
    // Not put in the cache, which holds hashes of the tree as it stands.
    return cs_->hash(w.bytes());
}

Bytes RatchetTree::parentHashOf(uint32_t parent, uint32_t, const Bytes& siblingHash) const {
    // The parent must not be blank. Its own parentHash goes into the input, which is why a path
    // has to be hashed from the root down.
    const ParentNode& p = nodes_[parent]->parent();
    Writer w;
    w.opaque(p.encryptionKey);
    w.opaque(p.parentHash);
    w.opaque(siblingHash);
    return cs_->hash(w.bytes());
}

// Takes the sibling as it was when the parent's key was set: leaves added since then are on the
// parent's unmerged list and are hashed as blank.
Bytes RatchetTree::originalSiblingHash(uint32_t parent, uint32_t sibling) const {
    const ParentNode& p = nodes_[parent]->parent();
    std::set<uint32_t> excluded(p.unmergedLeaves.begin(), p.unmergedLeaves.end());
    return treeHashExcluding(sibling, excluded);
}

// A hash covers everything below its node, so a change affects each ancestor. leafCount_ must
// already fit the tree, as it decides where the root is.
void RatchetTree::invalidate(uint32_t i) const {
    hashCache_.reset(i);
    uint32_t r = root(leafCount_);
    while (i != r) {
        i = parent(i, leafCount_);
        hashCache_.reset(i);
    }
}

void RatchetTree::setNode(uint32_t i, std::optional<Node> n) {
    if (i >= nodes_.size()) throw std::out_of_range("RatchetTree::setNode");
    put(i, std::move(n));
    invalidate(i);
}

// Replaces a node and its index entries but leaves the hash cache to the caller.
void RatchetTree::put(uint32_t i, std::optional<Node> n) {
    // Has to come before the change: an index not yet built is built here from the current nodes,
    // so that the old node's entries are there to be removed.
    KeyIndex& k = ownKeys();
    // Reads the keys from nodes_[i], hence one call before the node is replaced and one after.
    indexNode(k, i, false);
    if (n)
        nodes_.set(i, std::move(n));
    else
        nodes_.reset(i);
    indexNode(k, i, true);
}

namespace {

using Entry = std::pair<uint64_t, uint32_t>;
using Part = std::vector<Entry>;

// About this many keys a part: a change copies one part, a copy of the tree
// one pointer per part.
constexpr size_t kKeysPerPart = 32;

// Each listed credential type once, however often a leaf repeats it.
template <class F>
void forEachListedType(const LeafNode& l, F f) {
    const auto& c = l.capabilities.credentials;
    // Looks only at the part before the current element, so {1, 2, 1} calls f for 1 and 2.
    for (auto it = c.begin(); it != c.end(); ++it)
        if (std::find(c.begin(), it, *it) == it) f(*it);
}

// Good only within the running process, and different keys may share a value, so a match is
// confirmed against the key itself.
uint64_t hashOf(const Bytes& key) {
    std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    return std::hash<std::string_view>{}(bytes);
}

// Spreads `all` over `count` parts (a power of two), each sorted.
void fillParts(std::vector<std::shared_ptr<const Part>>& parts, std::vector<Entry> all,
               size_t count) {
    const uint64_t mask = count - 1;
    // Sorting by part first turns each part into one run, and within a run by hash and entry, the
    // order that the binary searches rely on.
    std::sort(all.begin(), all.end(), [mask](const Entry& x, const Entry& y) {
        return std::make_pair(x.first & mask, x) < std::make_pair(y.first & mask, y);
    });
    // Parts that get no keys stay null, which readers have to test for.
    parts.assign(count, nullptr);
    for (auto it = all.begin(); it != all.end();) {
        const uint64_t p = it->first & mask;
        auto end =
            std::find_if(it, all.end(), [&](const Entry& e) { return (e.first & mask) != p; });
        parts[p] = std::make_shared<const Part>(it, end);
        it = end;
    }
}

// At least one part, then doubling: 33 entries need 2 parts and 100 need 4. A power of two lets a
// mask pick the part.
size_t partsFor(size_t entries) {
    size_t count = 1;
    while (count * kKeysPerPart < entries)
        count *= 2;
    return count;
}

}  // namespace

const RatchetTree::KeyIndex& RatchetTree::keys() const {
    static const KeyIndex none;
    if (!keys_) return none;  // moved from
    // The index is built on first use; call_once lets several threads read one tree, or copies
    // sharing a slot, without building it twice.
    std::call_once(keys_->built, [&] { buildKeys(keys_->index); });
    return keys_->index;
}

// Copies of a tree share one index until one of them changes; that one then takes its own slot.
// The parts are shared pointers, so this copies no keys.
RatchetTree::KeyIndex& RatchetTree::ownKeys() {
    if (!keys_) keys_ = std::make_shared<KeyIndexSlot>();
    const KeyIndex& current = keys();
    if (keys_.use_count() > 1) {
        auto own = std::make_shared<KeyIndexSlot>();
        // Goes through call_once to mark the new slot as built; otherwise the next keys() would
        // build it again.
        std::call_once(own->built, [&] { own->index = current; });
        keys_ = std::move(own);
    }
    return keys_->index;
}

void RatchetTree::buildKeys(KeyIndex& k) const {
    k = KeyIndex{};
    std::vector<Entry> all;
    for (uint32_t i = 0; i < nodes_.size(); ++i) {
        const auto& n = nodes_[i];
        if (!n) continue;
        // An entry is the node index shifted left by one, with the low bit set for a signature
        // key: leaf 3 is node 6 and gives 12 and 13.
        all.emplace_back(hashOf(n->encryptionKey()), i << 1);
        if (!n->isLeaf()) continue;
        const LeafNode& l = n->leaf();
        all.emplace_back(hashOf(l.signatureKey), i << 1 | 1);
        ++k.members;
        ++k.credentialTypes[l.credential.type];
        forEachListedType(l, [&](uint16_t t) { ++k.supported[t]; });
    }
    k.entries = all.size();
    fillParts(k.parts, std::move(all), partsFor(k.entries));
}

// Does for one node what buildKeys() does for the whole tree, so a count added to one has to be
// added to the other.
void RatchetTree::indexNode(KeyIndex& k, uint32_t i, bool add) const {
    const auto& n = nodes_[i];
    if (!n) return;
    indexKey(k, n->encryptionKey(), i << 1, add);
    if (!n->isLeaf()) return;
    const LeafNode& l = n->leaf();
    indexKey(k, l.signatureKey, i << 1 | 1, add);
    if (add) {
        ++k.members;
        ++k.credentialTypes[l.credential.type];
        forEachListedType(l, [&](uint16_t t) { ++k.supported[t]; });
        return;
    }
    --k.members;
    auto drop = [](std::map<uint16_t, uint32_t>& m, uint16_t t) {
        auto it = m.find(t);
        // Types that reach zero are removed, so credentialTypes names only those in use. The entry
        // must exist, as the iterator is not tested.
        if (--it->second == 0) m.erase(it);
    };
    drop(k.credentialTypes, l.credential.type);
    forEachListedType(l, [&](uint16_t t) { drop(k.supported, t); });
}

const Bytes& RatchetTree::keyOf(uint32_t entry) const {
    const Node& n = *nodes_[entry >> 1];
    return entry & 1 ? n.leaf().signatureKey : n.encryptionKey();
}

void RatchetTree::indexKey(KeyIndex& k, const Bytes& key, uint32_t entry, bool add) const {
    // Also covers an index with no parts yet: 0 is the limit then, so the first entry creates one.
    // This must run before a part is chosen, because the mask depends on their number.
    if (add && k.entries + 1 > kKeysPerPart * k.parts.size()) {
        // The group has doubled: twice the parts, once per doubling.
        std::vector<Entry> all;
        all.reserve(k.entries);
        for (const auto& part : k.parts)
            if (part) all.insert(all.end(), part->begin(), part->end());
        fillParts(k.parts, std::move(all), partsFor(k.entries + 1));
    }
    const Entry e{hashOf(key), entry};
    auto& slot = k.parts[e.first & (k.parts.size() - 1)];
    // Works on a copy and then swaps it in, since other copies of the tree may still point to the
    // old part.
    Part part = slot ? *slot : Part{};
    auto at = std::lower_bound(part.begin(), part.end(), e);
    if (add) {
        part.insert(at, e);
        ++k.entries;
    } else {
        if (at == part.end() || *at != e)
            throw std::logic_error("key index out of step with the tree");
        part.erase(at);
        --k.entries;
    }
    slot = part.empty() ? nullptr : std::make_shared<const Part>(std::move(part));
}

template <class F>
bool RatchetTree::anyEntry(const Bytes& key, F match) const {
    const KeyIndex& k = keys();
    if (k.parts.empty()) return false;
    const uint64_t h = hashOf(key);
    const auto& part = k.parts[h & (k.parts.size() - 1)];
    if (!part) return false;
    // Entry 0 is the smallest possible, so this lands on the first one with the hash; the loop
    // then goes through all that share it.
    auto it = std::lower_bound(part->begin(), part->end(), Entry{h, 0});
    for (; it != part->end() && it->first == h; ++it)
        if (match(it->second) && keyOf(it->second) == key) return true;
    return false;
}

// Looks at parents as well as leaves. The exception is a node index, whereas keyAmongMembers()
// takes a leaf index.
bool RatchetTree::encryptionKeyInTree(const Bytes& key, uint32_t exceptNode) const {
    return anyEntry(key, [&](uint32_t e) { return (e & 1) == 0 && e >> 1 != exceptNode; });
}

bool RatchetTree::keyAmongMembers(LeafKey kind, const Bytes& key,
                                  std::optional<uint32_t> exceptLeaf) const {
    const uint32_t wanted = kind == LeafKey::signature ? 1 : 0;
    return anyEntry(key, [&](uint32_t e) {
        const uint32_t node = e >> 1;
        // Even nodes are leaves; without this test the encryption key of a parent would count as a
        // member's.
        return (e & 1) == wanted && node % 2 == 0 &&
               !(exceptLeaf && node == leafToNode(*exceptLeaf));
    });
}

// Checks both directions from counts alone: all other members must support the leaf's credential
// type, and the leaf must support each type they use. A member being replaced is taken out of the
// counts. If all 5 members list the type, replacing one compares 5 - 1 with 4 others, which fits.
bool RatchetTree::credentialFits(const LeafNode& leaf, std::optional<uint32_t> replacing) const {
    const LeafNode* r = replacing ? this->leaf(*replacing) : nullptr;
    auto count = [](const std::map<uint16_t, uint32_t>& m, uint16_t t) {
        auto it = m.find(t);
        return it == m.end() ? uint32_t{0} : it->second;
    };
    auto lists = [](const LeafNode& l, uint16_t t) {
        const auto& c = l.capabilities.credentials;
        return std::find(c.begin(), c.end(), t) != c.end();
    };
    const uint16_t type = leaf.credential.type;
    const KeyIndex& k = keys();
    const uint32_t others = k.members - (r ? 1 : 0);
    if (count(k.supported, type) - (r && lists(*r, type) ? 1 : 0) != others) return false;
    for (const auto& [t, n] : k.credentialTypes)
        if (n - (r && r->credential.type == t ? 1 : 0) > 0 && !lists(leaf, t)) return false;
    return true;
}

void RatchetTree::resize(uint32_t leaves) {
    // Goes through put() so that the keys of nodes about to be cut off leave the index. The loop
    // does nothing when the tree grows.
    for (size_t i = nodeWidth(leaves); i < nodes_.size(); ++i)
        if (nodes_[i]) put(static_cast<uint32_t>(i), std::nullopt);
    leafCount_ = leaves;
    nodes_.resize(nodeWidth(leaves));
    // A node keeps its subtree when the tree doubles or halves (the old tree
    // is the new one's left half, and the other way round), so its hash too.
    hashCache_.resize(nodes_.size());
}

// Takes the leftmost blank leaf and doubles the tree when there is none: with 4 full leaves it
// grows to 8 and the new member gets index 4.
uint32_t RatchetTree::addLeaf(const LeafNode& leafNode) {
    uint32_t index = 0;
    while (index < leafCount_ && nodes_[leafToNode(index)])
        ++index;
    if (index == leafCount_) {
        if (leafCount_ >= (uint32_t{1} << 30)) fail("tree full");
        resize(leafCount_ == 0 ? 1 : leafCount_ * 2);
    }
    uint32_t x = leafToNode(index);
    setNode(x, Node{leafNode});
    for (uint32_t p : directPath(x, leafCount_)) {
        if (nodes_[p]) {
            // The node's key stays, so the key index does too.
            ParentNode changed = nodes_[p]->parent();
            // Ancestors that keep their key list the new leaf, which does not know their secret.
            // Appending keeps an ascending list ascending: adds fill from the left, and removing a
            // leaf below a parent blanks that parent.
            changed.unmergedLeaves.push_back(index);
            nodes_.set(p, Node{std::move(changed)});
            hashCache_.reset(p);
        }
    }
    return index;
}

// Blanks all parents above the leaf, since their secrets were known to the holder of the old key.
void RatchetTree::updateLeaf(uint32_t leafIndex, const LeafNode& leafNode) {
    uint32_t x = leafToNode(leafIndex);
    if (leafIndex >= leafCount_ || !nodes_[x]) fail("update of a blank leaf");
    setNode(x, Node{leafNode});
    for (uint32_t p : directPath(x, leafCount_))
        setNode(p, std::nullopt);
}

// Blanks the path, whose secrets the removed member may know, before the tree is cut, as
// directPath() depends on the current leaf count.
void RatchetTree::removeLeaf(uint32_t leafIndex) {
    uint32_t x = leafToNode(leafIndex);
    if (leafIndex >= leafCount_ || !nodes_[x]) fail("removal of a blank leaf");
    setNode(x, std::nullopt);
    for (uint32_t p : directPath(x, leafCount_))
        setNode(p, std::nullopt);
    truncate();
}

// Halves the tree while its right half has no members, down to one leaf at the least. With 8
// leaves and only 0 to 2 filled it stops at 4, because leaf 2 is then in the right half.
void RatchetTree::truncate() {
    while (leafCount_ > 1) {
        uint32_t half = leafCount_ / 2;
        bool rightBlank = true;
        for (uint32_t l = half; l < leafCount_ && rightBlank; ++l)
            if (nodes_[leafToNode(l)]) rightBlank = false;
        if (!rightBlank) break;
        resize(half);
    }
}

// Installs the public keys of an update path and returns the parent hash that belongs in the
// committer's leaf, or empty bytes if the path has no nodes. The leaf itself is left to the
// caller.
Bytes RatchetTree::applyPathKeys(uint32_t leafIndex, const std::vector<Bytes>& keys) {
    uint32_t x = leafToNode(leafIndex);
    std::vector<uint32_t> fdp = filteredDirectPath(leafIndex);
    std::vector<uint32_t> fcp = filteredCopath(leafIndex);
    // Checked before anything is changed, so a wrong length leaves the tree as it was.
    if (keys.size() != fdp.size()) fail("update path has the wrong length");
    // Blanks the full direct path, so the parents that the filter drops stay blank.
    for (uint32_t p : directPath(x, leafCount_))
        setNode(p, std::nullopt);
    for (size_t i = 0; i < fdp.size(); ++i)
        setNode(fdp[i], Node{ParentNode{keys[i], {}, {}}});
    // Parent hashes run from the root down.
    Bytes above;
    for (size_t i = fdp.size(); i-- > 0;) {
        ParentNode changed = nodes_[fdp[i]]->parent();
        changed.parentHash = above;
        // Only the parent hash differs, so the key index needs no change, but the hashes from here
        // to the root do.
        nodes_.set(fdp[i], Node{std::move(changed)});
        invalidate(fdp[i]);
        // The plain tree hash is enough for the sibling, because these parents were just created
        // without unmerged leaves.
        above = parentHashOf(fdp[i], fcp[i], treeHash(fcp[i]));
    }
    return above;
}

bool RatchetTree::parentHashesValid() const {
    // A parent P is covered from child C when exactly one node D of C's
    // resolution is not among P's unmerged leaves below C, and D's parent
    // hash is P's parent hash over the original sibling. Each P and side is
    // looked at once, so a hostile tree costs no more than its resolutions.
    for (uint32_t p = 1; p < nodes_.size(); p += 2) {
        if (!nodes_[p]) continue;
        const ParentNode& pn = nodes_[p]->parent();
        int found = 0;
        for (uint32_t c : {left(p), right(p)}) {
            uint32_t s = c == left(p) ? right(p) : left(p);
            std::vector<uint32_t> res = resolution(c);
            std::vector<uint32_t> unmerged;
            for (uint32_t l : pn.unmergedLeaves)
                if (inSubtree(leafToNode(l), c)) unmerged.push_back(leafToNode(l));
            // If P lists leaf 3 as unmerged and C's resolution is {5, 6}, then 2 equals 1 + 1 and
            // node 5 is left as D. Comparing sizes first avoids sorting where no single node can
            // remain.
            if (res.size() != unmerged.size() + 1) continue;
            std::sort(res.begin(), res.end());
            std::sort(unmerged.begin(), unmerged.end());
            std::vector<uint32_t> rest;
            std::set_difference(res.begin(), res.end(), unmerged.begin(), unmerged.end(),
                                std::back_inserter(rest));
            if (rest.size() != 1) continue;
            const auto& dn = nodes_[rest[0]];
            const Bytes* dHash = nullptr;
            if (dn->isLeaf()) {
                // Leaves from a key package or an update carry no parent hash, so they cannot
                // vouch for P.
                if (dn->leaf().source != LeafNodeSource::Commit) continue;
                dHash = &dn->leaf().parentHash;
            } else {
                dHash = &dn->parent().parentHash;
            }
            if (*dHash == parentHashOf(p, s, originalSiblingHash(p, s))) ++found;
        }
        // Neither side matching means that P's key is not tied to anyone below it; both matching
        // is refused as well.
        if (found != 1) return false;
    }
    return true;
}

// Checks each filled leaf against the signature key that it carries itself; whether that key
// belongs to the identity in the credential is not decided here.
bool RatchetTree::leafSignaturesValid(const Bytes& groupId) const {
    for (uint32_t l = 0; l < leafCount_; ++l) {
        const LeafNode* ln = leaf(l);
        if (!ln) continue;
        if (!cs_->verifyWithLabel(ln->signatureKey, "LeafNodeTBS", leafNodeTbs(*ln, groupId, l),
                                  ln->signature))
            return false;
    }
    return true;
}

}  // namespace velmarin::mls
