#include "cell_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define VELMARIN_TERM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMARIN_TERM_ASAN 1
#endif
#endif
#if defined(VELMARIN_TERM_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace velmarin::term {

namespace {

constexpr std::size_t kBlock = CellArena::kBlockBytes;

// Under the address sanitizer a line's cells are the only part of a block
// that may be touched, with a gap after each, as on the heap.
#if defined(VELMARIN_TERM_ASAN)
constexpr std::size_t kGap = 64;
void hide(void* p, std::size_t bytes) {
    ASAN_POISON_MEMORY_REGION(p, bytes);
}
void show(void* p, std::size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
}
#else
constexpr std::size_t kGap = 0;
void hide(void*, std::size_t) {}
void show(void*, std::size_t) {}
#endif

char* blockOf(void* p) {
    return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(p) & ~(kBlock - 1));
}

// Blocks of freed grids, kept for the next: pages new to the process cost
// more than all the writes into them (the system clears each one), and the
// heap the cells came from before kept its pages the same way. Kept pages
// may be taken back by the system under memory pressure.
constexpr std::size_t kSpareBlocks = 8;
struct Spares {
    std::mutex mutex;
    char* blocks[kSpareBlocks] = {};
    std::size_t count = 0;
};
constinit Spares spares;

// A block aligned to its size, so that a chunk finds its block's header.
char* mapBlock() {
    {
        const std::lock_guard<std::mutex> lock(spares.mutex);
        if (spares.count > 0) return spares.blocks[--spares.count];  // its chunks hidden
    }
    void* raw =
        mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    char* const start = static_cast<char*>(raw);
    char* const aligned = blockOf(start + kBlock - 1);
    if (aligned > start) munmap(start, static_cast<std::size_t>(aligned - start));
    char* const tail = aligned + kBlock;
    munmap(tail, static_cast<std::size_t>(start + 2 * kBlock - tail));
#ifdef MADV_HUGEPAGE
    // One fault per block rather than one per 4 KiB page, where the system
    // allows it (populating the small pages up front was no faster).
    madvise(aligned, kBlock, MADV_HUGEPAGE);
#endif
    hide(aligned + CellArena::kFirst, kBlock - CellArena::kFirst);
    return aligned;
}

void unmapBlock(char* block) {
    {
        const std::lock_guard<std::mutex> lock(spares.mutex);
        if (spares.count < kSpareBlocks) {
            hide(block + CellArena::kFirst, kBlock - CellArena::kFirst);
#ifdef MADV_FREE
            madvise(block, kBlock, MADV_FREE);
#endif
            spares.blocks[spares.count++] = block;
            return;
        }
    }
    munmap(block, kBlock);
}

}  // namespace

CellArena::~CellArena() {
    // Lines are freed before their grid's arena; the last block may remain.
    if (current_ != nullptr) unmapBlock(current_);
}

void* CellArena::allocate(std::size_t bytes) {
    const std::size_t size = ((bytes + 63) & ~std::size_t{63}) + kGap;
    void* p;
    if (current_ == nullptr || used_ + size > kBlock) {
        p = fresh(size);
    } else {
        p = current_ + used_;
        used_ += size;
        ++reinterpret_cast<Header*>(current_)->live;
    }
    show(p, bytes);
    return p;
}

void* CellArena::fresh(std::size_t bytes) {
    char* const block = mapBlock();
    auto* header = new (block) Header{0};
    if (current_ != nullptr) {
        // The old block now goes when its last line does.
        auto* old = reinterpret_cast<Header*>(current_);
        if (old->live == 0) release(current_);
    }
    ++blocks_;
    current_ = block;
    used_ = kFirst + bytes;
    header->live = 1;
    return block + kFirst;
}

void CellArena::release(char* block) {
    unmapBlock(block);
    --blocks_;
}

void CellArena::deallocate(void* p, std::size_t bytes) {
    hide(p, bytes);
    char* const block = blockOf(p);
    auto* header = reinterpret_cast<Header*>(block);
    if (--header->live != 0) return;
    if (block == current_)
        used_ = kFirst;
    else
        release(block);
}

}  // namespace velmarin::term
