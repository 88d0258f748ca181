// Speech through PulseAudio (scripts/test-env --pulse): espeak-ng's phrase
// plays into the null sink "ptt_speech", pulsesrc records its monitor, and
// the player plays the burst into "ptt_out" through pulsesink.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/audio/gst_audio.h"
#include "app/audio/ptt_player.h"
#include "app/audio/ptt_recorder.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {
namespace {

void spin(int ms) {
    for (int i = 0; i < ms; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        async::runUntilIdle();
        g_usleep(1000);
    }
}

template <class T>
T settle(async::Future<T> f) {
    for (int i = 0; i < 10000 && !f.isReady(); ++i)
        spin(1);
    return async::waitFor(f);
}

TEST(GstPulseTest, RecordsThePhraseAndPlaysItBack) {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs scripts/test-env --pulse";
    if (std::system("command -v espeak-ng >/dev/null && command -v paplay >/dev/null && "
                    "command -v sox >/dev/null") != 0)
        GTEST_SKIP() << "espeak-ng, sox and paplay make and play the phrase";
    auto dir =
        std::filesystem::temp_directory_path() / ("velmarin_ptt_pulse_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto phrase = dir / "phrase.wav";
    ASSERT_EQ(std::system(("espeak-ng -s 190 -w '" + phrase.string() +
                           "' 'Unit four, holding at the north gate.'")
                              .c_str()),
              0);
    // The monitor of an idle sink delivers nothing: half a second of quiet
    // ahead of the phrase is the room the detector learns its floor from.
    auto padded = dir / "padded.wav";
    ASSERT_EQ(
        std::system(("sox '" + phrase.string() + "' '" + padded.string() + "' pad 0.5 0").c_str()),
        0);

    std::string stopLine;
    auto logId = log::subscribe([&](const log::LogRecord& r) {
        if (r.loggerName == "ptt.recorder") stopLine = r.message;
    });
    auto recorder = PttRecorder::create(
        std::make_shared<MicAudioCapture>(makeGstRecorder("pulsesrc device=ptt_speech.monitor")));
    settle(recorder->start());
    spin(300);
    ASSERT_EQ(std::system(("paplay --device=ptt_speech '" + padded.string() + "'").c_str()), 0);
    spin(500);
    auto capture = settle(recorder->stop());
    log::unsubscribe(logId);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(capture) << stopLine;
    EXPECT_TRUE(capture->speechHeard) << stopLine;
    EXPECT_TRUE(capture->envelope);
    EXPECT_GT(capture->burst.frames.size(), 100u);

    auto player = PttPlayer::create(makeGstPlaybackEngine("pulsesink device=ptt_out"));
    settle(player->play(capture->burst));
    spin(200);
    EXPECT_GT(player->position().count(), 0);
    settle(player->finished());
    settle(player->stop());
}

}  // namespace
}  // namespace velmarin::audio
