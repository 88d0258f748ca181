/*
 * Carries a cancel request from a source to its tokens through a shared CancelState. Source and
 * tokens own that state, while registrations hold it weakly, so a leftover registration does not
 * keep it alive. Nothing here locks, so one state must be used from one thread.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "toolkit/async/future.h"

namespace velmarin::async {

namespace detail {
struct CancelState {
    bool cancelled = false;
    // Starts at 1 because id 0 means no registration.
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
};
}  // namespace detail

// Unregisters its callback when it goes away.
class CancelRegistration {
public:
    CancelRegistration() = default;
    CancelRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    CancelRegistration(CancelRegistration&& o) noexcept
        : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
    CancelRegistration& operator=(CancelRegistration&& o) noexcept {
        if (this != &o) {
            // Drops the callback registered so far; without this it would stay in the map with
            // nothing left to remove it.
            reset();
            state_ = std::move(o.state_);
            id_ = std::exchange(o.id_, 0);
        }
        return *this;
    }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    ~CancelRegistration() { reset(); }

    void reset() {
        // Does nothing for a moved-from or default registration, or once the state is gone;
        // erasing an id that has already run is a no-op too.
        if (auto s = state_.lock(); s && id_ != 0) s->callbacks.erase(id_);
        id_ = 0;
        state_.reset();
    }

private:
    std::weak_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
};

// The receiving side: asks whether cancellation was requested. A default
// token can never be cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::shared_ptr<detail::CancelState> state)
        : state_(std::move(state)) {}

    bool canBeCancelled() const { return state_ != nullptr; }
    bool isCancelled() const { return state_ && state_->cancelled; }
    void throwIfCancelled() const {
        if (isCancelled()) throw CancelledError();
    }

    // `fn` runs once when cancellation is requested (at once, inline, when
    // it already was).
    [[nodiscard]] CancelRegistration onCancel(std::function<void()> fn) const {
        if (!state_) return {};
        if (state_->cancelled) {
            fn();
            return {};
        }
        std::uint64_t id = state_->nextId++;
        state_->callbacks.emplace(id, std::move(fn));
        return CancelRegistration(state_, id);
    }

private:
    std::shared_ptr<detail::CancelState> state_;
};

// The requesting side.
class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<detail::CancelState>()) {}

    CancellationToken token() const { return CancellationToken(state_); }
    bool isCancelled() const { return state_->cancelled; }

    void cancel() {
        if (state_->cancelled) return;
        // Set before the callbacks run, so a nested cancel() returns at once and an onCancel()
        // made by a callback runs inline.
        state_->cancelled = true;
        // Callbacks run from a local map, so one that resets a registration cannot invalidate the
        // loop. Ids only grow, so they run in order of registration.
        auto callbacks = std::move(state_->callbacks);
        state_->callbacks.clear();
        for (auto& [id, fn] : callbacks)
            fn();
    }

private:
    std::shared_ptr<detail::CancelState> state_;
};

}  // namespace velmarin::async
