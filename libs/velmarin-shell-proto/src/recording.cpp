/*
 * Writes and reads recording segment files: a fixed prefix, a length, a JSON header, then sealed
 * chunks. One content key seals the chunks of a segment, and the header carries that key wrapped
 * once per recipient device. createRecording wraps the key, writes the header and feeds the chunks
 * through a RecordingWriter. openRecordingChunks goes the other way: it reads the header, unwraps
 * the key for one device, splits the rest into chunks and opens them in order, taking each chunk's
 * index from its position.
 */
#include "recording.h"

#include <cstring>
#include <set>

#include "crypto.h"
#include "error.h"
#include "json_core/strict.h"
#include "json_text.h"

namespace velmarin::shell {
namespace {

constexpr uint8_t kMagic[8] = {'V', 'M', 'S', 'H', 'R', 'E', 'C', 0x01};
constexpr uint64_t kU32 = 0xFFFFFFFF;
constexpr size_t kMaxChunkLength = 24 + kMaxChunkPlaintext + 16;  // the length field

// Both sides must build this identically. Because the index and the final flag are authenticated
// with the chunk, a chunk moved to another position, or one whose final flag was changed, does not
// open.
Bytes chunkAd(uint64_t index, bool final) {
    Bytes ad;
    putU64(ad, index);
    ad.push_back(final ? 0x01 : 0x00);
    return ad;
}

}  // namespace

SegmentHeader readSegmentHeaderJson(std::string_view text) {
    auto v = json::parseStrict(text);
    if (!v) {
        refuse("unreadable JSON");
    }
    auto f = gatherFields(*v, {"version", "session", "segment", "recipients"}, false, 0, 4);
    SegmentHeader h;
    h.version = static_cast<uint32_t>(readUnsigned(required(f[0]), kU32));
    h.session = readString(required(f[1]));
    h.segment = static_cast<uint32_t>(readUnsigned(required(f[2]), kU32));
    const Json& list = required(f[3]);
    if (!list.is_array()) {
        refuse("recipients is not a list");
    }
    for (const auto& e : list) {
        h.recipients.push_back(readRecipientEntry(e));
    }
    return h;
}

HeaderRead readSegmentHeader(const uint8_t* p, size_t n) {
    // The 12 bytes are the 8-byte prefix and the 4-byte header length. Checking them first also
    // keeps n - 12 below from wrapping.
    if (n < 12 || std::memcmp(p, kMagic, 8) != 0) {
        fail(Kind::Recording, "not a segment file");
    }
    const uint32_t len = getU32(p + 8);
    if (len > kMaxSegmentHeader || n - 12 < len) {
        fail(Kind::Recording, "header truncated");
    }
    HeaderRead out;
    try {
        out.header =
            readSegmentHeaderJson(std::string_view(reinterpret_cast<const char*>(p + 12), len));
    } catch (const Refused&) {
        fail(Kind::Recording, "header malformed");
    }
    if (out.header.version != 1) {
        fail(Kind::Recording, "unknown version");
    }
    // Chunks start right after the header text: a 100-byte header puts the first one at offset
    // 112.
    out.chunkOffset = 12 + len;
    return out;
}

Bytes writeSegmentHeader(const SegmentHeader& h) {
    std::string text = "{\"version\":" + std::to_string(h.version) + ",\"session\":";
    writeJsonString(text, h.session);
    text += ",\"segment\":" + std::to_string(h.segment) + ",\"recipients\":[";
    for (size_t i = 0; i < h.recipients.size(); ++i) {
        if (i > 0) {
            text.push_back(',');
        }
        writeRecipientEntry(h.recipients[i], text);
    }
    text += "]}";
    if (text.size() > kMaxSegmentHeader) {
        fail(Kind::Recording, "header too large");
    }
    Bytes out(kMagic, kMagic + 8);
    putU32(out, static_cast<uint32_t>(text.size()));
    append(out, text);
    return out;
}

// Wrapping and unwrapping both derive their context here, so a wrapped key opens only for the same
// session and segment. Changing any byte of the layout makes existing files unreadable.
Bytes recordingWrapInfo(std::string_view session, uint32_t segment) {
    Bytes info;
    append(info, "velmarin.shell.recording.v1");
    info.push_back(0x00);
    append(info, session);
    info.push_back(0x1F);
    putU32(info, segment);
    return info;
}

Key32 openContentKey(const SegmentHeader& h, std::string_view device, const uint8_t secret[32]) {
    const RecipientEntry* entry = nullptr;
    for (const auto& e : h.recipients) {
        if (e.device == device) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) {
        fail(Kind::Recording, "no entry for this device");
    }
    if (entry->enc.size() != 32) {
        fail(Kind::Recording, "enc malformed");
    }
    // The device name is authenticated with the wrapped key, so an entry relabelled for another
    // device fails to unwrap.
    Bytes aad(device.begin(), device.end());
    auto pt = crypto::hpkeOpen(secret, entry->enc, recordingWrapInfo(h.session, h.segment), aad,
                               entry->wrapped);
    if (!pt) {
        fail(Kind::Recording, "unwrap failed");
    }
    SecretBytes key(std::move(*pt));
    // Key32 is built from a bare pointer to 32 bytes, so the length has to be settled first.
    if (key.v.size() != 32) {
        fail(Kind::Recording, "content key length");
    }
    return Key32(key.v.data());
}

RecipientEntry wrapContentKey(const Key32& key, std::string_view session, uint32_t segment,
                              std::string_view device, const uint8_t recipient[32],
                              const uint8_t ikm[32]) {
    RecipientEntry e;
    e.device = std::string(device);
    SecretBytes pt(Bytes(key.data(), key.data() + 32));
    Bytes aad(device.begin(), device.end());
    if (!crypto::hpkeSeal(recipient, recordingWrapInfo(session, segment), aad, pt.v, ikm, e.enc,
                          e.wrapped)) {
        fail(Kind::Recording, "wrap failed");
    }
    return e;
}

// A chunk is a 4-byte length, a 24-byte nonce, then ciphertext with a 16-byte tag. For n = 54 the
// length field must say 50, and 26 bytes of ciphertext and tag give 10 bytes of plaintext. The
// minimum of 44 is an empty chunk.
OpenedChunk openRecordingChunk(const Key32& key, uint64_t index, const uint8_t* p, size_t n) {
    if (n < kMinChunk) {
        fail(Kind::Recording, "chunk truncated");
    }
    if (getU32(p) != n - 4) {
        fail(Kind::Recording, "chunk length");
    }
    const uint8_t* nonce = p + 4;
    const uint8_t* ct = p + 28;
    const size_t ctLen = n - 28;
    OpenedChunk out;
    out.plaintext.assign(ctLen - 16, 0);
    // The final flag is not stored in the chunk. It is learned from which of the two variants
    // authenticates, so a final chunk takes two attempts.
    for (bool final : {false, true}) {
        Bytes ad = chunkAd(index, final);
        if (crypto::xchachaOpen(key.data(), nonce, ad.data(), ad.size(), ct, ctLen,
                                out.plaintext.data())) {
            out.final = final;
            return out;
        }
    }
    fail(Kind::Recording, "chunk does not authenticate");
}

std::vector<std::pair<size_t, size_t>> splitRecordingChunks(const uint8_t* p, size_t n) {
    std::vector<std::pair<size_t, size_t>> out;
    size_t at = 0;
    // at never passes n, so the subtractions cannot wrap. A length above the limit fails at once,
    // while a plausible length that runs past the end counts as an unfinished tail and ends the
    // loop. Lengths too small for a chunk pass here and are refused by openRecordingChunk.
    while (n - at >= 4) {
        const uint32_t len = getU32(p + at);
        if (len > kMaxChunkLength) {
            fail(Kind::Recording, "chunk length");
        }
        if (n - at - 4 < len) {
            break;
        }
        out.emplace_back(at, size_t{len} + 4);
        at += size_t{len} + 4;
    }
    return out;
}

JoinedChunks openRecordingChunks(const uint8_t* p, size_t n, std::string_view device,
                                 const uint8_t secret[32]) {
    HeaderRead h = readSegmentHeader(p, n);
    Key32 key = openContentKey(h.header, device, secret);
    auto chunks = splitRecordingChunks(p + h.chunkOffset, n - h.chunkOffset);
    JoinedChunks out;
    // A segment that stops before its final chunk is still returned, with final left false, so the
    // caller must look at that flag to tell a complete recording from a partial one.
    for (const auto& [off, len] : chunks) {
        if (out.final) {
            fail(Kind::Recording, "data after the final chunk");
        }
        OpenedChunk c = openRecordingChunk(key, out.count, p + h.chunkOffset + off, len);
        append(out.plaintext, c.plaintext.data(), c.plaintext.size());
        out.final = c.final;
        ++out.count;
    }
    return out;
}

Bytes RecordingWriter::sealChunk(const ByteSource& rng, const uint8_t* pt, size_t n, bool final) {
    if (done_) {
        throw InternalFault("chunk after the final chunk");
    }
    if (n > kMaxChunkPlaintext) {
        fail(Kind::Recording, "chunk too large");
    }
    uint8_t nonce[24];
    if (!rng(nonce, sizeof nonce)) {
        throw InternalFault("random source");
    }
    Bytes ad = chunkAd(next_, final);
    Bytes out;
    // The length leaves out its own 4 bytes: 10 bytes of plaintext give a field of 50 and a chunk
    // of 54 bytes.
    putU32(out, static_cast<uint32_t>(24 + n + 16));
    append(out, nonce, 24);
    const size_t at = out.size();
    out.resize(at + n + 16);
    if (!crypto::xchachaSeal(key_.data(), nonce, ad.data(), ad.size(), pt, n, out.data() + at)) {
        fail(Kind::Recording, "seal failed");
    }
    // State moves only once sealing has succeeded, so a failed call can be repeated for the same
    // index, with a newly drawn nonce. After the final chunk the key is no longer needed and is
    // cleared.
    ++next_;
    if (final) {
        done_ = true;
        key_.clear();
    }
    return out;
}

Bytes createRecording(std::string_view session, uint32_t segment,
                      const std::vector<Recipient>& recipients, const std::vector<Bytes>& chunks,
                      const ByteSource& rng) {
    if (recipients.empty()) {
        fail(Kind::Recording, "no recipients");
    }
    Key32 key;
    if (!rng(key.data(), 32)) {
        throw InternalFault("random source");
    }
    SegmentHeader h;
    h.session = std::string(session);
    h.segment = segment;
    std::set<std::string> seen;
    for (const auto& r : recipients) {
        // openContentKey stops at the first entry matching a device, so a second entry with the
        // same name would never be used.
        if (!seen.insert(r.device).second) {
            fail(Kind::Recording, "duplicate recipient");
        }
        Key32 ikm;
        if (!rng(ikm.data(), 32)) {
            throw InternalFault("random source");
        }
        h.recipients.push_back(
            wrapContentKey(key, session, segment, r.device, r.publicKey.data(), ikm.data()));
    }
    Bytes out = writeSegmentHeader(h);
    if (chunks.empty()) {
        fail(Kind::InvalidInput, "no chunks");
    }
    RecordingWriter w(h, key);
    for (size_t i = 0; i < chunks.size(); ++i) {
        Bytes c = w.sealChunk(rng, chunks[i].data(), chunks[i].size(), i + 1 == chunks.size());
        append(out, c.data(), c.size());
    }
    return out;
}

bool SeededStream::fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // used_ starts at 32, so the first byte asked for produces block 0. Leftover bytes carry
        // over between calls: after a request for 40 bytes, the next call continues at byte 8 of
        // block 1.
        if (used_ == 32) {
            Bytes in = seed_;
            putU64(in, block_++);
            crypto::sha256(in.data(), in.size(), buf_.data());
            used_ = 0;
        }
        out[i] = buf_[used_++];
    }
    return true;
}

}  // namespace velmarin::shell
