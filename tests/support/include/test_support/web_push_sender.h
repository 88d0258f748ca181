#pragma once

// The sender side of Web Push message encryption (RFC 8291 over the
// "aes128gcm" coding of RFC 8188), for tests that need real push bodies.

#include <cstdint>
#include <span>
#include <vector>

namespace velmarin::test {

struct WebPushSender {
    std::vector<uint8_t> privateKey;  // 32-byte scalar of the ephemeral key
    std::vector<uint8_t> salt;        // 16 bytes
    uint32_t recordSize = 4096;
};

// One record holding exactly `recordPlaintext` (content, delimiter and
// padding are the caller's).
std::vector<uint8_t> webPushEncryptRecord(std::span<const uint8_t> recordPlaintext,
                                          std::span<const uint8_t> receiverPublic,
                                          std::span<const uint8_t> authSecret,
                                          const WebPushSender& sender);

// `content`, the final delimiter 0x02 and `padding` zero bytes. Without a
// sender a fresh key and salt are drawn.
std::vector<uint8_t> webPushEncrypt(std::span<const uint8_t> content,
                                    std::span<const uint8_t> receiverPublic,
                                    std::span<const uint8_t> authSecret, size_t padding = 0);
std::vector<uint8_t> webPushEncrypt(std::span<const uint8_t> content,
                                    std::span<const uint8_t> receiverPublic,
                                    std::span<const uint8_t> authSecret,
                                    const WebPushSender& sender, size_t padding = 0);

}  // namespace velmarin::test
