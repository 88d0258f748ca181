#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::ui {

// A virtualised vertical list. Rows are built only for the visible range plus
// a margin on each side, measured when they are first built (until then an
// estimate stands in for their height) and destroyed when they leave the
// band. In reversed mode item 0 sits at the bottom and the list opens there,
// as a chat thread does.
class LazyList : public Gtk::ScrolledWindow {
public:
    using RowBuilder = std::function<std::unique_ptr<Gtk::Widget>(std::size_t index)>;
    using KeyOf = std::function<std::string(std::size_t index)>;
    using IndexOfKey = std::function<std::optional<std::size_t>(const std::string& key)>;

    LazyList();
    ~LazyList() override;

    void setBuilder(RowBuilder builder);
    // Replaces the items: every live row is dropped and rebuilt on demand.
    void setItemCount(std::size_t count);
    std::size_t itemCount() const { return heights_.size(); }
    // Adds items at the end; the rows already built stay.
    void appendItems(std::size_t count);
    // The key of an item, asked when its row is built (for `updateItems`).
    void setKeyOf(KeyOf keyOf) { keyOf_ = std::move(keyOf); }
    // The items changed to `count` others. A built row whose key `indexOf`
    // still finds stays built and moves there, unless `changed` says its new
    // item differs; the rest are dropped. The row at the top of the viewport
    // keeps its place on screen (a list scrolled to its very top stays there).
    void updateItems(std::size_t count, const IndexOfKey& indexOf,
                     const std::function<bool(std::size_t index)>& changed);
    // Item 0 at the bottom; the view keeps the item at its edge in place.
    void setReversed(bool reversed);
    bool reversed() const { return reversed_; }
    // Pixels beyond each edge of the viewport in which rows stay built.
    void setMargin(int pixels);
    int margin() const { return margin_; }
    // Height assumed for an item before it has been measured.
    void setEstimatedHeight(int pixels);
    // The item's content changed: rebuild and remeasure it if it is live.
    void itemChanged(std::size_t index);

    // Scrolls so that the item's top edge sits at `alignment` of the free
    // space of the viewport (0 the top, 1 the bottom, 0.5 the middle).
    void scrollToItem(std::size_t index, double alignment = 0.0);

    // What is built and shown now, for tests and the views above.
    std::size_t liveRowCount() const { return live_.size(); }
    Gtk::Widget* rowWidget(std::size_t index) const;
    // Indices of the live rows, ascending.
    std::vector<std::size_t> liveIndices() const;
    // The top edge of an item in content coordinates, and its height.
    int itemTop(std::size_t index) const;
    int itemHeight(std::size_t index) const { return heights_.at(index); }
    // The item under a viewport y coordinate, if any.
    std::optional<std::size_t> itemAtViewportY(int y) const;

    // Lays the rows out for the current scroll position now (normally done
    // when the scroll position or the size changes).
    void relayout();

private:
    struct Live {
        std::unique_ptr<Gtk::Widget> widget;
        std::string key;
    };

    // Fenwick tree of heights: prefix sums and search in O(log n).
    void rebuildSums();
    void addHeight(std::size_t index, int delta);
    long long prefix(std::size_t count) const;         // sum of heights [0, count)
    std::size_t itemAtOffset(long long offset) const;  // first item whose end > offset
    long long total() const { return total_; }
    long long contentHeight() const;
    // Content y of an item's top edge in either mode.
    long long contentTop(std::size_t index) const;

    void build(std::size_t index);
    bool measure(std::size_t index);
    void dropAll();
    void onValueChanged();
    void onCanvasAllocate(Gtk::Allocation& allocation);

    Gtk::Layout canvas_;
    RowBuilder builder_;
    KeyOf keyOf_;
    std::vector<int> heights_;
    std::vector<bool> measured_;
    std::vector<long long> tree_;
    long long total_ = 0;
    std::map<std::size_t, Live> live_;
    bool reversed_ = false;
    int margin_ = 240;
    int estimate_ = 48;
    int width_ = 0;
    bool inLayout_ = false;
    bool openAtEdge_ = true;
    struct Anchor {
        std::size_t index;
        double alignment;  // < 0: keep the item's current viewport position
        long long viewportY;
    };
    std::optional<Anchor> pending_;
};

}  // namespace velmarin::ui
