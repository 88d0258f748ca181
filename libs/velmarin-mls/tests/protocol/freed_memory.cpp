/*
 * Searches memory for secrets at the moment it is released. A watch cuts its secrets into sorted
 * 16-byte runs, and arm() publishes it in one global slot; the replaced operator delete hands each
 * non-null block to the watch in that slot before freeing it. The two functions after the class
 * cut the secret ranges out of serialised records, to be given to a watch.
 */
#include "freed_memory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "mls/codec.h"
#include "mls/messages.h"

namespace velmarin::mls::testing {
namespace {

// One slot for the whole program: arming a second watch takes the place of the first.
std::atomic<FreedMemoryWatch*> active{nullptr};

void inspectFreed(void* p, size_t n) noexcept {
    if (FreedMemoryWatch* w = active.load(std::memory_order_relaxed)) w->inspect(p, n);
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(const std::vector<SecretBytes>& secrets) {
    for (const SecretBytes& s : secrets) {
        // The runs overlap, so a fragment is found at whatever offset it starts. A 20-byte secret
        // has five candidates, starting at 0 to 4; one shorter than 16 bytes has none.
        for (size_t i = 0; i + kRun <= s.size(); ++i) {
            std::set<uint8_t> distinct(s.begin() + static_cast<std::ptrdiff_t>(i),
                                       s.begin() + static_cast<std::ptrdiff_t>(i + kRun));
            // Nine different values are too few, ten are enough. Runs of repeated bytes would also
            // match blocks that hold no secret.
            if (distinct.size() < 10) continue;
            std::array<uint8_t, kRun> run;
            std::memcpy(run.data(), s.data() + i, kRun);
            runs_.push_back(run);
        }
    }
    // inspect() does a binary search with memcmp, which orders bytes as the arrays' own comparison
    // does.
    std::sort(runs_.begin(), runs_.end());
}

FreedMemoryWatch::~FreedMemoryWatch() {
    disarm();
}

void FreedMemoryWatch::arm() {
    active.store(this);
}

void FreedMemoryWatch::disarm() {
    FreedMemoryWatch* self = this;
    // Clears the slot only if this watch is in it, so destroying a replaced watch leaves the newer
    // one armed.
    active.compare_exchange_strong(self, nullptr);
}

void FreedMemoryWatch::inspect(const void* p, size_t n) noexcept {
    if (!p || n < kRun || runs_.empty()) return;
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i + kRun <= n; ++i) {
        auto it = std::lower_bound(runs_.begin(), runs_.end(), b + i,
                                   [](const std::array<uint8_t, kRun>& r, const uint8_t* q) {
                                       return std::memcmp(r.data(), q, kRun) < 0;
                                   });
        if (it != runs_.end() && std::memcmp(it->data(), b + i, kRun) == 0) {
            // Counts the block once and stops, however many runs it holds.
            if (leaked_++ == 0) firstLeakSize_ = n;
            return;
        }
    }
}

SecretBytes stateSecrets(const SecretBytes& state, const Bytes& signaturePriv) {
    auto at = std::search(state.begin(), state.end(), signaturePriv.begin(), signaturePriv.end());
    if (at == state.end()) fail("the state does not hold the signature key");
    size_t start = static_cast<size_t>(at - state.begin());
    Reader r(state.data() + start, state.size() - start);
    // The fields are read only to move the reader to the end of the range; their values are
    // dropped.
    r.raw(signaturePriv.size());
    r.vector();  // path private keys
    for (int i = 0; i < 8; ++i)
        r.opaque();  // epoch secrets
    r.vector();      // secret tree
    return SecretBytes(state.data() + start, r.position());
}

SecretBytes epochRecordSecrets(const SecretBytes& record) {
    Reader r(record);
    decodeGroupContext(r);
    const uint8_t* start = r.position();
    r.opaque();  // sender-data secret
    r.vector();  // secret tree
    return SecretBytes(start, r.position());
}

}  // namespace velmarin::mls::testing

// The program's allocation functions: plain malloc and free, with every
// released block shown to the armed watch first.
void* operator new(size_t n) {
    // malloc(0) may return null, which would look like exhausted memory, so an empty request asks
    // for one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return ::operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
    // No size is passed here, so the allocator's usable size is searched; it can be larger than
    // the size first asked for.
    if (p) velmarin::mls::testing::inspectFreed(p, malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    ::operator delete(p);
}
void operator delete(void* p, size_t n) noexcept {
    if (p) velmarin::mls::testing::inspectFreed(p, n);
    std::free(p);
}
void operator delete[](void* p, size_t n) noexcept {
    ::operator delete(p, n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}
