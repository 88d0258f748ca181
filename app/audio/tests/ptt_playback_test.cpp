// The player and the playback queue over the in-memory engine, with bursts
// decoded by the real libopus.
#include <gtest/gtest.h>

#include <glib.h>

#include <cmath>

#include "app/audio/memory_audio.h"
#include "app/audio/ptt_playback_queue.h"
#include "app/ffi/opus_binding.h"

namespace velmarin::audio {
namespace {

using namespace std::chrono_literals;

// Encodes a single 20 ms frame (320 samples at 16 kHz) and repeats its packet, so a long burst
// costs one encode; 50 frames make 1000 ms.
PttBurst toneBurst(std::size_t frames) {
    ffi::PttOpusEncoder encoder;
    std::vector<int16_t> pcm(320);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 400 * i / 16000.0));
    auto packet = encoder.encodeFrame(pcm);
    PttBurst b;
    b.frames.assign(frames, packet);
    return b;
}

// WAV header numbers are little-endian. The top byte is widened to unsigned before its shift so
// that it cannot land in an int's sign bit; `at + 3` must lie inside the buffer.
uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Declaration order matters: the player needs the engine and clock, the queue needs the player,
// and `sub` comes after `heard`, so the listener is gone before the vector it writes to.
struct PlaybackFixture : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::shared_ptr<MemoryPlaybackEngine> engine = std::make_shared<MemoryPlaybackEngine>();
    std::shared_ptr<PttPlayer> player = PttPlayer::create(engine, clock);
    std::shared_ptr<PttPlaybackQueue> queue = PttPlaybackQueue::create(player);
    std::vector<std::string> heard;  // message ids, "" for nothing
    async::Subscription sub = queue->nowPlaying().listen(
        [this](const QueuedBurstRef& q) { heard.push_back(q ? q->messageId : ""); });
    // A sound still playing holds its replay; disposing stops it.
    ~PlaybackFixture() override {
        async::waitFor(queue->dispose());
        async::runUntilIdle();
    }

    static QueuedBurstRef queued(PttBurst burst, std::string id) {
        return std::make_shared<QueuedBurst>(QueuedBurst{std::move(burst), std::move(id)});
    }
    // Decoding finishes on a worker, so the main context has to be turned while waiting. Gives up
    // after 2000 rounds of at least 1 ms; the assertion then leaves just this helper and the test
    // carries on.
    void until(const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            g_main_context_iteration(nullptr, FALSE);
            async::runUntilIdle();
            g_usleep(1000);
        }
        ASSERT_TRUE(done());
    }
};

TEST_F(PlaybackFixture, ReplayingAThenB) {
    EXPECT_FALSE(queue->isPaused());
    EXPECT_EQ(queue->position(), 0ms);
    auto a = queued(toneBurst(50), "m1");
    auto b = queued(toneBurst(25), "m1");  // the same message, another replay
    auto playingA = queue->replay(a);
    // The replay's future completes when the sound ends or is replaced, so the start has to be
    // seen at the engine.
    until([&] { return engine->playingNow().has_value(); });
    auto first = *engine->playingNow();
    EXPECT_EQ(engine->names.back(),
              "ptt-burst-" +
                  std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                     clock->now().time_since_epoch())
                                     .count()) +
                  ".wav");
    EXPECT_EQ(queue->length(), 1000ms);
    async::waitFor(queue->setPaused(true));
    EXPECT_TRUE(queue->isPaused());
    engine->instances[first].position = 300ms;
    EXPECT_EQ(queue->position(), 300ms);

    auto playingB = queue->replay(b);
    // A being done is not enough: B may still be decoding, with nothing in the engine yet.
    until([&] {
        return playingA.isReady() && engine->playingNow() && *engine->playingNow() != first;
    });
    EXPECT_EQ(engine->instances.count(first), 0u);  // A's sound stopped
    EXPECT_EQ(queue->current(), b);
    // The pause belonged to A's sound and does not carry over to B.
    EXPECT_FALSE(queue->isPaused());
    engine->finish(*engine->playingNow());
    until([&] { return playingB.isReady(); });
    async::runUntilIdle();
    // Both replays are announced although they share a message id, with no empty entry between
    // them; the last entry is B ending.
    EXPECT_EQ(heard, (std::vector<std::string>{"m1", "m1", ""}));
    EXPECT_EQ(queue->current(), nullptr);
    EXPECT_TRUE(engine->sounds.count(1) == 0);
}

TEST_F(PlaybackFixture, FailuresClearWhatPlays) {
    // libopus refuses the packet: the decoder's error, nothing loaded.
    PttBurst bad = toneBurst(3);
    // One bad packet among three fails the whole burst before the engine is asked to load.
    bad.frames[1] = {0x4B, 0x00};
    EXPECT_THROW(async::waitFor(queue->replay(queued(bad, "m1"))), ffi::OpusException);
    EXPECT_TRUE(engine->names.empty());
    EXPECT_EQ(queue->current(), nullptr);
    async::runUntilIdle();
    // The burst is announced before it is decoded, so a failure shows up as the id followed by a
    // clear.
    EXPECT_EQ(heard, (std::vector<std::string>{"m1", ""}));

    struct Case {
        const char* name;
        std::optional<std::string> MemoryPlaybackEngine::*knob;
        const char* text;
    } cases[] = {
        {"init", &MemoryPlaybackEngine::initError,
         "PttPlaybackException: audio output unavailable: no sound card"},
        {"load", &MemoryPlaybackEngine::loadError,
         "PttPlaybackException: could not play a 40ms burst: no sound card"},
        {"play", &MemoryPlaybackEngine::playError,
         "PttPlaybackException: could not play a 40ms burst: no sound card"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each row keeps one row's error out of the next. Two frames of 20 ms
        // give the 40ms in the texts.
        auto fresh = std::make_shared<MemoryPlaybackEngine>();
        (*fresh).*c.knob = "no sound card";
        auto q = PttPlaybackQueue::create(PttPlayer::create(fresh, clock));
        try {
            async::waitFor(q->replay(queued(toneBurst(2), "m2")));
            FAIL();
        } catch (const PttPlaybackException& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        // Holds for the play row too, where loading succeeded: the loaded sound must be removed
        // again.
        EXPECT_TRUE(fresh->sounds.empty());
        EXPECT_EQ(q->current(), nullptr);
        EXPECT_EQ(q->length(), 0ms);
    }
}

TEST_F(PlaybackFixture, WavNamesSixteenKilohertzAndLengthFallsBack) {
    PttBurst declared = toneBurst(10);
    // The rate a burst declares must not reach the WAV header, since the samples are decoded at 16
    // kHz.
    declared.sampleRate = 8000;
    auto playing = queue->replay(queued(PttBurst::fromBytes(declared.toBytes()), "m1"));
    until([&] { return engine->playingNow().has_value(); });
    const auto& wav = engine->sounds.begin()->second.wav;
    EXPECT_EQ(le32(wav, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes on one channel.
    EXPECT_EQ(le32(wav, 28), 32000u);
    // A 44-byte header, then 10 frames of 320 two-byte samples: 6444 bytes.
    EXPECT_EQ(wav.size(), 44u + 10 * 640);
    async::waitFor(player->stop());
    until([&] { return playing.isReady(); });

    engine->knowsLength = false;
    auto again = queue->replay(queued(toneBurst(7), "m1"));
    until([&] { return engine->playingNow().has_value(); });
    // With no length from the engine, 7 frames of 20 ms count instead.
    EXPECT_EQ(queue->length(), 140ms);  // the burst's own duration
    // The fixture's destructor disposes once more, so a second dispose has to complete as well.
    async::waitFor(queue->dispose());
}

TEST_F(PlaybackFixture, PlaySupersededWhileDecodingLoadsNothing) {
    // Two minutes at 20 ms a frame decode on the worker; a replay meanwhile
    // wins and the long one never reaches the engine.
    auto longOne = queue->replay(queued(toneBurst(6000), "long"));
    // Asked for before the main loop turns again, so the long burst is overtaken early. Its future
    // must still complete, or its caller would wait forever.
    auto shortOne = queue->replay(queued(toneBurst(2), "short"));
    until([&] { return longOne.isReady() && engine->playingNow().has_value(); });
    EXPECT_EQ(engine->names.size(), 1u);
    EXPECT_EQ(queue->current()->messageId, "short");
    EXPECT_EQ(queue->length(), 40ms);
}

}  // namespace
}  // namespace velmarin::audio
