/*
 * Forwards dictation requests to the platform over a method channel. Each member starts a
 * coroutine that sends one call, awaits the reply and turns an exception into a plain fallback, so
 * callers need no error handling. No state is kept between calls.
 */
#include "app/features/shells/presence/dictation.h"

namespace velmarin::shells {

namespace {

async::Future<bool> permissionCall(channels::Channels* channels) {
    try {
        async::Future<channels::Value> asking =
            channels->invokeMethod(kShellDictationChannel, "permission");
        channels::Value reply = co_await asking;
        const bool* granted = reply.get<bool>();
        co_return granted != nullptr&&* granted;
    } catch (...) {
        co_return false;
    }
}

async::Future<std::optional<std::string>> listenCall(channels::Channels* channels,
                                                     std::string language) {
    try {
        async::Future<channels::Value> asking =
            channels->invokeMethod(kShellDictationChannel, "listen",
                                   channels::ValueMap{{"language", std::move(language)}});
        channels::Value reply = co_await asking;
        // A null reply or one that is not a string falls through to the none at the end, as an
        // exception does.
        if (const auto* text = reply.get<std::string>()) co_return *text;
    } catch (...) {
    }
    co_return std::nullopt;
}

async::Future<void> stopCall(channels::Channels* channels) {
    try {
        async::Future<channels::Value> asking =
            channels->invokeMethod(kShellDictationChannel, "stop");
        (void)co_await asking;
    } catch (...) {
    }
}

}  // namespace

async::Future<bool> PlatformDictation::permission() {
    // The coroutine holds only the address of the channels object, which must outlive the call;
    // this object itself is not used after the return.
    return permissionCall(&channels_);
}

async::Future<std::optional<std::string>> PlatformDictation::listen(std::string language) {
    return listenCall(&channels_, std::move(language));
}

async::Future<void> PlatformDictation::stop() {
    return stopCall(&channels_);
}

}  // namespace velmarin::shells
