#include "crypto_core/kdf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto_core/mac.h"

namespace velmarin::crypto {

SecureBytes hkdfExtract(ByteSpan salt, ByteSpan ikm, HashAlgorithm algorithm) {
    SecureBytes prk(hashSize(algorithm));
    std::vector<uint8_t> zeros;
    if (salt.empty()) {
        zeros.assign(hashSize(algorithm), 0);
        salt = zeros;
    }
    hmacInto(algorithm, salt, {ikm}, prk.mutableSpan());
    return prk;
}

std::optional<SecureBytes> hkdfExpand(ByteSpan prk, ByteSpan info, size_t length,
                                      HashAlgorithm algorithm) {
    const size_t hashLen = hashSize(algorithm);
    if (length > 255 * hashLen) return std::nullopt;
    SecureBytes out(length);
    SecureBytes block(hashLen);
    size_t done = 0;
    for (uint8_t counter = 1; done < length; ++counter) {
        const uint8_t c[1] = {counter};
        ByteSpan previous = counter == 1 ? ByteSpan() : block.span();
        SecureBytes next(hashLen);
        hmacInto(algorithm, prk, {previous, info, ByteSpan(c, 1)}, next.mutableSpan());
        block = std::move(next);
        const size_t take = std::min(hashLen, length - done);
        std::memcpy(out.data() + done, block.data(), take);
        done += take;
    }
    return out;
}

std::optional<SecureBytes> hkdf(ByteSpan salt, ByteSpan ikm, ByteSpan info, size_t length,
                                HashAlgorithm algorithm) {
    SecureBytes prk = hkdfExtract(salt, ikm, algorithm);
    return hkdfExpand(prk, info, length, algorithm);
}

}  // namespace velmarin::crypto
