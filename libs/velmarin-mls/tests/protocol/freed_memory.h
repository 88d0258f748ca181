#pragma once

// A watch over memory released through operator delete: the test program
// replaces the global allocation functions, and while a watch is armed every
// released block is searched for runs of the watched secret bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mls/common.h"

namespace velmarin::mls::testing {

class FreedMemoryWatch {
public:
    // Every 16-byte run of `secrets` with enough distinct bytes to be key
    // material (headers and zero runs are not) is watched.
    explicit FreedMemoryWatch(const std::vector<SecretBytes>& secrets);
    ~FreedMemoryWatch();
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    void arm();
    void disarm();
    size_t watchedRuns() const { return runs_.size(); }
    // Released blocks that still held a watched run, and the first one's size.
    size_t leakedBlocks() const { return leaked_; }
    size_t firstLeakSize() const { return firstLeakSize_; }

    // Called by the replaced operator delete.
    void inspect(const void* p, size_t n) noexcept;

private:
    static constexpr size_t kRun = 16;
    // Sorted; wiped when released, like every copy of the secrets here.
    std::vector<std::array<uint8_t, kRun>, crypto::ZeroingAllocator<std::array<uint8_t, kRun>>>
        runs_;
    size_t leaked_ = 0;
    size_t firstLeakSize_ = 0;
};

// The secret fields of a serialised group state, from the signature key
// through the secret tree, found by the signature key they start with.
SecretBytes stateSecrets(const SecretBytes& state, const Bytes& signaturePriv);
// The sender-data secret and secret tree of a past epoch's record.
SecretBytes epochRecordSecrets(const SecretBytes& record);

}  // namespace velmarin::mls::testing
