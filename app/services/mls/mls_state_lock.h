#pragma once

// One engine at a time on the sealed MLS state of a velmarin, across engine
// instances and processes: an exclusive flock on "<state dir>.owner", a 2 s
// heartbeat in the owner file's modification time, and the reclaim of a lock
// whose owner in this process fell silent for 20 s.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

class MlsStateLease {
public:
    virtual ~MlsStateLease() = default;
    // Gives the lock up; safe to call more than once.
    virtual void release() = 0;
    // True once the heartbeat found the lock taken over by another engine.
    virtual bool lost() const = 0;
    // Runs once, as a microtask, when the lock is found taken over.
    virtual void onLost(std::function<void()> fn) = 0;
};

class MlsStateLock {
public:
    virtual ~MlsStateLock() = default;
    // A lease, or null when the lock was not had: the timeout passed, or
    // `abandoned` (asked before every attempt) turned true.
    virtual async::Future<std::shared_ptr<MlsStateLease>> acquire(
        std::filesystem::path stateDir, std::function<bool()> abandoned,
        std::optional<async::Duration> timeout) = 0;
};

// The wait between attempts, the heartbeat period, and the silence after
// which an owner in this process counts as dead.
struct FlockTiming {
    async::Duration retry = std::chrono::milliseconds(100);
    async::Duration heartbeat = std::chrono::seconds(2);
    async::Duration silence = std::chrono::seconds(20);
};

class FlockMlsStateLock : public MlsStateLock {
public:
    using Timing = FlockTiming;

    explicit FlockMlsStateLock(std::shared_ptr<async::Clock> clock = async::Clock::system(),
                               Timing timing = {})
        : clock_(std::move(clock)), timing_(timing) {}

    // An owner file that cannot be opened fails the future with
    // std::filesystem::filesystem_error "cannot open the MLS state lock".
    async::Future<std::shared_ptr<MlsStateLease>> acquire(
        std::filesystem::path stateDir, std::function<bool()> abandoned,
        std::optional<async::Duration> timeout) override;

    // The state directory without one trailing "/", then ".owner".
    static std::filesystem::path ownerFileFor(const std::filesystem::path& stateDir);

private:
    std::shared_ptr<async::Clock> clock_;
    Timing timing_;
};

}  // namespace velmarin::crypto
