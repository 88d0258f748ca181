/*
 * Finds a message in a thread where only some rows are built, scrolls to it and marks it for a
 * while. A jump looks the id up in the order, closes in by estimated steps until the row is built,
 * then animates to it, highlights it and asks for focus. Rows, order and geometry can change at
 * each wait, so they are read again afterwards, and a lifetime token tells whether the controller
 * still exists. A separate compensator shifts the scroll offset as the bottom inset changes and
 * remembers what it could not shift.
 */
#include "app/features/chat/thread_jump.h"

#include <algorithm>
#include <cmath>

namespace velmarin::chat {

ThreadJumpController::ThreadJumpController(std::shared_ptr<async::Clock> clock)
    : clock_(std::move(clock)) {}

ThreadJumpController::~ThreadJumpController() {
    dispose();
}

void ThreadJumpController::dispose() {
    // Makes a second call harmless, as when the owner disposes first and the destructor follows.
    if (!lifetime_.mounted()) return;
    // The timer's callback holds a bare this, so it must not outlive the controller.
    highlightTimer_.cancel();
    lifetime_.dispose();
    highlighted_.dispose();
    geometry_ = nullptr;
}

void ThreadJumpController::setOrder(Order order) {
    order_ = std::move(order);
}

ThreadItemRef* ThreadJumpController::registerItem(const std::string& id, ThreadItemRef* item) {
    items_[id] = item;
    return item;
}

void ThreadJumpController::unregisterItem(const std::string& id, const ThreadItemRef* item) {
    auto it = items_.find(id);
    // A new row may have registered under the same id before the old one leaves; comparing
    // pointers keeps the newer entry.
    if (it != items_.end() && it->second == item) items_.erase(it);
}

ThreadFocusTarget* ThreadJumpController::registerFocus(const std::string& id,
                                                       ThreadFocusTarget* target) {
    focus_[id] = target;
    return target;
}

void ThreadJumpController::unregisterFocus(const std::string& id, const ThreadFocusTarget* target) {
    auto it = focus_.find(id);
    if (it != focus_.end() && it->second == target) focus_.erase(it);
}

bool ThreadJumpController::built(const std::string& id) const {
    auto it = items_.find(id);
    return it != items_.end() && it->second && it->second->mounted();
}

namespace {

std::optional<std::size_t> firstIndexOf(const std::vector<std::string>& order,
                                        const std::string& id) {
    auto it = std::find(order.begin(), order.end(), id);
    if (it == order.end()) return std::nullopt;
    return static_cast<std::size_t>(it - order.begin());
}

}  // namespace

async::Future<void> ThreadJumpController::bringNear(std::size_t target) {
    // Taken before the first wait: after resuming, members may be touched only once this token has
    // been checked.
    std::weak_ptr<const bool> alive = lifetime_.token();
    lastPasses_ = 0;
    for (int pass = 0; pass < kBringNearPasses; ++pass) {
        std::vector<std::string> ids = order();
        if (target >= ids.size() || built(ids[target])) co_return;
        if (!geometry_ || !geometry_->hasPosition()) co_return;

        // The first index of each id; a repeated id is found where it first stands.
        std::map<std::string, std::size_t> indexOf;
        for (std::size_t i = 0; i < ids.size(); ++i)
            indexOf.emplace(ids[i], i);
        double sum = 0;
        int count = 0;
        std::optional<std::size_t> nearest;
        for (const auto& [id, item] : items_) {
            if (!item || !item->mounted()) continue;
            std::optional<double> height = item->laidOutHeight();
            if (!height) continue;
            auto at = indexOf.find(id);
            if (at == indexOf.end()) continue;
            sum += *height;
            ++count;
            auto distance = [&](std::size_t i) { return i > target ? i - target : target - i; };
            // Ids come in map order, not thread order, so the nearest row is found by comparing
            // distances to the target.
            if (!nearest || distance(at->second) <= distance(*nearest)) nearest = at->second;
        }
        if (count == 0) co_return;

        double mean = sum / count;
        // Rows of unknown height are taken to be as tall as the mean. With a mean of 50, target 40
        // and nearest row 10, the step is 1500 towards older messages; later passes correct the
        // error.
        double delta = mean * (static_cast<double>(target) - static_cast<double>(*nearest));
        // std::clamp needs a lower bound no greater than the upper one, so the upper bound is
        // raised to the minimum if needed.
        double next = std::clamp(geometry_->offset() + delta, geometry_->minExtent(),
                                 std::max(geometry_->minExtent(), geometry_->maxExtent()));
        geometry_->jumpTo(next);
        ++lastPasses_;
        async::Future<void> frame = geometry_->endOfFrame();
        try {
            co_await frame;
        } catch (...) {
            co_return;  // the list went away mid-frame
        }
        if (!async::stillMounted(alive)) co_return;
    }
}

// The id is taken by value because the coroutine may still need it after the caller's string is
// gone.
async::Future<bool> ThreadJumpController::jumpTo(std::string id) {
    std::weak_ptr<const bool> alive = lifetime_.token();
    std::optional<std::size_t> index = firstIndexOf(order(), id);
    if (!index) co_return false;
    if (!built(id)) {
        async::Future<void> near = bringNear(*index);
        co_await near;
        if (!async::stillMounted(alive)) co_return false;
    }
    // The estimate can run out of passes or the list can detach during the wait, so both are
    // checked again.
    if (!built(id) || !geometry_) co_return false;
    // Messages may have arrived meanwhile: take the index afresh.
    index = firstIndexOf(order(), id);
    if (!index) co_return false;
    async::Future<void> scroll = geometry_->animateToItem(*index, 0.5, kJumpScroll);
    try {
        co_await scroll;
    } catch (...) {
        co_return false;
    }
    if (!async::stillMounted(alive)) co_return false;
    highlight(id);
    auto focus = focus_.find(id);
    if (focus != focus_.end() && focus->second) focus->second->requestFocus();
    co_return true;
}

void ThreadJumpController::highlight(const std::string& id) {
    if (!lifetime_.mounted()) return;
    highlightTimer_.cancel();
    highlighted_.set(id);
    // A new highlight cancels the old timer and so gets its full hold time; the comparison keeps
    // the callback from clearing another id.
    highlightTimer_ = clock_->startTimer(kHighlightHold, [this, id] {
        if (highlighted_.value() == id) highlighted_.set(std::nullopt);
    });
}

void ScrollInsetCompensator::update(ThreadGeometry* geometry, double inset) {
    if (inset == applied_) return;
    if (inset < applied_) {
        double shrink = applied_ - inset;
        applied_ = inset;
        if (!geometry || !geometry->hasPosition()) {
            owed_ = 0;
            return;
        }
        double room = std::max(0.0, geometry->offset() - geometry->minExtent());
        if (shrink <= room) {
            geometry->correctBy(-shrink);
        } else {
            if (room > 0) geometry->correctBy(-room);
            // What cannot be scrolled away is owed and stays as padding. Closing an inset of 60 at
            // offset 20, with minimum 0, moves by 20 and owes 40.
            owed_ += shrink - room;
        }
        return;
    }
    double grow = inset - applied_;
    // The applied value is left as it was, so a later update with the same inset tries the growth
    // again.
    if (!geometry || !geometry->hasPosition() || geometry->maxExtent() <= 0) return;
    // Owed padding is already on screen and is used up first: reopening 60 with 40 owed scrolls by
    // only 20.
    double used = std::min(grow, owed_);
    owed_ -= used;
    if (grow - used > 0) geometry->correctBy(grow - used);
    applied_ = inset;
}

}  // namespace velmarin::chat
