/*
 * Implements timers twice, over GLib's main loop and over a map that moves only when a test calls
 * advance, plus a cancellable delay built on either. A Timer handle owns a core whose cancel()
 * reaches back into the GLib source or the fake clock's map. One-shot timers become inactive
 * before their callback runs, while periodic ones stay active and can be cancelled from inside it.
 */
#include "toolkit/async/clock.h"

#include <glib.h>

#include <algorithm>

namespace velmarin::async {

namespace {

guint toMillis(Duration d) {
    // Rounds up so a timer does not fire early: 1500 microseconds become 2 ms. Negative delays
    // become 0, and delays too long for a guint are capped.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(d, Duration::zero())).count();
    return static_cast<guint>(std::min<long long>(ms, G_MAXUINT));
}

class GlibTimer : public detail::TimerCore, public std::enable_shared_from_this<GlibTimer> {
public:
    GlibTimer(std::function<void()> fn, bool periodic) : fn_(std::move(fn)), periodic_(periodic) {}

    void start(Duration d) {
        // The source owns this heap-held reference and frees it through the destroy notify, so a
        // released timer stays alive until its source is removed.
        auto* self = new std::shared_ptr<GlibTimer>(shared_from_this());
        id_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, toMillis(d), &GlibTimer::dispatch, self,
            [](gpointer p) { delete static_cast<std::shared_ptr<GlibTimer>*>(p); });
    }

    void cancel() override {
        if (id_ != 0) {
            // Zeroed first, so a repeated cancel cannot remove the source twice.
            guint id = std::exchange(id_, 0);
            g_source_remove(id);
        }
    }
    bool active() const override { return id_ != 0; }

private:
    static gboolean dispatch(gpointer p) {
        std::shared_ptr<GlibTimer> self = *static_cast<std::shared_ptr<GlibTimer>*>(p);
        DrainOnExit drain;
        // GLib drops a one-shot source on return; with the id cleared here, a later cancel() does
        // not pass it a stale id.
        if (!self->periodic_) self->id_ = 0;
        auto fn = self->fn_;  // the callback may cancel (and so free) its own timer
        fn();
        return self->periodic_ && self->id_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    std::function<void()> fn_;
    bool periodic_;
    guint id_ = 0;
};

class SystemClock : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    Timer startTimer(Duration after, std::function<void()> fn) override {
        auto t = std::make_shared<GlibTimer>(std::move(fn), false);
        t->start(after);
        return Timer(t);
    }
    Timer startPeriodic(Duration every, std::function<void()> fn) override {
        auto t = std::make_shared<GlibTimer>(std::move(fn), true);
        t->start(every);
        return Timer(t);
    }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    // Held through a pointer that is never deleted, so the clock remains usable while other
    // statics are destroyed at exit.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

struct FakeClock::Entry {
    std::function<void()> fn;
    Duration period{0};
    bool periodic = false;
    bool active = true;
    Key key;
};

class FakeClock::Core : public detail::TimerCore {
public:
    Core(FakeClock* clock, std::shared_ptr<Entry> entry)
        : clock_(clock), alive_(clock->alive_), entry_(std::move(entry)) {}
    void cancel() override {
        if (!entry_->active) return;
        entry_->active = false;
        // The raw clock pointer is used only while alive_ shows that the clock still exists.
        if (!alive_.expired()) clock_->timers_.erase(entry_->key);
    }
    bool active() const override { return entry_->active && !alive_.expired(); }

private:
    FakeClock* clock_;
    std::weak_ptr<bool> alive_;
    std::shared_ptr<Entry> entry_;
};

FakeClock::FakeClock(WallTime start) : now_(start) {}

FakeClock::~FakeClock() {
    alive_.reset();
    for (auto& [key, entry] : timers_)
        entry->active = false;
}

void FakeClock::schedule(const std::shared_ptr<Entry>& entry) {
    timers_.emplace(entry->key, entry);
}

Timer FakeClock::startTimer(Duration after, std::function<void()> fn) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(fn);
    entry->key = {now_ + std::max(after, Duration::zero()), nextSeq_++};
    schedule(entry);
    return Timer(std::make_shared<Core>(this, entry));
}

Timer FakeClock::startPeriodic(Duration every, std::function<void()> fn) {
    auto entry = std::make_shared<Entry>();
    entry->fn = std::move(fn);
    entry->periodic = true;
    // A zero period would never let time move on.
    entry->period = std::max(every, Duration(1));
    entry->key = {now_ + entry->period, nextSeq_++};
    schedule(entry);
    return Timer(std::make_shared<Core>(this, entry));
}

void FakeClock::advance(Duration d) {
    const WallTime target = now_ + std::max(d, Duration::zero());
    drainMicrotasks();
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        auto node = timers_.extract(timers_.begin());
        std::shared_ptr<Entry> entry = node.mapped();
        now_ = entry->key.first;
        if (entry->periodic) {
            // Rescheduled under its new key before the callback, so the callback can cancel it.
            // With a 10 ms period started at time 0, advance(25 ms) fires at 10 and 20 and leaves
            // the next at 30.
            entry->key = {now_ + entry->period, nextSeq_++};
            schedule(entry);
        } else {
            entry->active = false;
        }
        auto fn = entry->fn;
        fn();
        drainMicrotasks();
    }
    now_ = target;
}

Future<void> delay(Clock& clock, Duration d, CancellationToken token) {
    if (token.isCancelled()) return Future<void>::failedWith(CancelledError());
    Completer<void> completer;
    auto future = completer.future();
    // Shared because the timer callback has to capture it before onCancel has produced the
    // registration.
    auto registration = std::make_shared<CancelRegistration>();
    // Released, since a Timer that went out of scope here would cancel itself.
    std::shared_ptr<detail::TimerCore> timer = clock
                                                   .startTimer(d,
                                                               [completer, registration]() mutable {
                                                                   // Unregisters from the token, so a long-lived token
                                                                   // does not collect the callbacks of finished delays.
                                                                   registration->reset();
                                                                   if (!completer.isCompleted())
                                                                       completer.complete();
                                                               })
                                                   .release();
    *registration = token.onCancel([completer, timer]() mutable {
        timer->cancel();
        if (!completer.isCompleted()) completer.completeErrorWith(CancelledError());
    });
    return future;
}

}  // namespace velmarin::async
