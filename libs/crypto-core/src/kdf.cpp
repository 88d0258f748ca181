/*
 * Turns input key material into output keys with HKDF. hkdf runs the extract step and feeds its
 * result to the expand step, which chains HMAC blocks into the caller's buffer. SHA-256 takes a
 * separate path that prepares the HMAC key once, while other hashes rebuild the padded key for
 * each block. Both paths refuse more than 255 blocks of output.
 */
#include "crypto_core/kdf.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto_core/mac.h"

namespace velmarin::crypto {

SecureBytes hkdfExtract(ByteSpan salt, ByteSpan ikm, HashAlgorithm algorithm) {
    SecureBytes prk(hashSize(algorithm));
    std::vector<uint8_t> zeros;
    // zeros is declared outside this branch because salt is only a view and still points into it
    // when hmacInto runs.
    if (salt.empty()) {
        zeros.assign(hashSize(algorithm), 0);
        salt = zeros;
    }
    hmacInto(algorithm, salt, {ikm}, prk.mutableSpan());
    return prk;
}

bool hkdfExpandInto(ByteSpan prk, ByteSpan info, MutableByteSpan out, HashAlgorithm algorithm) {
    // The key's padded blocks once for every block of output.
    if (algorithm == HashAlgorithm::Sha256) return hkdfExpandInto(HmacSha256Key(prk), info, out);
    const size_t hashLen = hashSize(algorithm);
    const size_t length = out.size();
    // The counter is one byte, so block 255 is the last one that can be numbered without wrapping
    // to 0.
    if (length > 255 * hashLen) return false;
    // T(i) = HMAC(PRK, T(i-1) | info | i). Whole blocks go straight into the
    // output; a last partial block passes through a wiped stack buffer.
    uint8_t partial[64];
    size_t done = 0;
    for (uint8_t counter = 1; done < length; ++counter) {
        const uint8_t c[1] = {counter};
        // The previous block is read back from out, so out must not overlap info, which is hashed
        // again for each block.
        ByteSpan previous =
            counter == 1 ? ByteSpan() : ByteSpan(out.data() + done - hashLen, hashLen);
        const size_t take = std::min(hashLen, length - done);
        MutableByteSpan block = take == hashLen ? MutableByteSpan(out.data() + done, hashLen)
                                                : MutableByteSpan(partial, hashLen);
        hmacInto(algorithm, prk, {previous, info, ByteSpan(c, 1)}, block);
        if (take != hashLen) std::memcpy(out.data() + done, partial, take);
        done += take;
    }
    secureZero(MutableByteSpan(partial, sizeof partial));
    return true;
}

bool hkdfExpandInto(const HmacSha256Key& prk, ByteSpan info, MutableByteSpan out) {
    constexpr size_t kHash = 32;
    const size_t length = out.size();
    if (length > 255 * kHash) return false;
    uint8_t partial[kHash];
    size_t done = 0;
    for (uint8_t counter = 1; done < length; ++counter) {
        const uint8_t c[1] = {counter};
        ByteSpan previous = counter == 1 ? ByteSpan() : ByteSpan(out.data() + done - kHash, kHash);
        // For 42 bytes the first pass writes 32 straight to out, and the second takes 10 from
        // partial, ending the loop at done = 42.
        const size_t take = std::min(kHash, length - done);
        uint8_t* block = take == kHash ? out.data() + done : partial;
        prk.mac({previous, info, ByteSpan(c, 1)}, block);
        if (take != kHash) std::memcpy(out.data() + done, partial, take);
        done += take;
    }
    secureZero(MutableByteSpan(partial, sizeof partial));
    return true;
}

std::optional<SecureBytes> hkdfExpand(ByteSpan prk, ByteSpan info, size_t length,
                                      HashAlgorithm algorithm) {
    // Checked before the buffer is allocated, so an oversized length costs no memory.
    if (length > 255 * hashSize(algorithm)) return std::nullopt;
    SecureBytes out(length);
    if (!hkdfExpandInto(prk, info, out.mutableSpan(), algorithm)) return std::nullopt;
    return out;
}

std::optional<SecureBytes> hkdf(ByteSpan salt, ByteSpan ikm, ByteSpan info, size_t length,
                                HashAlgorithm algorithm) {
    SecureBytes prk = hkdfExtract(salt, ikm, algorithm);
    return hkdfExpand(prk, info, length, algorithm);
}

}  // namespace velmarin::crypto
