#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/async/microtask.h"

namespace velmarin::async {

// The producer of a future went away without completing it.
class BrokenPromise : public std::runtime_error {
public:
    BrokenPromise() : std::runtime_error("the future was abandoned before it completed") {}
};

// The operation was cancelled through its cancellation token.
class CancelledError : public std::runtime_error {
public:
    CancelledError() : std::runtime_error("cancelled") {}
};

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {

struct Unit {};
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
class FutureState {
public:
    bool ready() const { return result_.index() != 0; }
    bool hasValue() const { return result_.index() == 1; }
    bool hasError() const { return result_.index() == 2; }

    void setValue(Stored<T> value) {
        if (ready()) throw std::logic_error("future completed twice");
        result_.template emplace<1>(std::move(value));
        fire();
    }
    void setError(std::exception_ptr error) {
        if (ready()) throw std::logic_error("future completed twice");
        // An empty error would make awaiters rethrow nothing.
        if (!error) error = std::make_exception_ptr(std::logic_error("failed without an error"));
        result_.template emplace<2>(std::move(error));
        fire();
    }

    // `fn` runs as a microtask once the future completes (never inline).
    void onComplete(Task fn) {
        if (ready()) {
            scheduleMicrotask(std::move(fn));
        } else {
            waiters_.push_back(std::move(fn));
        }
    }

    const Stored<T>* peek() const { return std::get_if<1>(&result_); }
    std::exception_ptr error() const {
        const auto* e = std::get_if<2>(&result_);
        return e ? *e : nullptr;
    }

    // Several awaiters may share one future, so values are copied out;
    // move-only values can be taken by a single awaiter only.
    auto get() -> std::conditional_t<std::is_void_v<T>, void, T> {
        if (auto* e = std::get_if<2>(&result_)) std::rethrow_exception(*e);
        if (!hasValue()) throw std::logic_error("future is not complete");
        if constexpr (std::is_void_v<T>) {
            return;
        } else if constexpr (std::is_copy_constructible_v<T>) {
            return std::get<1>(result_);
        } else {
            return std::move(std::get<1>(result_));
        }
    }

    // For the last holder of the result, which nobody can read after it:
    // the value is moved out instead of copied.
    auto take() -> std::conditional_t<std::is_void_v<T>, void, T> {
        if (auto* e = std::get_if<2>(&result_)) std::rethrow_exception(*e);
        if (!hasValue()) throw std::logic_error("future is not complete");
        if constexpr (std::is_void_v<T>) {
            return;
        } else {
            return std::move(std::get<1>(result_));
        }
    }

private:
    void fire() {
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& fn : waiters)
            scheduleMicrotask(std::move(fn));
    }

    std::variant<std::monostate, Stored<T>, std::exception_ptr> result_;
    std::vector<Task> waiters_;
};

template <class T>
struct PromiseBase {
    std::shared_ptr<FutureState<T>> state = std::make_shared<FutureState<T>>();

    Future<T> get_return_object();
    // Eager: the body runs up to its first suspension inside the call.
    std::suspend_never initial_suspend() noexcept { return {}; }
    // The frame goes away at the end; the result lives in the shared state.
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() { state->setError(std::current_exception()); }
};

template <class T>
struct Promise : PromiseBase<T> {
    template <class U = T>
    void return_value(U&& value) {
        this->state->setValue(T(std::forward<U>(value)));
    }
};

template <>
struct Promise<void> : PromiseBase<void> {
    void return_void() { state->setValue(Unit{}); }
};

template <class T>
struct FutureAwaiter {
    std::shared_ptr<FutureState<T>> state;

    // Always suspends: even a completed future resumes its awaiter through
    // the microtask queue, so ordering never depends on timing.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        state->onComplete([handle] { handle.resume(); });
    }
    // An awaiter that holds the only reference takes the value; one that
    // shares it with other copies gets its own.
    auto await_resume() {
        if (state.use_count() == 1) return state->take();
        return state->get();
    }
};

}  // namespace detail

// The result of an asynchronous operation: an eagerly started coroutine or a
// Completer's future. Copies share one result; any number may await it.
template <class T>
class Future {
public:
    using value_type = T;
    using promise_type = detail::Promise<T>;

    Future() = default;  // invalid until assigned
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

    template <class U = T>
    requires(!std::is_void_v<U>) static Future ready(U value) {
        auto s = std::make_shared<detail::FutureState<T>>();
        s->setValue(T(std::move(value)));
        return Future(std::move(s));
    }
    static Future ready() requires std::is_void_v<T> {
        auto s = std::make_shared<detail::FutureState<T>>();
        s->setValue(detail::Unit{});
        return Future(std::move(s));
    }
    static Future failed(std::exception_ptr error) {
        auto s = std::make_shared<detail::FutureState<T>>();
        s->setError(std::move(error));
        return Future(std::move(s));
    }
    template <class E>
    static Future failedWith(E error) {
        return failed(std::make_exception_ptr(std::move(error)));
    }

    bool valid() const { return state_ != nullptr; }
    bool isReady() const { return state_ && state_->ready(); }
    bool hasValue() const { return state_ && state_->hasValue(); }
    bool hasError() const { return state_ && state_->hasError(); }
    std::exception_ptr error() const { return state_ ? state_->error() : nullptr; }

    // The value once completed with one, else null.
    template <class U = T>
    requires(!std::is_void_v<U>) const U* peek() const { return state_ ? state_->peek() : nullptr; }

    // `fn` runs as a microtask after completion, whatever the outcome.
    void onComplete(Task fn) const { state_->onComplete(std::move(fn)); }

    detail::FutureAwaiter<T> operator co_await() const& {
        if (!state_) throw std::logic_error("awaiting an invalid future");
        return detail::FutureAwaiter<T>{state_};
    }
    // A temporary hands its reference to the awaiter, so a result nobody
    // else holds is moved to it rather than copied.
    detail::FutureAwaiter<T> operator co_await() && {
        if (!state_) throw std::logic_error("awaiting an invalid future");
        return detail::FutureAwaiter<T>{std::move(state_)};
    }

    // Same underlying operation.
    bool sameAs(const Future& other) const { return state_ == other.state_; }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
Future<T> detail::PromiseBase<T>::get_return_object() {
    return Future<T>(state);
}

namespace detail {
template <class T>
struct CompleterCore {
    std::shared_ptr<FutureState<T>> state = std::make_shared<FutureState<T>>();
    CompleterCore() = default;
    CompleterCore(const CompleterCore&) = delete;
    CompleterCore& operator=(const CompleterCore&) = delete;
    ~CompleterCore() {
        // Awaiters of an abandoned future hear of it instead of hanging.
        if (!state->ready()) state->setError(std::make_exception_ptr(BrokenPromise()));
    }
};
}  // namespace detail

// Completes a future by hand. Copies share one future; when the last copy
// goes away uncompleted, the future fails with BrokenPromise.
template <class T>
class Completer {
public:
    Completer() : core_(std::make_shared<detail::CompleterCore<T>>()) {}

    Future<T> future() const { return Future<T>(core_->state); }
    bool isCompleted() const { return core_->state->ready(); }

    template <class U = T>
    requires(!std::is_void_v<U>) void complete(U value) {
        core_->state->setValue(T(std::move(value)));
    }
    void complete() requires std::is_void_v<T> { core_->state->setValue(detail::Unit{}); }
    void completeError(std::exception_ptr error) { core_->state->setError(std::move(error)); }
    template <class E>
    void completeErrorWith(E error) {
        completeError(std::make_exception_ptr(std::move(error)));
    }

private:
    std::shared_ptr<detail::CompleterCore<T>> core_;
};

// Iterates the main loop until `future` completes, then returns its value or
// throws its error (tests and the headless entry points).
template <class T>
T waitFor(const Future<T>& future) {
    runUntil([&] { return future.isReady(); });
    if (future.hasError()) std::rethrow_exception(future.error());
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return *future.peek();
    }
}

// The same for a temporary: its value is moved out when nothing else holds it.
template <class T>
T waitFor(Future<T>&& future) {
    runUntil([&] { return future.isReady(); });
    auto last = std::move(future).operator co_await();
    return last.await_resume();
}

namespace detail {
void reportDetachedError(const std::string& what, const std::exception_ptr& error);
}

// Runs work nobody awaits; a failure is logged at warning level.
template <class T>
void detach(const Future<T>& future, std::string what = "detached work") {
    if (!future.valid()) return;
    future.onComplete([future, what = std::move(what)] {
        if (future.hasError()) detail::reportDetachedError(what, future.error());
    });
}

}  // namespace velmarin::async
