// Whether the login session this process runs in is locked: logind's
// "LockedHint" of the session (org.freedesktop.login1 on the system bus),
// followed as it changes. Without an answer the session counts as unlocked.
#pragma once

#include <functional>
#include <memory>

namespace velmarin::platform {

class ScreenLock {
public:
    virtual ~ScreenLock() = default;
    virtual bool locked() const = 0;
    // Runs on the main loop after every change of `locked()`.
    virtual void setListener(std::function<void(bool locked)> listener) = 0;
};

// Asks logind on the system bus, asynchronously, once started.
std::shared_ptr<ScreenLock> logindScreenLock();

// A lock that never changes (tests and desktops without logind).
class FixedScreenLock : public ScreenLock {
public:
    explicit FixedScreenLock(bool locked = false) : locked_(locked) {}
    bool locked() const override { return locked_; }
    void setListener(std::function<void(bool)> listener) override {
        listener_ = std::move(listener);
    }
    // Changes the state as a lock change would.
    void set(bool locked) {
        if (locked_ == locked) return;
        locked_ = locked;
        if (listener_) listener_(locked_);
    }

private:
    bool locked_;
    std::function<void(bool)> listener_;
};

}  // namespace velmarin::platform
