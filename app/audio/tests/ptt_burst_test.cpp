// The burst byte form, its WAV form through the real libopus, and the
// loudness envelope.
#include "app/audio/ptt_burst.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/ffi/opus_binding.h"

namespace velmarin::audio {
namespace {

// Checks how a burst is serialised, parsed, bounded and turned into WAV, and how loudness levels
// become a 64-byte envelope. header() and addFrame() write the byte form by hand, big-endian, so
// tests can build input that toBytes() would not produce, while spokenBurst() supplies packets
// that really decode. The parser tests compare exact messages, which also pins down which check
// answers first when input breaks more than one rule.
std::vector<uint8_t> header(uint32_t rate, uint8_t ms, uint32_t count, uint8_t version = 1) {
    std::vector<uint8_t> b{'V', 'e', 'L', 'B', version};
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(rate >> (8 * i)));
    b.push_back(ms);
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(count >> (8 * i)));
    return b;
}

// The declared length and the bytes really added are separate, so a frame can claim 100 bytes and
// carry 60.
void addFrame(std::vector<uint8_t>& b, uint16_t declared, std::size_t actual) {
    b.push_back(static_cast<uint8_t>(declared >> 8));
    b.push_back(static_cast<uint8_t>(declared));
    b.insert(b.end(), actual, 0x5A);
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    // WAV fields are little-endian, unlike the burst header. The top byte is widened to unsigned
    // first, since shifting a promoted int of 128 or more by 24 would overflow it.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

PttBurst spokenBurst(std::size_t frames, uint32_t rate = 16000) {
    // One encoder serves the whole burst because Opus carries state from frame to frame. The rate
    // argument only labels the burst; the samples are made at 16 kHz whatever it says.
    ffi::PttOpusEncoder encoder;
    PttBurst burst;
    burst.sampleRate = rate;
    std::vector<int16_t> pcm(320);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t i = 0; i < 320; ++i)
            pcm[i] = static_cast<int16_t>(
                6000 * std::sin(2 * M_PI * 300 * static_cast<double>(f * 320 + i) / 16000.0));
        burst.frames.push_back(encoder.encodeFrame(pcm));
    }
    return burst;
}

TEST(PttBurstTest, WritesAndReadsBack) {
    PttBurst empty;
    auto bytes = empty.toBytes();
    EXPECT_EQ(bytes, header(16000, 20, 0));
    EXPECT_EQ(PttBurst::fromBytes(bytes), empty);

    PttBurst burst;
    burst.sampleRate = 48000;
    burst.frameMs = 40;
    // Covers an ordinary frame, an empty one and the longest that a 16-bit length can describe.
    burst.frames = {{1, 2, 3}, {}, std::vector<uint8_t>(65535, 7)};
    bytes = burst.toBytes();
    // The header takes 14 bytes, then each frame adds a two-byte prefix: 2 + 3, 2 + 0 and 2 +
    // 65535.
    EXPECT_EQ(bytes.size(), 14u + 5 + 2 + 65537);
    EXPECT_EQ(PttBurst::fromBytes(bytes), burst);
    EXPECT_EQ(burst.durationMs(), 120);

    burst.frames.push_back(std::vector<uint8_t>(65536, 0));
    try {
        burst.toBytes();
        FAIL();
    } catch (const PttBurstFormatException& e) {
        EXPECT_STREQ(e.what(),
                     "PttBurstFormatException: frame of 65536 bytes exceeds the 16-bit length "
                     "prefix");
    }
}

TEST(PttBurstTest, RefusesMalformedBytes) {
    auto declares3found2 = header(16000, 20, 3);
    addFrame(declares3found2, 2, 2);
    addFrame(declares3found2, 0, 0);
    auto oneExtra = header(16000, 20, 1);
    addFrame(oneExtra, 1, 1);
    addFrame(oneExtra, 1, 1);
    auto cutFrame = header(16000, 20, 2);
    addFrame(cutFrame, 3, 3);
    // The message counts frames from zero, so this second frame is reported as frame 1.
    addFrame(cutFrame, 100, 60);
    auto cutPrefix = header(16000, 20, 1);
    // One byte of a two-byte prefix follows the 14-byte header, hence the cut at byte 14.
    cutPrefix.push_back(0);
    auto badMagic = header(16000, 20, 0);
    badMagic[3] = 'X';
    // Thousands of empty frames past a count of zero are counted, not kept.
    auto manyEmpty = header(16000, 20, 0);
    for (int i = 0; i < 6000; ++i)
        addFrame(manyEmpty, 0, 0);
    // Thirteen 'V' bytes are one short of a header and also have the wrong magic; the expected
    // text shows that length is checked first.
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {std::vector<uint8_t>(13, 'V'), "too short to be a burst: 13 bytes"},
        {{}, "too short to be a burst: 0 bytes"},
        {badMagic, "not a burst (bad magic)"},
        {header(16000, 20, 0, 2), "unsupported burst version 2 (this build speaks 1)"},
        {header(16000, 20, 1), "truncated: header declares 1 frames, found 0"},
        {declares3found2, "truncated: header declares 3 frames, found 2"},
        {oneExtra, "truncated: header declares 1 frames, found 2"},
        {cutFrame, "truncated: frame 1 declares 100 bytes, 60 remain"},
        {cutPrefix, "truncated: a length prefix is cut short at byte 14"},
        {manyEmpty, "truncated: header declares 0 frames, found 6000"},
    };
    for (const Case& c : cases) {
        try {
            PttBurst::fromBytes(c.bytes);
            ADD_FAILURE() << c.message;
        } catch (const PttBurstFormatException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("PttBurstFormatException: ") + c.message);
        }
    }
}

TEST(PttBurstTest, ABurstLongerThanATransmissionIsRefusedBeforeDecoding) {
    // Two bytes a frame that each decode to 640: within the body limit a
    // burst could ask for gigabytes of samples.
    auto framesOf = [](uint32_t declared, std::size_t present, uint8_t ms = 20) {
        // Declared and present counts differ on purpose: 8000000 declared with 16 present must be
        // refused as too long, not as truncated, so the limit has to be tested before the frames
        // are counted.
        auto b = header(16000, ms, declared);
        for (std::size_t i = 0; i < present; ++i)
            addFrame(b, 0, 0);
        return b;
    };
    const std::size_t most = PttBurst::kMaxFrames;
    // 6250 frames of 20 ms make 125000 ms. At 40 ms a frame the duration limit bites first: 3125
    // frames just fit and 3126 give 125040 ms.
    EXPECT_EQ(most, 6250u);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;  // none: accepted
    } cases[] = {
        {framesOf(most, most), nullptr},
        {framesOf(most + 1, most + 1), "too long: 6251 frames, a burst holds at most 6250"},
        {framesOf(8000000, 16), "too long: 8000000 frames, a burst holds at most 6250"},
        {framesOf(0xFFFFFFFFu, 0), "too long: 4294967295 frames, a burst holds at most 6250"},
        {framesOf(3125, 3125, 40), nullptr},
        {framesOf(3126, 3126, 40), "too long: 125040 ms, a burst lasts at most 125000 ms"},
    };
    for (const Case& c : cases) {
        try {
            PttBurst burst = PttBurst::fromBytes(c.bytes);
            EXPECT_EQ(c.message, nullptr);
            EXPECT_LE(burst.durationMs(), PttBurst::kMaxDurationMs);
        } catch (const PttBurstFormatException& e) {
            // Stops here on an unexpected refusal, because building a std::string from the null
            // message below would be undefined.
            ASSERT_NE(c.message, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), std::string("PttBurstFormatException: ") + c.message);
        }
    }

    // A burst made in memory is held to the same bounds before a frame is
    // decoded (these frames would fail in libopus).
    PttBurst built;
    built.frames.assign(most + 1, std::vector<uint8_t>{0x4B, 0x00});
    // The exception type is the evidence: a format exception means the bound was applied before
    // libopus saw the bad packets.
    EXPECT_THROW(built.toPcm(), PttBurstFormatException);
    EXPECT_THROW(toWav(built), PttBurstFormatException);
    // One frame fewer is within bounds, so the same packets now reach libopus and fail there.
    built.frames.resize(most);
    EXPECT_THROW(built.toPcm(), ffi::OpusException);

    // The longest burst plays: 6250 frames of 640 bytes after the header.
    PttBurst longest = spokenBurst(1);
    // Repeating a single encoded packet avoids encoding 125 s of sound; the samples come to 6250 *
    // 640 = 4000000 bytes.
    longest.frames.assign(most, longest.frames[0]);
    const auto wav = toWav(PttBurst::fromBytes(longest.toBytes()));
    EXPECT_EQ(wav.size(), 44u + most * 640);
    EXPECT_EQ(le32(wav, 40), most * 640);
}

TEST(PttBurstTest, WavFormNamesTheDecodersRate) {
    PttBurst burst = spokenBurst(75);
    auto wav = toWav(burst);
    // 75 frames of 320 two-byte samples are 48000 bytes, after a 44-byte header.
    ASSERT_EQ(wav.size(), 44u + 48000);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 48044 - 8 = 48036.
    EXPECT_EQ(le32(wav, 4), 48000u + 36);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le32(wav, 20), 1u | 1u << 16);  // PCM, one channel
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le32(wav, 28), 32000u);
    // Two 16-bit fields read as one: 2 bytes per sample frame in the low half, 16 bits per sample
    // in the high half.
    EXPECT_EQ(le32(wav, 32), 2u | 16u << 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 48000u);

    // Whatever rate a peer declares, the samples are 16 kHz ones.
    for (uint32_t declared : {8000u, 0u, 0xFFFFFFFFu}) {
        PttBurst other = burst;
        other.sampleRate = declared;
        auto w = toWav(PttBurst::fromBytes(other.toBytes()));
        EXPECT_EQ(le32(w, 24), 16000u) << declared;
        EXPECT_EQ(le32(w, 28), 32000u) << declared;
        EXPECT_EQ(w, wav);
    }
    EXPECT_EQ(toWav(PttBurst{}).size(), 44u);
    EXPECT_EQ(le32(toWav(PttBurst{}), 40), 0u);
}

TEST(PttBurstTest, UndecodablePacketsFailTheWholeConversion) {
    PttBurst burst = spokenBurst(3);
    // The bad packet sits between good ones, so neither skipping it nor returning the part before
    // it would pass.
    burst.frames.insert(burst.frames.begin() + 1, std::vector<uint8_t>{0x4B, 0x00});
    EXPECT_THROW(toWav(burst), ffi::OpusException);
    // An oversized packet is stopped by the wrapper's own guard, so the exception type differs
    // from a libopus refusal.
    burst.frames[1] = std::vector<uint8_t>(4001, 1);
    EXPECT_THROW(toWav(burst), std::invalid_argument);
}

TEST(BurstEnvelopeTest, FromFrameLevels) {
    auto flat = BurstEnvelope::fromFrameLevels(std::vector<double>(10, 400.0));
    // Levels are scaled to the loudest bucket, so any constant level above zero fills the envelope
    // with 255.
    EXPECT_EQ(flat.bytes, std::vector<uint8_t>(64, 255));
    // Base64 turns 64 bytes into 22 groups of four characters, padding included.
    EXPECT_EQ(flat.encode().size(), 88u);
    // Silence, no levels and NaN alone leave no peak to scale by, and the result is an empty
    // envelope.
    EXPECT_TRUE(BurstEnvelope::fromFrameLevels(std::vector<double>(10, 0.0)).isEmpty());
    EXPECT_TRUE(BurstEnvelope::fromFrameLevels({}).isEmpty());
    EXPECT_TRUE(BurstEnvelope::fromFrameLevels({NAN, NAN}).isEmpty());

    // 128 levels rising: each bucket the mean of a pair, the last at 255.
    std::vector<double> rising;
    for (int i = 0; i < 128; ++i)
        rising.push_back(i);
    auto e = BurstEnvelope::fromFrameLevels(rising);
    ASSERT_EQ(e.bytes.size(), 64u);
    // Bucket 0 averages 0 and 1, the last one 126 and 127, so the peak is 126.5 and this byte
    // comes to 1.
    EXPECT_EQ(e.bytes[0], std::lround(0.5 / 126.5 * 255));
    EXPECT_EQ(e.bytes[63], 255);
    // Fewer than 64 levels: neighbours repeat the same level.
    auto two = BurstEnvelope::fromFrameLevels({100, 50});
    EXPECT_EQ(two.bytes[0], 255);
    EXPECT_EQ(two.bytes[31], 255);
    // Half the peak is 127.5, which rounds up to 128.
    EXPECT_EQ(two.bytes[32], 128);
    EXPECT_EQ(two.bytes[63], 128);
}

TEST(BurstEnvelopeTest, DecodeAndSample) {
    // Absent, empty and undecodable text all give no envelope instead of throwing.
    EXPECT_FALSE(BurstEnvelope::decode(std::nullopt));
    EXPECT_FALSE(BurstEnvelope::decode(std::string()));
    EXPECT_FALSE(BurstEnvelope::decode(std::string("%%%")));
    BurstEnvelope e;
    // Alternating 0 and 255 makes every pair average to exactly half of full scale.
    for (int i = 0; i < 64; ++i)
        e.bytes.push_back(static_cast<uint8_t>(i % 2 ? 255 : 0));
    auto back = BurstEnvelope::decode(e.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, e.bytes);
    auto pairs = e.sample(32);
    ASSERT_EQ(pairs.size(), 32u);
    for (double v : pairs)
        EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_TRUE(e.sample(0).empty());
    EXPECT_TRUE(BurstEnvelope{}.sample(8).empty());
    // More values than bytes: each repeats its byte.
    auto wide = BurstEnvelope{{0, 255}}.sample(4);
    EXPECT_EQ(wide, (std::vector<double>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace velmarin::audio
