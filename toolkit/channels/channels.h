#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/value.h"

namespace velmarin::channels {

// An error answer of a channel method: a code, a message and details.
class PlatformException : public std::runtime_error {
public:
    PlatformException(std::string code, std::string message, Value details = {})
        : std::runtime_error(code + ": " + message),
          code_(std::move(code)),
          message_(std::move(message)),
          details_(std::move(details)) {}
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }
    const Value& details() const { return details_; }

private:
    std::string code_, message_;
    Value details_;
};

// No handler answers this method on this channel ("not implemented").
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const std::string& channel, const std::string& method)
        : std::runtime_error("No implementation found for method " + method + " on channel " +
                             channel) {}
};

// The other side of the process boundary (the runner). Answers each call
// exactly once through `reply`.
class HostBridge {
public:
    enum class ReplyKind { success, error, notImplemented };
    struct Reply {
        ReplyKind kind = ReplyKind::notImplemented;
        Value result;
        std::string code, message;
    };
    virtual ~HostBridge() = default;
    virtual void invoke(const std::string& channel, const std::string& method, const Value& args,
                        std::function<void(Reply)> reply) = 0;
};

using MethodHandler =
    std::function<async::Future<Value>(const std::string& method, const Value& args)>;

// Method and event channels by name ("co.velmarin.chat/<name>"). A method is
// answered by a handler set here, else by the host, else fails with
// MissingPluginException. Events from the host reach the channel's broadcast
// stream. Calls the host makes to the app go the other way, to the incoming
// handler of their channel.
class Channels {
public:
    Channels() = default;
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;

    void setHost(std::shared_ptr<HostBridge> host) { host_ = std::move(host); }
    // Null removes the handler.
    void setMethodHandler(const std::string& channel, MethodHandler handler);

    async::Future<Value> invokeMethod(const std::string& channel, const std::string& method,
                                      Value args = {});
    // The host only, past a handler set here: for a channel whose calls from
    // the host the app serves itself.
    async::Future<Value> invokeHostMethod(const std::string& channel, const std::string& method,
                                          Value args = {});

    // Serves the host's calls on `channel`; it never answers the app's own
    // calls there. Null removes it.
    void setIncomingHandler(const std::string& channel, MethodHandler handler);
    bool hasIncomingHandler(const std::string& channel) const {
        return incoming_.count(channel) != 0;
    }
    // A call from the host (or a test playing it): answered by the channel's
    // incoming handler, else fails with MissingPluginException.
    async::Future<Value> handleIncomingCall(const std::string& channel, const std::string& method,
                                            Value args = {});

    // The broadcast stream of a channel's events.
    async::Stream<Value> events(const std::string& channel);
    // Delivers an event (from the host, or a test) to the channel's listeners.
    void deliverEvent(const std::string& channel, Value event);

private:
    std::shared_ptr<HostBridge> host_;
    std::map<std::string, MethodHandler> handlers_;
    std::map<std::string, MethodHandler> incoming_;
    std::map<std::string, async::StreamController<Value>> events_;
};

// A channel name bound to a registry, for call sites.
class MethodChannel {
public:
    MethodChannel(Channels& channels, std::string name)
        : channels_(channels), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    async::Future<Value> invokeMethod(const std::string& method, Value args = {}) const {
        return channels_.invokeMethod(name_, method, std::move(args));
    }

private:
    Channels& channels_;
    std::string name_;
};

}  // namespace velmarin::channels
