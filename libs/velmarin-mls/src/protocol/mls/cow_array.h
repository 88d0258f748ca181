#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velmarin::mls {

// A fixed-length array whose copies share their elements: each element lives
// behind a pointer, and the pointers in chunks of kChunk. Copying the array
// copies one pointer per chunk; changing an element makes a new one and, when
// another copy still shares its chunk, copies that chunk's pointers first.
// So a commit, which copies a group and changes the nodes along one path,
// costs the path, not the tree. Elements never change in place: values
// handed out stay valid for every copy that shares them. Like the containers
// of the standard library, one copy is not for concurrent writers; distinct
// copies may be used from distinct threads.
template <class T>
class CowArray {
public:
    static constexpr size_t kChunk = 64;

    size_t size() const { return size_; }
    const T& operator[](size_t i) const {
        const Slot& s = (*chunks_[i / kChunk])[i % kChunk];
        return s ? *s : blank();
    }
    const T& at(size_t i) const {
        if (i >= size_) throw std::out_of_range("CowArray::at");
        return (*this)[i];
    }
    void set(size_t i, T value) { slot(i) = std::make_shared<const T>(std::move(value)); }
    void reset(size_t i) {
        if ((*chunks_[i / kChunk])[i % kChunk]) slot(i).reset();
    }
    // Grows with blank elements or drops the ones past `n`.
    void resize(size_t n) {
        const size_t chunks = (n + kChunk - 1) / kChunk;
        for (size_t i = n; i < std::min(size_, chunks * kChunk); ++i)
            reset(i);
        chunks_.resize(chunks);
        for (auto& c : chunks_)
            if (!c) c = std::make_shared<Chunk>();
        size_ = n;
    }
    // `n` blank elements.
    void assign(size_t n) {
        chunks_.clear();
        size_ = 0;
        resize(n);
    }

private:
    using Slot = std::shared_ptr<const T>;
    using Chunk = std::array<Slot, kChunk>;
    static const T& blank() {
        static const T value{};
        return value;
    }
    Slot& slot(size_t i) {
        auto& chunk = chunks_[i / kChunk];
        if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
        return (*chunk)[i % kChunk];
    }
    std::vector<std::shared_ptr<Chunk>> chunks_;
    size_t size_ = 0;
};

}  // namespace velmarin::mls
