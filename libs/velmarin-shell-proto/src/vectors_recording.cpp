// The recording family: segments built from a seed, opened by every
// recipient and by no outsider.
#include <string>
#include <vector>

#include "crypto.h"
#include "recording.h"
#include "vectors.h"

namespace velmarin::shell::vectors {

namespace {

struct Device {
    std::string device;
    std::string secret;
};

// seed, chunks and file are hex text; file is the complete expected segment.
struct Case {
    std::string seed;
    std::string session;
    uint32_t segment = 0;
    std::vector<Device> recipients;
    Device outsider;
    std::vector<std::string> chunks;
    std::string file;
};

Device readDevice(const Json& v) {
    auto f = recordFields(v, {"device", "secret"}, true);
    return {shapeString(f[0]), shapeString(f[1])};
}

Case readCase(const Json& v) {
    auto f = recordFields(
        v, {"name", "seed", "session", "segment", "recipients", "outsider", "chunks", "file"},
        true);
    Case c;
    shapeString(f[0]);
    c.seed = shapeString(f[1]);
    c.session = shapeString(f[2]);
    // The range is checked on the 64-bit value because the cast below would cut 4294967296 down to
    // 0 and accept it.
    if (!f[3]->is_number_unsigned() || f[3]->get<uint64_t>() > UINT32_MAX) {
        throw Shape{};
    }
    c.segment = static_cast<uint32_t>(f[3]->get<uint64_t>());
    for (const auto& r : shapeArray(f[4])) {
        c.recipients.push_back(readDevice(r));
    }
    c.outsider = readDevice(*f[5]);
    for (const auto& ch : shapeArray(f[6])) {
        c.chunks.push_back(shapeString(&ch));
    }
    c.file = shapeString(f[7]);
    return c;
}

Key32 secretOf(const Device& d) {
    SecretBytes b(decodeHex(d.secret));
    if (b.v.size() != 32) {
        fail(Kind::InvalidInput, "expected 32 bytes");
    }
    return Key32(b.v.data());
}

}  // namespace

// For each case the segment is built and compared byte for byte, then opened as each recipient and
// finally as the outsider. Returns the number of cases.
uint64_t runRecording(const Json& top) {
    std::vector<Case> cases;
    try {
        auto f = recordFields(top, {"description", "cases"}, false);
        shapeString(f[0]);
        for (const auto& c : shapeArray(f[1])) {
            cases.push_back(readCase(c));
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }

    for (const auto& c : cases) {
        std::vector<Recipient> recipients;
        for (const auto& r : c.recipients) {
            // The vectors carry only secrets. The public key is derived here, and it alone goes
            // into the Recipient.
            Key32 secret = secretOf(r);
            Recipient rec{r.device, {}};
            crypto::x25519Public(secret.data(), rec.publicKey.data());
            recipients.push_back(std::move(rec));
        }
        // Each case gets its own stream, so its random bytes depend on its seed and not on the
        // cases before it. The order and size of the draws inside createRecording therefore shape
        // the output, and changing either breaks the comparison with file. The lambda refers to
        // the stream, which must outlive it.
        SeededStream stream(decodeHex(c.seed));
        const ByteSource rng = [&](uint8_t* out, size_t n) { return stream.fill(out, n); };
        std::vector<Bytes> chunks;
        Bytes expected;
        if (recipients.empty()) {
            // Refused for its recipients before any chunk is looked at.
            createRecording(c.session, c.segment, recipients, chunks, rng);
        }
        for (const auto& ch : c.chunks) {
            chunks.push_back(decodeHex(ch));
            // openRecordingChunks returns the chunks joined, so the expected plaintext is their
            // concatenation in order.
            append(expected, chunks.back().data(), chunks.back().size());
        }
        Bytes built = createRecording(c.session, c.segment, recipients, chunks, rng);
        if (encodeHex(built) != c.file) {
            checkFailed("recording file");
        }
        for (const auto& r : c.recipients) {
            Key32 secret = secretOf(r);
            JoinedChunks opened =
                openRecordingChunks(built.data(), built.size(), r.device, secret.data());
            SecretBytes plain(std::move(opened.plaintext));
            // Matching bytes are not enough: the opened result must also be marked final.
            if (plain.v != expected || !opened.final) {
                checkFailed("recording plaintext");
            }
        }
        Key32 outsider = secretOf(c.outsider);
        // Stays true unless a ShellError is thrown, so a return of any plaintext at all, even
        // empty or wrong, counts as a failure.
        bool opened = true;
        try {
            JoinedChunks j =
                openRecordingChunks(built.data(), built.size(), c.outsider.device, outsider.data());
            SecretBytes plain(std::move(j.plaintext));
        } catch (const ShellError&) {
            opened = false;
        }
        if (opened) {
            checkFailed("an outsider opened the recording");
        }
        // The result is ignored; the call is here so that a header that cannot be read on its own,
        // without any secret, ends the run with an exception.
        readSegmentHeader(built.data(), built.size());
    }
    return cases.size();
}

}  // namespace velmarin::shell::vectors
