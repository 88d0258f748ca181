// The native side's calls on the overlay channel: a method name byte, then
// the arguments as a serialised GVariant "v", read as the runner reads
// them and handed to the channel with every slot set.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "app/features/voice_overlay/voice_overlay_channel.h"
#include "toolkit/channels/gvariant_codec.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kMethods[] = {"onRecordingStarted", "onRecordingStopped",
                                           "onAudioReady",       "onError",
                                           "copyResult",         "other"};
    const std::string method = kMethods[data[0] % 6];
    GBytes* bytes = g_bytes_new(data + 1, size - 1);
    GVariant* variant =
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARIANT, bytes, FALSE));
    g_bytes_unref(bytes);
    GVariant* inner = g_variant_get_variant(variant);
    const channels::Value args = channels::fromGVariant(inner);
    g_variant_unref(inner);
    g_variant_unref(variant);

    channels::Channels registry;
    voice_overlay::VoiceOverlayChannel channel(registry);
    int heard = 0;
    channel.onRecordingStarted = [&] { ++heard; };
    channel.onRecordingStopped = [&](int64_t, bool) { ++heard; };
    channel.onAudioReady = [&](const std::string&, int64_t) { ++heard; };
    channel.onError = [&](const std::string&, const std::string&) { ++heard; };
    channel.onCopyResult = [&] { ++heard; };
    channel.copyTextSource = [] { return std::optional<std::string>("text"); };
    try {
        const channels::Value answer = channel.handle(method, args);
        if (method == "copyResult" && answer != channels::Value("text")) __builtin_trap();
        if (method != "other" && heard != 1) __builtin_trap();
    } catch (const std::invalid_argument&) {
        // Ill-typed: refused before any slot ran.
        if (heard != 0) __builtin_trap();
    }
    return 0;
}
