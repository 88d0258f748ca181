// What the overlay panel does with the native side's recording events: the
// recording state, each finished recording sent to the transcription relay
// (a transcription, or one turn of a streamed agent chat), the agent
// conversation, and the text the user can copy. No GTK.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/voice_overlay/overlay_providers.h"
#include "app/models/transcribe_result.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/container.h"

namespace velmarin::voice_overlay {

// "$XDG_CACHE_HOME/co.velmarin.chat/voice_overlay": the only place whose
// recordings the overlay uploads and deletes.
std::filesystem::path overlayRecordingsDirectory();
// Creates the folder (and its parents) and makes it private (0700).
void ensureRecordingsDirectory(const std::filesystem::path& folder);
// None when `path` names a regular file (no symlink) whose canonical path
// lies in `folder`, which then goes to `canonical`; else why it is refused.
std::optional<std::string> refuseRecording(const std::string& path,
                                           const std::filesystem::path& folder,
                                           std::filesystem::path& canonical);

struct OverlayPanelOptions {
    std::filesystem::path recordingsDir;  // empty: overlayRecordingsDirectory()
    // Copies without a confirmation; empty: the process's AppClipboard.
    std::function<async::Future<bool>(std::string text)> copy;
};

class OverlayPanelModel : public std::enable_shared_from_this<OverlayPanelModel> {
public:
    static std::shared_ptr<OverlayPanelModel> create(
        std::shared_ptr<state::ProviderContainer> providers, OverlayPanelOptions options = {});
    ~OverlayPanelModel();

    // Takes the channel and fills its callback slots.
    void start();
    // Empties the slots and cancels the chat stream.
    void dispose();

    const std::optional<models::TranscribeResult>& lastResult() const { return lastResult_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    std::optional<std::string> copyableText() const;
    std::shared_ptr<VoiceOverlayChannel> channel() const { return channel_; }

    // Runs after the result or the error message changed.
    std::function<void()> onChanged;

    void recordingStarted();
    void recordingStopped(bool hasSpeech);
    void audioReady(const std::string& path);
    void error(const std::string& code, const std::string& message);
    void copyResult();

private:
    OverlayPanelModel(std::shared_ptr<state::ProviderContainer> providers,
                      OverlayPanelOptions options);
    struct ChatRun {
        async::Subscription subscription;
        std::filesystem::path file;
    };

    static async::Future<void> transcribe(std::weak_ptr<OverlayPanelModel> weak,
                                          std::shared_ptr<data::TranscribeRepository> repository,
                                          std::filesystem::path file);
    void chat(const std::filesystem::path& file);
    void endChat();
    void chatEvent(const models::TranscribeChatEvent& event);
    void setState(RecordingState state);
    void changed();

    std::shared_ptr<state::ProviderContainer> providers_;
    OverlayPanelOptions options_;
    std::shared_ptr<VoiceOverlayChannel> channel_;
    std::optional<models::TranscribeResult> lastResult_;
    std::optional<std::string> errorMessage_;
    std::optional<ChatRun> chat_;
    bool disposed_ = false;
};

}  // namespace velmarin::voice_overlay
