// The GStreamer recorder and playback engine with test sources and sinks:
// no sound card, real pipelines.
#include "app/audio/gst_audio.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/audio/ptt_player.h"
#include "app/audio/ptt_recorder.h"
#include "app/ffi/opus_binding.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {
namespace {

// Drives a future to completion on the test thread by pumping both the GLib main context, which
// delivers pipeline events, and the async queue. It gives up pumping after 10000 rounds of at
// least 1 ms, about ten seconds, and leaves the rest to waitFor.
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
    // The end of the source does not clear the recording flag; only a failure or stop does. A good
    // recording therefore leaves through the break after roughly 0.8 s, while a failed one leaves
    // early through the condition.
    for (int i = 0; i < 5000 && recorder->recording(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        async::runUntilIdle();
        g_usleep(1000);
        if (i > 800) break;  // the source has ended long before
    }
    return settle(recorder->stop());
}

// Covers three sources in turn: a tone that needs resampling and downmixing, silence already at
// the target rate, and an element that does not exist. After the tone and after the failed start
// it also checks that the microphone is no longer held.
TEST(GstAudioTest, RecordsSixteenKilohertzMono) {
    // One second of a loud tone at 48 kHz stereo, converted by the pipeline.
    auto tone = record(
        "audiotestsrc wave=sine freq=300 volume=0.5 num-buffers=10 samplesperbuffer=4800 ! "
        "audio/x-raw,rate=48000,channels=2");
    ASSERT_TRUE(tone);
    // Ten buffers of 4800 samples are 48000, one second at 48 kHz, hence 50 frames of 20 ms. The
    // margin allows for samples the rate conversion holds back or adds.
    EXPECT_NEAR(static_cast<double>(tone->burst.frames.size()), 50, 2);
    // Loud from its first frame, the tone is the noise floor, not speech.
    EXPECT_FALSE(tone->speechHeard);
    EXPECT_TRUE(tone->envelope);
    EXPECT_FALSE(microphoneHolder());

    auto silence = record(
        "audiotestsrc wave=silence num-buffers=10 samplesperbuffer=1600 ! "
        "audio/x-raw,rate=16000");
    ASSERT_TRUE(silence);
    // Ten buffers of 1600 samples are 16000, exactly 50 frames; with no rate conversion the count
    // must match exactly.
    EXPECT_EQ(silence->burst.frames.size(), 50u);
    EXPECT_FALSE(silence->speechHeard);
    // Silence yields an empty envelope, which the recorder leaves unset.
    EXPECT_FALSE(silence->envelope);

    auto recorder =
        PttRecorder::create(std::make_shared<MicAudioCapture>(makeGstRecorder("nosuchsource")));
    try {
        settle(recorder->start());
        FAIL();
    } catch (const PttCaptureException& e) {
        // Searching backwards from position 0 makes this a prefix test. The two exception names
        // show that the recorder wraps the capture's own error text; what follows the prefix is
        // left open.
        EXPECT_EQ(std::string(e.what()).rfind("PttCaptureException: AudioCaptureException: could "
                                              "not open the microphone: ",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_FALSE(microphoneHolder());
}

// Plays the same burst into a clocked sink, into a WAV file and into a missing element, to check
// in turn the end of playback, the sample format and the error text.
TEST(GstAudioTest, PlaysABurstToItsEnd) {
    ffi::PttOpusEncoder encoder;
    // 320 samples are one 20 ms frame at 16 kHz.
    std::vector<int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 400 * i / 16000.0));
    PttBurst burst;
    // One encoded frame repeated 25 times makes a burst of half a second.
    burst.frames.assign(25, encoder.encodeFrame(pcm));

    // With sync=true the sink follows the clock, so finished is awaited over real playing time.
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
    // Stopped before the file is read, so the pipeline is no longer writing to it.
    settle(toFile->stop());
    std::ifstream in(out, std::ios::binary);
    std::vector<char> wav((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(out);
    // 44 bytes is the plain WAV header; the check also guards the read at offset 24, where the
    // sample rate stands.
    ASSERT_GE(wav.size(), 44u);
    uint32_t rate = 0;
    std::memcpy(&rate, wav.data() + 24, 4);
    EXPECT_EQ(rate, 16000u);
    // 25 frames of 640 bytes are 16000 bytes of samples; 64 bytes of tolerance are 32 samples.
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

// GStreamer is opened at the first pipeline, so a machine without it still
// starts; recording and playing then fail with the loader's text, logged once.
// Run in a child whose loader finds a broken libgstapp first.
TEST(GstAudioTest, WithoutGStreamerRecordingAndPlayingFailWithTheLoadersText) {
    // The parent branch: without the variable the test prepares the environment, runs itself as a
    // child and judges its output. A fresh process is needed because libraries already loaded here
    // would not be looked up again.
    if (std::getenv("VELMARIN_TEST_GST_MISSING") == nullptr) {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("velmarin-no-gst-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "libgstapp-1.0.so.0").close();  // "file too short"
        gchar** env = g_get_environ();
        const char* inherited = g_environ_getenv(env, "LD_LIBRARY_PATH");
        // The directory with the empty library comes first, and an inherited search path is kept
        // behind it so the child's other libraries are still found.
        const std::string path = dir.string() + (inherited ? std::string(":") + inherited : "");
        // g_environ_setenv consumes the array it gets and returns the one to use, so the result
        // must be assigned back.
        env = g_environ_setenv(env, "LD_LIBRARY_PATH", path.c_str(), TRUE);
        env = g_environ_setenv(env, "VELMARIN_TEST_GST_MISSING", "1", TRUE);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        // Limits the child to this one test; with the variable set it takes the branch below and
        // does not spawn again.
        std::string filter =
            "--gtest_filter=GstAudioTest.WithoutGStreamerRecordingAndPlayingFailWithTheLoadersText";
        gchar* argv[] = {const_cast<gchar*>(self.c_str()), filter.data(), nullptr};
        gchar* out = nullptr;
        gint status = -1;
        GError* error = nullptr;
        const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_STDERR_TO_DEV_NULL, nullptr,
                                      nullptr, &out, nullptr, &status, &error);
        g_strfreev(env);
        // The spawn call waits for the child, so the directory is no longer needed.
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(ran) << error->message;
        const std::string text = out ? out : "";
        g_free(out);
        EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << text;
        // The exit status alone would not do: a filter that matches no test can also end in
        // success.
        EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
        return;
    }
    // From here on the code runs in the child. The subscription counts the loader failure across
    // both the recording and the playing attempt.
    int logged = 0;
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.gst" && r.message == "GStreamer cannot be opened") ++logged;
    });
    auto recorder =
        PttRecorder::create(std::make_shared<MicAudioCapture>(makeGstRecorder("audiotestsrc")));
    try {
        settle(recorder->start());
        ADD_FAILURE() << "recorded without GStreamer";
    } catch (const PttCaptureException& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("could not open the microphone: GStreamer cannot start: "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("file too short"), std::string::npos) << text;
    }
    EXPECT_FALSE(microphoneHolder());
    ffi::PttOpusEncoder encoder;
    PttBurst burst;
    // Five frames of silence are enough, since playback must fail before any sound.
    burst.frames.assign(5, encoder.encodeFrame(std::vector<int16_t>(320)));
    auto player = PttPlayer::create(makeGstPlaybackEngine("fakesink"));
    try {
        settle(player->play(burst));
        ADD_FAILURE() << "played without GStreamer";
    } catch (const PttPlaybackException& e) {
        EXPECT_NE(std::string(e.what()).find("audio output unavailable: GStreamer cannot start: "),
                  std::string::npos)
            << e.what();
    }
    log::unsubscribe(id);
    // Two failed attempts but one record: the second still throws the loader's text without
    // logging it again.
    EXPECT_EQ(logged, 1) << "logged once, at the first attempt";
}

}  // namespace
}  // namespace velmarin::audio
