// Storage for the cells of a grid's lines, in large blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace velmarin::term {

// A fresh terminal's history fills in line by line; from the heap, each
// line's cells fault in a 4 KiB page at a time (and the heap goes back to
// the system when a terminal is freed, so every terminal pays that again).
// Blocks of 2 MiB, aligned so that they can be huge pages, are mapped as the
// history reaches them and lines are carved from them in order. A block is
// unmapped when its last line is freed; a freed line's space is not reused
// before that (except in the block being carved), since lines are recycled
// in place rather than freed.
class CellArena {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 21;
    // Larger requests (very wide lines) go to the heap.
    static constexpr std::size_t kMaxChunk = kBlockBytes / 16;

    CellArena() = default;
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;
    ~CellArena();

    static bool serves(std::size_t bytes) { return bytes > 0 && bytes <= kMaxChunk; }
    void* allocate(std::size_t bytes);
    void deallocate(void* p, std::size_t bytes);
    // Blocks mapped now.
    std::size_t blocks() const { return blocks_; }

    static constexpr std::size_t kFirst = 64;  // the header, then chunks

private:
    struct Header {
        std::size_t live;  // chunks handed out and not yet freed
    };

    void* fresh(std::size_t bytes);
    void release(char* block);

    char* current_ = nullptr;  // the block being carved
    std::size_t used_ = 0;
    std::size_t blocks_ = 0;
};

// The allocator of a line's cells: the grid's arena when it has one.
template <class T>
struct ArenaAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using is_always_equal = std::false_type;

    CellArena* arena = nullptr;

    ArenaAllocator() = default;
    explicit ArenaAllocator(CellArena* a) : arena(a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}  // NOLINT

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (arena != nullptr && CellArena::serves(n * sizeof(T)))
            return static_cast<T*>(arena->allocate(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        if (arena != nullptr && CellArena::serves(n * sizeof(T)))
            arena->deallocate(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }
    // A copy of a line lives on its own: it may outlive the grid.
    ArenaAllocator select_on_container_copy_construction() const { return {}; }

    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const {
        return arena == other.arena;
    }
};

}  // namespace velmarin::term
