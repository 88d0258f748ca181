/*
 * Turns the native side's recording events into recording state, relay requests and copyable text.
 * Once start() has filled the channel's slots, a finished recording enters through audioReady, is
 * checked against the recordings folder and goes either to a one-shot transcription or to a
 * streamed chat, depending on the mode. The last result and the error message stay in the model
 * and are announced through onChanged, while the recording state and the conversation live in
 * providers. The callbacks hold weak pointers, so a late event neither keeps the model alive nor
 * touches a destroyed one.
 */
#include "app/features/voice_overlay/overlay_panel_model.h"

#include <glib.h>
#include <sys/stat.h>

#include <system_error>

#include "app/data/api/transcribe_wire.h"
#include "app/services/app_clipboard.h"

namespace velmarin::voice_overlay {

namespace fs = std::filesystem;

fs::path overlayRecordingsDirectory() {
    return fs::path(g_get_user_cache_dir()) / "co.velmarin.chat" / "voice_overlay";
}

// Failures land in `ec` instead of being thrown. Replacing the permissions matters for a folder
// that already exists, because create_directories leaves its mode as it was.
void ensureRecordingsDirectory(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// `canonical` is written only on success. Callers should go on with it rather than with `path`,
// since it is the form that was compared with the folder.
std::optional<std::string> refuseRecording(const std::string& path, const fs::path& folder,
                                           fs::path& canonical) {
    const std::string refused =
        "Recording refused: \"" + path + "\" is not a file in the recording folder";
    if (path.empty()) return refused;
    struct stat info {};
    // lstat looks at the last component itself, so a symlink fails the regular-file test even when
    // its target would pass. Links in parent directories are resolved by canonical() below.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refused;
    std::error_code ec;
    const fs::path file = fs::canonical(path, ec);
    if (ec) return refused;
    // Both sides are resolved, so a cache directory reached through a symlink still matches.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return refused;
    // Component by component: "/a/voice_overlay2/x" is not inside "/a/voice_overlay".
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        // The end test comes first because `file` may have fewer components than `root`. With root
        // /c/vo and file /c/vo/a.wav the loop uses up /, c and vo, and `f` rests on a.wav.
        if (f == file.end() || *f != *r) return refused;
    }
    if (f == file.end()) return refused;
    canonical = file;
    return std::nullopt;
}

namespace {

// A file that is already gone is no error here, so the chat's end handlers and endChat can both
// call this for the same recording.
void removeQuietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

std::string textOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace

std::shared_ptr<OverlayPanelModel> OverlayPanelModel::create(
    std::shared_ptr<state::ProviderContainer> providers, OverlayPanelOptions options) {
    // make_shared can't reach the private constructor. Shared ownership is required, as start(),
    // audioReady and chat() rely on weak_from_this().
    return std::shared_ptr<OverlayPanelModel>(
        new OverlayPanelModel(std::move(providers), std::move(options)));
}

OverlayPanelModel::OverlayPanelModel(std::shared_ptr<state::ProviderContainer> providers,
                                     OverlayPanelOptions options)
    : providers_(std::move(providers)), options_(std::move(options)) {
    if (options_.recordingsDir.empty()) options_.recordingsDir = overlayRecordingsDirectory();
}

OverlayPanelModel::~OverlayPanelModel() {
    // Covers an owner that never called dispose(); after an earlier call this returns at once.
    dispose();
}

void OverlayPanelModel::start() {
    channel_ = providers_->read(voiceOverlayChannelProvider);
    // Works only once a shared_ptr owns the model, so this can't move into the constructor.
    std::weak_ptr<OverlayPanelModel> weak = weak_from_this();
    channel_->onRecordingStarted = [weak] {
        if (auto self = weak.lock()) self->recordingStarted();
    };
    channel_->onRecordingStopped = [weak](int64_t, bool hasSpeech) {
        if (auto self = weak.lock()) self->recordingStopped(hasSpeech);
    };
    channel_->onAudioReady = [weak](const std::string& path, int64_t) {
        if (auto self = weak.lock()) self->audioReady(path);
    };
    channel_->onError = [weak](const std::string& code, const std::string& message) {
        if (auto self = weak.lock()) self->error(code, message);
    };
    channel_->onCopyResult = [weak] {
        if (auto self = weak.lock()) self->copyResult();
    };
    channel_->copyTextSource = [weak]() -> std::optional<std::string> {
        if (auto self = weak.lock()) return self->copyableText();
        return std::nullopt;
    };
}

void OverlayPanelModel::dispose() {
    if (disposed_) return;
    disposed_ = true;
    endChat();
    // Null when start() never ran.
    if (channel_) {
        channel_->onRecordingStarted = nullptr;
        channel_->onRecordingStopped = nullptr;
        channel_->onAudioReady = nullptr;
        channel_->onError = nullptr;
        channel_->onCopyResult = nullptr;
        channel_->copyTextSource = nullptr;
    }
    onChanged = nullptr;
}

// In agent mode this is the newest turn's reply, which stays "" until the stream is done. In
// transcribe mode a non-empty enhanced text wins over the raw transcript.
std::optional<std::string> OverlayPanelModel::copyableText() const {
    if (providers_->read(overlayModeProvider) == OverlayMode::agent) {
        const auto session = providers_->read(agentSessionProvider);
        if (session.turns.empty()) return std::nullopt;
        return session.turns.back().reply;
    }
    if (!lastResult_) return std::nullopt;
    if (lastResult_->enhancedText && !lastResult_->enhancedText->empty())
        return lastResult_->enhancedText;
    return lastResult_->transcript;
}

void OverlayPanelModel::setState(RecordingState state) {
    providers_->read(recordingStateProvider.notifier())->setState(state);
}

void OverlayPanelModel::changed() {
    if (onChanged) onChanged();
}

void OverlayPanelModel::recordingStarted() {
    setState(RecordingState::recording);
    // Listeners are told only when there was a message to clear; the last result stays available
    // during the new recording.
    if (errorMessage_) {
        errorMessage_.reset();
        changed();
    }
}

void OverlayPanelModel::recordingStopped(bool hasSpeech) {
    // Without speech the state goes straight back to idle; otherwise processing lasts until a
    // result, a transcript or an error replaces it.
    setState(hasSpeech ? RecordingState::processing : RecordingState::idle);
}

void OverlayPanelModel::error(const std::string& /*code*/, const std::string& message) {
    setState(RecordingState::error);
    errorMessage_ = message;
    changed();
}

void OverlayPanelModel::copyResult() {
    const auto text = copyableText();
    // Also covers a reply that is still streaming, so an empty text never replaces what is on the
    // clipboard.
    if (!text || text->empty()) return;
    auto copying =
        options_.copy ? options_.copy(*text) : services::AppClipboard::instance().copy(*text);
    async::detach(copying, "overlay copy");
}

void OverlayPanelModel::audioReady(const std::string& path) {
    auto repository = providers_->read(transcribeRepositoryProvider);
    if (!repository) {
        error("NO_RELAY", "Relay not configured");
        return;
    }
    fs::path file;
    // A refused path is neither uploaded nor deleted, since it may name a file that isn't the
    // overlay's.
    if (auto refusal = refuseRecording(path, options_.recordingsDir, file)) {
        error("UNKNOWN", *refusal);
        return;
    }
    if (providers_->read(overlayModeProvider) == OverlayMode::agent) {
        chat(file);
    } else {
        async::detach(transcribe(weak_from_this(), std::move(repository), std::move(file)),
                      "overlay transcription");
    }
}

// Static, with its parameters taken by value, so that the coroutine owns what it needs across the
// await without keeping the model alive during the upload.
async::Future<void> OverlayPanelModel::transcribe(
    std::weak_ptr<OverlayPanelModel> weak, std::shared_ptr<data::TranscribeRepository> repository,
    fs::path file) {
    std::optional<models::TranscribeResult> result;
    // Failures are kept as a code and message pair, so that success and failure share the clean-up
    // below.
    std::optional<std::pair<std::string, std::string>> failure;
    try {
        auto pending = repository->transcribe(file.string());
        result = co_await pending;
    } catch (const data::TranscribeException& e) {
        failure.emplace(e.code(), e.message());
    } catch (...) {
        failure.emplace("UNKNOWN", textOf(std::current_exception()));
    }
    // Comes before the model check, so the recording is deleted even when the panel closed during
    // the upload.
    removeQuietly(file);
    auto self = weak.lock();
    if (!self || self->disposed_) co_return;
    if (failure) {
        self->error(failure->first, failure->second);
        co_return;
    }
    // Stored before the state becomes done, so whoever reacts to that state already finds the new
    // result.
    self->lastResult_ = std::move(result);
    self->setState(RecordingState::done);
    self->changed();
}

void OverlayPanelModel::chat(const fs::path& file) {
    auto repository = providers_->read(transcribeRepositoryProvider);
    // None on the first turn; later turns send the id that onStreamDone stored, which continues
    // the same conversation.
    const auto sessionId = providers_->read(agentSessionProvider).sessionId;
    // At most one chat stream is heard.
    endChat();
    std::weak_ptr<OverlayPanelModel> weak = weak_from_this();
    auto stream = repository->chat(file.string(), sessionId);
    chat_.emplace();
    // Set before listening, because the done handler compares it with its own file.
    chat_->file = file;
    chat_->subscription = stream.listen(
        [weak](const models::TranscribeChatEvent& event) {
            if (auto self = weak.lock(); self && !self->disposed_) self->chatEvent(event);
        },
        [weak, file](std::exception_ptr e) {
            // Uses the handler's own copy of the path, so the clean-up works without the model or
            // `chat_`.
            removeQuietly(file);
            if (auto self = weak.lock(); self && !self->disposed_)
                self->error("STREAM_ERROR", textOf(e));
        },
        [weak, file] {
            removeQuietly(file);
            // The file tells the runs apart: the end of an earlier stream must not reset the run
            // of a newer turn.
            if (auto self = weak.lock(); self && self->chat_ && self->chat_->file == file)
                self->chat_.reset();
        });
}

void OverlayPanelModel::endChat() {
    if (!chat_) return;
    chat_->subscription.cancel();
    // A stream cut short by the next turn leaves no recording behind.
    removeQuietly(chat_->file);
    chat_.reset();
}

// A transcript opens the turn, tokens extend the streamed text, and the done event moves that text
// into the turn.
void OverlayPanelModel::chatEvent(const models::TranscribeChatEvent& event) {
    auto session = providers_->read(agentSessionProvider.notifier());
    if (const auto* t = std::get_if<models::TranscriptEvent>(&event)) {
        onTranscriptReceived(*session, t->text);
        // The recording counts as done once its transcript arrives; the reply still being written
        // is tracked by the session's isStreaming.
        setState(RecordingState::done);
    } else if (const auto* token = std::get_if<models::TokenEvent>(&event)) {
        onTokenReceived(*session, token->text);
    } else if (const auto* done = std::get_if<models::DoneEvent>(&event)) {
        onStreamDone(*session, done->sessionId);
    } else if (const auto* failed = std::get_if<models::ErrorEvent>(&event)) {
        error("AGENT_ERROR", failed->message);
    }
}

}  // namespace velmarin::voice_overlay
