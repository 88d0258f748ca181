#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::async {

// The time limit of an operation passed before it completed.
class TimeoutError : public std::runtime_error {
public:
    TimeoutError() : std::runtime_error("timed out") {}

protected:
    explicit TimeoutError(const std::string& what) : std::runtime_error(what) {}
};

// `future`'s outcome, or TimeoutError when `limit` passes first on `clock`.
// The operation itself goes on; cancel it through its own token if needed.
template <class T>
Future<T> withTimeout(Clock& clock, Future<T> future, Duration limit) {
    Completer<T> completer;
    Future<T> result = completer.future();
    std::shared_ptr<detail::TimerCore> timer =
        clock
            .startTimer(limit,
                        [completer]() mutable {
                            if (!completer.isCompleted())
                                completer.completeErrorWith(TimeoutError());
                        })
            .release();
    future.onComplete([completer, future, timer]() mutable {
        timer->cancel();
        if (completer.isCompleted()) return;
        if (future.hasError()) {
            completer.completeError(future.error());
        } else if constexpr (std::is_void_v<T>) {
            completer.complete();
        } else {
            completer.complete(*future.peek());
        }
    });
    return result;
}

// Every value in order once all completed; fails with the first failure in
// order. The futures are already running, so they proceed side by side.
template <class T>
Future<std::vector<T>> whenAll(std::vector<Future<T>> futures) {
    std::vector<T> values;
    values.reserve(futures.size());
    for (auto& f : futures) {
        T value = co_await f;
        values.push_back(std::move(value));
    }
    co_return values;
}

inline Future<void> whenAll(std::vector<Future<void>> futures) {
    for (auto& f : futures)
        co_await f;
}

}  // namespace velmarin::async
