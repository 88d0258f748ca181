/*
 * Writes a burst of Opus packets as length-prefixed bytes, reads it back, and turns it into a WAV
 * file in memory. Reading checks the declared frame count against the bounds before copying a
 * packet, and toPcm checks again because the fields are public. toWav passes the decoded frames on
 * to wavOf. The envelope code stands apart: it squeezes per-frame levels into 64 bytes, carries
 * them as base64 text and resamples them to the number of values asked for.
 */
#include "app/audio/ptt_burst.h"

#include <algorithm>
#include <cmath>

#include "app/ffi/opus_binding.h"
#include "toolkit/json/base64.h"

namespace velmarin::audio {

namespace {

// Bits above the lowest 8 * bytes are dropped silently, so a caller must check the range first.
// With bytes 2, 640 becomes 02 80.
void putBe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the caller must know that the bytes exist, and more than 4 would push the
// first ones out of the result.
uint32_t readBe(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

// Every frame decodes to 640 bytes whatever it holds: the count alone
// decides what playing a burst costs.
void checkBounds(uint64_t frames, uint8_t frameMs) {
    if (frames > PttBurst::kMaxFrames)
        throw PttBurstFormatException("too long: " + std::to_string(frames) +
                                      " frames, a burst holds at most " +
                                      std::to_string(PttBurst::kMaxFrames));
    // The count check above keeps this product small. At 20 ms both limits meet at 6250 frames; at
    // 60 ms 2083 frames make 124980 ms and pass, 2084 make 125040 and are refused.
    const uint64_t ms = frames * frameMs;
    if (ms > static_cast<uint64_t>(PttBurst::kMaxDurationMs))
        throw PttBurstFormatException("too long: " + std::to_string(ms) +
                                      " ms, a burst lasts at most " +
                                      std::to_string(PttBurst::kMaxDurationMs) + " ms");
}

}  // namespace

std::vector<uint8_t> PttBurst::toBytes() const {
    std::size_t size = kHeaderBytes;
    for (const auto& f : frames)
        size += 2 + f.size();
    std::vector<uint8_t> out;
    out.reserve(size);
    putTag(out, "VeLB");
    out.push_back(kVersion);
    // fromBytes reads these at fixed offsets: rate at 5, frameMs at 9, frame count at 10. Moving a
    // field means changing both methods.
    putBe(out, sampleRate, 4);
    out.push_back(frameMs);
    putBe(out, frames.size(), 4);
    for (const auto& f : frames) {
        // Without this, putBe would write the length of a 65536-byte packet as 0, and a reader
        // would take its contents for prefixes.
        if (f.size() > 0xFFFF)
            throw PttBurstFormatException("frame of " + std::to_string(f.size()) +
                                          " bytes exceeds the 16-bit length prefix");
        putBe(out, f.size(), 2);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

PttBurst PttBurst::fromBytes(const uint8_t* data, std::size_t size) {
    // Has to come first: the header reads below go up to byte 13 without another check.
    if (size < kHeaderBytes)
        throw PttBurstFormatException("too short to be a burst: " + std::to_string(size) +
                                      " bytes");
    if (!std::equal(data, data + 4, "VeLB"))
        throw PttBurstFormatException("not a burst (bad magic)");
    if (data[4] != kVersion)
        throw PttBurstFormatException("unsupported burst version " + std::to_string(data[4]) +
                                      " (this build speaks 1)");
    PttBurst burst;
    burst.sampleRate = readBe(data + 5, 4);
    burst.frameMs = data[9];
    uint32_t declared = readBe(data + 10, 4);
    checkBounds(declared, burst.frameMs);
    std::size_t offset = kHeaderBytes;
    uint64_t found = 0;
    // Runs to the end of the data, not to the declared count, so surplus frames are noticed too.
    // Each step is checked against what remains, so offset never passes size and the subtractions
    // cannot wrap.
    while (offset < size) {
        if (size - offset < 2)
            throw PttBurstFormatException("truncated: a length prefix is cut short at byte " +
                                          std::to_string(offset));
        std::size_t length = readBe(data + offset, 2);
        std::size_t remaining = size - offset - 2;
        if (remaining < length)
            throw PttBurstFormatException("truncated: frame " + std::to_string(found) +
                                          " declares " + std::to_string(length) + " bytes, " +
                                          std::to_string(remaining) + " remain");
        // Frames past the declared count are only counted: the burst is
        // refused anyway, and a run of empty frames cannot grow the list.
        if (found < declared) {
            const uint8_t* start = data + offset + 2;
            burst.frames.emplace_back(start, start + length);
        }
        ++found;
        offset += 2 + length;
    }
    if (found != declared)
        throw PttBurstFormatException("truncated: header declares " + std::to_string(declared) +
                                      " frames, found " + std::to_string(found));
    return burst;
}

std::vector<std::vector<int16_t>> PttBurst::toPcm() const {
    checkBounds(frames.size(), frameMs);
    // One decoder takes the whole burst in order, because Opus carries state from one packet to
    // the next.
    ffi::PttOpusDecoder decoder;
    std::vector<std::vector<int16_t>> pcm;
    pcm.reserve(frames.size());
    for (const auto& f : frames)
        pcm.push_back(decoder.decodeFrame(f));
    return pcm;
}

std::vector<uint8_t> wavOf(const std::vector<std::vector<int16_t>>& frames) {
    std::size_t samples = 0;
    for (const auto& f : frames)
        samples += f.size();
    const uint64_t data = samples * 2;
    // The sizes are 32 bits wide: a form they cannot describe is not written.
    if (data + 36 > UINT32_MAX) throw PttBurstFormatException("too long for a WAV file");
    const uint32_t rate = ffi::kOpusSampleRate;
    std::vector<uint8_t> out;
    out.reserve(44 + data);
    putTag(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44: 640 bytes of samples
    // give 676 here and a file of 684.
    putLe(out, data + 36, 4);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putLe(out, 16, 4);
    putLe(out, 1, 2);
    putLe(out, 1, 2);
    putLe(out, rate, 4);
    putLe(out, rate * 2, 4);
    putLe(out, 2, 2);
    putLe(out, 16, 2);
    putTag(out, "data");
    putLe(out, data, 4);
    for (const auto& f : frames)
        for (int16_t s : f)
            putLe(out, static_cast<uint16_t>(s), 2);
    return out;
}

std::vector<uint8_t> toWav(const PttBurst& burst) {
    return wavOf(burst.toPcm());
}

BurstEnvelope BurstEnvelope::fromFrameLevels(const std::vector<double>& levels) {
    const std::size_t n = levels.size();
    if (n == 0) return {};
    std::vector<double> buckets(kBuckets, 0.0);
    for (std::size_t i = 0; i < kBuckets; ++i) {
        // With 100 levels, bucket 0 takes level 0 and bucket 1 takes levels 1 and 2. With fewer
        // than 64 a range can be empty and is widened to one level, so neighbouring buckets repeat
        // it.
        std::size_t start = n * i / kBuckets;
        std::size_t end = n * (i + 1) / kBuckets;
        if (end <= start) end = start + 1;
        end = std::min(end, n);
        double sum = 0;
        for (std::size_t k = start; k < end; ++k)
            sum += levels[k];
        buckets[i] = end > start ? sum / static_cast<double>(end - start) : 0.0;
    }
    // Taken from the bucket means, not from the raw levels, so that the loudest bucket lands on
    // 255.
    double peak = *std::max_element(buckets.begin(), buckets.end());
    // Not a number counts as no sound, as a peak of 0 does.
    if (!(peak > 0) || !std::isfinite(peak)) return {};
    BurstEnvelope e;
    e.bytes.reserve(kBuckets);
    for (double b : buckets) {
        double v = std::round(b / peak * 255.0);
        // Casting a NaN or an out-of-range double to uint8_t is undefined, so both are dealt with
        // before the cast.
        e.bytes.push_back(static_cast<uint8_t>(std::isfinite(v) ? std::clamp(v, 0.0, 255.0) : 0));
    }
    return e;
}

std::string BurstEnvelope::encode() const {
    return jsonkit::base64Encode(bytes);
}

std::optional<BurstEnvelope> BurstEnvelope::decode(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::optional<jsonkit::Bytes> bytes = jsonkit::base64DecodeAnyAlphabet(*text);
    if (!bytes || bytes->empty()) return std::nullopt;
    return BurstEnvelope{std::move(*bytes)};
}

std::vector<double> BurstEnvelope::sample(std::size_t n) const {
    std::vector<double> out;
    if (n == 0 || bytes.empty()) return out;
    out.reserve(n);
    const std::size_t l = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Works for any stored length, as decode does not insist on 64 bytes. From 64 bytes to 40
        // values, value 1 averages bytes 1 and 2; to 128 values, each byte is used twice.
        std::size_t from = l * i / n;
        std::size_t to = std::min(l, std::max(l * (i + 1) / n, from + 1));
        double sum = 0;
        for (std::size_t k = from; k < to; ++k)
            sum += bytes[k];
        out.push_back(to > from ? sum / static_cast<double>(to - from) / 255.0 : 0.0);
    }
    return out;
}

}  // namespace velmarin::audio
