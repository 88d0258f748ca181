// Transient network failures and the one retry the callers may ask for.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

// True for a failure that says nothing about the request itself: the
// connection was refused, unreachable, closed or reset, the pipe broke, the
// answer stopped short, a GIO or toolkit time-out, a name that did not
// resolve, a failed TLS handshake, or an HTTP client error whose text holds
// "SocketException", "Connection closed" or "Connection reset". Never for an
// answer with a status, a format error or a cancel.
bool isTransientNetworkFailure(const std::exception_ptr& error);

// The waits before the first, second and third retry.
inline constexpr std::array<async::Duration, 3> kTransientRetryDelays{
    std::chrono::milliseconds(150), std::chrono::milliseconds(450),
    std::chrono::milliseconds(1200)};

// Runs `action` and returns its value; a transient failure runs it again
// after 150, 450 and 1200 ms (at most four runs). Any other failure, or the
// fourth transient one, is rethrown unchanged.
template <class T>
async::Future<T> retryTransient(std::shared_ptr<async::Clock> clock,
                                std::function<async::Future<T>()> action) {
    for (std::size_t retry = 0;; ++retry) {
        std::exception_ptr failure;
        try {
            async::Future<T> running = action();
            if constexpr (std::is_void_v<T>) {
                co_await running;
                co_return;
            } else {
                T value = co_await running;
                co_return value;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (retry >= kTransientRetryDelays.size() || !isTransientNetworkFailure(failure)) {
            std::rethrow_exception(failure);
        }
        async::Future<void> waiting = async::delay(*clock, kTransientRetryDelays[retry]);
        co_await waiting;
    }
}

template <class F>
auto retryTransient(std::shared_ptr<async::Clock> clock, F action) {
    using T = typename std::invoke_result_t<F&>::value_type;
    return retryTransient<T>(std::move(clock),
                             std::function<async::Future<T>()>(std::move(action)));
}

}  // namespace velmarin::data
