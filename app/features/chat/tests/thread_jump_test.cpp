// The thread jump, the highlight and the inset compensator over a fake
// reversed list: items of known heights stacked from the bottom, built only
// inside a band around the viewport, as the real list does.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/features/chat/thread_jump.h"
#include "toolkit/async/microtask.h"

namespace velmarin::chat {
namespace {

// A built row whose two flags can be switched separately: a row may be registered yet not mounted,
// or mounted yet without a size. No size is reported as nullopt, which differs from a height of 0.
struct FakeItem : ThreadItemRef {
    double height = 0;
    bool isMounted = true;
    bool hasSize = true;
    bool mounted() const override { return isMounted; }
    std::optional<double> laidOutHeight() const override {
        if (!hasSize) return std::nullopt;
        return height;
    }
};

struct FakeFocus : ThreadFocusTarget {
    int requests = 0;
    void requestFocus() override { ++requests; }
};

// Offsets from the bottom; item i spans [top(i), top(i) + h(i)) upwards.
class FakeList : public ThreadGeometry {
public:
    // The list keeps a reference to the controller and uses it in its destructor, so the
    // controller must be declared first. The ids are filled in before layout(), which registers
    // the first rows under them.
    FakeList(ThreadJumpController& jc, std::vector<double> heights, double viewport = 600,
             double band = 240)
        : jc_(jc), heights_(std::move(heights)), viewport_(viewport), band_(band) {
        for (std::size_t i = 0; i < heights_.size(); ++i)
            ids_.push_back("m" + std::to_string(i));
        jc_.attach(this);
        jc_.setOrder([this] { return ids_; });
        layout();
    }
    ~FakeList() override {
        // The controller holds raw pointers to rows that live_ owns, so they are unregistered
        // here, before the members are destroyed; then the controller lets go of the list itself.
        for (auto& [i, item] : live_)
            jc_.unregisterItem(ids_[i], item.get());
        jc_.attach(nullptr);
    }

    bool hasPosition() const override { return attached; }
    double offset() const override { return offset_; }
    double minExtent() const override { return 0; }
    double maxExtent() const override {
        double total = padding;
        for (double h : heights_)
            total += h;
        // For 10,000 rows of 50 in a 600 viewport this is 500,000 - 600 = 499,400. A list shorter
        // than the viewport gives 0, meaning it cannot scroll.
        return std::max(0.0, total - viewport_);
    }
    void jumpTo(double offset) override {
        // Moves the offset only. The rows around the new place are not built until endOfFrame()
        // runs layout(), so a caller has to wait for the frame before it can find them.
        offset_ = offset;
        ++jumps;
    }
    void correctBy(double delta) override {
        // Kept apart from jumpTo(): a correction is recorded with its delta and does not add to
        // jumps, so tests can tell the two apart.
        offset_ += delta;
        corrections.push_back(delta);
    }
    async::Future<void> endOfFrame() override {
        // The frame happens at once and the returned future is already complete, so a jump of
        // several passes can finish while microtasks are drained.
        layout();
        return async::Future<void>::ready();
    }
    async::Future<void> animateToItem(std::size_t index, double alignment,
                                      async::Duration duration) override {
        animatedTo = index;
        animatedAlignment = alignment;
        animatedFor = duration;
        // Puts the middle of the row at the given share of the viewport, within the scroll range.
        // Row 5000 at height 50 and alignment 0.5 gives 250,000 + 25 - 300 = 249,725, so the row
        // sits in the middle of 249,725 to 250,325.
        offset_ =
            std::clamp(top(index) + heights_[index] / 2 - viewport_ * alignment, 0.0, maxExtent());
        layout();
        return async::Future<void>::ready();
    }

    double top(std::size_t i) const {
        // The padding lies below row 0, so raising it shifts every row up by the same amount.
        double y = padding;
        for (std::size_t k = 0; k < i; ++k)
            y += heights_[k];
        return y;
    }
    // Builds the items in the band, drops the rest.
    void layout() {
        // With rows of 50, offset 0, a viewport of 600 and a band of 240, the range is -240 to
        // 840, so rows 0 to 16 are built; row 17 starts at 850. A row that only touches an edge
        // stays out.
        double lo = offset_ - band_, hi = offset_ + viewport_ + band_;
        for (std::size_t i = 0; i < heights_.size(); ++i) {
            double t = top(i);
            bool in = t + heights_[i] > lo && t < hi;
            auto it = live_.find(i);
            if (in && it == live_.end()) {
                auto item = std::make_unique<FakeItem>();
                item->height = heights_[i];
                jc_.registerItem(ids_[i], item.get());
                live_.emplace(i, std::move(item));
            } else if (!in && it != live_.end()) {
                // Unregister first: erasing the entry frees the row the controller still points
                // to.
                jc_.unregisterItem(ids_[i], it->second.get());
                live_.erase(it);
            }
        }
    }
    bool visible(std::size_t i) const {
        double t = top(i);
        // True only when the whole row is inside the viewport; a partly shown one does not count.
        return t >= offset_ && t + heights_[i] <= offset_ + viewport_;
    }

    bool attached = true;
    double padding = 0;
    int jumps = 0;
    std::vector<double> corrections;
    std::optional<std::size_t> animatedTo;
    double animatedAlignment = -1;
    async::Duration animatedFor{};
    std::vector<std::string> ids_;
    double offset_ = 0;

private:
    ThreadJumpController& jc_;
    std::vector<double> heights_;
    double viewport_, band_;
    std::map<std::size_t, std::unique_ptr<FakeItem>> live_;
};

bool jump(ThreadJumpController& jc, const std::string& id) {
    async::Future<bool> f = jc.jumpTo(id);
    // The fake geometry's futures are complete when returned, so draining microtasks must be
    // enough to finish the jump without moving the clock. If it is not, the expectation fails and
    // false is returned instead of peeking at a missing result.
    async::drainMicrotasks();
    EXPECT_TRUE(f.isReady());
    return f.isReady() && *f.peek();
}

TEST(ChatScreenBringNear, EqualHeightsLandInOnePass) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    FakeList list(jc, std::vector<double>(10'000, 50));
    FakeFocus focus;
    // FakeList registers rows but no focus targets, so the test adds the one it wants to see
    // focused.
    jc.registerFocus("m5000", &focus);

    EXPECT_FALSE(jc.built("m5000"));
    EXPECT_TRUE(jump(jc, "m5000"));
    // Row 5000 is far outside the rows built at first, but they all measure 50, so the first
    // estimate from them is already right.
    EXPECT_EQ(jc.lastBringNearPasses(), 1);
    EXPECT_EQ(list.animatedTo, 5000u);
    EXPECT_EQ(list.animatedAlignment, 0.5);
    EXPECT_EQ(list.animatedFor, std::chrono::milliseconds(300));
    EXPECT_TRUE(list.visible(5000));
    EXPECT_EQ(focus.requests, 1);

    // Highlighted for 1200 ms, then cleared.
    EXPECT_EQ(jc.highlighted().value(), "m5000");
    // Checks both sides of the limit: still lit at 1199 ms, cleared at exactly 1200 ms.
    clock->advance(std::chrono::milliseconds(1199));
    EXPECT_EQ(jc.highlighted().value(), "m5000");
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(jc.highlighted().value(), std::nullopt);
}

TEST(ChatScreenBringNear, UnevenHeightsTakeAFewPassesAndAtMostEight) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    // Short rows near the bottom, tall ones further up: the first estimate
    // falls short and later passes close in.
    std::vector<double> heights;
    // Rows 0 to 99 are 20 high, the rest go from 20 to 110 in steps of 15. The band first covers
    // rows 0 to 41, so every height known at the start is 20.
    for (int i = 0; i < 10'000; ++i)
        heights.push_back(i < 100 ? 20 : 20 + (i % 7) * 15);
    FakeList list(jc, heights);
    EXPECT_TRUE(jump(jc, "m9999"));
    EXPECT_GE(jc.lastBringNearPasses(), 1);
    EXPECT_LE(jc.lastBringNearPasses(), kBringNearPasses);
    // The last row cannot be centred, because the animation is held at maxExtent(); standing at
    // that end counts as success too.
    EXPECT_TRUE(list.visible(9999) || list.offset() == list.maxExtent());
}

TEST(ChatScreenBringNear, GivesUpAfterEightPasses) {
    auto clock = std::make_shared<async::FakeClock>();
    // A list whose jumps never move: nothing new is ever built.
    struct Stuck : FakeList {
        using FakeList::FakeList;
        // Counts the call but leaves the offset at 0, so layout() keeps the same rows and no pass
        // learns a new height.
        void jumpTo(double) override { ++jumps; }
    };
    ThreadJumpController jc(clock);
    Stuck stuck(jc, std::vector<double>(10'000, 50));
    EXPECT_FALSE(jump(jc, "m5000"));
    // One jump for each pass, up to the limit. Giving up must also leave out the animation and the
    // highlight, not just return false.
    EXPECT_EQ(stuck.jumps, kBringNearPasses);
    EXPECT_FALSE(stuck.animatedTo);
    EXPECT_EQ(jc.highlighted().value(), std::nullopt);
}

TEST(ChatScreenBringNear, StopsAtOnce) {
    auto clock = std::make_shared<async::FakeClock>();
    for (const char* id : {"absent", "m5000"}) {
        ThreadJumpController jc(clock);
        FakeList list(jc, std::vector<double>(10'000, 50));
        // Each id fails for its own reason: "absent" has a position but is not in the order, while
        // "m5000" is in the order but the list has no position. Neither may move the list first.
        list.attached = std::string(id) == "absent";  // no position for the second
        EXPECT_FALSE(jump(jc, id)) << id;
        EXPECT_EQ(list.jumps, 0) << id;
        EXPECT_FALSE(list.animatedTo) << id;
    }
    // Nothing recorded has a laid-out size.
    ThreadJumpController jc(clock);
    FakeList list(jc, std::vector<double>(10'000, 50));
    // The list registers its rows with jc, so this second controller shares the geometry and order
    // but knows only the unsized row. With no height to estimate from, it has to stop before the
    // first jump.
    ThreadJumpController fresh(clock);
    fresh.attach(&list);
    fresh.setOrder([&] { return list.ids_; });
    FakeItem unsized;
    unsized.hasSize = false;
    fresh.registerItem("m0", &unsized);
    EXPECT_FALSE(jump(fresh, "m5000"));
    EXPECT_EQ(list.jumps, 0);
}

TEST(ChatScreenThreadJump, RegistrationAndDuplicates) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    FakeItem first, second;
    jc.registerItem("a", &first);
    jc.registerItem("a", &second);   // the later registration wins
    jc.unregisterItem("a", &first);  // not the recorded one: kept
    EXPECT_TRUE(jc.built("a"));
    // Being registered is not enough for built(): the recorded row must also be mounted.
    second.isMounted = false;
    EXPECT_FALSE(jc.built("a"));
    jc.unregisterItem("a", &second);
    EXPECT_FALSE(jc.built("a"));

    FakeFocus f1, f2;
    jc.registerFocus("a", &f1);
    jc.registerFocus("a", &f2);
    // The same rule as for rows: removing a target that has been replaced does nothing, so the
    // jump below focuses f2 and not f1.
    jc.unregisterFocus("a", &f1);

    // A repeated id: the jump takes its first index.
    std::vector<std::string> order = {"streaming", "a", "b", "a"};
    jc.setOrder([&] { return order; });
    // A geometry that cannot scroll and only records the index it was asked to animate to. Since
    // "a" is registered and mounted, the jump needs no search for it.
    struct Still : ThreadGeometry {
        std::optional<std::size_t> to;
        bool hasPosition() const override { return true; }
        double offset() const override { return 0; }
        double minExtent() const override { return 0; }
        double maxExtent() const override { return 0; }
        void jumpTo(double) override {}
        void correctBy(double) override {}
        async::Future<void> endOfFrame() override { return async::Future<void>::ready(); }
        async::Future<void> animateToItem(std::size_t i, double, async::Duration) override {
            to = i;
            return async::Future<void>::ready();
        }
    } still;
    jc.attach(&still);
    FakeItem a;
    jc.registerItem("a", &a);
    EXPECT_TRUE(jump(jc, "a"));
    // "a" stands at 1 and 3 in the order; the first one is used.
    EXPECT_EQ(still.to, 1u);
    EXPECT_EQ(f2.requests, 1);
    EXPECT_EQ(f1.requests, 0);
    // The streamed reply never registers, so it cannot be jumped to.
    EXPECT_FALSE(jump(jc, "streaming"));
    // still is destroyed before jc, which would otherwise be left with a pointer to it.
    jc.attach(nullptr);
}

TEST(ChatScreenThreadJump, SecondHighlightHoldsItsFullTime) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    jc.highlight("a");
    clock->advance(std::chrono::milliseconds(800));
    jc.highlight("b");
    // Now at 1600 ms, past the 1200 ms at which the first highlight would have ended, yet "b"
    // stays. Its own time runs from 800 to 2000 ms, which the next advance reaches.
    clock->advance(std::chrono::milliseconds(800));
    EXPECT_EQ(jc.highlighted().value(), "b");
    clock->advance(std::chrono::milliseconds(400));
    EXPECT_EQ(jc.highlighted().value(), std::nullopt);

    jc.highlight("c");
    // No expectation follows: the test passes if neither the later advance nor the late
    // highlight() does harm after disposal.
    jc.dispose();  // the timer goes with it
    clock->advance(std::chrono::seconds(2));
    jc.highlight("d");  // does nothing once disposed
}

TEST(ChatScreenInsetCompensator, ReplyStripCases) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    // 100 rows of 50 give a scroll range of 0 to 4,400, so each step below has room above and only
    // the bottom end can limit a correction.
    FakeList list(jc, std::vector<double>(100, 50));
    ScrollInsetCompensator comp;

    struct Step {
        const char* name;
        double offsetBefore;  // < 0: leave as it is
        double inset;
        bool arrival;
        double wantOffset, wantPadding, wantOwed;
    };
    // The steps run in order on one compensator and build on each other: what one leaves in
    // padding and owed is where the next begins.
    const std::vector<Step> steps = {
        {"open", 200, 56, false, 256, 56, 0},
        {"close with room", 300, 0, false, 244, 0, 0},
        {"open again", 20, 56, false, 76, 56, 0},
        {"close at 20", 20, 0, false, 0, 36, 36},
        {"open uses what is owed", -1, 56, false, 20, 56, 0},
        {"close at 20 again", 20, 0, false, 0, 36, 36},
        {"an arrival drops the 36", -1, 0, true, 0, 0, 0},
        {"open after the arrival", -1, 56, false, 56, 56, 0},
    };
    for (const Step& s : steps) {
        if (s.offsetBefore >= 0) list.offset_ = s.offsetBefore;
        // Reported before update(), so that the owed padding is gone by the time this step's
        // numbers are checked, although the inset stays at 0.
        if (s.arrival) comp.messageArrived();
        comp.update(&list, s.inset);
        EXPECT_DOUBLE_EQ(list.offset(), s.wantOffset) << s.name;
        EXPECT_DOUBLE_EQ(comp.bottomPadding(), s.wantPadding) << s.name;
        EXPECT_DOUBLE_EQ(comp.owed(), s.wantOwed) << s.name;
    }
}

TEST(ChatScreenInsetCompensator, ShortListWaitsUntilScrollable) {
    auto clock = std::make_shared<async::FakeClock>();
    ThreadJumpController jc(clock);
    FakeList list(jc, std::vector<double>(3, 50));  // 150 px in a 600 px view
    ScrollInsetCompensator comp;
    // The scroll range is 0 here, so the inset is not applied and the offset is not corrected.
    comp.update(&list, 56);
    EXPECT_EQ(comp.applied(), 0);
    EXPECT_EQ(list.offset(), 0);
    EXPECT_TRUE(list.corrections.empty());
    // Without a position, a shrink clears what is owed.
    list.attached = false;
    comp.update(&list, 0);
    EXPECT_EQ(comp.owed(), 0);
    // Applied at the first update once the list scrolls.
    list.attached = true;
    // Shares jc and the ids "m0" to "m2" with the short list, where the later registrations win.
    // The compensator works on the geometry passed to it, so it now sees a list that can scroll
    // and moves it from 0 to 56.
    FakeList tall(jc, std::vector<double>(100, 50));
    comp.update(&tall, 56);
    EXPECT_EQ(comp.applied(), 56);
    EXPECT_EQ(tall.offset(), 56);
}

}  // namespace
}  // namespace velmarin::chat
