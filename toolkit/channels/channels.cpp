/*
 * Routes method calls and events by channel name between the app and its host. Calls made by the
 * app and calls made by the host use separate handler tables, so a channel can serve both
 * directions without one answering the other. A missing handler or one that throws is reported
 * through a failed future, which leaves callers a single place to handle errors. Event controllers
 * are created on demand and then kept for later listeners.
 */
#include "toolkit/channels/channels.h"

namespace velmarin::channels {

// Null means either that this value is not a map or that the key is absent. A non-null result
// points into the map, so it is valid only while that entry exists.
const Value* Value::find(const std::string& key) const {
    const auto* map = get<ValueMap>();
    if (map == nullptr) return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}

// An empty handler erases the entry rather than being stored, so a channel found in the table has
// something to call.
void Channels::setMethodHandler(const std::string& channel, MethodHandler handler) {
    if (handler) {
        handlers_[channel] = std::move(handler);
    } else {
        handlers_.erase(channel);
    }
}

void Channels::setIncomingHandler(const std::string& channel, MethodHandler handler) {
    if (handler) {
        incoming_[channel] = std::move(handler);
    } else {
        incoming_.erase(channel);
    }
}

async::Future<Value> Channels::handleIncomingCall(const std::string& channel,
                                                  const std::string& method, Value args) {
    auto it = incoming_.find(channel);
    if (it == incoming_.end())
        return async::Future<Value>::failedWith(MissingPluginException(channel, method));
    // A copy: the handler may replace itself while it runs.
    MethodHandler handler = it->second;
    // A handler can throw before it has a future to return; that becomes a failed future too.
    try {
        return handler(method, args);
    } catch (...) {
        return async::Future<Value>::failed(std::current_exception());
    }
}

// A registered handler has the final say: if it fails, even with MissingPluginException, the host
// is not tried.
async::Future<Value> Channels::invokeMethod(const std::string& channel, const std::string& method,
                                            Value args) {
    if (auto it = handlers_.find(channel); it != handlers_.end()) {
        try {
            return it->second(method, args);
        } catch (...) {
            return async::Future<Value>::failed(std::current_exception());
        }
    }
    return invokeHostMethod(channel, method, std::move(args));
}

async::Future<Value> Channels::invokeHostMethod(const std::string& channel,
                                                const std::string& method, Value args) {
    if (!host_) return async::Future<Value>::failedWith(MissingPluginException(channel, method));
    async::Completer<Value> completer;
    auto future = completer.future();
    // The callback owns copies of the completer and both names, because the reply may come after
    // this method has returned. If the bridge drops the callback unanswered, the abandoned
    // completer fails the future.
    host_->invoke(channel, method, args, [completer, channel, method](HostBridge::Reply r) mutable {
        // Completing twice throws, so a repeated reply is ignored.
        if (completer.isCompleted()) return;
        switch (r.kind) {
            case HostBridge::ReplyKind::success:
                completer.complete(std::move(r.result));
                break;
            case HostBridge::ReplyKind::error:
                // A code "denied" with the message "no access" gives an exception whose what() is
                // "denied: no access".
                completer.completeErrorWith(
                    PlatformException(std::move(r.code), std::move(r.message)));
                break;
            case HostBridge::ReplyKind::notImplemented:
                completer.completeErrorWith(MissingPluginException(channel, method));
                break;
        }
    });
    return future;
}

async::Stream<Value> Channels::events(const std::string& channel) {
    auto it = events_.find(channel);
    if (it == events_.end()) {
        // Created once per channel, so later calls return streams of the same controller that
        // deliverEvent feeds.
        it = events_.emplace(channel, async::StreamController<Value>::broadcast()).first;
    }
    return it->second.stream();
}

void Channels::deliverEvent(const std::string& channel, Value event) {
    auto it = events_.find(channel);
    if (it == events_.end()) return;  // nobody ever listened: a broadcast drops it
    it->second.add(std::move(event));
}

}  // namespace velmarin::channels
