#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "toolkit/async/future.h"

namespace velmarin::async {

namespace detail {
// Runs `work` on a pool thread, then `done` on the main loop (followed by a
// microtask drain). `work` is destroyed on the pool thread before `done` is
// queued, so everything loop-owned stays in `done`.
void postToWorker(std::function<void()> work, std::function<void()> done);
}  // namespace detail

// Runs `fn` on a worker thread and completes on the main loop. `fn` must not
// touch providers, views or any other loop-owned object.
template <class F>
auto runOnWorker(F fn) -> Future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    struct Outcome {
        std::optional<detail::Stored<R>> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    Outcome* raw = outcome.get();
    Completer<R> completer;
    auto future = completer.future();
    detail::postToWorker(
        [fn = std::move(fn), raw]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    raw->value.emplace();
                } else {
                    raw->value.emplace(fn());
                }
            } catch (...) {
                raw->error = std::current_exception();
            }
        },
        [outcome, completer]() mutable {
            if (outcome->error) {
                completer.completeError(outcome->error);
            } else if constexpr (std::is_void_v<R>) {
                completer.complete();
            } else {
                completer.complete(std::move(*outcome->value));
            }
        });
    return future;
}

}  // namespace velmarin::async
