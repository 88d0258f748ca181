/*
 * Writes text to the clipboard and takes a sensitive copy back once its time is up. A copy tries
 * the sensitive channel first, falls back to the platform, confirms the result and, if sensitive,
 * arms a timer. That timer and the quit path both end in clearIfStillOurs, which empties the
 * platform's clipboard only while it still holds the same text. timer_ and pendingText_ describe
 * the one copy awaiting its clearing, and a newer copy replaces both.
 */
#include "app/services/app_clipboard.h"

namespace velmarin::services {

// A null clock selects the system clock. A null platform is allowed: until setPlatform supplies
// one, copy answers false and pasteText answers none.
AppClipboard::AppClipboard(std::shared_ptr<ClipboardPlatform> platform,
                           std::shared_ptr<async::Clock> clock)
    : platform_(std::move(platform)), clock_(clock ? std::move(clock) : async::Clock::system()) {}

AppClipboard& AppClipboard::instance() {
    // A shared_ptr has to own the instance because copy calls shared_from_this, which throws on an
    // object no shared_ptr owns.
    static auto* held = new std::shared_ptr<AppClipboard>(
        std::make_shared<AppClipboard>(nullptr, nullptr));  // lives for the process
    return **held;
}

async::Future<bool> AppClipboard::copy(std::string text, CopyOptions options) {
    return copyImpl(shared_from_this(), std::move(text), std::move(options));
}

async::Future<std::optional<std::string>> AppClipboard::pasteText() {
    // The local pointer keeps this platform alive through the await, even if setPlatform swaps the
    // member meanwhile.
    auto platform = platform_;
    if (!platform) co_return std::nullopt;
    try {
        co_return co_await platform->getText();
    } catch (...) {
        co_return std::nullopt;
    }
}

async::Future<bool> AppClipboard::copyImpl(std::shared_ptr<AppClipboard> self, std::string text,
                                           CopyOptions options) {
    // A new copy always ends the wait of an earlier sensitive copy.
    self->timer_.cancel();
    self->pendingText_.reset();
    bool copied = false;
    try {
        // A false answer is no failure: it leads on to the platform write below.
        if (options.sensitive) copied = co_await self->sensitive_.setSensitive(text);
        if (!copied) {
            if (!self->platform_) throw std::runtime_error("no clipboard");
            co_await self->platform_->setText(text);
            copied = true;
        }
    } catch (...) {
        copied = false;
    }
    const ClipboardContext* context = options.context ? &*options.context : nullptr;
    if (!copied) {
        if (context && context->confirm) context->confirm(context->l10n.copyFailed());
        co_return false;
    }
    if (options.sensitive) {
        self->pendingText_ = text;
        // A strong pointer here would form a cycle, since the clipboard owns the timer and the
        // timer owns this callback.
        std::weak_ptr<AppClipboard> weak = self;
        self->timer_ = self->clock_->startTimer(kClearDelay, [weak, text] {
            if (auto clipboard = weak.lock()) {
                async::detach(clearIfStillOurs(clipboard, text), "clipboard clear");
            }
        });
    }
    if (context && context->confirm) {
        if (options.confirmation) {
            context->confirm(*options.confirmation);
        } else if (options.sensitive) {
            context->confirm(context->l10n.copiedSensitive());
        } else {
            context->confirm(context->l10n.copiedToClipboard());
        }
    }
    co_return true;
}

async::Future<void> AppClipboard::clearIfStillOurs(std::shared_ptr<AppClipboard> self,
                                                   std::string text) {
    self->timer_.cancel();
    self->pendingText_.reset();
    try {
        // Any value, true or false, means the channel dealt with the request; only none goes on to
        // the platform.
        const std::optional<bool> handled = co_await self->sensitive_.clearIfEquals(text);
        if (handled) co_return;
        auto platform = self->platform_;
        if (!platform) co_return;
        const std::optional<std::string> now = co_await platform->getText();
        // An empty optional never equals a string, so a clipboard without text is left alone.
        if (now == text) co_await platform->setText("");
    } catch (...) {
        // Clearing is best effort.
    }
}

async::Future<void> AppClipboard::clearAtQuit() {
    if (!pendingText_) return async::Future<void>::ready();
    return clearIfStillOurs(shared_from_this(), *pendingText_);
}

}  // namespace velmarin::services
