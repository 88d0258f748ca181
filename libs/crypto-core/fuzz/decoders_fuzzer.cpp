/*
 * Runs each fuzzer input through the decoders in turn, as text and as bytes, and traps when
 * accepted input fails its check; refused input just falls through to the next one.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/p256.h"

// The decoders that read outside input: whatever they accept must encode
// back to exactly the same text or bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin::crypto;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ByteSpan bytes(data, size);

    if (auto b = base64Decode(text); b && base64Encode(*b) != text) __builtin_trap();
    if (auto b = base64UrlDecode(text); b && base64UrlEncode(*b) != text) __builtin_trap();
    if (auto b = base64DecodeUnpadded(text); b && base64EncodeUnpadded(*b) != text) {
        __builtin_trap();
    }
    // Compares bytes, not text: "AB" is accepted but encodes back as "ab".
    if (auto b = hexDecode(text); b && hexDecode(hexEncode(*b)) != b) __builtin_trap();

    if (auto raw = p256DerToRaw(bytes)) {
        auto der = p256RawToDer(*raw);
        // The size test must come first, since std::equal reads as many bytes from data as der
        // holds.
        if (!der || ByteSpan(*der).size() != size || !std::equal(der->begin(), der->end(), data)) {
            __builtin_trap();
        }
    }
    if (auto point = p256ParsePublic(bytes)) {
        if (!p256ParsePublic(*point)) __builtin_trap();
    }
    (void)p256ParseCompact(bytes);
    // A small-order point must also be a valid one.
    if (size == 32 && ed25519IsSmallOrder(bytes) && !ed25519IsValidPoint(bytes)) __builtin_trap();
    return 0;
}
