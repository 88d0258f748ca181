#pragma once

// The page transform of the encrypting VFS: every page image, wherever it is
// stored (database, WAL frame, rollback journal record), is sealed with
// ChaCha20-Poly1305. The last kReservedBytes of the page hold the nonce and
// the tag; the additional data binds the page to its number and position.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "crypto_core/aead.h"

namespace velmarin::sqlite::detail {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kReservedBytes = kNonceSize + kTagSize;
inline constexpr size_t kKeySize = 32;

enum class FileKind : uint8_t { database = 'D', wal = 'W', journal = 'J' };

struct PagePlace {
    FileKind kind = FileKind::database;
    uint32_t pgno = 0;
    uint64_t offset = 0;  // offset of the page image in its file
};

// One key, with its cipher context kept for the hot path. Not for
// concurrent use: SQLite serialises the calls of one connection.
class PageCipher {
public:
    // Nothing for a key that is not kKeySize bytes.
    static std::optional<PageCipher> create(std::span<const uint8_t> key);

    // Seals `plain` (one page) into `out` (same size). The reserved area of
    // the plain page is not kept. False when the random source or the
    // cipher fails.
    bool seal(const PagePlace& place, std::span<const uint8_t> plain, std::span<uint8_t> out);

    // Opens a sealed page in place. On success the reserved area reads as
    // zeros; on failure (wrong key, changed or moved page) the page is zeroed.
    bool open(const PagePlace& place, std::span<uint8_t> page);

private:
    explicit PageCipher(crypto::AeadCipher cipher) : cipher_(std::move(cipher)) {}
    crypto::AeadCipher cipher_;
};

}  // namespace velmarin::sqlite::detail
