// Push-to-talk audio against bare libopus, one run each, in CPU time:
//   encode_ratio: the recorder's chunk handling of 60 s of voice-like sound
//     (frames, detector, levels, Opus) against bare opus_encode of the same
//     frames;
//   decode_ratio: fromBytes plus toWav of a 120 s burst against bare
//     opus_decode of its packets;
//   latency_ratio (wall time): key up (the recorder's stop) of a 2.5 s burst
//     to its first buffer at the playback sink's pad, against the same WAV
//     through a bare appsrc ! wavparse ! fakesink sync=true. Both in ms.

#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "app/audio/gst_audio.h"
#include "app/audio/memory_audio.h"
#include "app/audio/ptt_player.h"
#include "app/audio/ptt_recorder.h"
#include "app/ffi/opus_binding.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"

namespace {

using namespace velmarin;

// CPU time of the calling thread alone: sleeping, waiting and work done on other threads do not
// count. Only differences between two calls mean anything.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Syllable-like bursts of two formants with noise and pauses.
std::vector<int16_t> voiceLike(std::size_t seconds) {
    // The fixed seed gives the same samples on each run, so runs can be compared.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 300);
    std::vector<int16_t> out(seconds * 16000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / 16000.0;
        // A 3 Hz sine cut off at zero: about 167 ms of sound, then 167 ms in which only the noise
        // below is left.
        double syllable = std::max(0.0, std::sin(2 * M_PI * 3.0 * t));
        double v = syllable * (5000 * std::sin(2 * M_PI * 220 * t) +
                               2500 * std::sin(2 * M_PI * 1100 * t)) +
                   noise(random);
        // Converting a double outside the int16_t range is undefined, so the clamp must come
        // before the cast.
        out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

// Monotonic, so a change of the system time cannot distort a latency. Marks start at 0, which
// spinUntil reads as not yet stamped.
int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the GLib context and the async queue by turns until mark is set. It gives up after 200000
// turns of at least 50 us each, so 10 s or more, and returns with mark still 0.
void spinUntil(const std::atomic<int64_t>& mark) {
    for (int i = 0; i < 200000 && mark.load() == 0; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        async::runUntilIdle();
        g_usleep(50);
    }
}

// Milliseconds from key up to the first buffer at the sink, ours and bare.
std::pair<double, double> latencies() {
    // Declared before the player, whose callback holds a reference to it, so it is destroyed after
    // the player.
    std::atomic<int64_t> first{0};
    auto player = audio::PttPlayer::create(
        audio::makeGstPlaybackEngine("fakesink sync=true", [&first] { first = wallNs(); }));
    async::waitFor(player->init());
    auto mic = std::make_shared<audio::MemoryPcmRecorder>();
    auto recorder = audio::PttRecorder::create(std::make_shared<audio::MicAudioCapture>(mic));
    async::waitFor(recorder->start());
    for (const auto& c : audio::MemoryPcmRecorder::chunksOf(voiceLike(3), 1000))
        recorder->handleChunk(c);
    // Taken before stop(), so the figure covers closing the recording, toBytes, fromBytes and the
    // start of playback. Player set-up and chunk handling are already done.
    const int64_t keyUp = wallNs();
    auto capture = async::waitFor(recorder->stop());
    auto bytes = capture->burst.toBytes();
    auto playing = player->play(audio::PttBurst::fromBytes(bytes));
    spinUntil(first);
    const double ours = static_cast<double>(first.load() - keyUp) / 1e6;
    // The figure is already computed, so playing the burst to its end adds nothing to it.
    async::waitFor(playing);
    async::waitFor(player->stop());

    auto wav = audio::toWav(capture->burst);
    std::atomic<int64_t> bareFirst{0};
    GstElement* pipeline =
        gst_parse_launch("appsrc name=src ! wavparse ! fakesink sync=true name=out", nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    // The probe runs on a streaming thread, hence the atomic. It sees the buffer as it reaches the
    // pad, before the sink waits for the clock, and removes itself so that later buffers cannot
    // overwrite the time.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            *static_cast<std::atomic<int64_t>*>(data) = wallNs();
            return GST_PAD_PROBE_REMOVE;
        },
        &bareFirst, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    // Copying the WAV into a buffer and bringing the pipeline to PLAYING both count; building the
    // WAV and parsing the pipeline do not.
    const int64_t start = wallNs();
    GstBuffer* buffer = gst_buffer_new_memdup(wav.data(), wav.size());
    // The push takes ownership of the buffer, so it is not unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    spinUntil(bareFirst);
    const double bare = static_cast<double>(bareFirst.load() - start) / 1e6;
    // Stops the streaming thread before the pipeline is released and bareFirst goes out of scope.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return {ours, bare};
}

void BM_PttAudio(benchmark::State& state) {
    const auto pcm60 = voiceLike(60);
    const auto chunks = audio::MemoryPcmRecorder::chunksOf(pcm60, 1000);
    double encodeRatio = 0, decodeRatio = 0;
    for (auto _ : state) {
        auto mic = std::make_shared<audio::MemoryPcmRecorder>();
        auto recorder = audio::PttRecorder::create(std::make_shared<audio::MicAudioCapture>(mic));
        async::waitFor(recorder->start());
        double t0 = cpuSeconds();
        for (const auto& c : chunks)
            recorder->handleChunk(c);
        double ours = cpuSeconds() - t0;
        auto capture = async::waitFor(recorder->stop());

        ffi::OpusBindings b = ffi::OpusBindings::open();
        int error = 0;
        auto* enc = b.encoderCreate(16000, 1, ffi::kOpusApplicationVoip, &error);
        // These settings decide what the baseline costs, so the ratio is meaningful only while
        // they equal the recorder's own.
        b.encoderCtl(enc, ffi::kOpusSetBitrate, 24000);
        b.encoderCtl(enc, ffi::kOpusSetComplexity, 5);
        b.encoderCtl(enc, ffi::kOpusSetInbandFec, 1);
        b.encoderCtl(enc, ffi::kOpusSetPacketLossPerc, 5);
        b.encoderCtl(enc, ffi::kOpusSetDtx, 0);
        std::vector<unsigned char> packet(4000);
        t0 = cpuSeconds();
        // 320 samples are 20 ms at 16 kHz: 960000 samples give 3000 packets with no remainder. A
        // shorter tail would be skipped.
        for (std::size_t at = 0; at + 320 <= pcm60.size(); at += 320)
            benchmark::DoNotOptimize(b.encode(enc, pcm60.data() + at, 320, packet.data(), 4000));
        double bare = cpuSeconds() - t0;
        b.encoderDestroy(enc);
        encodeRatio = ours / bare;

        // 120 s: the minute recorded, twice.
        audio::PttBurst burst = capture->burst;
        // Copies from capture's frames, not from burst's own: a container may not insert a range
        // of itself.
        burst.frames.insert(burst.frames.end(), capture->burst.frames.begin(),
                            capture->burst.frames.end());
        const auto bytes = burst.toBytes();
        t0 = cpuSeconds();
        auto wav = audio::toWav(audio::PttBurst::fromBytes(bytes));
        ours = cpuSeconds() - t0;
        benchmark::DoNotOptimize(wav.data());
        auto* dec = b.decoderCreate(16000, 1, &error);
        std::vector<int16_t> out(320);
        t0 = cpuSeconds();
        // One decoder takes the packets in order, since Opus carries state from one to the next.
        // The final 0 asks for normal decoding, not error-correction data.
        for (const auto& f : burst.frames)
            benchmark::DoNotOptimize(
                b.decode(dec, f.data(), static_cast<int32_t>(f.size()), out.data(), 320, 0));
        bare = cpuSeconds() - t0;
        b.decoderDestroy(dec);
        decodeRatio = ours / bare;
    }
    auto [oursMs, bareMs] = latencies();
    std::printf("encode_ratio %.3f (recorder chunk handling / bare opus_encode, 60 s)\n",
                encodeRatio);
    std::printf("decode_ratio %.3f (fromBytes + toWav / bare opus_decode, 120 s)\n", decodeRatio);
    std::printf(
        "latency_ratio %.3f (key up to the sink's first buffer: %.1f ms; bare appsrc ! "
        "wavparse ! fakesink: %.1f ms)\n",
        oursMs / bareMs, oursMs, bareMs);
}

}  // namespace

// One fixed iteration also keeps the library from calling the function repeatedly to find a count,
// which would print the ratios each time.
BENCHMARK(BM_PttAudio)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
