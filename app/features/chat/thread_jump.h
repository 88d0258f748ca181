// Jumps through a chat thread to a message that may not be built yet, its
// highlight, and keeping the thread still while the bottom inset changes.
// The list is reached through `ThreadGeometry`, so all of this runs without
// GTK on a fake list.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/state/change_notifier.h"

namespace velmarin::chat {

// The scroll position of a reversed thread. Offsets count from the bottom
// edge: 0 rests on the newest item and a larger offset shows older ones.
class ThreadGeometry {
public:
    virtual ~ThreadGeometry() = default;
    // Laid out, with a known offset and extents.
    virtual bool hasPosition() const = 0;
    virtual double offset() const = 0;
    virtual double minExtent() const = 0;
    virtual double maxExtent() const = 0;
    // Moves at once (no animation).
    virtual void jumpTo(double offset) = 0;
    // Moves by `delta` without animation and without counting as a user scroll.
    virtual void correctBy(double delta) = 0;
    // Completes after the next frame has built and laid out its rows.
    virtual async::Future<void> endOfFrame() = 0;
    // Scrolls the item at `index` of the order to `alignment` of the
    // viewport over `duration` (ease-out cubic); completes when it stands.
    virtual async::Future<void> animateToItem(std::size_t index, double alignment,
                                              async::Duration duration) = 0;
};

// A built item as the controller sees it.
class ThreadItemRef {
public:
    virtual ~ThreadItemRef() = default;
    virtual bool mounted() const = 0;
    // Its laid-out height, none before it has a size.
    virtual std::optional<double> laidOutHeight() const = 0;
};

class ThreadFocusTarget {
public:
    virtual ~ThreadFocusTarget() = default;
    virtual void requestFocus() = 0;
};

// The highlighted message id, none at first.
class HighlightedId : public state::ChangeNotifier {
public:
    const std::optional<std::string>& value() const { return value_; }
    void set(std::optional<std::string> id) {
        if (id == value_) return;
        value_ = std::move(id);
        notifyListeners();
    }

private:
    std::optional<std::string> value_;
};

inline constexpr int kBringNearPasses = 8;
inline constexpr async::Duration kJumpScroll = std::chrono::milliseconds(300);
inline constexpr async::Duration kHighlightHold = std::chrono::milliseconds(1200);
inline constexpr async::Duration kHighlightFade = std::chrono::milliseconds(400);

// One per chat screen. Items and focus targets are not owned: each
// unregisters itself before it goes.
class ThreadJumpController {
public:
    using Order = std::function<std::vector<std::string>()>;

    explicit ThreadJumpController(std::shared_ptr<async::Clock> clock);
    ~ThreadJumpController();
    ThreadJumpController(const ThreadJumpController&) = delete;
    ThreadJumpController& operator=(const ThreadJumpController&) = delete;

    // The list attaches its geometry and its order (ids, index 0 at the
    // bottom); both may be replaced or cleared.
    void attach(ThreadGeometry* geometry) { geometry_ = geometry; }
    ThreadGeometry* geometry() const { return geometry_; }
    void setOrder(Order order);
    std::vector<std::string> order() const {
        return order_ ? order_() : std::vector<std::string>{};
    }

    ThreadItemRef* registerItem(const std::string& id, ThreadItemRef* item);
    // Only when the entry still holds that same item.
    void unregisterItem(const std::string& id, const ThreadItemRef* item);
    ThreadFocusTarget* registerFocus(const std::string& id, ThreadFocusTarget* target);
    void unregisterFocus(const std::string& id, const ThreadFocusTarget* target);
    bool built(const std::string& id) const;

    // True when the message was brought into view, highlighted and focused.
    async::Future<bool> jumpTo(std::string id);
    async::Future<void> bringNear(std::size_t targetIndex);
    // How many estimate jumps the last `bringNear` made.
    int lastBringNearPasses() const { return lastPasses_; }

    void highlight(const std::string& id);
    HighlightedId& highlighted() { return highlighted_; }

    // Cancels the highlight timer; the controller does nothing afterwards.
    void dispose();

private:
    std::shared_ptr<async::Clock> clock_;
    ThreadGeometry* geometry_ = nullptr;
    Order order_;
    std::map<std::string, ThreadItemRef*> items_;
    std::map<std::string, ThreadFocusTarget*> focus_;
    HighlightedId highlighted_;
    async::Timer highlightTimer_;
    int lastPasses_ = 0;
    async::Lifetime lifetime_;
};

// Keeps the thread's content in place when the bottom inset (the reply
// strip) opens or closes. The list pads its bottom by applied + owed + 8.
class ScrollInsetCompensator {
public:
    void update(ThreadGeometry* geometry, double inset);
    // A new message drops what is owed.
    void messageArrived() { owed_ = 0; }
    double applied() const { return applied_; }
    double owed() const { return owed_; }
    double bottomPadding() const { return applied_ + owed_; }

private:
    double applied_ = 0;
    double owed_ = 0;
};

}  // namespace velmarin::chat
