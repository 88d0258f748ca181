#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"

namespace velmarin::async {

// What an object that coroutines touch embeds: `mounted()` turns false on
// `dispose()`, which also cancels the timers and subscriptions it owns and
// runs the disposers in reverse order. A coroutine that touches its object
// after an await holds shared_from_this() or a weak_ptr and checks
// `mounted()` before going on.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime() { dispose(); }

    bool mounted() const { return *alive_; }

    // A flag that outlives the owner, for callbacks that may run later.
    std::weak_ptr<const bool> token() const { return alive_; }

    void own(Timer timer) {
        if (!mounted()) return;  // dropping it cancels it
        timers_.push_back(std::move(timer));
    }
    void own(Subscription subscription) {
        if (!mounted()) return;
        subscriptions_.push_back(std::move(subscription));
    }
    void onDispose(std::function<void()> fn) {
        if (!mounted()) {
            fn();
            return;
        }
        disposers_.push_back(std::move(fn));
    }

    void dispose() {
        if (!*alive_) return;
        *alive_ = false;
        auto timers = std::move(timers_);
        auto subscriptions = std::move(subscriptions_);
        auto disposers = std::move(disposers_);
        for (auto& t : timers)
            t.cancel();
        for (auto& s : subscriptions)
            s.cancel();
        for (auto it = disposers.rbegin(); it != disposers.rend(); ++it)
            (*it)();
    }

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Timer> timers_;
    std::vector<Subscription> subscriptions_;
    std::vector<std::function<void()>> disposers_;
};

// True while the flag's owner is alive and mounted.
inline bool stillMounted(const std::weak_ptr<const bool>& token) {
    auto alive = token.lock();
    return alive && *alive;
}

}  // namespace velmarin::async
