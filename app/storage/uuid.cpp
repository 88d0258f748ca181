// The random UUIDs of device_id_store.h, apart from the store so that
// readers without a keyring can link them.
#include <array>
#include <stdexcept>

#include "app/storage/device_id_store.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"

namespace velmarin::crypto {

std::string randomUuidV4() {
    std::array<uint8_t, 16> b{};
    if (!randomBytes(b)) throw std::runtime_error("the random source failed");
    // Keeps the low four bits and makes the high hex digit the version: 0xAB becomes 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    // Sets the top two bits to binary 10, the variant, so this byte's first digit is 8, 9, a or b:
    // 0xFF becomes 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string randomUuidV7(std::chrono::system_clock::time_point now) {
    // All 16 bytes are drawn first; the time then replaces the first six, and the rest stay random
    // apart from the version and variant bits.
    std::array<uint8_t, 16> b{};
    if (!randomBytes(b)) throw std::runtime_error("the random source failed");
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // Writes the low 48 bits of the time, highest byte first, so ids of later milliseconds sort
    // later as text. Index 0 takes bits 40 to 47 and index 5 takes bits 0 to 7.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x70);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace velmarin::crypto
