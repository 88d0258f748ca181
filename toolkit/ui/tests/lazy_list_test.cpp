#include "toolkit/ui/lazy_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test_support/gtk_test_program.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"

namespace velmarin::ui {
namespace {

constexpr std::size_t kRows = 10000;
constexpr int kMinHeight = 20;

// Mixed heights from 20 to 110 pixels, not in a simple cycle.
int rowHeight(std::size_t i) {
    return kMinHeight + static_cast<int>((i * 37 + i / 7) % 7) * 15;
}

// Runs what is ready and lays out every window now, not at the next frame.
void pump() {
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

class LazyListTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        window_.set_default_size(400, 600);
        list_.setMargin(120);
        list_.setBuilder([this](std::size_t i) {
            ++built_;
            auto label = std::make_unique<Gtk::Label>("row " + std::to_string(i));
            label->set_name("row-" + std::to_string(i));
            label->set_size_request(-1, rowHeight(i));
            return std::unique_ptr<Gtk::Widget>(std::move(label));
        });
        list_.setReversed(GetParam());
        list_.setItemCount(kRows);
        window_.add(list_);
        window_.show_all();
        pump();
        page_ = static_cast<int>(list_.get_vadjustment()->get_page_size());
        ASSERT_GT(page_, 100);
    }

    // Viewport y of a live row's top edge. The row's real allocation inside
    // the scrolled canvas must agree with the list's own offsets.
    int viewportY(std::size_t index) {
        Gtk::Widget* row = list_.rowWidget(index);
        EXPECT_NE(row, nullptr) << "row " << index << " is not built";
        if (row == nullptr) return -1;
        EXPECT_EQ(row->get_allocation().get_y(), list_.itemTop(index)) << "row " << index;
        EXPECT_EQ(row->get_allocation().get_height(), rowHeight(index)) << "row " << index;
        return list_.itemTop(index) - static_cast<int>(list_.get_vadjustment()->get_value());
    }

    // Every live row touches the viewport widened by the margin, and the
    // rows under both edges of the viewport are live.
    void expectBand() {
        double value = list_.get_vadjustment()->get_value();
        long long lo = static_cast<long long>(value) - list_.margin();
        long long hi = static_cast<long long>(value) + page_ + list_.margin();
        for (std::size_t i : list_.liveIndices()) {
            long long top = list_.itemTop(i), bottom = top + list_.itemHeight(i);
            ASSERT_TRUE(bottom > lo && top < hi) << "row " << i << " [" << top << "," << bottom
                                                 << ") outside [" << lo << "," << hi << ")";
        }
        std::size_t bound = static_cast<std::size_t>((page_ + 2 * list_.margin()) / kMinHeight + 2);
        ASSERT_LE(list_.liveRowCount(), bound);
        for (int y : {0, page_ - 1}) {
            auto at = list_.itemAtViewportY(y);
            ASSERT_TRUE(at.has_value());
            ASSERT_NE(list_.rowWidget(*at), nullptr) << "row at viewport y " << y;
        }
    }

    Gtk::Window window_;
    LazyList list_;
    int page_ = 0;
    std::size_t built_ = 0;
};

TEST_P(LazyListTest, OpensAtItsLeadingEdge) {
    if (GetParam()) {
        // Reversed: item 0 sits at the bottom of the viewport.
        EXPECT_EQ(viewportY(0) + rowHeight(0), page_);
        EXPECT_GT(*list_.itemAtViewportY(0), *list_.itemAtViewportY(page_ - 1));
    } else {
        EXPECT_EQ(viewportY(0), 0);
        EXPECT_EQ(list_.itemAtViewportY(0), 0u);
    }
    expectBand();
}

TEST_P(LazyListTest, ScrollingThroughAllRowsKeepsOnlyTheBandLive) {
    auto adjustment = list_.get_vadjustment();
    std::size_t seenMax = 0;
    for (int step = 0; step < 20000; ++step) {
        double upper = adjustment->get_upper() - adjustment->get_page_size();
        double value = GetParam() ? upper - step * 173.0 : step * 173.0;
        if (value < 0 || value > upper) break;
        adjustment->set_value(value);
        pump();
        expectBand();
        if (HasFatalFailure()) return;
        for (std::size_t i : list_.liveIndices())
            seenMax = std::max(seenMax, i);
    }
    // Scroll to the far end: the last item is reached and measured.
    double end = GetParam() ? 0.0 : adjustment->get_upper() - adjustment->get_page_size();
    adjustment->set_value(end);
    pump();
    adjustment->set_value(GetParam() ? 0.0 : adjustment->get_upper() - adjustment->get_page_size());
    pump();
    expectBand();
    EXPECT_EQ(list_.itemAtViewportY(GetParam() ? 0 : page_ - 1), kRows - 1);
    EXPECT_EQ(list_.itemHeight(kRows - 1), rowHeight(kRows - 1));
    EXPECT_GE(seenMax, kRows - 20);
}

TEST_P(LazyListTest, ScrollToItemLandsOnTheRow) {
    struct Case {
        std::size_t index;
        double alignment;
    };
    for (Case c : {Case{7345, 0.0}, Case{5000, 0.5}, Case{2500, 1.0}, Case{12, 0.0},
                   Case{9000, 0.25}, Case{7345, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "item " << c.index << " at " << c.alignment);
        list_.scrollToItem(c.index, c.alignment);
        pump();
        int expected = static_cast<int>(
            std::lround(c.alignment * static_cast<double>(page_ - rowHeight(c.index))));
        EXPECT_NEAR(viewportY(c.index), expected, 1);
        EXPECT_EQ(list_.itemAtViewportY(expected + 1), c.index);
        expectBand();
    }
}

TEST_P(LazyListTest, ChangedItemIsRebuiltAndRemeasured) {
    list_.scrollToItem(40, 0.0);
    pump();
    Gtk::Widget* before = list_.rowWidget(40);
    ASSERT_NE(before, nullptr);
    std::size_t builtBefore = built_;
    list_.itemChanged(40);
    pump();
    EXPECT_EQ(built_, builtBefore + 1);
    EXPECT_NE(list_.rowWidget(40), nullptr);
    EXPECT_NEAR(viewportY(40), 0, 1);
}

// Rows are built in band order, not screen order: after a jump and a
// scroll back (or a reversed list opened at its bottom and scrolled up) a
// screen reader and a walk of the widget tree still meet them top to bottom.
TEST_P(LazyListTest, ChildrenAreReadInScreenOrder) {
    auto adjustment = list_.get_vadjustment();
    list_.scrollToItem(5000, 0.5);
    pump();
    const double at = adjustment->get_value();
    for (double value : {at + page_ * 0.7, at - page_ * 1.5, at - page_ * 0.8}) {
        adjustment->set_value(value);
        pump();
    }
    std::vector<std::size_t> live = list_.liveIndices();
    ASSERT_GT(live.size(), 5u);
    std::sort(live.begin(), live.end(),
              [this](std::size_t a, std::size_t b) { return list_.itemTop(a) < list_.itemTop(b); });

    Gtk::Widget* canvas = list_.get_child();
    ASSERT_NE(canvas, nullptr);
    AtkObject* accessible = gtk_widget_get_accessible(canvas->gobj());
    ASSERT_EQ(atk_object_get_n_accessible_children(accessible), static_cast<int>(live.size()));
    for (std::size_t k = 0; k < live.size(); ++k) {
        AtkObject* child = atk_object_ref_accessible_child(accessible, static_cast<int>(k));
        ASSERT_NE(child, nullptr);
        GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(child));
        EXPECT_EQ(atk_object_get_index_in_parent(child), static_cast<int>(k));
        g_object_unref(child);
        EXPECT_EQ(widget, list_.rowWidget(live[k])->gobj()) << "accessible child " << k;
    }

    std::vector<std::string> walked, expected;
    forEachDescendant(list_, [&walked](Gtk::Widget& w) {
        if (std::string name = w.get_name(); name.starts_with("row-")) walked.push_back(name);
    });
    for (std::size_t i : live)
        expected.push_back("row-" + std::to_string(i));
    EXPECT_EQ(walked, expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, LazyListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "reversed" : "forward"; });

}  // namespace
}  // namespace velmarin::ui

namespace velmarin::ui {
namespace {

// A row whose builder throws (a std::exception or a Glib::Error, as GTK's
// CSS loader throws) is an empty row with one warning; the list lives.
TEST(LazyListFaults, AThrowingBuilderGivesAnEmptyRow) {
    std::vector<std::string> warnings;
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level == log::Level::warning) warnings.push_back(r.message + ": " + r.error);
    });
    Gtk::Window window;
    window.set_default_size(400, 600);
    LazyList list;
    list.setBuilder([](std::size_t i) -> std::unique_ptr<Gtk::Widget> {
        if (i == 1) throw std::invalid_argument("bad id");
        if (i == 2) throw Gtk::CssProviderError(Gtk::CssProviderError::SYNTAX, "bad css");
        auto label = std::make_unique<Gtk::Label>("row " + std::to_string(i));
        label->set_name("row-" + std::to_string(i));
        return label;
    });
    list.setItemCount(4);
    window.add(list);
    window.show_all();
    pump();
    log::unsubscribe(id);

    ASSERT_EQ(list.liveIndices().size(), 4u);
    EXPECT_EQ(list.rowWidget(0)->get_name(), "row-0");
    EXPECT_EQ(list.rowWidget(3)->get_name(), "row-3");
    for (std::size_t i : {1u, 2u}) {
        auto* empty = dynamic_cast<Gtk::Box*>(list.rowWidget(i));
        ASSERT_NE(empty, nullptr) << i;
        EXPECT_TRUE(empty->get_children().empty());
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"row 1 failed to build: bad id",
                                                  "row 2 failed to build: bad css"}));
}

// A keyed update keeps the rows whose key survives, moves them, rebuilds
// only the changed one and holds the top row on screen.
TEST(LazyListKeyed, RowsSurviveMoveAndTheTopRowStays) {
    Gtk::Window window;
    window.set_default_size(300, 400);
    LazyList list;
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i)
        keys.push_back("k" + std::to_string(i));
    int built = 0;
    // Builds per key: a row freed and built again may get the same address.
    std::map<std::string, int> builds;
    list.setKeyOf([&](std::size_t i) { return keys[i]; });
    list.setBuilder([&](std::size_t i) {
        ++built;
        ++builds[keys[i]];
        auto label = std::make_unique<Gtk::Label>(keys[i]);
        label->set_size_request(-1, 40);
        return std::unique_ptr<Gtk::Widget>(std::move(label));
    });
    list.setItemCount(keys.size());
    window.add(list);
    window.show_all();
    pump();
    auto indexOf = [&](const std::string& key) -> std::optional<std::size_t> {
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) return std::nullopt;
        return static_cast<std::size_t>(it - keys.begin());
    };
    auto viewportY = [&](std::size_t i) {
        return list.itemTop(i) - static_cast<int>(list.get_vadjustment()->get_value());
    };

    list.scrollToItem(50);
    pump();
    Gtk::Widget* k50 = list.rowWidget(50);
    ASSERT_NE(k50, nullptr);
    ASSERT_NE(list.rowWidget(52), nullptr);
    const int k50Builds = builds["k50"], k52Builds = builds["k52"];
    const int y50 = viewportY(50);
    const int builtBefore = built;

    // k150 moves to the front, k55 leaves, k52 changes.
    keys.erase(keys.begin() + 150);
    keys.insert(keys.begin(), "k150");
    keys.erase(std::find(keys.begin(), keys.end(), "k55"));
    list.updateItems(keys.size(), indexOf, [&](std::size_t i) { return keys[i] == "k52"; });
    pump();
    EXPECT_EQ(list.rowWidget(51), k50);  // the same row, one further down
    EXPECT_EQ(builds["k50"], k50Builds);
    EXPECT_EQ(viewportY(51), y50);  // and where it was on screen
    EXPECT_NE(list.rowWidget(53), nullptr);
    EXPECT_EQ(builds["k52"], k52Builds + 1);  // rebuilt
    EXPECT_LE(built - builtBefore, 3);        // the changed one and what came into the band
    EXPECT_EQ(list.itemCount(), 199u);

    // At the very top the list stays at the top and shows the new first row.
    list.scrollToItem(0);
    pump();
    keys.insert(keys.begin(), "new");
    list.updateItems(keys.size(), indexOf, [](std::size_t) { return false; });
    pump();
    EXPECT_EQ(list.get_vadjustment()->get_value(), 0.0);
    ASSERT_NE(list.rowWidget(0), nullptr);
    EXPECT_EQ(static_cast<Gtk::Label*>(list.rowWidget(0))->get_text(), "new");
}

// A reversed thread told its keys, newest first: new ones at the front are
// inserts that keep a reader's place, other changes keep rows by key.
// Rows off screen wait for the list's first frame: an idle alone ran while
// the frame was still to come, and delayed it.
TEST(LazyListMargins, FollowTheFirstDrawnFrame) {
    Gtk::Window window;
    window.set_default_size(300, 400);
    Gtk::Fixed stage;
    LazyList list;
    list.set_size_request(300, 400);
    list.setMargin(200);
    list.setBuilder([](std::size_t i) {
        auto label = std::make_unique<Gtk::Label>("row " + std::to_string(i));
        label->set_size_request(-1, 40);
        return std::unique_ptr<Gtk::Widget>(std::move(label));
    });
    list.setItemCount(1000);
    stage.put(list, 0, 0);
    window.add(stage);
    // Laid out, but not drawn yet.
    gtk_widget_set_child_visible(GTK_WIDGET(list.gobj()), FALSE);
    window.show_all();
    pump();
    const double page = list.get_vadjustment()->get_page_size();
    ASSERT_GT(page, 100);
    ASSERT_FALSE(list.get_mapped());
    ASSERT_GT(list.liveRowCount(), 0u);
    for (std::size_t i : list.liveIndices())
        EXPECT_LT(list.itemTop(i), page) << "row " << i << " built before a frame";
    const std::size_t inView = list.liveRowCount();
    bool drawn = false;
    list.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        true);
    gtk_widget_set_child_visible(GTK_WIDGET(list.gobj()), TRUE);
    while (!drawn)
        Gtk::Main::iteration(true);
    pump();
    EXPECT_GT(list.liveRowCount(), inView);
    EXPECT_NE(list.rowWidget(static_cast<std::size_t>((page + 150) / 40)), nullptr);
}

TEST(LazyListKeyed, UpdateKeysKeepsTheRowsAndThePlace) {
    Gtk::Window window;
    window.set_default_size(300, 400);
    LazyList list;
    list.setReversed(true);
    std::vector<std::string> keys;
    for (int i = 199; i >= 0; --i)
        keys.push_back("k" + std::to_string(i));
    list.setKeyOf([&](std::size_t i) { return keys[i]; });
    // Rows built per key: a rebuilt row may come back at the address of
    // the one it replaces.
    std::map<std::string, int> builds;
    list.setBuilder([&](std::size_t i) {
        ++builds[keys[i]];
        auto label = std::make_unique<Gtk::Label>(keys[i]);
        label->set_size_request(-1, 40);
        return std::unique_ptr<Gtk::Widget>(std::move(label));
    });
    list.updateKeys({}, keys, {});
    window.add(list);
    window.show_all();
    pump();
    auto indexOf = [&](const std::string& key) {
        return static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };
    auto viewportY = [&](const std::string& key) {
        int x = 0, y = 0;
        list.rowWidget(indexOf(key))->translate_coordinates(list, 0, 0, x, y);
        return y;
    };
    auto adjustment = list.get_vadjustment();
    EXPECT_GE(adjustment->get_value(), adjustment->get_upper() - adjustment->get_page_size() - 1);

    struct Case {
        const char* name;
        bool atBottom;
        std::vector<std::string> front;  // new keys before the others
        std::string changed;             // an existing key whose item changed
        std::string removed;             // an existing key that goes (no longer a suffix)
    };
    const Case cases[] = {
        {"scrolled up, two arrive, one changes", false, {"n1", "n0"}, "k120", ""},
        {"scrolled up, one goes", false, {}, "", "k50"},
        {"at the bottom, one arrives", true, {"n2"}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.atBottom)
            list.scrollToEdge();
        else
            list.scrollToItem(indexOf("k120"), 0.5);
        pump();
        const std::string kept = "k121";
        Gtk::Widget* row = c.atBottom ? nullptr : list.rowWidget(indexOf(kept));
        const bool changedBuilt = !c.changed.empty() && list.rowWidget(indexOf(c.changed));
        const int changedBuilds = c.changed.empty() ? 0 : builds[c.changed];
        const int y = c.atBottom ? 0 : viewportY(kept);
        const std::vector<std::string> before = keys;
        keys.insert(keys.begin(), c.front.begin(), c.front.end());
        if (!c.removed.empty()) keys.erase(keys.begin() + static_cast<long>(indexOf(c.removed)));
        list.updateKeys(before, keys, [&](std::size_t i) { return keys[i] == c.changed; });
        pump();
        ASSERT_EQ(list.itemCount(), keys.size());
        if (c.atBottom) {
            ASSERT_NE(list.rowWidget(0), nullptr);
            EXPECT_EQ(static_cast<Gtk::Label*>(list.rowWidget(0))->get_text(), keys[0]);
            EXPECT_GE(adjustment->get_value(),
                      adjustment->get_upper() - adjustment->get_page_size() - 1);
            continue;
        }
        EXPECT_EQ(list.rowWidget(indexOf(kept)), row);  // the same row
        EXPECT_EQ(viewportY(kept), y);                  // where it was on screen
        if (changedBuilt) {
            EXPECT_NE(list.rowWidget(indexOf(c.changed)), nullptr);
            EXPECT_EQ(builds[c.changed], changedBuilds + 1);  // rebuilt
        }
    }
}

}  // namespace
}  // namespace velmarin::ui

namespace velmarin::ui {
namespace {

// Items that move: each row shows a model entry whose height is its own,
// so an insert shifts indices but not heights.
class LazyListGrowth : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        window_.set_default_size(400, 600);
        for (int i = 0; i < 10000; ++i)
            model_.push_back(i);
        list_.setMargin(120);
        list_.setBuilder([this](std::size_t i) {
            auto label = std::make_unique<Gtk::Label>("item " + std::to_string(model_[i]));
            label->set_size_request(-1, heightOfItem(model_[i]));
            return std::unique_ptr<Gtk::Widget>(std::move(label));
        });
        list_.setRowCallbacks([this](std::size_t, Gtk::Widget&) { ++built_; },
                              [this](std::size_t, Gtk::Widget&) { ++dropped_; });
        list_.setReversed(GetParam());
        list_.setItemCount(model_.size());
        window_.add(list_);
        window_.show_all();
        pump();
        page_ = static_cast<int>(list_.get_vadjustment()->get_page_size());
    }
    static int heightOfItem(int item) { return 20 + (item * 37 % 7) * 15; }
    int viewportY(std::size_t index) {
        return list_.itemTop(index) - static_cast<int>(list_.get_vadjustment()->get_value());
    }
    std::map<int, Gtk::Widget*> liveByItem() {
        std::map<int, Gtk::Widget*> out;
        for (std::size_t i : list_.liveIndices())
            out[model_[i]] = list_.rowWidget(i);
        return out;
    }

    Gtk::Window window_;
    LazyList list_;
    std::vector<int> model_;
    int page_ = 0;
    int built_ = 0, dropped_ = 0;
};

TEST_P(LazyListGrowth, InsertAndRemoveKeepRowsHeightsAndView) {
    list_.scrollToItem(5000, 0.5);
    pump();
    const int yBefore = viewportY(5000);
    const int heightBefore = list_.itemHeight(5000);
    std::map<int, Gtk::Widget*> before = liveByItem();
    const int builtBefore = built_;

    // An arrival (item 0) and an older page (the far end) while scrolled up.
    model_.insert(model_.begin(), -1);
    list_.insertItems(0, 1);
    model_.insert(model_.end(), {-2, -3, -4});
    list_.insertItems(model_.size() - 3, 3);
    pump();
    EXPECT_EQ(viewportY(5001), yBefore);
    EXPECT_EQ(list_.itemHeight(5001), heightBefore);
    EXPECT_EQ(liveByItem(), before);  // the same widgets, nothing rebuilt
    EXPECT_EQ(built_, builtBefore);

    // Removing rows below the view moves nothing either.
    model_.erase(model_.begin(), model_.begin() + 10);
    list_.removeItems(0, 10);
    pump();
    EXPECT_EQ(viewportY(4991), yBefore);
    EXPECT_EQ(list_.rowWidget(4991), before[5000]);
    EXPECT_EQ(built_ - dropped_, static_cast<int>(list_.liveRowCount()));
}

TEST_P(LazyListGrowth, AnArrivalAtTheLeadingEdgeShows) {
    model_.insert(model_.begin(), -1);
    list_.insertItems(0, 1);
    pump();
    ASSERT_NE(list_.rowWidget(0), nullptr);
    const int want = GetParam() ? page_ - list_.itemHeight(0) : 0;
    EXPECT_EQ(viewportY(0), want);
}

TEST_P(LazyListGrowth, UnmeasuredItemsCountAtTheMean) {
    // The far items count at the mean of the measured ones.
    long long sum = 0;
    std::vector<std::size_t> live = list_.liveIndices();
    for (std::size_t i : live)
        sum += heightOfItem(model_[i]);
    const int mean = static_cast<int>(std::llround(static_cast<double>(sum) / live.size()));
    // Rows measured while the band settled and dropped again count as well.
    EXPECT_NEAR(list_.unmeasuredHeight(), mean, 3);
    EXPECT_EQ(list_.itemHeight(9999), mean);
    const int span = list_.itemTop(9999) - list_.itemTop(9000);
    EXPECT_EQ(std::abs(span), 999 * list_.unmeasuredHeight());
}

TEST_P(LazyListGrowth, BottomPaddingKeepsRowsAndACorrectionMovesThem) {
    list_.scrollToItem(300, 0.5);
    pump();
    const int y = viewportY(300);
    const double upper = list_.get_vadjustment()->get_upper();
    list_.setBottomPadding(56);
    pump();
    EXPECT_EQ(viewportY(300), y);
    EXPECT_EQ(list_.get_vadjustment()->get_upper(), upper + 56);
    list_.correctPosition(-20);
    pump();
    EXPECT_EQ(viewportY(300), y + 20);
    list_.setBottomPadding(0);
    pump();
    EXPECT_EQ(viewportY(300), y + 20);
}

TEST_P(LazyListGrowth, AViewEndingInsideThePaddingStaysPut) {
    list_.setBottomPadding(64);
    pump();
    auto a = list_.get_vadjustment();
    const double v = GetParam() ? a->get_upper() - a->get_page_size() - 20 : 20;
    a->set_value(v);
    pump();
    list_.itemChanged(1);  // any new layout
    pump();
    EXPECT_EQ(a->get_value(), v);
}

TEST_P(LazyListGrowth, AnimatedScrollRunsOnTheClock) {
    auto clock = std::make_shared<async::FakeClock>();
    const double start = list_.get_vadjustment()->get_value();
    async::Future<void> done =
        list_.animateToItem(3000, 0.5, std::chrono::milliseconds(300), clock);
    auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Gtk::Main::iteration(true);
            pump();
        }
    };
    frames(3);
    EXPECT_FALSE(done.isReady());
    EXPECT_NEAR(list_.get_vadjustment()->get_value(), start, 1);  // no time has passed
    clock->advance(std::chrono::milliseconds(150));
    frames(3);
    EXPECT_FALSE(done.isReady());
    EXPECT_NE(list_.get_vadjustment()->get_value(), start);
    clock->advance(std::chrono::milliseconds(150));
    for (int i = 0; i < 50 && !done.isReady(); ++i)
        frames(1);
    ASSERT_TRUE(done.isReady());
    ASSERT_NE(list_.rowWidget(3000), nullptr);
    EXPECT_NEAR(viewportY(3000), (page_ - list_.itemHeight(3000)) / 2, 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, LazyListGrowth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "reversed" : "forward"; });

}  // namespace
}  // namespace velmarin::ui

namespace velmarin::ui {
namespace {

// A key press (and release) as the X server delivers it to the window.
void key(Gtk::Window& window, guint keyval, guint state = 0) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* e = gdk_event_new(type);
        e->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
        e->key.send_event = TRUE;
        e->key.time = GDK_CURRENT_TIME;
        e->key.keyval = keyval;
        e->key.state = state;
        GdkKeymapKey* keys = nullptr;
        gint n = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &n) &&
            n > 0) {
            e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            g_free(keys);
        }
        gdk_event_set_device(
            e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
        gtk_main_do_event(e);
        gdk_event_free(e);
    }
    pump();
}

// The window takes the keyboard as when the user clicks it: without a window
// manager under Xvfb it never would, and a window without it has no focus
// that widgets keep (every Tab would land where it already is).
void activate(Gtk::Window& window) {
    GdkEvent* e = gdk_event_new(GDK_FOCUS_CHANGE);
    e->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    e->focus_change.send_event = TRUE;
    e->focus_change.in = TRUE;
    gdk_event_set_device(
        e, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
    pump();
}

// Keyboard focus over 300 rows of mixed heights between two buttons; every
// tenth row (a day line, say) takes no focus.
class LazyListFocus : public ::testing::TestWithParam<bool> {
protected:
    static constexpr std::size_t kItems = 300;
    static bool focusable(std::size_t i) { return i % 10 != 5; }

    void SetUp() override {
        window_.set_default_size(400, 500);
        list_.setMargin(60);
        list_.setKeyOf([this](std::size_t i) { return keys_[i]; });
        list_.setBuilder([this](std::size_t i) {
            auto row = std::make_unique<Gtk::EventBox>();
            row->set_name(keys_[i]);
            row->set_can_focus(focusable(i));
            row->set_size_request(-1, rowHeight(i) + 20);
            row->add(*Gtk::make_managed<Gtk::Label>(keys_[i]));
            return std::unique_ptr<Gtk::Widget>(std::move(row));
        });
        list_.setFocusable([](std::size_t i) { return focusable(i); });
        for (std::size_t i = 0; i < kItems; ++i)
            keys_.push_back("item-" + std::to_string(i));
        list_.setReversed(GetParam());
        list_.setItemCount(kItems);
        before_.set_name("before");
        after_.set_name("after");
        box_.pack_start(before_, false, false);
        box_.pack_start(list_, true, true);
        box_.pack_start(after_, false, false);
        window_.add(box_);
        window_.show_all();
        pump();
        activate(window_);
        page_ = static_cast<long long>(list_.get_vadjustment()->get_page_size());
        ASSERT_GT(page_, 100);
    }

    std::string focused() {
        Gtk::Widget* f = window_.get_focus();
        return f == nullptr ? "<none>" : std::string(f->get_name());
    }
    std::optional<std::size_t> focusedIndex() {
        const std::string name = focused();
        if (!name.starts_with("item-")) return std::nullopt;
        return std::stoul(name.substr(5));
    }
    // The focused row lies wholly inside the viewport.
    void expectInSight() {
        auto at = focusedIndex();
        ASSERT_TRUE(at.has_value()) << focused();
        const long long top =
            list_.itemTop(*at) - static_cast<long long>(list_.get_vadjustment()->get_value());
        EXPECT_GE(top, 0) << "item " << *at;
        EXPECT_LE(top + list_.itemHeight(*at), page_) << "item " << *at;
    }
    // The screen's top item is item 0, or the last item when reversed.
    std::size_t screenTop() const { return GetParam() ? kItems - 1 : 0; }
    std::size_t screenBottom() const { return GetParam() ? 0 : kItems - 1; }
    // One row further down the screen.
    std::size_t below(std::size_t i) const { return GetParam() ? i - 1 : i + 1; }

    Gtk::Window window_;
    Gtk::Box box_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Button before_{"before"}, after_{"after"};
    LazyList list_;
    std::vector<std::string> keys_;
    long long page_ = 0;
};

// The list is one stop of Tab: it enters at the item at the leading edge
// (the top, or the newest at the bottom when reversed), leaves from any row,
// and comes back to the item that had the focus.
TEST_P(LazyListFocus, IsOneTabStopThatReturnsToItsItem) {
    before_.grab_focus();
    key(window_, GDK_KEY_Tab);
    EXPECT_EQ(focused(), "item-0");
    // Forward: 0, 1, 2, 1. Reversed, from the bottom: 0, 0, 0, 1.
    key(window_, GDK_KEY_Down);
    key(window_, GDK_KEY_Down);
    key(window_, GDK_KEY_Up);
    const std::string was = focused();
    EXPECT_EQ(was, "item-1");
    key(window_, GDK_KEY_Tab);
    EXPECT_EQ(focused(), "after");
    key(window_, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(focused(), was);
    key(window_, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(focused(), "before");
}

// The keys move in screen order, skip rows that take no focus, build the
// rows they reach and keep the focused one in sight.
TEST_P(LazyListFocus, KeysMoveInScreenOrderAndKeepTheRowInSight) {
    ASSERT_TRUE(list_.focusItem(3));
    struct Case {
        const char* name;
        guint key;
        std::function<std::size_t(std::size_t)> expected;  // from the focused item
    };
    const bool reversed = GetParam();
    const std::vector<Case> cases = {
        {"Down", GDK_KEY_Down, [&](std::size_t i) { return below(i); }},
        {"Down onto a row without focus goes past it", GDK_KEY_Down,
         [&](std::size_t i) {
             std::size_t next = below(i);
             return focusable(next) ? next : below(next);
         }},
        {"End", GDK_KEY_End, [&](std::size_t) { return screenBottom(); }},
        {"Home", GDK_KEY_Home, [&](std::size_t) { return screenTop(); }},
        {"Up at the top stays", GDK_KEY_Up, [&](std::size_t i) { return i; }},
        {"Down", GDK_KEY_Down, [&](std::size_t i) { return below(i); }},
        {"End", GDK_KEY_End, [&](std::size_t) { return screenBottom(); }},
        {"Down at the bottom stays", GDK_KEY_Down, [&](std::size_t i) { return i; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto from = focusedIndex();
        ASSERT_TRUE(from.has_value()) << focused();
        // Down onto a row without focus: stand just above one first.
        if (std::string(c.name).starts_with("Down onto")) {
            const std::size_t blank = reversed ? 205 : 95;
            ASSERT_TRUE(list_.focusItem(reversed ? blank + 1 : blank - 1));
            from = focusedIndex();
        }
        key(window_, c.key);
        EXPECT_EQ(focusedIndex(), c.expected(*from));
        expectInSight();
    }
}

// Page Down and Page Up move by about the viewport's height, never less
// than one row, and bring the row into sight.
TEST_P(LazyListFocus, PageKeysMoveAboutAViewport) {
    ASSERT_TRUE(list_.focusItem(screenTop()));
    auto y = [&](std::size_t i) {
        // Screen y in content, whichever way the items run.
        return static_cast<long long>(list_.itemTop(i));
    };
    const std::size_t start = *focusedIndex();
    key(window_, GDK_KEY_Page_Down);
    const std::size_t down = *focusedIndex();
    EXPECT_GT(y(down) - y(start), page_ / 2);
    EXPECT_LE(y(down) - y(start), page_ + 130);
    expectInSight();
    key(window_, GDK_KEY_Page_Up);
    const std::size_t up = *focusedIndex();
    EXPECT_GT(y(down) - y(up), page_ / 2);
    EXPECT_LE(y(start), y(up));
    expectInSight();
    key(window_, GDK_KEY_Page_Up);
    EXPECT_EQ(focusedIndex(), start);
}

// The focused row outlives the band when scrolled away, takes the focus
// back when it is rebuilt, and a removed one hands it to its neighbour.
TEST_P(LazyListFocus, TheFocusSurvivesScrollingRebuildsAndRemoval) {
    ASSERT_TRUE(list_.focusItem(2));
    Gtk::Widget* row = list_.rowWidget(2);
    auto adjustment = list_.get_vadjustment();
    adjustment->set_value(GetParam() ? 0 : adjustment->get_upper() - page_);
    pump();
    EXPECT_EQ(list_.rowWidget(2), row) << "the focused row was dropped";
    EXPECT_EQ(focused(), "item-2");
    key(window_, GDK_KEY_Down);
    EXPECT_EQ(focusedIndex(), below(2));
    expectInSight();

    list_.itemChanged(*focusedIndex());
    pump();
    EXPECT_EQ(focusedIndex(), below(2)) << "the rebuilt row lost the focus";

    // Keyed: the item moves one down when another comes before it.
    const std::string key3 = keys_[below(2)];
    keys_.insert(keys_.begin(), "item-new");
    list_.updateKeys(std::vector<std::string>(keys_.begin() + 1, keys_.end()), keys_,
                     [&](std::size_t i) { return keys_[i] == key3; });
    pump();
    EXPECT_EQ(focused(), key3);
    const std::size_t at =
        static_cast<std::size_t>(std::find(keys_.begin(), keys_.end(), key3) - keys_.begin());
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
    list_.removeItems(at, 1);
    pump();
    EXPECT_EQ(focused(), keys_[at]) << "the removed row's neighbour did not take the focus";
}

// Rows kept and rebound to other items: every live row shows its own item
// (text, widget name, accessible name), no kept row is on a walk of the tree
// or read by a screen reader, and the focus moves through rebound rows as
// through new ones, a kept row of another kind never standing in.
TEST_P(LazyListFocus, ReusedRowsShowOnlyTheirOwnItem) {
    int built = 0, rebound = 0;
    auto fill = [this](std::size_t i, Gtk::EventBox& row) {
        row.set_name(keys_[i]);
        row.set_can_focus(focusable(i));
        row.set_size_request(-1, rowHeight(i) + 20);
        static_cast<Gtk::Label*>(row.get_child())->set_text(keys_[i]);
        setAccessibleName(row, "name " + keys_[i]);
    };
    list_.setBuilder([&built, fill](std::size_t i) {
        ++built;
        auto row = std::make_unique<Gtk::EventBox>();
        row->add(*Gtk::make_managed<Gtk::Label>());
        fill(i, *row);
        return std::unique_ptr<Gtk::Widget>(std::move(row));
    });
    list_.setReuse([](std::size_t i) { return static_cast<int>(i % 3); },
                   [&rebound, fill](std::size_t i, Gtk::Widget& widget) {
                       auto* row = dynamic_cast<Gtk::EventBox*>(&widget);
                       if (row == nullptr) return false;
                       const std::size_t was = std::stoul(std::string(row->get_name()).substr(5));
                       EXPECT_EQ(was % 3, i % 3) << "item " << i << " got a row of item " << was;
                       ++rebound;
                       fill(i, *row);
                       return true;
                   });
    pump();
    auto expectOwnItems = [&] {
        std::vector<std::size_t> walked;
        forEachDescendant(window_, [&](Gtk::Widget& w) {
            const std::string name = w.get_name();
            if (name.starts_with("item-")) walked.push_back(std::stoul(name.substr(5)));
        });
        std::sort(walked.begin(), walked.end());
        EXPECT_EQ(walked, list_.liveIndices()) << "a kept row is on the walk";
        Gtk::Widget* canvas = list_.get_child();
        AtkObject* accessible = gtk_widget_get_accessible(canvas->gobj());
        EXPECT_EQ(atk_object_get_n_accessible_children(accessible),
                  static_cast<int>(list_.liveRowCount()));
        for (std::size_t i : list_.liveIndices()) {
            auto* row = dynamic_cast<Gtk::EventBox*>(list_.rowWidget(i));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(std::string(row->get_name()), keys_[i]);
            EXPECT_EQ(static_cast<Gtk::Label*>(row->get_child())->get_text(), keys_[i]);
            EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(row->gobj()))),
                         ("name " + keys_[i]).c_str());
            EXPECT_TRUE(row->get_visible()) << "item " << i;
        }
    };

    // Scrolled end to end and back by a third of a page at a time.
    auto adjustment = list_.get_vadjustment();
    std::size_t most = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int step = 0; step <= 30; ++step) {
            const double upper = adjustment->get_upper() - static_cast<double>(page_);
            adjustment->set_value(upper * (pass == 0 ? step : 30 - step) / 30.0);
            pump();
            most = std::max(most, list_.liveRowCount());
            expectOwnItems();
        }
    }
    // Every item was shown; a few rows of each kind showed them.
    EXPECT_GT(rebound, built) << "rows are built anew instead of kept";
    EXPECT_LT(static_cast<std::size_t>(built), kItems / 4);
    EXPECT_GT(most, 3u);

    // The focus through rebound rows: Page Down to the screen's bottom, each
    // focused row its item's, wholly in sight; Tab leaves and comes back.
    ASSERT_TRUE(list_.focusItem(screenTop()));
    for (std::size_t k = 0; k < kItems && focusedIndex() != screenBottom(); ++k) {
        key(window_, GDK_KEY_Page_Down);
        ASSERT_EQ(list_.focusedItem(), focusedIndex()) << focused();
        expectInSight();
    }
    EXPECT_EQ(focusedIndex(), screenBottom());
    expectOwnItems();
    const std::string was = focused();
    key(window_, GDK_KEY_Tab);
    EXPECT_EQ(focused(), "after");
    list_.scrollToItem(screenTop(), 0.0);
    pump();
    key(window_, GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
    EXPECT_EQ(focused(), was);
    expectOwnItems();
}

INSTANTIATE_TEST_SUITE_P(Modes, LazyListFocus, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "reversed" : "forward"; });

}  // namespace
}  // namespace velmarin::ui
