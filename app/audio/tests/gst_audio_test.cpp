// The GStreamer recorder and playback engine with test sources and sinks:
// no sound card, real pipelines.
#include "app/audio/gst_audio.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/audio/ptt_player.h"
#include "app/audio/ptt_recorder.h"
#include "app/ffi/opus_binding.h"

namespace velmarin::audio {
namespace {

template <class T>
T settle(async::Future<T> f) {
    for (int i = 0; i < 10000 && !f.isReady(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        async::runUntilIdle();
        g_usleep(1000);
    }
    return async::waitFor(f);
}

// Records `source` to its end.
std::optional<PttCapture> record(const std::string& source) {
    auto recorder = PttRecorder::create(std::make_shared<MicAudioCapture>(makeGstRecorder(source)));
    settle(recorder->start());
    for (int i = 0; i < 5000 && recorder->recording(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        async::runUntilIdle();
        g_usleep(1000);
        if (i > 800) break;  // the source has ended long before
    }
    return settle(recorder->stop());
}

TEST(GstAudioTest, RecordsSixteenKilohertzMono) {
    // One second of a loud tone at 48 kHz stereo, converted by the pipeline.
    auto tone = record(
        "audiotestsrc wave=sine freq=300 volume=0.5 num-buffers=10 samplesperbuffer=4800 ! "
        "audio/x-raw,rate=48000,channels=2");
    ASSERT_TRUE(tone);
    EXPECT_NEAR(static_cast<double>(tone->burst.frames.size()), 50, 2);
    // Loud from its first frame, the tone is the noise floor, not speech.
    EXPECT_FALSE(tone->speechHeard);
    EXPECT_TRUE(tone->envelope);
    EXPECT_FALSE(microphoneHolder());

    auto silence = record(
        "audiotestsrc wave=silence num-buffers=10 samplesperbuffer=1600 ! "
        "audio/x-raw,rate=16000");
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->burst.frames.size(), 50u);
    EXPECT_FALSE(silence->speechHeard);
    EXPECT_FALSE(silence->envelope);

    auto recorder =
        PttRecorder::create(std::make_shared<MicAudioCapture>(makeGstRecorder("nosuchsource")));
    try {
        settle(recorder->start());
        FAIL();
    } catch (const PttCaptureException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("PttCaptureException: AudioCaptureException: could "
                                              "not open the microphone: ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(microphoneHolder());
}

TEST(GstAudioTest, PlaysABurstToItsEnd) {
    ffi::PttOpusEncoder encoder;
    std::vector<int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 400 * i / 16000.0));
    PttBurst burst;
    burst.frames.assign(25, encoder.encodeFrame(pcm));

    auto player = PttPlayer::create(makeGstPlaybackEngine("fakesink sync=true"));
    settle(player->play(burst));
    EXPECT_GT(player->length().count(), 0);
    auto done = player->finished();
    settle(done);
    settle(player->stop());
    EXPECT_EQ(player->position().count(), 0);

    // The WAV reaches the sink as 16 kHz mono samples.
    auto out = std::filesystem::temp_directory_path() / "velmarin_ptt_gst_test.wav";
    auto toFile =
        PttPlayer::create(makeGstPlaybackEngine("wavenc ! filesink location=" + out.string()));
    settle(toFile->play(burst));
    settle(toFile->finished());
    settle(toFile->stop());
    std::ifstream in(out, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(out);
    ASSERT_GE(wav.size(), 44u);
    uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
    EXPECT_NEAR(static_cast<double>(wav.size() - 44), 25 * 640, 64);

    auto broken = PttPlayer::create(makeGstPlaybackEngine("nosuchsink"));
    try {
        settle(broken->play(burst));
        FAIL();
    } catch (const PttPlaybackException& e) {
        EXPECT_STREQ(e.what(),
                     "PttPlaybackException: audio output unavailable: no GStreamer element "
                     "nosuchsink");
    }
}

}  // namespace
}  // namespace velmarin::audio
