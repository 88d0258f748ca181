/*
 * Holds refused changes in a list and replays them in passes, which run one at a time through
 * passes_. The list can change whenever a pass waits for an action, so entries are looked up by id
 * and no pointer is kept across a co_await. An entry leaves on success, on another kind of
 * refusal, on age or through clear().
 */
#include "app/services/groups/group_retry_queue.h"

#include <algorithm>

#include "app/data/api/groups_wire.h"

namespace velmarin::groups {

bool sequencerUnavailable(std::exception_ptr e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const data::GroupRefusal& r) {
        return r.kind() == data::GroupRefusalKind::sequencerUnavailable;
    } catch (...) {
        return false;
    }
}

namespace {

bool isRefusal(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const data::GroupRefusal&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

GroupRetryQueue::GroupRetryQueue(std::shared_ptr<async::Clock> clock)
    : clock_(clock ? std::move(clock) : async::Clock::system()) {}

async::Future<void> GroupRetryQueue::run(std::string key, Action action) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto running = action();
        co_await running;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The caller gets the failure even when the change was queued. The wait counts from this first
    // failed run.
    if (sequencerUnavailable(failure))
        waiting_.push_back(
            {nextId_++, key, std::move(action), clock_->now(), std::nullopt, failure});
    std::rethrow_exception(failure);
}

async::Future<std::vector<std::string>> GroupRetryQueue::retryDue(bool resumed) {
    // Set before joining, so a pass already running sees it at its next entry.
    passResumed_ = passResumed_ || resumed;
    auto self = shared_from_this();
    return passes_.run([self] { return self->pass(); });
}

GroupRetryQueue::Waiting* GroupRetryQueue::find(uint64_t id) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(),
                           [id](const Waiting& w) { return w.id == id; });
    return it == waiting_.end() ? nullptr : &*it;
}

void GroupRetryQueue::remove(uint64_t id) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [id](const Waiting& w) { return w.id == id; }),
                   waiting_.end());
}

async::Future<std::vector<std::string>> GroupRetryQueue::pass() {
    auto self = shared_from_this();
    const auto now = clock_->now();
    // A snapshot: changes queued during this pass wait for the next one.
    std::vector<uint64_t> ids;
    for (const auto& w : waiting_)
        ids.push_back(w.id);
    std::vector<std::string> givenUp;
    std::exception_ptr stop;
    for (const uint64_t id : ids) {
        Waiting* w = find(id);
        if (!w) continue;  // cleared meanwhile
        // Age is checked before trying: an entry queued at 0 s is dropped by a pass at 3600 s
        // without another attempt.
        if (now - w->queuedAt >= kGiveUpAfter) {
            givenUp.push_back(w->key);
            Dropped d{w->key, w->lastFailure};
            remove(id);
            dropped_.add(std::move(d));
            continue;
        }
        // Queued at 0 s, an entry is skipped at 299 s and tried at 300 s, then not before 600 s
        // unless the pass is a resumed one.
        if (!passResumed_ && now - w->lastTry.value_or(w->queuedAt) < kRetryEvery) continue;
        w->lastTry = now;
        // A copy, because clear() may destroy the entry while its action runs.
        Action action = w->action;
        std::exception_ptr failure;
        try {
            auto running = action();
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
        // The old pointer may be stale after the wait; null means the entry was cleared.
        w = find(id);
        if (!failure) {
            if (w) remove(id);
            continue;
        }
        if (sequencerUnavailable(failure)) {
            if (w) w->lastFailure = failure;
            continue;
        }
        if (isRefusal(failure)) {
            if (w) {
                Dropped d{w->key, failure};
                remove(id);
                dropped_.add(std::move(d));
            }
            continue;
        }
        // Any other failure ends the pass. The entry stays queued, and the caller gets the failure
        // in place of the keys given up.
        stop = failure;
        break;
    }
    passResumed_ = false;
    if (stop) std::rethrow_exception(stop);
    co_return givenUp;
}

void GroupRetryQueue::clear() {
    waiting_.clear();
}

}  // namespace velmarin::groups
