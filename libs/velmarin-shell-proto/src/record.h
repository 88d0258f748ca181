// The record channel: sealing, opening with a replay window, and key
// switches by announcement or by trial.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bytes.h"
#include "crypto.h"

namespace velmarin::shell {

inline constexpr size_t kMaxRecordPlaintext = 262144;
inline constexpr size_t kMaxRecord = kMaxRecordPlaintext + 24;
inline constexpr uint64_t kSeqLimit = ~uint64_t{0} - 1;  // 2^64-2 and above are never used
inline constexpr uint64_t kWindow = 1024;
inline constexpr uint64_t kRekeyAgeMs = 3600000;
inline constexpr uint64_t kRekeyBytes = uint64_t{1} << 30;

struct ReceiveGeneration {
    ReceiveGeneration() = default;
    ReceiveGeneration(const Key32& k, uint64_t f, bool a) : key(k), first(f), announced(a) {}
    Key32 key;
    uint64_t first = 0;
    bool announced = true;
    // Set up on first use; shared by copies.
    std::shared_ptr<crypto::ChachaKey> cipher;
};

struct Channel {
    std::optional<uint64_t> pendingSwitch;
    Key32 sendKey;
    std::shared_ptr<crypto::ChachaKey> sendCipher;  // follows sendKey
    uint64_t nextSend = 0;
    uint64_t bytesUnderKey = 0;
    uint64_t keyTime = 0;
    std::optional<uint64_t> highest;
    std::array<uint64_t, 16> window{};
    std::vector<ReceiveGeneration> generations;
    std::array<uint8_t, 32> handshakeHash{};
    Key32 resumeSecret;

    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel();
};

// Overwrites the send key, every receive key and the resume secret, and
// releases the generation list; the handshake hash stays.
void wipeChannelSecrets(Channel& c);

Bytes sealRecord(Channel& c, const uint8_t* pt, size_t n, uint64_t nowMs);
// The same into `rec`, which holds n + 24 bytes.
void sealRecordInto(Channel& c, const uint8_t* pt, size_t n, uint64_t nowMs, uint8_t* rec);

struct Opened {
    uint64_t seq = 0;
    Bytes plaintext;
};
Opened openRecord(Channel& c, const uint8_t* rec, size_t n);
// Refuses a record whose size or sequence is out of bounds (kind 4).
void checkRecordBounds(const uint8_t* rec, size_t n);
// Opens into `out`, which holds n - 24 bytes, after checkRecordBounds.
uint64_t openRecordInto(Channel& c, const uint8_t* rec, size_t n, uint8_t* out);

// Schedules the switch of the send key (unless one is already scheduled) and
// returns the sealed record announcing it.
Bytes sealRekey(Channel& c, bool request, uint64_t nowMs);
void notePeerRekey(Channel& c, uint64_t switchAt);
int32_t rekeyDue(const Channel& c, uint64_t nowMs);

}  // namespace velmarin::shell
