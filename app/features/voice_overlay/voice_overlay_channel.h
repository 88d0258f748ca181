// The app's side of "co.velmarin.chat/voice_overlay": the native overlay
// service's calls reach six callback slots, and the app asks the native side
// to start or stop the service and about its two permissions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"

namespace velmarin::voice_overlay {

inline constexpr const char* kVoiceOverlayChannel = "co.velmarin.chat/voice_overlay";

// What the native side sends, read from a call's arguments. Null arguments
// and missing keys take their defaults; arguments that are no map, or a
// value of another type, throw std::invalid_argument.
struct RecordingStopped {
    int64_t durationMs = 0;
    bool hasSpeech = false;
};
struct AudioReady {
    std::string path;
    int64_t durationMs = 0;
};
struct OverlayError {
    std::string code = "UNKNOWN";
    std::string message = "Unknown error";
};
RecordingStopped readRecordingStopped(const channels::Value& args);
AudioReady readAudioReady(const channels::Value& args);
OverlayError readOverlayError(const channels::Value& args);

class VoiceOverlayChannel {
public:
    explicit VoiceOverlayChannel(channels::Channels& channels);
    ~VoiceOverlayChannel();
    VoiceOverlayChannel(const VoiceOverlayChannel&) = delete;
    VoiceOverlayChannel& operator=(const VoiceOverlayChannel&) = delete;

    // Serves the native side's calls until `dispose`.
    void initialize();
    void dispose();

    // Empty slots are skipped.
    std::function<void()> onRecordingStarted;
    std::function<void(int64_t durationMs, bool hasSpeech)> onRecordingStopped;
    std::function<void(const std::string& path, int64_t durationMs)> onAudioReady;
    std::function<void(const std::string& code, const std::string& message)> onError;
    std::function<void()> onCopyResult;
    std::function<std::optional<std::string>()> copyTextSource;

    // One call of the native side: runs its callback synchronously and
    // answers; unknown methods answer none; ill-typed arguments throw.
    channels::Value handle(const std::string& method, const channels::Value& args);

    // Calls on the native side; without one they fail (MissingPluginException).
    async::Future<void> startService();
    async::Future<void> stopService();
    async::Future<bool> hasOverlayPermission();
    async::Future<void> requestOverlayPermission();
    async::Future<bool> hasMicrophonePermission();
    async::Future<bool> requestMicrophonePermission();

private:
    static async::Future<void> call(channels::Channels& channels, std::string method);
    static async::Future<bool> ask(channels::Channels& channels, std::string method);

    channels::Channels& channels_;
    bool installed_ = false;
};

}  // namespace velmarin::voice_overlay
