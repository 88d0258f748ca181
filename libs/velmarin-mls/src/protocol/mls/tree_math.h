#pragma once

#include <cstdint>
#include <vector>

// Array layout of a left-balanced binary tree: leaves at even node indices,
// parents at odd ones. Arguments must lie inside the tree; callers check.
namespace velmarin::mls::treemath {

inline uint32_t level(uint32_t x) {
    if ((x & 1) == 0) return 0;
    uint32_t k = 0;
    while ((x >> k) & 1)
        ++k;
    return k;
}

// Nodes in a tree of n leaves (n > 0).
inline uint32_t nodeWidth(uint32_t n) {
    return n == 0 ? 0 : 2 * (n - 1) + 1;
}

inline uint32_t root(uint32_t n) {
    uint32_t w = nodeWidth(n);
    uint32_t k = 0;
    while ((uint32_t{1} << (k + 1)) <= w)
        ++k;  // largest power of two <= w
    return (uint32_t{1} << k) - 1;
}

inline uint32_t left(uint32_t x) {
    uint32_t k = level(x);
    return x ^ (uint32_t{1} << (k - 1));
}

inline uint32_t right(uint32_t x) {
    uint32_t k = level(x);
    return x ^ (uint32_t{3} << (k - 1));
}

// Parent in an infinite tree.
inline uint32_t parentStep(uint32_t x) {
    uint32_t k = level(x);
    uint32_t b = (x >> (k + 1)) & 1;
    return (x | (uint32_t{1} << k)) ^ (b << (k + 1));
}

inline uint32_t parent(uint32_t x, uint32_t n) {
    uint32_t r = root(n), w = nodeWidth(n);
    if (x == r) return x;
    uint32_t p = parentStep(x);
    while (p >= w)
        p = parentStep(p);
    return p;
}

inline uint32_t sibling(uint32_t x, uint32_t n) {
    uint32_t p = parent(x, n);
    if (x < p) {
        uint32_t r = right(p);
        uint32_t w = nodeWidth(n);
        while (r >= w)
            r = left(r);
        return r;
    }
    return left(p);
}

inline uint32_t leafToNode(uint32_t leaf) {
    return 2 * leaf;
}
inline uint32_t nodeToLeaf(uint32_t node) {
    return node / 2;
}

// Parents from x's parent up to the root (x excluded).
inline std::vector<uint32_t> directPath(uint32_t x, uint32_t n) {
    std::vector<uint32_t> d;
    uint32_t r = root(n);
    if (x == r) return d;
    while (x != r) {
        x = parent(x, n);
        d.push_back(x);
    }
    return d;
}

inline std::vector<uint32_t> copath(uint32_t x, uint32_t n) {
    std::vector<uint32_t> c;
    uint32_t r = root(n);
    if (x == r) return c;
    std::vector<uint32_t> d = directPath(x, n);
    d.insert(d.begin(), x);
    d.pop_back();
    for (uint32_t y : d)
        c.push_back(sibling(y, n));
    return c;
}

// Whether node x lies in the subtree below (or at) node a.
inline bool inSubtree(uint32_t x, uint32_t a) {
    uint32_t span = (uint32_t{1} << level(a)) - 1;  // nodes under a lie in [a - span, a + span]
    return x + span >= a && x <= a + span;
}

inline uint32_t commonAncestor(uint32_t x, uint32_t y) {
    uint32_t lx = level(x) + 1, ly = level(y) + 1;
    if (lx <= ly && (x >> ly) == (y >> ly)) return y;
    if (ly <= lx && (x >> lx) == (y >> lx)) return x;
    uint32_t xn = x, yn = y, k = 0;
    while (xn != yn) {
        xn >>= 1;
        yn >>= 1;
        ++k;
    }
    return (xn << k) + (uint32_t{1} << (k - 1)) - 1;
}

}  // namespace velmarin::mls::treemath
