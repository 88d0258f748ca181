// The real libopus through the run-time binding.
#include "app/ffi/opus_binding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/ffi/library_loader.h"

namespace velmarin::ffi {
namespace {

// Checks the Opus wrappers and the raw function table against a loaded libopus: round trip, size
// guards, error mapping, disposal and library lookup. tone() makes 16 kHz input, with a start
// offset so that consecutive frames continue one sine, and rmsOf() measures what comes back.
// Several failure tests compare the full exception text, so the wording counts as behaviour here.
// The disposal test works through file-level globals that its replacement destroy function shares.
std::vector<int16_t> tone(std::size_t n, double amplitude, double hz = 440, std::size_t from = 0) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(
            amplitude * std::sin(2 * M_PI * hz * static_cast<double>(from + i) / 16000.0));
    return out;
}

double rmsOf(const std::vector<int16_t>& s) {
    double sum = 0;
    for (int16_t v : s)
        sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(OpusBindingTest, EncodesAndDecodesFramesOfTwentyMilliseconds) {
    PttOpusEncoder encoder;
    PttOpusDecoder decoder;
    std::vector<int16_t> decoded;
    for (std::size_t f = 0; f < 25; ++f) {
        // A 20 ms frame holds 8.8 cycles of 440 Hz, so without the f * 320 offset the wave would
        // jump at each frame border.
        auto packet = encoder.encodeFrame(tone(320, 8000, 440, f * 320));
        ASSERT_FALSE(packet.empty());
        ASSERT_LE(packet.size(), 4000u);
        auto pcm = decoder.decodeFrame(packet);
        ASSERT_EQ(pcm.size(), 320u);
        // The first 100 ms are left out of the level while the codec settles; 20 frames, 6400
        // samples, are measured.
        if (f >= 5) decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    // A steady tone comes back at about its level (8000 / √2).
    EXPECT_NEAR(rmsOf(decoded), 8000 / std::sqrt(2.0), 1500);
    // An empty packet is a lost frame, concealed.
    EXPECT_EQ(decoder.decodeFrame(std::vector<uint8_t>{}).size(), 320u);
}

TEST(OpusBindingTest, RefusesWrongSizesBeforeLibopus) {
    PttOpusEncoder encoder;
    // Zero is refused like the other wrong sizes: only the decoder gives empty input a meaning.
    for (std::size_t n : {319u, 321u, 0u}) {
        try {
            encoder.encodeFrame(tone(n, 100));
            FAIL() << n;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "PTT frames are exactly 320 samples (20ms at "
                      "16000Hz); got " +
                          std::to_string(n));
        }
    }
    PttOpusDecoder decoder;
    try {
        decoder.decodeFrame(std::vector<uint8_t>(4001, 0));
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "packet of 4001 bytes exceeds 4000; refusing rather than truncating");
    }
    // 4000 bytes pass the guard: whatever happens is libopus's answer.
    try {
        decoder.decodeFrame(std::vector<uint8_t>(4000, 0));
    } catch (const OpusException&) {
    }
}

TEST(OpusBindingTest, LibopusRefusalsAreOpusExceptions) {
    PttOpusDecoder decoder;
    // Code 3 with no frames is not a packet.
    try {
        // The low two bits of 0x4B are 3, the code whose frame count sits in the second byte, here
        // 0.
        decoder.decodeFrame(std::vector<uint8_t>{0x4B, 0x00});
        FAIL();
    } catch (const OpusException& e) {
        EXPECT_EQ(e.code(), -4);
        EXPECT_STREQ(e.what(), "OpusException: opus_decode failed: corrupted stream (-4)");
    }
    // A packet of 60 ms does not fit one 20 ms frame.
    OpusBindings b = OpusBindings::open();
    int error = 0;
    // The raw table is used because PttOpusEncoder takes only 320 samples, and this packet needs
    // 960.
    OpusEncoderState* wide = b.encoderCreate(16000, 1, kOpusApplicationVoip, &error);
    ASSERT_EQ(error, 0);
    std::vector<unsigned char> packet(4000);
    auto pcm = tone(960, 5000);
    int n = b.encode(wide, pcm.data(), 960, packet.data(), 4000);
    // Destroyed before the assertion, which returns from the test on failure and would leak the
    // encoder.
    b.encoderDestroy(wide);
    ASSERT_GT(n, 0);
    packet.resize(static_cast<std::size_t>(n));
    try {
        decoder.decodeFrame(packet);
        FAIL();
    } catch (const OpusException& e) {
        EXPECT_EQ(e.code(), -2);
        EXPECT_STREQ(e.what(), "OpusException: opus_decode failed: buffer too small (-2)");
    }
}

int destroyed = 0;
OpusEncoderDestroyFn realDestroy = nullptr;
void countingDestroy(OpusEncoderState* s) {
    ++destroyed;
    realDestroy(s);
}

TEST(OpusBindingTest, DisposeReleasesOnceAndRefusesLaterUse) {
    OpusBindings b = OpusBindings::open();
    // Saved before the table entry is replaced; the other way round, countingDestroy would call
    // itself without end.
    realDestroy = b.encoderDestroy;
    b.encoderDestroy = countingDestroy;
    destroyed = 0;
    {
        // The inner scope runs the destructor before the count is read, so two dispose() calls and
        // the destructor must add up to one release.
        PttOpusEncoder encoder(b);
        encoder.dispose();
        encoder.dispose();
        EXPECT_THROW(
            {
                try {
                    encoder.encodeFrame(tone(320, 1));
                } catch (const std::logic_error& e) {
                    EXPECT_STREQ(e.what(), "PttOpusEncoder used after dispose()");
                    // Rethrown so that EXPECT_THROW still sees the exception after its text is
                    // compared.
                    throw;
                }
            },
            std::logic_error);
    }
    EXPECT_EQ(destroyed, 1);
    PttOpusDecoder decoder;
    decoder.dispose();
    try {
        // A live decoder answers an empty packet with concealment, so this shows that disposal is
        // checked even for that input.
        decoder.decodeFrame(std::vector<uint8_t>{});
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "PttOpusDecoder used after dispose()");
    }
}

TEST(OpusBindingTest, FallsBackToTheDevelopmentName) {
    std::vector<std::string> names{"libvelmarin-no-such-opus.so.0", "libopus.so"};
    PttOpusEncoder encoder(names);
    PttOpusDecoder decoder(names);
    EXPECT_EQ(decoder.decodeFrame(encoder.encodeFrame(tone(320, 3000))).size(), 320u);
    // With no second name to try, the same failed lookup surfaces as an error.
    EXPECT_THROW(PttOpusDecoder({"libvelmarin-no-such-opus.so.0"}), LibraryLoadError);
}

}  // namespace
}  // namespace velmarin::ffi
