/*
 * Builds recording files in memory, then opens, rewraps and damages them, through the C++
 * functions and through the C exports. A file starts with 8 fixed bytes and a 4-byte big-endian
 * header length, followed by a JSON header with one wrapped content key per recipient and then the
 * sealed chunks, each with its own length in front. A reader goes from device name and secret to
 * the content key, and with that key and an index to each chunk. Each test starts from its own
 * Fixture. Failures appear as ShellError texts in C++ and as status numbers from the exports.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "error.h"
#include "messages.h"
#include "recording.h"
#include "support.h"

namespace velmarin::shell {
namespace {

using namespace test;

// A named device with a key pair made during construction. The keys differ in every run, so no
// test can compare a recording with stored bytes.
struct Device {
    std::string name;
    uint8_t secret[32];
    std::array<uint8_t, 32> pub{};
    explicit Device(std::string n) : name(std::move(n)) {
        EXPECT_EQ(velmarin_shell_keypair_generate(secret, pub.data()), 0);
    }
};

// The lambda shares ownership of the stream, so copies of it continue one sequence instead of
// starting over. A new call with the same seed starts from the beginning, which is what makes two
// recordings comparable.
ByteSource seeded(const std::string& seed) {
    auto s = std::make_shared<SeededStream>(Bytes(seed.begin(), seed.end()));
    return [s](uint8_t* out, size_t n) { return s->fill(out, n); };
}

// Returns "ok" when nothing is thrown and an empty string for an error without text. Exceptions of
// other types pass through and fail the test.
std::string failText(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const ShellError& e) {
        return e.text ? e.text : "";
    }
}

struct Fixture {
    Device alice{"alice"}, bob{"bob"}, carol{"carol"};
    // The chunks cover an ordinary size, the empty chunk and the largest one allowed. Members are
    // initialised in the order of declaration, so devices and chunks must stay above file, whose
    // initialiser reads them.
    std::vector<Bytes> chunks{Bytes{'a', 'b'}, Bytes{}, Bytes(kMaxChunkPlaintext, 'z')};
    Bytes file = createRecording("sess", 3, {{"alice", alice.pub}, {"bob", bob.pub}}, chunks,
                                 seeded("seed"));
    Bytes joined() const {
        Bytes j;
        for (const auto& c : chunks)
            append(j, c.data(), c.size());
        return j;
    }
};

TEST(Recording, CreateThenOpenForEveryRecipient) {
    Fixture f;
    // Deterministic for the same random bytes.
    EXPECT_EQ(f.file, createRecording("sess", 3, {{"alice", f.alice.pub}, {"bob", f.bob.pub}},
                                      f.chunks, seeded("seed")));
    for (const Device* d : {&f.alice, &f.bob}) {
        JoinedChunks j = openRecordingChunks(f.file.data(), f.file.size(), d->name, d->secret);
        EXPECT_EQ(j.plaintext, f.joined());
        EXPECT_EQ(j.count, 3u);
        EXPECT_TRUE(j.final);
    }
    // Entries are found by exact name: carol has none, and neither has "Alice" with a capital
    // letter, even with the right secret. A name that is found with another device's secret gets
    // as far as unwrapping and fails there.
    EXPECT_EQ(failText([&] {
                  openRecordingChunks(f.file.data(), f.file.size(), "carol", f.carol.secret);
              }),
              "no entry for this device");
    EXPECT_EQ(failText([&] {
                  openRecordingChunks(f.file.data(), f.file.size(), "Alice", f.alice.secret);
              }),
              "no entry for this device");
    EXPECT_EQ(
        failText([&] { openRecordingChunks(f.file.data(), f.file.size(), "alice", f.bob.secret); }),
        "unwrap failed");

    // Through the exports: open the key, then each chunk.
    void* key = nullptr;
    ASSERT_EQ(velmarin_shell_recording_open(f.file.data(), static_cast<int64_t>(f.file.size()),
                                            u8("bob"), 3, f.bob.secret, &key),
              0);
    HeaderRead h = readSegmentHeader(f.file.data(), f.file.size());
    // Each part is an offset from the start of the chunk area and a length that includes the
    // 4-byte length field.
    auto parts = splitRecordingChunks(f.file.data() + h.chunkOffset, f.file.size() - h.chunkOffset);
    ASSERT_EQ(parts.size(), 3u);
    // An empty chunk takes 44 bytes: 4 for the length field and 40 of overhead. The largest has
    // 65536 bytes of text, so 65580 in all, and its length field, which does not count itself,
    // says 65576.
    EXPECT_EQ(parts[1].second, 44u);
    EXPECT_EQ(parts[2].second, 65580u);
    EXPECT_EQ(getU32(f.file.data() + h.chunkOffset + parts[2].first), 65576u);
    for (uint64_t i = 0; i < 3; ++i) {
        // The value 9 is neither of the two possible results, so the check of final also proves
        // that the call wrote it.
        uint8_t final = 9;
        ShellBuf out{};
        const uint8_t* c = f.file.data() + h.chunkOffset + parts[i].first;
        ASSERT_EQ(velmarin_shell_recording_open_chunk(
                      key, i, c, static_cast<int64_t>(parts[i].second), &final, &out),
                  0);
        EXPECT_EQ(take(out), f.chunks[i]);
        EXPECT_EQ(final, i == 2 ? 1 : 0);
        // The wrong index does not authenticate.
        EXPECT_EQ(velmarin_shell_recording_open_chunk(
                      key, i + 1, c, static_cast<int64_t>(parts[i].second), &final, &out),
                  7);
    }
    velmarin_shell_recording_free(key);
}

// Rewrapping uses alice's secret to get at the content key and returns an entry for carol as JSON.
// The file itself is not changed; the caller has to add the entry to a header.
TEST(Recording, RewrapAddsAReader) {
    Fixture f;
    ShellBuf out{};
    ASSERT_EQ(velmarin_shell_recording_rewrap(f.file.data(), static_cast<int64_t>(f.file.size()),
                                              u8("alice"), 5, f.alice.secret, u8("carol"), 5,
                                              f.carol.pub.data(), &out),
              0);
    std::string entryJson = takeText(out);
    RecipientEntry e = readRecipientEntry(Json::parse(entryJson));
    EXPECT_EQ(e.device, "carol");
    EXPECT_EQ(e.enc.size(), 32u);
    // The wrapped form is the 32-byte content key plus 16 bytes of authentication tag.
    EXPECT_EQ(e.wrapped.size(), 48u);
    std::string again;
    writeRecipientEntry(e, again);
    EXPECT_EQ(again, entryJson);
    // A header carrying the new entry opens for carol.
    SegmentHeader h = readSegmentHeader(f.file.data(), f.file.size()).header;
    h.recipients.push_back(e);
    Key32 key = openContentKey(h, "carol", f.carol.secret);
    // The old entry still opens after the list has grown, so the wrapping does not depend on the
    // other recipients. Readers can be added without touching existing entries.
    Key32 aliceKey = openContentKey(h, "alice", f.alice.secret);
    EXPECT_EQ(key.b, aliceKey.b);
    // A small-order new key cannot be wrapped to.
    uint8_t zero[32] = {};
    EXPECT_EQ(
        velmarin_shell_recording_rewrap(f.file.data(), static_cast<int64_t>(f.file.size()),
                                        u8("alice"), 5, f.alice.secret, u8("z"), 1, zero, &out),
        7);
    EXPECT_EQ(velmarin_shell_recording_rewrap(f.file.data(), static_cast<int64_t>(f.file.size()),
                                              u8("alice"), 5, f.alice.secret, u8("\xff"), 1,
                                              f.carol.pub.data(), &out),
              1);
    EXPECT_EQ(velmarin_shell_recording_rewrap(f.file.data(), static_cast<int64_t>(f.file.size()),
                                              u8("alice"), 5, f.alice.secret, u8("carol"), 5,
                                              f.carol.pub.data(), nullptr),
              1);
}

TEST(Recording, DamagedFilesAreRefused) {
    Fixture f;
    const Bytes& file = f.file;
    HeaderRead hr = readSegmentHeader(file.data(), file.size());
    const size_t hl = hr.chunkOffset - 12;
    // Keeps the first 8 bytes, writes a matching length and leaves out the chunks, which is enough
    // because these cases stop at the header.
    auto withHeader = [&](const std::string& json) {
        Bytes b(file.begin(), file.begin() + 8);
        putU32(b, static_cast<uint32_t>(json.size()));
        append(b, json);
        return b;
    };
    std::string header(file.begin() + 12, file.begin() + static_cast<long>(hr.chunkOffset));
    // Replaces the first match only, and from must occur in the header, or replace throws
    // std::out_of_range. The length is recomputed by withHeader, so the case fails for its edit
    // and not for a wrong length.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string h = header;
        h.replace(h.find(from), from.size(), to);
        return withHeader(h);
    };
    Bytes format2 = file;
    format2[7] = 0x02;
    Bytes bigH = file;
    // One more than the limit of 65536. The largest chunk alone makes the file long enough to hold
    // that many bytes, so it is the limit that refuses this header.
    bigH[8] = 0, bigH[9] = 1, bigH[10] = 0, bigH[11] = 1;  // 65537
    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    };
    // Session and segment are not secret but are bound into the wrapping, so changing either makes
    // the unwrap fail. Whitespace after the JSON is allowed, other text is not.
    const Case cases[] = {
        {"short", Bytes(file.begin(), file.begin() + 11), "not a segment file"},
        {"format byte 2", format2, "not a segment file"},
        {"header over 65536", bigH, "header truncated"},
        {"cut inside header", Bytes(file.begin(), file.begin() + 12 + static_cast<long>(hl) - 1),
         "header truncated"},
        {"empty header", withHeader(""), "header malformed"},
        {"spaces after", withHeader(header + "  \n"), "ok"},
        {"text after", withHeader(header + "x"), "header malformed"},
        {"extra key", edited("{\"version\":1", "{\"x\":0,\"version\":1"), "header malformed"},
        {"repeated key", edited("{\"version\":1", "{\"version\":1,\"version\":1"),
         "header malformed"},
        {"version 2", edited("{\"version\":1", "{\"version\":2"), "unknown version"},
        {"entry without wrapped", edited(",\"wrapped\":", ",\"wrappet\":"), "header malformed"},
        {"session changed", edited("\"sess\"", "\"sesS\""), "unwrap failed"},
        {"segment changed", edited("\"segment\":3", "\"segment\":4"), "unwrap failed"},
        {"device renamed", edited("\"alice\"", "\"bob\""), "unwrap failed"},  // first bob entry
        {"enc short", edited("\"enc\":\"", "\"enc\":\"AAAA"), "enc malformed"},
    };
    for (const auto& c : cases) {
        std::string got = failText([&] {
            HeaderRead h = readSegmentHeader(c.file.data(), c.file.size());
            openContentKey(h.header, "bob", f.bob.secret);
            openContentKey(h.header, "alice", f.alice.secret);
        });
        EXPECT_EQ(got, c.text) << c.what;
    }
    // H = 65536 is accepted when the bytes are there.
    std::string padded = header + std::string(kMaxSegmentHeader - header.size(), ' ');
    // The spaces bring the header to exactly 65536 bytes without changing what it says.
    EXPECT_EQ(failText([&] {
                  Bytes b = withHeader(padded);
                  readSegmentHeader(b.data(), b.size());
              }),
              "ok");
    // Chunk damage.
    const size_t c0 = hr.chunkOffset;
    auto chunkFail = [&](Bytes seg) {
        return failText([&] { openRecordingChunks(seg.data(), seg.size(), "bob", f.bob.secret); });
    };
    Bytes swapped(file.begin(), file.begin() + static_cast<long>(c0));
    auto parts = splitRecordingChunks(file.data() + c0, file.size() - c0);
    // Every chunk is intact and only its position is wrong. The index is part of what is
    // authenticated, so the first chunk read already fails.
    for (int i : {1, 0, 2}) {
        append(swapped, file.data() + c0 + parts[i].first, parts[i].second);
    }
    EXPECT_EQ(chunkFail(swapped), "chunk does not authenticate");
    Bytes afterFinal = file;
    append(afterFinal, file.data() + c0 + parts[1].first, parts[1].second);
    EXPECT_EQ(chunkFail(afterFinal), "data after the final chunk");
    // Removing 10 bytes leaves the last chunk incomplete. Such a tail is dropped without an error,
    // so the result holds two chunks and final is false. Callers must look at final to know
    // whether a recording is complete.
    Bytes cut(file.begin(), file.end() - 10);
    EXPECT_EQ(chunkFail(cut), "ok");
    JoinedChunks partial = openRecordingChunks(cut.data(), cut.size(), "bob", f.bob.secret);
    EXPECT_EQ(partial.count, 2u);
    EXPECT_FALSE(partial.final);
    Bytes stray(file.begin(), file.begin() + static_cast<long>(c0 + parts[0].second));
    // Three bytes are too few even for a length field and are dropped like any other incomplete
    // tail.
    append(stray, Bytes{1, 2, 3}.data(), 3);
    EXPECT_EQ(chunkFail(stray), "ok");
    Bytes longL(file.begin(), file.begin() + static_cast<long>(c0));
    // The largest valid length is 65576. One more is an error straight away and not an incomplete
    // tail, although no chunk bytes follow.
    putU32(longL, 65577);
    EXPECT_EQ(chunkFail(longL), "chunk length");

    Key32 key = openContentKey(hr.header, "bob", f.bob.secret);
    const uint8_t* first = file.data() + c0;
    // Opening a single chunk is stricter about its end than reading a file. Below the minimum of
    // 44 bytes it is truncated; at 45 of the 46 bytes of this chunk, the length field disagrees
    // with the size.
    EXPECT_EQ(failText([&] { openRecordingChunk(key, 0, first, 43); }), "chunk truncated");
    EXPECT_EQ(failText([&] { openRecordingChunk(key, 0, first, parts[0].second - 1); }),
              "chunk length");
}

TEST(Recording, WriterRules) {
    Fixture f;
    SegmentHeader h;
    Key32 key;
    key.b.fill(3);
    RecordingWriter w(h, key);
    auto rng = seeded("w");
    Bytes big(kMaxChunkPlaintext + 1, 0);
    EXPECT_EQ(failText([&] { w.sealChunk(rng, big.data(), big.size(), false); }),
              "chunk too large");
    // A refused chunk uses up no index, so the next one is still sealed, and opened, as number 0.
    EXPECT_EQ(w.nextIndex(), 0u);
    // A null pointer is allowed with length 0, so a recording can be closed with an empty final
    // chunk.
    Bytes c = w.sealChunk(rng, nullptr, 0, true);
    EXPECT_EQ(c.size(), 44u);
    EXPECT_EQ(getU32(c.data()), 40u);
    OpenedChunk o = openRecordingChunk(key, 0, c.data(), c.size());
    EXPECT_TRUE(o.final);
    EXPECT_TRUE(w.done());

    EXPECT_EQ(failText([&] { createRecording("s", 0, {}, f.chunks, seeded("x")); }),
              "no recipients");
    // Opening looks entries up by name, so a name may appear only once, even with different keys.
    EXPECT_EQ(
        failText([&] {
            createRecording("s", 0, {{"a", f.alice.pub}, {"a", f.bob.pub}}, f.chunks, seeded("x"));
        }),
        "duplicate recipient");
    EXPECT_EQ(failText([&] {
                  createRecording("s", 0, {{"a", f.alice.pub}}, {}, seeded("x"));
              }),
              "no chunks");
    EXPECT_EQ(
        failText([&] {
            createRecording("s", 0, {{"a", std::array<uint8_t, 32>{}}}, f.chunks, seeded("x"));
        }),
        "wrap failed");
    // Header size limit.
    SegmentHeader large;
    // Measures the JSON with an empty session and fills the rest with "s", one byte each. If the
    // empty header took 50 bytes, the session would get 65486 characters and the JSON exactly
    // 65536.
    large.session = std::string(kMaxSegmentHeader - (writeSegmentHeader(large).size() - 12), 's');
    EXPECT_EQ(failText([&] { writeSegmentHeader(large); }), "ok");
    EXPECT_EQ(writeSegmentHeader(large).size(), 12 + kMaxSegmentHeader);
    large.session.push_back('s');
    EXPECT_EQ(failText([&] { writeSegmentHeader(large); }), "header too large");
}

// Arguments that cannot be used give 1, while a readable buffer that is not a valid recording,
// such as the first 5 bytes of one, gives 7.
TEST(Recording, ExportArgumentChecks) {
    Fixture f;
    void* key = nullptr;
    const auto n = static_cast<int64_t>(f.file.size());
    EXPECT_EQ(velmarin_shell_recording_open(f.file.data(), n, u8("bob"), 3, f.bob.secret, nullptr),
              1);
    EXPECT_EQ(velmarin_shell_recording_open(nullptr, 4, u8("bob"), 3, f.bob.secret, &key), 1);
    // The bytes c0 80 are an overlong encoding of NUL, which UTF-8 forbids.
    EXPECT_EQ(
        velmarin_shell_recording_open(f.file.data(), n, u8("\xc0\x80"), 2, f.bob.secret, &key), 1);
    EXPECT_EQ(velmarin_shell_recording_open(f.file.data(), n, u8("bob"), 3, nullptr, &key), 1);
    EXPECT_EQ(velmarin_shell_recording_open(f.file.data(), 5, u8("bob"), 3, f.bob.secret, &key), 7);
    // None of the failed calls has written a handle, so there is nothing to free.
    EXPECT_EQ(key, nullptr);
    uint8_t final = 0;
    ShellBuf out{};
    EXPECT_EQ(velmarin_shell_recording_open_chunk(nullptr, 0, f.file.data(), 44, &final, &out), 1);
    // Freeing null must do nothing, so callers can clean up without checking whether opening
    // worked.
    velmarin_shell_recording_free(nullptr);
}

}  // namespace
}  // namespace velmarin::shell
