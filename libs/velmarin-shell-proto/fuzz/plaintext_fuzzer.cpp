// Readers behind the authentication tags: arbitrary plaintext is sealed with
// a known key and opened again, so what reads a decrypted record, recording
// chunk or wrapped content key sees it. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto.h"
#include "error.h"
#include "messages.h"
#include "record.h"
#include "recording.h"

using namespace velmarin::shell;

namespace {

Key32 fixedKey(uint8_t b) {
    Key32 k;
    k.b.fill(b);
    return k;
}

// A record sealed on one end of a channel and opened on the other; its
// plaintext then goes through the frame reader, as the application reads it.
void record(const uint8_t* p, size_t n) {
    Channel send, receive;
    send.sendKey = fixedKey(0x5a);
    receive.generations.emplace_back(fixedKey(0x5a), 0, true);
    Bytes rec = sealRecord(send, p, n, 0);
    Opened o = openRecord(receive, rec.data(), rec.size());
    if (o.plaintext != Bytes(p, p + n)) std::abort();
    auto list = decodeFrames(o.plaintext.data(), o.plaintext.size());
    std::string out;
    for (const auto& m : list) {
        writeMessageJson(m, out);
        if (const auto* r = std::get_if<msg::Rekey>(&m)) notePeerRekey(receive, r->switch_at);
    }
}

bool nonce(uint8_t* out, size_t n) {
    std::memset(out, 0x9e, n);
    return true;
}

// A chunk sealed at the index and final flag the second byte names.
void chunk(uint8_t how, const uint8_t* p, size_t n) {
    const bool final = how & 1;
    const Key32 key = fixedKey(0x6b);
    RecordingWriter w(SegmentHeader{}, key);
    const uint8_t empty = 0;
    for (unsigned i = 0; i < (how >> 1) % 4u; ++i)
        w.sealChunk(nonce, &empty, 0, false);
    const uint64_t index = w.nextIndex();
    Bytes c = w.sealChunk(nonce, p, n, final);
    OpenedChunk o = openRecordingChunk(key, index, c.data(), c.size());
    if (o.final != final || o.plaintext != Bytes(p, p + n)) std::abort();
}

// A recipient entry whose wrapped content key is the input.
void contentKey(const uint8_t* p, size_t n) {
    uint8_t secret[32], pub[32], ikm[32];
    std::memset(secret, 0x7c, 32);
    std::memset(ikm, 0x8d, 32);
    crypto::x25519Public(secret, pub);
    SegmentHeader h;
    h.session = "session";
    h.segment = 3;
    RecipientEntry e;
    e.device = "laptop";
    Bytes aad(e.device.begin(), e.device.end());
    if (!crypto::hpkeSeal(pub, recordingWrapInfo(h.session, h.segment), aad, Bytes(p, p + n), ikm,
                          e.enc, e.wrapped))
        std::abort();
    h.recipients.push_back(e);
    Bytes file = writeSegmentHeader(h);
    HeaderRead read = readSegmentHeader(file.data(), file.size());
    Key32 key = openContentKey(read.header, "laptop", secret);
    if (n != 32 || std::memcmp(key.data(), p, 32) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* p = data + 2;
    const size_t n = size - 2;
    try {
        switch (data[0] % 3) {
            case 0:
                if (n <= kMaxRecordPlaintext) record(p, n);
                break;
            case 1:
                if (n <= kMaxChunkPlaintext) chunk(data[1], p, n);
                break;
            case 2:
                contentKey(p, n);
                break;
        }
    } catch (const ShellError&) {
    }
    return 0;
}
