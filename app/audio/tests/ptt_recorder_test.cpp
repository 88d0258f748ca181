// The voice detector, the microphone's holder slot and the recorder over
// the in-memory platform recorder, with the real libopus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/audio/memory_audio.h"
#include "app/audio/ptt_recorder.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {
namespace {

// A frame whose RMS is `level` (a square wave of ±level).
std::vector<int16_t> frameAt(double level) {
    // Every sample squares to level², so the RMS is the level itself; 320 samples are one 20 ms
    // frame.
    std::vector<int16_t> f(320);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<int16_t>(i % 2 ? -level : level);
    return f;
}

std::vector<int16_t> tone(std::size_t n, double amplitude, double hz = 300) {
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(amplitude *
                                      std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0));
    return out;
}

std::optional<VadEvent> feed(AdaptiveEnergyVad& vad, double level) {
    auto f = frameAt(level);
    return vad.processFrame(f.data(), f.size());
}

TEST(AdaptiveEnergyVadTest, StartHangoverAndSilenceTimeout) {
    AdaptiveEnergyVad vad;
    EXPECT_EQ(feed(vad, 10), std::nullopt);
    EXPECT_DOUBLE_EQ(vad.noiseFloor(), 30);
    // Two loud frames, 40 ms, are not yet speech; the third in a row starts it, so a short click
    // does not.
    EXPECT_EQ(feed(vad, 1000), std::nullopt);
    EXPECT_EQ(feed(vad, 1000), std::nullopt);
    EXPECT_EQ(feed(vad, 1000), VadEvent::speechStart);
    EXPECT_TRUE(vad.speechHeard());
    // Ten quiet frames, 200 ms, are bridged as a pause between words; the eleventh ends the
    // speech.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(feed(vad, 0), std::nullopt) << i;
    EXPECT_EQ(feed(vad, 0), VadEvent::speechEnd);
    EXPECT_DOUBLE_EQ(vad.noiseFloor(), 30);  // held through speech

    vad.reset();
    EXPECT_FALSE(vad.speechHeard());
    int timeouts = 0, at = 0;
    // The timeout comes at frame 150, after 3 s of silence. Running on to 400 shows that it fires
    // once and not again at 300.
    for (int i = 1; i <= 400; ++i)
        if (feed(vad, 0) == VadEvent::silenceTimeout) ++timeouts, at = i;
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(at, 150);
    // Too short to start speech, but enough to begin the silence count anew, so the next timeout
    // is again 150 frames away.
    feed(vad, 5000);  // one loud frame re-arms it
    for (int i = 1; i <= 150; ++i)
        if (feed(vad, 0) == VadEvent::silenceTimeout) ++timeouts, at = i;
    EXPECT_EQ(timeouts, 2);
    EXPECT_EQ(at, 150);
    // The floor rises quickly toward louder quiet, up to where 3× stays under.
    vad.reset();
    feed(vad, 40);
    feed(vad, 80);
    EXPECT_DOUBLE_EQ(vad.noiseFloor(), 50);
    // An empty frame has level 0, not the result of dividing by a count of zero.
    EXPECT_DOUBLE_EQ(AdaptiveEnergyVad::rms(nullptr, 0), 0);
}

struct RecorderFixture : ::testing::Test {
    std::shared_ptr<MemoryPcmRecorder> mic = std::make_shared<MemoryPcmRecorder>();
    std::shared_ptr<PttRecorder> recorder =
        PttRecorder::create(std::make_shared<MicAudioCapture>(mic));
    std::vector<std::string> lines;
    // Declared after `lines`, which the callback fills. The destructor unsubscribes while `lines`
    // still exists; a later record would otherwise write to a dead vector.
    uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "ptt.recorder") lines.push_back(r.message);
    });
    ~RecorderFixture() override { log::unsubscribe(logId); }

    // The idle run lets the recorder take in the chunks before a test looks at it or stops it.
    void push(const std::vector<PcmChunk>& chunks) {
        for (const auto& c : chunks)
            mic->push(c);
        async::runUntilIdle();
    }
    std::optional<PttCapture> stop() { return async::waitFor(recorder->stop()); }
};

TEST_F(RecorderFixture, CutsChunksIntoFramesAndDropsTheRest) {
    async::waitFor(recorder->start());
    EXPECT_EQ(microphoneHolder(), "ptt");
    EXPECT_EQ(mic->lastConfig->sampleRate, 16000);
    EXPECT_FALSE(mic->lastConfig->autoGain || mic->lastConfig->echoCancel ||
                 mic->lastConfig->noiseSuppress);
    auto chunks = MemoryPcmRecorder::chunksOf(tone(1000, 3000), 1000);  // 2000 bytes
    // A frame is 640 bytes, so this chunk yields one and leaves 360 bytes to be joined with the
    // next: 360 + 1000 gives two more frames and 80 bytes over.
    push({chunks[0]});
    push({chunks[1]});
    auto capture = stop();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->burst.frames.size(), 3u);  // 80 bytes left over, dropped
    EXPECT_EQ(capture->burst.sampleRate, 16000u);
    EXPECT_EQ(capture->burst.frameMs, 20);
    EXPECT_FALSE(microphoneHolder());
    EXPECT_EQ(mic->stops, 1);

    // Odd and one-byte chunks make the same frames.
    async::waitFor(recorder->start());
    auto bytes = MemoryPcmRecorder::chunksOf(tone(800, 3000), 1);
    std::vector<PcmChunk> odd;
    for (std::size_t i = 0; i < bytes.size();) {
        // Sizes run 7, 1, 1 and repeat, so many two-byte samples are split across chunks. The 1600
        // bytes must still give two whole frames, with 320 bytes left over.
        std::size_t n = std::min<std::size_t>(i % 3 ? 1 : 7, bytes.size() - i);
        PcmChunk c;
        for (std::size_t k = 0; k < n; ++k)
            c.push_back(bytes[i + k][0]);
        odd.push_back(c);
        i += n;
    }
    push(odd);
    capture = stop();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->burst.frames.size(), 2u);
    // The byte count covers everything received, including the 320 bytes that filled no frame. Two
    // loud frames are one short of speech. Just the start of the line is compared, as the figures
    // after it depend on the tone.
    EXPECT_EQ(lines.back().rfind("stop: pcm=1600 bytes, frames=2, speech=false, peak=", 0), 0u);
}

TEST_F(RecorderFixture, SilenceAndSpeech) {
    async::waitFor(recorder->start());
    push(MemoryPcmRecorder::chunksOf(std::vector<int16_t>(3200, 0), 512));
    auto silent = stop();
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->burst.frames.size(), 10u);
    EXPECT_FALSE(silent->speechHeard);
    // An envelope is made just for a recording in which speech was heard.
    EXPECT_FALSE(silent->envelope);
    // The logarithm of a zero peak is minus infinity, and the log line has to print it as such.
    EXPECT_EQ(lines.back(),
              "stop: pcm=6400 bytes, frames=10, speech=false, peak=0 (-inf dBFS), rms=0");

    async::waitFor(recorder->start());
    auto speech = tone(16000, 8000);
    // The magnitude of -32768 does not fit in int16_t, so the peak must be taken in a wider type
    // to come out as 32768, which is 0.0 dBFS.
    speech[5] = -32768;
    // Five silent frames go ahead of fifty spoken ones: 55 frames, 1100 ms and 35200 bytes. The
    // silence is why the envelope begins at 0.
    push(MemoryPcmRecorder::chunksOf(std::vector<int16_t>(1600, 0), 640));
    push(MemoryPcmRecorder::chunksOf(speech, 960));
    auto heard = stop();
    ASSERT_TRUE(heard);
    EXPECT_TRUE(heard->speechHeard);
    ASSERT_TRUE(heard->envelope);
    // The envelope has 64 points, not one for each of the 55 frames, and its loudest point is
    // scaled to 255.
    EXPECT_EQ(heard->envelope->bytes.size(), 64u);
    EXPECT_EQ(heard->envelope->bytes.front(), 0);
    EXPECT_EQ(*std::max_element(heard->envelope->bytes.begin(), heard->envelope->bytes.end()), 255);
    EXPECT_GT(heard->envelope->bytes.back(), 200);
    EXPECT_EQ(heard->burst.durationMs(), 1100);
    EXPECT_EQ(lines.back().rfind("stop: pcm=35200 bytes, frames=55, speech=true, peak=32768 (0.0 "
                                 "dBFS), rms=",
                                 0),
              0u)
        << lines.back();

    // Decoded back: 320 samples a frame at about the level recorded.
    auto pcm = heard->burst.toPcm();
    double sum = 0;
    std::size_t n = 0;
    // Starts at frame 10 to pass over the five silent frames and the first ones after them, where
    // the codec is still settling.
    for (std::size_t f = 10; f < pcm.size(); ++f) {
        ASSERT_EQ(pcm[f].size(), 320u);
        for (std::size_t i = 0; i < pcm[f].size(); ++i, ++n)
            sum += static_cast<double>(pcm[f][i]) * pcm[f][i];
    }
    // A sine of amplitude 8000 has an RMS of 8000/√2, about 5657. The codec is lossy, so levels
    // are compared and not samples; 3 dB allows a factor of about 1.41 either way.
    double db = 20 * std::log10(std::sqrt(sum / static_cast<double>(n)) / (8000 / std::sqrt(2.0)));
    EXPECT_LT(std::abs(db), 3.0);
}

TEST_F(RecorderFixture, StopWithoutStartAndNothingCaptured) {
    // Stopping an idle recorder gives an empty result and logs nothing, unlike a recording that
    // captured too little, which logs its line.
    EXPECT_FALSE(stop());
    EXPECT_TRUE(lines.empty());
    async::waitFor(recorder->start());
    // 300 samples are 600 bytes, 40 short of a frame.
    push(MemoryPcmRecorder::chunksOf(tone(300, 1000), 600));  // less than a frame
    EXPECT_FALSE(stop());
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(microphoneHolder());
}

TEST_F(RecorderFixture, FailedStartsLeaveTheMicrophoneFree) {
    struct Case {
        const char* name;
        bool permitted;
        std::optional<std::string> openError;
        const char* text;
    } cases[] = {
        {"permission", false, std::nullopt,
         "PttCaptureException: AudioCaptureException: microphone permission not granted"},
        {"device", true, "no such device",
         "PttCaptureException: AudioCaptureException: could not open the microphone: no such "
         "device"},
    };
    // The same recorder goes through both failures and then a good start, so a failed start must
    // leave no state behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mic->permitted = c.permitted;
        mic->openError = c.openError;
        try {
            async::waitFor(recorder->start());
            FAIL();
        } catch (const PttCaptureException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_FALSE(recorder->recording());
        EXPECT_FALSE(microphoneHolder());
    }
    mic->permitted = true;
    mic->openError.reset();
    async::waitFor(recorder->start());
    EXPECT_TRUE(recorder->recording());
    // The holder slot is shared by all recorders in the process, so leaving it taken would make a
    // later start fail.
    stop();
}

TEST_F(RecorderFixture, SourceFailingMidRecording) {
    async::waitFor(recorder->start());
    // Two whole frames arrive before the failure; stop throws all the same and does not hand over
    // the part that was recorded.
    push(MemoryPcmRecorder::chunksOf(tone(640, 2000), 640));
    mic->fail("device unplugged");
    async::runUntilIdle();
    EXPECT_FALSE(recorder->recording());
    EXPECT_EQ(microphoneHolder(), "ptt");  // held until stop
    try {
        stop();
        FAIL();
    } catch (const PttCaptureException& e) {
        EXPECT_STREQ(e.what(),
                     "PttCaptureException: capture failed mid-transmission: device unplugged");
    }
    EXPECT_FALSE(microphoneHolder());
    // The error is reported once. After that the recorder is idle and stop gives an empty result
    // again.
    EXPECT_FALSE(stop());
    // The next recording starts clean.
    async::waitFor(recorder->start());
    push(MemoryPcmRecorder::chunksOf(tone(640, 2000), 640));
    auto capture = stop();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->burst.frames.size(), 2u);
}

TEST_F(RecorderFixture, OneMicrophoneForTwoConversations) {
    auto otherMic = std::make_shared<MemoryPcmRecorder>();
    auto other = PttRecorder::create(std::make_shared<MicAudioCapture>(otherMic));
    async::waitFor(recorder->start());
    try {
        async::waitFor(other->start());
        FAIL();
    } catch (const PttCaptureException& e) {
        EXPECT_NE(std::string(e.what()).find("already held by \"ptt\""), std::string::npos);
    }
    // The slot is checked before the device is opened, so the refused recorder never started its
    // microphone.
    EXPECT_EQ(otherMic->starts, 0);
    stop();
    async::waitFor(other->start());
    EXPECT_TRUE(other->recording());
    EXPECT_FALSE(async::waitFor(other->stop()));

    // Two starts at once: the second to reach the device gives it back.
    auto first = recorder->start();
    auto second = other->start();
    async::waitFor(first);
    EXPECT_THROW(async::waitFor(second), PttCaptureException);
    // Counts the earlier recording too: whatever was opened has been closed, whether or not the
    // losing start got as far as its device.
    EXPECT_EQ(otherMic->stops, otherMic->starts);
    EXPECT_TRUE(recorder->recording());
    stop();
    EXPECT_FALSE(microphoneHolder());
}

}  // namespace
}  // namespace velmarin::audio
