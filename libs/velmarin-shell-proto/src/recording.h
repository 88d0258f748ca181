// Recording segment files: header, recipient entries, chunks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"
#include "messages.h"

namespace velmarin::shell {

inline constexpr size_t kMaxSegmentHeader = 65536;
inline constexpr size_t kMaxChunkPlaintext = 65536;
inline constexpr size_t kMinChunk = 44;

struct SegmentHeader {
    uint32_t version = 1;
    std::string session;
    uint32_t segment = 0;
    std::vector<RecipientEntry> recipients;
};

// Bytes from a random source; false when it cannot serve them.
using ByteSource = std::function<bool(uint8_t*, size_t)>;

struct HeaderRead {
    SegmentHeader header;
    size_t chunkOffset = 0;
};
HeaderRead readSegmentHeader(const uint8_t* p, size_t n);
Bytes writeSegmentHeader(const SegmentHeader& h);
// The JSON text of a header, or throws Refused.
SegmentHeader readSegmentHeaderJson(std::string_view text);

Bytes recordingWrapInfo(std::string_view session, uint32_t segment);
Key32 openContentKey(const SegmentHeader& h, std::string_view device, const uint8_t secret[32]);
RecipientEntry wrapContentKey(const Key32& key, std::string_view session, uint32_t segment,
                              std::string_view device, const uint8_t recipient[32],
                              const uint8_t ikm[32]);

struct OpenedChunk {
    Bytes plaintext;
    bool final = false;
};
OpenedChunk openRecordingChunk(const Key32& key, uint64_t index, const uint8_t* p, size_t n);
// (offset, length) of each complete chunk; an incomplete tail is left out.
std::vector<std::pair<size_t, size_t>> splitRecordingChunks(const uint8_t* p, size_t n);

struct JoinedChunks {
    Bytes plaintext;
    uint64_t count = 0;
    bool final = false;
};
JoinedChunks openRecordingChunks(const uint8_t* p, size_t n, std::string_view device,
                                 const uint8_t secret[32]);

class RecordingWriter {
public:
    RecordingWriter(SegmentHeader header, const Key32& key)
        : header_(std::move(header)), key_(key) {}
    // Seals the next chunk; the index advances only on success.
    Bytes sealChunk(const ByteSource& rng, const uint8_t* pt, size_t n, bool final);
    uint64_t nextIndex() const { return next_; }
    bool done() const { return done_; }

private:
    SegmentHeader header_;
    Key32 key_;
    uint64_t next_ = 0;
    bool done_ = false;
};

struct Recipient {
    std::string device;
    std::array<uint8_t, 32> publicKey{};
};

// A whole segment file. Draws the content key, one 32-byte block per
// recipient and one nonce per chunk, in that order.
Bytes createRecording(std::string_view session, uint32_t segment,
                      const std::vector<Recipient>& recipients, const std::vector<Bytes>& chunks,
                      const ByteSource& rng);

// SHA-256(seed || k as u64 big-endian) blocks, handed out in order. Only the
// recording conformance vectors use it.
class SeededStream {
public:
    explicit SeededStream(Bytes seed) : seed_(std::move(seed)) {}
    bool fill(uint8_t* out, size_t n);

private:
    Bytes seed_;
    uint64_t block_ = 0;
    std::array<uint8_t, 32> buf_{};
    size_t used_ = 32;
};

}  // namespace velmarin::shell
