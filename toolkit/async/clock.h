#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/future.h"

namespace velmarin::async {

using Duration = std::chrono::microseconds;
using WallTime = std::chrono::system_clock::time_point;

namespace detail {
class TimerCore {
public:
    virtual ~TimerCore() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};
}  // namespace detail

// A running one-shot or periodic timer. Cancelled when it goes away, so an
// owner's timers never outlive it; `release()` lets it run unowned.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerCore> core) : core_(std::move(core)) {}
    Timer(Timer&& o) noexcept = default;
    Timer& operator=(Timer&& o) noexcept {
        if (this != &o) {
            cancel();
            core_ = std::move(o.core_);
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() {
        if (core_) core_->cancel();
        core_.reset();
    }
    bool isActive() const { return core_ && core_->active(); }
    // Stops owning the timer: it runs on, and the returned handle can still
    // cancel it.
    std::shared_ptr<detail::TimerCore> release() { return std::move(core_); }

private:
    std::shared_ptr<detail::TimerCore> core_;
};

// The one source of time and timers for application code. Timer callbacks
// drain the microtask queue before they return.
class Clock {
public:
    virtual ~Clock() = default;

    virtual WallTime now() const = 0;
    [[nodiscard]] virtual Timer startTimer(Duration after, std::function<void()> fn) = 0;
    [[nodiscard]] virtual Timer startPeriodic(Duration every, std::function<void()> fn) = 0;

    // Wall time plus GLib monotonic timers on the default main context.
    static std::shared_ptr<Clock> system();
};

// A clock for tests: time stands still until `advance`.
class FakeClock : public Clock {
public:
    explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1767225600)));
    ~FakeClock() override;

    WallTime now() const override { return now_; }
    Timer startTimer(Duration after, std::function<void()> fn) override;
    Timer startPeriodic(Duration every, std::function<void()> fn) override;

    // Moves time forward by `d`, firing every timer that falls due on the way
    // in order of due time (then of starting), each at its own due time, with
    // the microtask queue drained before and after each one.
    void advance(Duration d);

    std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Entry;
    class Core;
    using Key = std::pair<WallTime, std::uint64_t>;

    void schedule(const std::shared_ptr<Entry>& entry);

    WallTime now_;
    std::uint64_t nextSeq_ = 0;
    std::map<Key, std::shared_ptr<Entry>> timers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Completes after `d` on `clock`; fails with CancelledError when `token` is
// cancelled first.
Future<void> delay(Clock& clock, Duration d, CancellationToken token = {});

}  // namespace velmarin::async
