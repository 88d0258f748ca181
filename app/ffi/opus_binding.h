// libopus opened at run time (never linked, no header of its own): the eight
// functions push-to-talk needs, and the encoder and decoder of one 20 ms
// frame of 16 kHz mono speech.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmarin::ffi {

// The numbers of opus_defines.h that we use.
inline constexpr int kOpusOk = 0;
inline constexpr int kOpusApplicationVoip = 2048;
inline constexpr int kOpusSetBitrate = 4002;
inline constexpr int kOpusSetComplexity = 4010;
inline constexpr int kOpusSetInbandFec = 4012;
inline constexpr int kOpusSetPacketLossPerc = 4014;
inline constexpr int kOpusSetDtx = 4016;

inline constexpr int kOpusSampleRate = 16000;
inline constexpr int kOpusChannels = 1;
inline constexpr int kOpusFrameSamples = 320;
inline constexpr int kOpusFrameMs = 20;
inline constexpr int kOpusMaxPacket = 4000;

struct OpusEncoderState;
struct OpusDecoderState;

using OpusEncoderCreateFn = OpusEncoderState* (*)(int32_t fs, int channels, int application,
                                                  int* error);
using OpusEncoderDestroyFn = void (*)(OpusEncoderState*);
using OpusEncodeFn = int32_t (*)(OpusEncoderState*, const int16_t* pcm, int frameSize,
                                 unsigned char* data, int32_t maxDataBytes);
// Variadic in libopus; every request we make takes one int.
using OpusEncoderCtlFn = int (*)(OpusEncoderState*, int request, ...);
using OpusDecoderCreateFn = OpusDecoderState* (*)(int32_t fs, int channels, int* error);
using OpusDecoderDestroyFn = void (*)(OpusDecoderState*);
using OpusDecodeFn = int (*)(OpusDecoderState*, const unsigned char* data, int32_t len,
                             int16_t* pcm, int frameSize, int decodeFec);
using OpusStrerrorFn = const char* (*)(int error);

// The names tried in order: the runtime package's soname, then the
// development link.
const std::vector<std::string>& opusLibraryNames();

struct OpusBindings {
    OpusEncoderCreateFn encoderCreate = nullptr;
    OpusEncoderDestroyFn encoderDestroy = nullptr;
    OpusEncodeFn encode = nullptr;
    OpusEncoderCtlFn encoderCtl = nullptr;
    OpusDecoderCreateFn decoderCreate = nullptr;
    OpusDecoderDestroyFn decoderDestroy = nullptr;
    OpusDecodeFn decode = nullptr;
    OpusStrerrorFn strerror = nullptr;

    // Opens the first of `names` that loads and looks up the eight names.
    // Throws LibraryLoadError (the loader's text) when none opens or a name
    // is missing.
    static OpusBindings open(const std::vector<std::string>& names = opusLibraryNames());
    std::string errorText(int code) const;
};

// Text: "OpusException: <message> (<code>)".
class OpusException : public std::runtime_error {
public:
    OpusException(const std::string& message, int code);
    const std::string& message() const { return message_; }
    int code() const { return code_; }

private:
    std::string message_;
    int code_;
};

class PttOpusEncoder {
public:
    // Throws OpusException or LibraryLoadError.
    explicit PttOpusEncoder(const std::vector<std::string>& names = opusLibraryNames());
    explicit PttOpusEncoder(OpusBindings bindings);
    ~PttOpusEncoder();
    PttOpusEncoder(const PttOpusEncoder&) = delete;
    PttOpusEncoder& operator=(const PttOpusEncoder&) = delete;

    // One packet of exactly 320 samples. std::invalid_argument for another
    // count, std::logic_error after dispose, OpusException from libopus.
    std::vector<uint8_t> encodeFrame(const int16_t* samples, std::size_t count);
    std::vector<uint8_t> encodeFrame(const std::vector<int16_t>& samples) {
        return encodeFrame(samples.data(), samples.size());
    }
    void dispose();

private:
    OpusBindings b_;
    OpusEncoderState* state_ = nullptr;
    std::vector<int16_t> input_;
    std::vector<unsigned char> output_;
    bool disposed_ = false;
};

class PttOpusDecoder {
public:
    explicit PttOpusDecoder(const std::vector<std::string>& names = opusLibraryNames());
    explicit PttOpusDecoder(OpusBindings bindings);
    ~PttOpusDecoder();
    PttOpusDecoder(const PttOpusDecoder&) = delete;
    PttOpusDecoder& operator=(const PttOpusDecoder&) = delete;

    // The samples of one packet (an empty one conceals a lost frame).
    // std::invalid_argument above 4000 bytes, std::logic_error after
    // dispose, OpusException from libopus (a packet of more than 20 ms
    // among them).
    std::vector<int16_t> decodeFrame(const uint8_t* packet, std::size_t length);
    std::vector<int16_t> decodeFrame(const std::vector<uint8_t>& packet) {
        return decodeFrame(packet.data(), packet.size());
    }
    void dispose();

private:
    OpusBindings b_;
    OpusDecoderState* state_ = nullptr;
    std::vector<int16_t> output_;
    std::vector<unsigned char> input_;
    bool disposed_ = false;
};

}  // namespace velmarin::ffi
