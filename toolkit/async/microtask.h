#pragma once

#include <functional>
#include <utility>

namespace velmarin::async {

// The FIFO microtask queue of the main loop. Everything here runs on the
// thread that owns GLib's default main context.
using Task = std::function<void()>;

// Queues `task` behind every microtask already queued. A high-priority idle
// source on the default main context drains the queue if no wrapped callback
// does it first.
void scheduleMicrotask(Task task);

// Runs queued microtasks, including those they queue, until none is left.
void drainMicrotasks();

bool hasPendingMicrotasks();

// Drains the microtask queue when it leaves scope; every callback the toolkit
// hands to GLib starts with one, so microtasks run before the next timer or
// I/O callback.
struct DrainOnExit {
    DrainOnExit() = default;
    DrainOnExit(const DrainOnExit&) = delete;
    DrainOnExit& operator=(const DrainOnExit&) = delete;
    ~DrainOnExit() { drainMicrotasks(); }
};

// Wraps a callback so that it drains microtasks after it runs.
template <class F>
auto drainingCallback(F fn) {
    return [fn = std::move(fn)](auto&&... args) mutable -> decltype(auto) {
        DrainOnExit drain;
        return fn(std::forward<decltype(args)>(args)...);
    };
}

// Iterates the default main context without blocking until no source is
// ready and no microtask is queued (tests and shutdown).
void runUntilIdle();

// Iterates the default main context, blocking, until `done()` is true.
void runUntil(const std::function<bool()>& done);

}  // namespace velmarin::async
