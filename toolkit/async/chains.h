#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "toolkit/async/future.h"

namespace velmarin::async {

namespace detail {

template <class F>
using JobResult = typename std::invoke_result_t<F&>::value_type;

// Awaits `prev` (ignoring its outcome), then the job; `done` completes in
// every case so the chain never stalls.
template <class R, class F>
Future<R> runAfter(Future<void> prev, F job, Completer<void> done) {
    try {
        co_await prev;
    } catch (...) {
    }
    std::exception_ptr error;
    std::optional<Stored<R>> value;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await job();
            value.emplace();
        } else {
            // Named first: GCC 12 mishandles temporaries around a co_await
            // inside an argument list.
            auto running = job();
            auto got = co_await running;
            value.emplace(std::move(got));
        }
    } catch (...) {
        error = std::current_exception();
    }
    done.complete();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace detail

// Runs jobs one after another in the order they were added. Each caller gets
// its own job's outcome; a failed job does not stop the ones behind it.
class SerialChain {
public:
    // `job` is a callable returning a Future; it starts once every earlier
    // job has finished.
    template <class F>
    auto run(F job) -> Future<detail::JobResult<F>> {
        using R = detail::JobResult<F>;
        Completer<void> done;
        Future<void> prev = std::exchange(tail_, done.future());
        return detail::runAfter<R>(std::move(prev), std::move(job), std::move(done));
    }

    // Completes when everything added so far has finished.
    Future<void> idle() const { return tail_; }

private:
    Future<void> tail_ = Future<void>::ready();
};

// A chain whose returned futures never fail: a job's failure goes to
// `onError` (if given) and the chain moves on.
class TailChain {
public:
    template <class F>
    Future<void> append(F job, std::function<void(std::exception_ptr)> onError = {}) {
        tail_ = step(tail_, std::move(job), std::move(onError));
        return tail_;
    }

    Future<void> tail() const { return tail_; }

private:
    template <class F>
    static Future<void> step(Future<void> prev, F job,
                             std::function<void(std::exception_ptr)> onError) {
        co_await prev;  // never fails
        std::exception_ptr error;
        try {
            co_await job();
        } catch (...) {
            error = std::current_exception();
        }
        if (error && onError) {
            try {
                onError(error);
            } catch (...) {
            }
        }
    }

    Future<void> tail_ = Future<void>::ready();
};

// At most one run at a time: callers that arrive while a run is in flight
// share its future; the next call after it completes starts a new run.
template <class T>
class SingleFlight {
public:
    bool inFlight() const { return core_->current.valid(); }

    template <class F>
    Future<T> run(F job) {
        if (core_->current.valid()) return core_->current;
        auto flight = wrap(core_, std::move(job));
        // A job that finished without suspending must not stay "in flight".
        if (!flight.isReady()) core_->current = flight;
        return flight;
    }

private:
    struct Core {
        Future<T> current;
    };

    template <class F>
    static Future<T> wrap(std::shared_ptr<Core> core, F job) {
        std::exception_ptr error;
        std::optional<detail::Stored<T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await job();
                value.emplace();
            } else {
                auto running = job();
                auto got = co_await running;
                value.emplace(std::move(got));
            }
        } catch (...) {
            error = std::current_exception();
        }
        core->current = Future<T>();
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*value);
    }

    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

// One single flight per key.
template <class K, class T, class Hash = std::hash<K>>
class KeyedSingleFlight {
public:
    bool inFlight(const K& key) const {
        auto it = core_->current.find(key);
        return it != core_->current.end();
    }

    template <class F>
    Future<T> run(const K& key, F job) {
        if (auto it = core_->current.find(key); it != core_->current.end()) return it->second;
        auto flight = wrap(core_, key, std::move(job));
        if (!flight.isReady()) core_->current.emplace(key, flight);
        return flight;
    }

private:
    struct Core {
        std::unordered_map<K, Future<T>, Hash> current;
    };

    template <class F>
    static Future<T> wrap(std::shared_ptr<Core> core, K key, F job) {
        std::exception_ptr error;
        std::optional<detail::Stored<T>> value;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await job();
                value.emplace();
            } else {
                auto running = job();
                auto got = co_await running;
                value.emplace(std::move(got));
            }
        } catch (...) {
            error = std::current_exception();
        }
        core->current.erase(key);
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>) co_return std::move(*value);
    }

    std::shared_ptr<Core> core_ = std::make_shared<Core>();
};

}  // namespace velmarin::async
