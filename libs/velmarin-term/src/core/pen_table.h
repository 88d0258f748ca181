// The pens that cells refer to by index: colours and renditions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "palette.h"

namespace velmarin::term {

struct Pen {
    Color fg = kDefaultFg;
    Color bg = kDefaultBg;
    std::uint16_t flags = 0;

    bool operator==(const Pen& o) const { return fg == o.fg && bg == o.bg && flags == o.flags; }
};

static_assert(std::is_trivially_copyable_v<Pen>);

// Pens in the order they were first used, entry 0 the default pen. Adding
// appends (a small cache finds a pen used lately again, so a pen may be in
// the table more than once; cells compare by their pen's index only where
// that does not matter, against the default pen 0), so every true
// colour stays exact. When the table is full its owner compacts it: keeps
// the pens its cells still use, in new places, and rewrites the cells'
// indices. The table grows when more than a quarter of it is still in use
// after that (or, while it is small beside the cells, instead of it), up
// to a bound the owner gives from its number of cells: there are never
// more pens in use than cells.
class PenTable {
public:
    // Cell indices have 28 bits.
    static constexpr std::size_t kMaxCapacity = std::size_t{1} << 28;

    PenTable() { clear(); }
    PenTable(const PenTable&) = delete;
    PenTable& operator=(const PenTable&) = delete;
    ~PenTable() {
        std::free(pens_);
        std::free(kept_);
    }

    const Pen& operator[](std::uint32_t i) const { return pens_[i]; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Whether n more pens can be added before the table is full.
    bool hasRoom(std::size_t n) const { return size_ + n <= capacity_; }

    // The index of pen, added when it is not among the pens used lately.
    // Adding past the capacity is allowed; the owner compacts soon after.
    // Without a branch on whether the pen was found, which random
    // attributes would mispredict: the pen is written to the next place
    // either way, and counted only when it is new.
    std::uint32_t add(const Pen& pen) {
        if (size_ == places_) resize(places_ * 2);
        Recent& r = recent_[hash(pen)];
        const std::uint32_t differs = (r.pen.fg ^ pen.fg) | (r.pen.bg ^ pen.bg) |
                                      static_cast<std::uint32_t>(r.pen.flags ^ pen.flags);
        // The default pen is always 0, so that a default blank is Cell().
        const std::uint32_t custom = (pen.fg ^ kDefaultFg) | (pen.bg ^ kDefaultBg) | pen.flags;
        const std::uint32_t found = 0u - static_cast<std::uint32_t>(differs == 0);
        const std::uint32_t keepNone = 0u - static_cast<std::uint32_t>(custom == 0);
        const auto next = static_cast<std::uint32_t>(size_);
        pens_[next] = pen;
        const std::uint32_t index = ((r.index & found) | (next & ~found)) & ~keepNone;
        size_ += (found | keepNone) + 1;  // 0 when found or the default
        r.pen = pen;
        r.index = index;
        return index;
    }

    // Twice the room, for a table small beside the cells it serves.
    void grow() {
        capacity_ = std::min(capacity_ * 2, kMaxCapacity);
        if (places_ < capacity_ + 1) resize(capacity_ + 1);
    }

    // Compaction: keep() gives each old index in use its new one.
    void beginCompaction() {
        remap_.assign(size_, kUnmapped);
        remap_[0] = 0;
        kept_ = allocate(nullptr, capacity_ + 1);
        kept_[0] = Pen();
        keptSize_ = 1;
    }
    std::uint32_t keep(std::uint32_t old) {
        std::uint32_t& to = remap_[old];
        if (to == kUnmapped) {
            to = static_cast<std::uint32_t>(keptSize_);
            kept_[keptSize_++] = pens_[old];
        }
        return to;
    }
    // bound: the most pens the table may hold, at least the cells' number.
    void endCompaction(std::size_t bound) {
        std::free(pens_);
        pens_ = kept_;
        kept_ = nullptr;
        places_ = capacity_ + 1;
        size_ = keptSize_;
        remap_ = std::vector<std::uint32_t>();
        forgetRecent();
        bound = std::min(std::max(bound, kInitialCapacity), kMaxCapacity);
        while (size_ > capacity_ / 4 && capacity_ < bound)
            capacity_ = std::min(capacity_ * 2, bound);
        // More pens in use than cells can name: only a grid of more than
        // 2^28 cells could get here.
        if (!hasRoom(2)) throw std::bad_alloc();
        if (places_ < capacity_ + 1) resize(capacity_ + 1);
    }

    void clear() {
        pens_ = allocate(pens_, kInitialCapacity + 1);
        places_ = kInitialCapacity + 1;
        pens_[0] = Pen();
        size_ = 1;
        capacity_ = kInitialCapacity;
        forgetRecent();
    }

private:
    static constexpr std::size_t kInitialCapacity = 4096;
    static constexpr std::uint32_t kUnmapped = ~0u;
    static constexpr std::size_t kRecent = 256;
    struct Recent {
        Pen pen;  // the default pen at index 0 until a pen takes the place
        std::uint32_t index = 0;
    };
    static std::size_t hash(const Pen& p) {
        const std::uint64_t h =
            (static_cast<std::uint64_t>(p.fg) << 32 | p.bg) * 0x9E3779B97F4A7C15ull +
            p.flags * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h >> 56);
    }
    // Places are written before they are read: none is initialised, and a
    // large block grows by remapping its pages rather than copying them.
    static Pen* allocate(Pen* old, std::size_t places) {
        auto* p = static_cast<Pen*>(std::realloc(old, places * sizeof(Pen)));
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void resize(std::size_t places) {
        pens_ = allocate(pens_, places);
        places_ = places;
    }
    void forgetRecent() {
        for (Recent& r : recent_)
            r = Recent();
    }

    // Places [0, size_) are in use; one more than the capacity is kept, for
    // the write of a pen that was found.
    Pen* pens_ = nullptr;
    std::size_t places_ = 0;
    std::size_t size_ = 1;
    std::size_t capacity_ = kInitialCapacity;
    std::size_t keptSize_ = 0;
    Recent recent_[kRecent];
    std::vector<std::uint32_t> remap_;
    Pen* kept_ = nullptr;
};

}  // namespace velmarin::term
