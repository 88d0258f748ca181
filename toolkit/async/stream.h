#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/async/future.h"

namespace velmarin::async {

// The stream ended without the element asked for.
class NoElementError : public std::runtime_error {
public:
    NoElementError() : std::runtime_error("the stream ended without an element") {}
};

namespace detail {

class SubscriptionBase {
public:
    virtual ~SubscriptionBase() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

}  // namespace detail

// A listener's handle on a stream. Cancelled when it goes away; no event is
// delivered after `cancel`, not even one already queued.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SubscriptionBase> sub) : sub_(std::move(sub)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            cancel();
            sub_ = std::move(o.sub_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (sub_) sub_->cancel();
        sub_.reset();
    }
    bool isActive() const { return sub_ && sub_->active(); }

private:
    std::shared_ptr<detail::SubscriptionBase> sub_;
};

template <class T>
class Stream;
template <class T>
class StreamController;

namespace detail {

struct StreamDone {};
template <class T>
using StreamEvent = std::variant<T, std::exception_ptr, StreamDone>;

template <class T>
struct StreamCore;

template <class T>
class StreamSub : public SubscriptionBase, public std::enable_shared_from_this<StreamSub<T>> {
public:
    std::weak_ptr<StreamCore<T>> core;
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
    bool cancelOnError = false;
    bool isActive = true;

    bool active() const override { return isActive; }

    void cancel() override { end(true); }

    // Stops delivery; `cancelled` tells the stream to run its cancel hook.
    void end(bool cancelled);

    // Delivery happens in its own microtask, behind everything queued.
    void post(StreamEvent<T> event) {
        std::weak_ptr<StreamSub> weak = this->shared_from_this();
        scheduleMicrotask([weak, event = std::move(event)] {
            auto self = weak.lock();
            if (!self || !self->isActive) return;
            self->deliver(event);
        });
    }

private:
    void deliver(const StreamEvent<T>& event) {
        auto keep = this->shared_from_this();
        if (const T* v = std::get_if<0>(&event)) {
            if (onData) onData(*v);
        } else if (const auto* e = std::get_if<1>(&event)) {
            if (onError) onError(*e);
            if (cancelOnError) end(true);
        } else {
            end(false);
            if (onDone) onDone();
        }
    }
};

template <class T>
struct StreamCore : std::enable_shared_from_this<StreamCore<T>> {
    bool broadcast = false;
    bool closed = false;
    bool listened = false;
    std::vector<std::shared_ptr<StreamSub<T>>> subs;
    std::deque<StreamEvent<T>> buffer;  // single-subscription, before listen
    std::function<void()> onListen;
    std::function<void()> onCancel;

    StreamCore() = default;
    StreamCore(const StreamCore&) = delete;
    StreamCore& operator=(const StreamCore&) = delete;
    // Nothing can produce any more. What was already sent is still
    // delivered; then the listeners' handlers are let go.
    ~StreamCore() {
        auto remaining = std::move(subs);
        for (auto& s : remaining)
            scheduleMicrotask([s] { s->end(false); });
    }

    void post(StreamEvent<T> event) {
        if (!broadcast && !listened) {
            buffer.push_back(std::move(event));
            return;
        }
        auto targets = subs;
        for (auto& s : targets)
            s->post(event);
    }

    void remove(StreamSub<T>* sub, bool cancelled) {
        auto it = std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == sub; });
        if (it == subs.end()) return;
        subs.erase(it);
        if (cancelled && subs.empty() && onCancel) {
            auto fn = onCancel;
            fn();
        }
    }
};

template <class T>
void StreamSub<T>::end(bool cancelled) {
    if (!isActive) return;
    isActive = false;
    auto keep = this->shared_from_this();
    if (auto c = core.lock()) c->remove(this, cancelled);
    // Handlers may be running right now; release what they hold later.
    scheduleMicrotask([keep] {
        keep->onData = nullptr;
        keep->onError = nullptr;
        keep->onDone = nullptr;
    });
}

}  // namespace detail

// A sequence of values, errors and one end, delivered asynchronously.
template <class T>
class Stream {
public:
    Stream() = default;
    explicit Stream(std::shared_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}

    bool valid() const { return core_ != nullptr; }
    bool isBroadcast() const { return core_ && core_->broadcast; }

    // A single-subscription stream may be listened to once; its events from
    // before that are buffered. A broadcast stream drops events nobody hears.
    [[nodiscard]] Subscription listen(std::function<void(const T&)> onData,
                                      std::function<void(std::exception_ptr)> onError = {},
                                      std::function<void()> onDone = {},
                                      bool cancelOnError = false) const {
        if (!core_) throw std::logic_error("listening to an invalid stream");
        if (!core_->broadcast && core_->listened) {
            throw std::logic_error("a single-subscription stream was already listened to");
        }
        auto sub = std::make_shared<detail::StreamSub<T>>();
        sub->core = core_;
        sub->onData = std::move(onData);
        sub->onError = std::move(onError);
        sub->onDone = std::move(onDone);
        sub->cancelOnError = cancelOnError;
        const bool first = !core_->listened;
        core_->listened = true;
        if (core_->closed && core_->broadcast) {
            sub->post(detail::StreamDone{});
            return Subscription(sub);
        }
        core_->subs.push_back(sub);
        auto buffered = std::move(core_->buffer);
        core_->buffer.clear();
        for (auto& e : buffered)
            sub->post(std::move(e));
        if ((first || core_->broadcast) && core_->subs.size() == 1 && core_->onListen) {
            auto fn = core_->onListen;
            fn();
        }
        return Subscription(sub);
    }

    // The first value; fails with the stream's first error, or with
    // NoElementError when it ends first.
    Future<T> first() const {
        Completer<T> completer;
        auto future = completer.future();
        auto holder = std::make_shared<Subscription>();
        *holder = listen(
            [completer, holder](const T& v) mutable {
                if (completer.isCompleted()) return;
                completer.complete(v);
                holder->cancel();
            },
            [completer, holder](std::exception_ptr e) mutable {
                if (completer.isCompleted()) return;
                completer.completeError(e);
                holder->cancel();
            },
            [completer, holder]() mutable {
                if (!completer.isCompleted()) completer.completeErrorWith(NoElementError());
                holder->cancel();
            });
        return future;
    }

private:
    std::shared_ptr<detail::StreamCore<T>> core_;
};

// The producing side of a stream.
template <class T>
class StreamController {
public:
    explicit StreamController(bool broadcast = false)
        : core_(std::make_shared<detail::StreamCore<T>>()) {
        core_->broadcast = broadcast;
    }
    static StreamController broadcast() { return StreamController(true); }

    Stream<T> stream() const { return Stream<T>(core_); }

    void add(T value) {
        if (core_->closed) throw std::logic_error("adding to a closed stream");
        core_->post(std::move(value));
    }
    void addError(std::exception_ptr error) {
        if (core_->closed) throw std::logic_error("adding to a closed stream");
        core_->post(std::move(error));
    }
    void close() {
        if (core_->closed) return;
        core_->closed = true;
        core_->post(detail::StreamDone{});
    }

    bool isClosed() const { return core_->closed; }
    bool hasListener() const { return !core_->subs.empty(); }

    // Called when the first listener arrives and when the last one cancels.
    void setOnListen(std::function<void()> fn) { core_->onListen = std::move(fn); }
    void setOnCancel(std::function<void()> fn) { core_->onCancel = std::move(fn); }
    // Like setOnListen, but `fn` gets the controller then, so it need not
    // hold it: a stream that nobody listens to can go away.
    void setOnListenWith(std::function<void(StreamController)> fn) {
        std::weak_ptr<detail::StreamCore<T>> weak = core_;
        core_->onListen = [weak, fn = std::move(fn)] {
            if (auto core = weak.lock()) fn(StreamController(std::move(core)));
        };
    }

private:
    explicit StreamController(std::shared_ptr<detail::StreamCore<T>> core)
        : core_(std::move(core)) {}

    std::shared_ptr<detail::StreamCore<T>> core_;
};

}  // namespace velmarin::async
