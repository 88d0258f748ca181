// A push-to-talk burst: its byte form "VeLB", its WAV form for playback, and
// the loudness envelope a bubble draws.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmarin::audio {

// Text: "PttBurstFormatException: <message>".
class PttBurstFormatException : public std::runtime_error {
public:
    explicit PttBurstFormatException(const std::string& message)
        : std::runtime_error("PttBurstFormatException: " + message) {}
};

struct PttBurst {
    static constexpr std::size_t kHeaderBytes = 14;
    static constexpr uint8_t kVersion = 1;
    // The floor ends a transmission at 120 s; the frames still on their way
    // when the recorder stops may follow. A longer burst is not one of ours
    // and would decode to more than anyone plays: 125 s of 20 ms frames.
    static constexpr int64_t kMaxDurationMs = 125000;
    static constexpr std::size_t kMaxFrames = kMaxDurationMs / 20;

    std::vector<std::vector<uint8_t>> frames;  // one Opus packet per frame
    uint32_t sampleRate = 16000;
    uint8_t frameMs = 20;

    int64_t durationMs() const { return static_cast<int64_t>(frames.size()) * frameMs; }

    // Throws PttBurstFormatException for a packet over 65535 bytes.
    std::vector<uint8_t> toBytes() const;
    // Throws PttBurstFormatException; never trusts the header, and refuses a
    // burst longer than kMaxFrames frames or kMaxDurationMs.
    static PttBurst fromBytes(const uint8_t* data, std::size_t size);
    static PttBurst fromBytes(const std::vector<uint8_t>& bytes) {
        return fromBytes(bytes.data(), bytes.size());
    }
    // One array per frame, decoded at 16 kHz whatever the header says.
    // Throws PttBurstFormatException for a burst over the bounds before
    // decoding anything, else the decoder's errors.
    std::vector<std::vector<int16_t>> toPcm() const;

    bool operator==(const PttBurst&) const = default;
};

// The WAV file of a burst's decoded samples. The header names 16000 Hz,
// the rate the decoder runs at: the declared rate would play at the wrong
// speed (and a huge one overflows the byte rate).
std::vector<uint8_t> toWav(const PttBurst& burst);
// The same from samples already decoded.
std::vector<uint8_t> wavOf(const std::vector<std::vector<int16_t>>& frames);

struct BurstEnvelope {
    static constexpr std::size_t kBuckets = 64;

    std::vector<uint8_t> bytes;  // 0..255 each; empty means no envelope

    // 64 bytes from the per-frame RMS levels of a recording, the loudest
    // bucket at 255; empty without levels or without any sound.
    static BurstEnvelope fromFrameLevels(const std::vector<double>& levels);
    // Standard base64 with "=" fill.
    std::string encode() const;
    // None when missing, empty or not valid base64; else whatever it holds.
    static std::optional<BurstEnvelope> decode(const std::optional<std::string>& text);
    // `n` values, each the mean of its share of the bytes divided by 255.
    std::vector<double> sample(std::size_t n) const;
    bool isEmpty() const { return bytes.empty(); }
};

}  // namespace velmarin::audio
