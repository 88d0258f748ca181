/*
 * Links the app and the native overlay service over one method channel. Inbound, the handler set
 * by `initialize` passes a call to `handle`, which reads the argument map into a small struct and
 * runs the matching callback slot before answering. Outbound, the service and permission methods
 * share two static coroutines, `call` where the answer is dropped and `ask` for a yes or no. The
 * handler holds a plain `this`, so it has to leave the channel before the object dies.
 */
#include "app/features/voice_overlay/voice_overlay_channel.h"

#include <stdexcept>

namespace velmarin::voice_overlay {

namespace {

using channels::Value;
using channels::ValueMap;

// The result refers into `args`, or to the static empty map when `args` is null, so `args` must
// outlive it.
const ValueMap& argumentsOf(const Value& args) {
    static const ValueMap none;
    if (args.isNull()) return none;
    const auto* map = args.get<ValueMap>();
    if (map == nullptr) throw std::invalid_argument("the arguments are not a map");
    return *map;
}

// T is named at the call, since a fallback such as "" or 0 would deduce another type than the one
// `get` looks up. A missing or null "durationMs" gives 0; one sent as a string makes
// `get<int64_t>` yield null, and this throws.
template <class T>
T member(const ValueMap& map, const std::string& key, T fallback) {
    auto it = map.find(key);
    if (it == map.end() || it->second.isNull()) return fallback;
    const T* value = it->second.get<T>();
    if (value == nullptr) throw std::invalid_argument("\"" + key + "\" has the wrong type");
    return *value;
}

}  // namespace

RecordingStopped readRecordingStopped(const Value& args) {
    const auto& map = argumentsOf(args);
    return {member<int64_t>(map, "durationMs", 0), member<bool>(map, "hasSpeech", false)};
}

AudioReady readAudioReady(const Value& args) {
    const auto& map = argumentsOf(args);
    return {member<std::string>(map, "path", ""), member<int64_t>(map, "durationMs", 0)};
}

OverlayError readOverlayError(const Value& args) {
    const auto& map = argumentsOf(args);
    return {member<std::string>(map, "code", "UNKNOWN"),
            member<std::string>(map, "message", "Unknown error")};
}

VoiceOverlayChannel::VoiceOverlayChannel(channels::Channels& channels) : channels_(channels) {}

VoiceOverlayChannel::~VoiceOverlayChannel() {
    dispose();
}

void VoiceOverlayChannel::initialize() {
    channels_.setIncomingHandler(kVoiceOverlayChannel,
                                 [this](const std::string& method, const Value& args) {
                                     // `handle` runs before the future exists, so its exception
                                     // leaves the handler directly, not as a failed future.
                                     return async::Future<Value>::ready(handle(method, args));
                                 });
    installed_ = true;
}

void VoiceOverlayChannel::dispose() {
    if (!installed_) return;
    // With the flag cleared first, the destructor does nothing after an explicit `dispose`.
    installed_ = false;
    channels_.setIncomingHandler(kVoiceOverlayChannel, nullptr);
}

Value VoiceOverlayChannel::handle(const std::string& method, const Value& args) {
    if (method == "onRecordingStarted") {
        if (onRecordingStarted) onRecordingStarted();
    } else if (method == "onRecordingStopped") {
        // The arguments are read before the slot is checked, so ill-typed ones throw even with no
        // callback set.
        const auto stopped = readRecordingStopped(args);
        if (onRecordingStopped) onRecordingStopped(stopped.durationMs, stopped.hasSpeech);
    } else if (method == "onAudioReady") {
        const auto ready = readAudioReady(args);
        if (onAudioReady) onAudioReady(ready.path, ready.durationMs);
    } else if (method == "onError") {
        const auto error = readOverlayError(args);
        if (onError) onError(error.code, error.message);
    } else if (method == "copyResult") {
        if (onCopyResult) onCopyResult();
        // The text is fetched after onCopyResult has run, so it reflects what that callback
        // changed. An empty optional answers null.
        if (!copyTextSource) return {};
        const auto text = copyTextSource();
        return text ? Value(*text) : Value();
    }
    return {};
}

async::Future<void> VoiceOverlayChannel::call(channels::Channels& channels, std::string method) {
    auto answer = channels.invokeMethod(kVoiceOverlayChannel, method);
    (void)co_await answer;
}

// Being static, the coroutine keeps no `this` while it waits, but `channels` must outlive the
// wait. `method` is taken by value because the caller's temporary is gone by the time the error
// text below needs it.
async::Future<bool> VoiceOverlayChannel::ask(channels::Channels& channels, std::string method) {
    auto pending = channels.invokeMethod(kVoiceOverlayChannel, method);
    const Value answer = co_await pending;
    // A null answer counts as false, so a permission nobody confirmed reads as missing.
    if (answer.isNull()) co_return false;
    const bool* value = answer.get<bool>();
    if (value == nullptr) throw std::invalid_argument("\"" + method + "\" answered no truth value");
    co_return *value;
}

async::Future<void> VoiceOverlayChannel::startService() {
    return call(channels_, "startService");
}
async::Future<void> VoiceOverlayChannel::stopService() {
    return call(channels_, "stopService");
}
async::Future<bool> VoiceOverlayChannel::hasOverlayPermission() {
    return ask(channels_, "hasOverlayPermission");
}
async::Future<void> VoiceOverlayChannel::requestOverlayPermission() {
    return call(channels_, "requestOverlayPermission");
}
async::Future<bool> VoiceOverlayChannel::hasMicrophonePermission() {
    return ask(channels_, "hasMicrophonePermission");
}
async::Future<bool> VoiceOverlayChannel::requestMicrophonePermission() {
    return ask(channels_, "requestMicrophonePermission");
}

}  // namespace velmarin::voice_overlay
