#include "crypto_core/random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace velmarin::crypto {

bool randomBytes(uint8_t* out, size_t len) {
    while (len > 0) {
        size_t chunk = len > INT_MAX ? INT_MAX : len;
        if (RAND_bytes(out, static_cast<int>(chunk)) != 1) {
            std::memset(out, 0, len);
            return false;
        }
        out += chunk;
        len -= chunk;
    }
    return true;
}

}  // namespace velmarin::crypto
