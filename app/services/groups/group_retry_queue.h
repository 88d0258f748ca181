// Changes the sequencer refused as unavailable wait here and are tried
// again later, while messages keep flowing. Memory only.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"

namespace velmarin::groups {

// A refusal of the operator host because the group's sequencer is away.
bool sequencerUnavailable(std::exception_ptr e);

class GroupRetryQueue : public std::enable_shared_from_this<GroupRetryQueue> {
public:
    using Action = std::function<async::Future<void>()>;
    static constexpr std::chrono::seconds kRetryEvery{300};
    static constexpr std::chrono::seconds kGiveUpAfter{3600};

    // A change that was promised to wait and will not be tried again: given
    // up, or refused for another reason on a retry.
    struct Dropped {
        std::string key;
        std::exception_ptr failure;
    };

    explicit GroupRetryQueue(std::shared_ptr<async::Clock> clock = nullptr);

    // Runs the action once; a refusal because the sequencer is unavailable
    // queues it. Every failure reaches the caller.
    async::Future<void> run(std::string key, Action action);
    // One pass at a time: a pass asked for while one runs joins it (a
    // foreground pass makes the rest of it try every entry). The keys given up.
    async::Future<std::vector<std::string>> retryDue(bool resumed = false);
    void clear();
    std::size_t size() const { return waiting_.size(); }
    async::Stream<Dropped> dropped() const { return dropped_.stream(); }

private:
    struct Waiting {
        uint64_t id;
        std::string key;
        Action action;
        async::WallTime queuedAt;
        std::optional<async::WallTime> lastTry;
        std::exception_ptr lastFailure;
    };
    async::Future<std::vector<std::string>> pass();
    Waiting* find(uint64_t id);
    void remove(uint64_t id);

    std::shared_ptr<async::Clock> clock_;
    std::vector<Waiting> waiting_;
    uint64_t nextId_ = 1;
    bool passResumed_ = false;
    async::SingleFlight<std::vector<std::string>> passes_;
    async::StreamController<Dropped> dropped_ = async::StreamController<Dropped>::broadcast();
};

}  // namespace velmarin::groups
