// Presence verification on arbitrary keys, hashes and signatures.
// Input: action byte, 32-byte handshake hash, key length byte, key, signature.
#include <cstddef>
#include <cstdint>

#include "error.h"
#include "presence.h"

using namespace velmarin::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 34) return 0;
    const auto action = static_cast<PrologueAction>(data[0] % 3);
    const uint8_t* hash = data + 1;
    const size_t keyLen = data[33];
    if (size - 34 < keyLen) return 0;
    Bytes key(data + 34, data + 34 + keyLen);
    Bytes sig(data + 34 + keyLen, data + size);
    presenceKeyPoints(key);
    try {
        verifyPresence(key, hash, action, sig);
    } catch (const ShellError&) {
    }
    return 0;
}
