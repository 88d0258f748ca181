/*
 * Seals and opens one page image at a time, with the nonce and tag kept in the tail of the page
 * itself, so a sealed page is as long as the plain one. Both directions rebuild the same
 * additional data from the caller's PagePlace, which is not stored in the page; a page therefore
 * opens only for the kind, number and offset it was sealed with.
 */
#include "toolkit/sqlite/page_cipher.h"

#include <cstring>

#include "crypto_core/random.h"

namespace velmarin::sqlite::detail {
namespace {

constexpr size_t kAdSize = 8 + 1 + 4 + 8;
constexpr uint8_t kAdTag[8] = {'V', 'M', 'S', 'Q', 'L', 'C', 'C', '1'};

std::array<uint8_t, kAdSize> additionalData(const PagePlace& place) {
    std::array<uint8_t, kAdSize> ad{};
    std::memcpy(ad.data(), kAdTag, sizeof kAdTag);
    ad[8] = static_cast<uint8_t>(place.kind);
    // Big-endian by shifts, so the bytes do not depend on the host: pgno 258 gives 0, 0, 1, 2.
    for (int i = 0; i < 4; ++i)
        ad[9 + i] = static_cast<uint8_t>(place.pgno >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i)
        ad[13 + i] = static_cast<uint8_t>(place.offset >> (56 - 8 * i));
    return ad;
}

}  // namespace

std::optional<PageCipher> PageCipher::create(std::span<const uint8_t> key) {
    if (key.size() != kKeySize) return std::nullopt;
    auto cipher = crypto::AeadCipher::create(crypto::AeadAlgorithm::ChaCha20Poly1305, key);
    if (!cipher) return std::nullopt;
    return PageCipher(std::move(*cipher));
}

bool PageCipher::seal(const PagePlace& place, std::span<const uint8_t> plain,
                      std::span<uint8_t> out) {
    if (plain.size() != out.size() || plain.size() <= kReservedBytes) return false;
    const size_t body = plain.size() - kReservedBytes;
    auto nonce = out.subspan(body, kNonceSize);
    auto tag = out.subspan(body + kNonceSize, kTagSize);
    // A fresh nonce for each call, since the same page is rewritten many times under one key.
    if (!crypto::randomBytes(nonce)) return false;
    const auto ad = additionalData(place);
    return cipher_.sealDetached(nonce, ad, plain.first(body), out.first(body), tag);
}

bool PageCipher::open(const PagePlace& place, std::span<uint8_t> page) {
    if (page.size() <= kReservedBytes) return false;
    const size_t body = page.size() - kReservedBytes;
    const auto ad = additionalData(place);
    const bool ok =
        cipher_.openDetached(page.subspan(body, kNonceSize), ad, page.first(body),
                             page.subspan(body + kNonceSize, kTagSize), page.first(body));
    // For a 4096-byte page, success clears only the 28 bytes from 4068 on. Failure clears all of
    // it, because decryption works in place and may have left bytes there.
    std::memset(ok ? page.data() + body : page.data(), 0, ok ? kReservedBytes : page.size());
    return ok;
}

}  // namespace velmarin::sqlite::detail
