// The one way to copy text: writes the clipboard, confirms the copy, and
// clears a sensitive copy again after a minute (or at quit) while the
// clipboard still holds it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::services {

// The system clipboard's plain text; the view kit implements it over GTK.
class ClipboardPlatform {
public:
    virtual ~ClipboardPlatform() = default;
    // Fails when the text did not reach the clipboard.
    virtual async::Future<void> setText(std::string text) = 0;
    virtual async::Future<std::optional<std::string>> getText() = 0;
};

// Platforms with a clipboard for secrets. The desktop has none: it answers
// false and none at once without a channel call.
class SensitiveClipboardChannel {
public:
    async::Future<bool> setSensitive(const std::string&) {
        return async::Future<bool>::ready(false);
    }
    // None: not handled here.
    async::Future<std::optional<bool>> clearIfEquals(const std::string&) {
        return async::Future<std::optional<bool>>::ready(std::nullopt);
    }
};

// Where a copy is confirmed: the catalogue, and a callback that replaces the
// current snack bar by one with the text and announces it.
struct ClipboardContext {
    l10n::AppLocalizations l10n{l10n::Language::en};
    std::function<void(const std::string& text)> confirm;
};

struct CopyOptions {
    std::optional<ClipboardContext> context;
    std::optional<std::string> confirmation;
    bool sensitive = false;
};

class AppClipboard : public std::enable_shared_from_this<AppClipboard> {
public:
    static constexpr std::chrono::seconds kClearDelay{60};

    AppClipboard(std::shared_ptr<ClipboardPlatform> platform, std::shared_ptr<async::Clock> clock);

    // The process-wide instance; the view kit installs the platform.
    static AppClipboard& instance();
    void setPlatform(std::shared_ptr<ClipboardPlatform> platform) {
        platform_ = std::move(platform);
    }

    // Whether the text reached the clipboard.
    async::Future<bool> copy(std::string text, CopyOptions options = {});
    // The clipboard's plain text; none when it holds none or cannot be read.
    async::Future<std::optional<std::string>> pasteText();
    // Clears a sensitive copy that is still on the clipboard; for quitting.
    async::Future<void> clearAtQuit();
    bool clearPending() const { return timer_.isActive(); }

private:
    static async::Future<bool> copyImpl(std::shared_ptr<AppClipboard> self, std::string text,
                                        CopyOptions options);
    static async::Future<void> clearIfStillOurs(std::shared_ptr<AppClipboard> self,
                                                std::string text);

    std::shared_ptr<ClipboardPlatform> platform_;
    std::shared_ptr<async::Clock> clock_;
    SensitiveClipboardChannel sensitive_;
    async::Timer timer_;
    std::optional<std::string> pendingText_;
};

}  // namespace velmarin::services
