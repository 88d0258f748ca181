/*
 * Loads libopus at run time and wraps it in an encoder and a decoder for fixed push-to-talk
 * frames. A table of function pointers is filled first, and each codec object keeps a copy of it
 * beside the native state it owns. Frames pass through buffers allocated once in the constructor
 * and reused on later calls, with no lock, so one object serves one thread at a time. Disposal
 * releases the native state and the buffers, after which encoding or decoding throws.
 */
#include "app/ffi/opus_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "app/ffi/library_loader.h"

namespace velmarin::ffi {

// Built on the first call and kept for the life of the process, so the reference can serve as a
// default argument elsewhere.
const std::vector<std::string>& opusLibraryNames() {
    static const std::vector<std::string> names{"libopus.so.0", "libopus.so"};
    return names;
}

// Each failed attempt overwrites the error text, so when both default names fail the exception
// carries the message for "libopus.so". An empty list throws the initial text.
OpusBindings OpusBindings::open(const std::vector<std::string>& names) {
    void* handle = nullptr;
    std::string error = "no library name to open";
    for (const auto& name : names) {
        // RTLD_NOW makes unresolved references fail here rather than at the first encode;
        // RTLD_LOCAL keeps the library's symbols out of later global look-ups.
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
        // The loader may reuse the memory behind this text, hence the copy into a string before
        // the next dlopen.
        const char* text = dlerror();
        error = text ? text : name + ": cannot be opened";
    }
    if (!handle) throw LibraryLoadError(error);
    // Never closed, as every other library: codecs may outlive their maker.
    SymbolResolver resolve = [handle](const char* n) { return dlsym(handle, n); };
    OpusBindings b;
    bindSymbol(resolve, "opus_encoder_create", b.encoderCreate);
    bindSymbol(resolve, "opus_encoder_destroy", b.encoderDestroy);
    bindSymbol(resolve, "opus_encode", b.encode);
    bindSymbol(resolve, "opus_encoder_ctl", b.encoderCtl);
    bindSymbol(resolve, "opus_decoder_create", b.decoderCreate);
    bindSymbol(resolve, "opus_decoder_destroy", b.decoderDestroy);
    bindSymbol(resolve, "opus_decode", b.decode);
    bindSymbol(resolve, "opus_strerror", b.strerror);
    return b;
}

// Inside this struct strerror is the member pointer, which hides the C function of that name. A
// table built by hand may leave it null, and the fallback text covers that.
std::string OpusBindings::errorText(int code) const {
    const char* text = strerror ? strerror(code) : nullptr;
    return text ? text : "unknown error";
}

OpusException::OpusException(const std::string& message, int code)
    : std::runtime_error("OpusException: " + message + " (" + std::to_string(code) + ")"),
      message_(message),
      code_(code) {}

PttOpusEncoder::PttOpusEncoder(const std::vector<std::string>& names)
    : PttOpusEncoder(OpusBindings::open(names)) {}

// A constructor that throws never reaches the destructor, so each failure path below destroys the
// native state itself before throwing.
PttOpusEncoder::PttOpusEncoder(OpusBindings bindings) : b_(bindings) {
    int error = 0;
    state_ = b_.encoderCreate(kOpusSampleRate, kOpusChannels, kOpusApplicationVoip, &error);
    if (error != kOpusOk || !state_) {
        if (state_) b_.encoderDestroy(state_);
        state_ = nullptr;
        throw OpusException("opus_encoder_create failed: " + b_.errorText(error), error);
    }
    struct Setting {
        int request;
        int value;
        const char* name;
    };
    // At 24000 bits per second a 20 ms frame averages 24000 * 0.020 / 8 = 60 bytes. Inband FEC
    // takes effect only with an expected loss above zero, so those two settings belong together.
    static constexpr Setting settings[] = {
        {kOpusSetBitrate, 24000, "bitrate"},
        {kOpusSetComplexity, 5, "complexity"},
        {kOpusSetInbandFec, 1, "inband FEC"},
        {kOpusSetPacketLossPerc, 5, "packet loss percent"},
        {kOpusSetDtx, 0, "DTX"},
    };
    for (const Setting& s : settings) {
        // The call is variadic and converts nothing for the callee, so the value must already be
        // an int.
        int result = b_.encoderCtl(state_, s.request, s.value);
        if (result != kOpusOk) {
            b_.encoderDestroy(state_);
            state_ = nullptr;
            throw OpusException(
                std::string("failed to set ") + s.name + ": " + b_.errorText(result), result);
        }
    }
    input_.assign(kOpusFrameSamples, 0);
    output_.assign(kOpusMaxPacket, 0);
}

PttOpusEncoder::~PttOpusEncoder() {
    dispose();
}

std::vector<uint8_t> PttOpusEncoder::encodeFrame(const int16_t* samples, std::size_t count) {
    if (disposed_) throw std::logic_error("PttOpusEncoder used after dispose()");
    // The native call is told 320 samples whatever the caller passed, and the copy below fills a
    // buffer of that size; 319 or 321 samples are refused before either happens.
    if (count != static_cast<std::size_t>(kOpusFrameSamples))
        throw std::invalid_argument("PTT frames are exactly " + std::to_string(kOpusFrameSamples) +
                                    " samples (" + std::to_string(kOpusFrameMs) + "ms at " +
                                    std::to_string(kOpusSampleRate) + "Hz); got " +
                                    std::to_string(count));
    std::copy_n(samples, count, input_.begin());
    int32_t n = b_.encode(state_, input_.data(), kOpusFrameSamples, output_.data(), kOpusMaxPacket);
    // A negative result is an error code, otherwise it is the number of bytes written, at most
    // kOpusMaxPacket.
    if (n < 0) throw OpusException("opus_encode failed: " + b_.errorText(n), n);
    return {output_.begin(), output_.begin() + n};
}

// Runs once: the destructor calls it again after an explicit dispose and returns at the flag.
void PttOpusEncoder::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (state_) b_.encoderDestroy(state_);
    state_ = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<int16_t>().swap(input_);
    std::vector<unsigned char>().swap(output_);
}

PttOpusDecoder::PttOpusDecoder(const std::vector<std::string>& names)
    : PttOpusDecoder(OpusBindings::open(names)) {}

PttOpusDecoder::PttOpusDecoder(OpusBindings bindings) : b_(bindings) {
    int error = 0;
    state_ = b_.decoderCreate(kOpusSampleRate, kOpusChannels, &error);
    // As in the encoder, the state is released here because the destructor will not run.
    if (error != kOpusOk || !state_) {
        if (state_) b_.decoderDestroy(state_);
        state_ = nullptr;
        throw OpusException("opus_decoder_create failed: " + b_.errorText(error), error);
    }
    output_.assign(kOpusFrameSamples, 0);
    input_.assign(kOpusMaxPacket, 0);
}

PttOpusDecoder::~PttOpusDecoder() {
    dispose();
}

std::vector<int16_t> PttOpusDecoder::decodeFrame(const uint8_t* packet, std::size_t length) {
    if (disposed_) throw std::logic_error("PttOpusDecoder used after dispose()");
    if (length > static_cast<std::size_t>(kOpusMaxPacket))
        throw std::invalid_argument("packet of " + std::to_string(length) +
                                    " bytes exceeds 4000; refusing rather than truncating");
    // The length check above keeps this within the buffer. With length 0 the packet pointer is
    // never read, so it may be null.
    if (length > 0) std::memcpy(input_.data(), packet, length);
    // An empty packet goes on as null: libopus conceals a lost frame then.
    int n = b_.decode(state_, length > 0 ? input_.data() : nullptr, static_cast<int32_t>(length),
                      output_.data(), kOpusFrameSamples, 0);
    if (n < 0) throw OpusException("opus_decode failed: " + b_.errorText(n), n);
    // With one channel, samples per channel equals the total: a 10 ms packet returns 160 samples,
    // a full frame 320.
    return {output_.begin(), output_.begin() + n};
}

void PttOpusDecoder::dispose() {
    if (disposed_) return;
    disposed_ = true;
    if (state_) b_.decoderDestroy(state_);
    state_ = nullptr;
    std::vector<int16_t>().swap(output_);
    std::vector<unsigned char>().swap(input_);
}

}  // namespace velmarin::ffi
