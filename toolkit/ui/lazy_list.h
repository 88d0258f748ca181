#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::ui {

// A virtualised vertical list. Rows are built only for the visible range plus
// a margin on each side, measured when they are first built (until then the
// mean of the measured heights stands in for their height, or the estimate
// while nothing is measured) and destroyed when they leave the band, or kept
// hidden for another item of their kind when the owner can rebind them. In
// reversed mode item 0 sits at the bottom and the list opens there, as a
// chat thread does.
class LazyList : public Gtk::ScrolledWindow {
public:
    using RowBuilder = std::function<std::unique_ptr<Gtk::Widget>(std::size_t index)>;
    using KeyOf = std::function<std::string(std::size_t index)>;
    using IndexOfKey = std::function<std::optional<std::size_t>(const std::string& key)>;
    using RowCallback = std::function<void(std::size_t index, Gtk::Widget& row)>;
    using KindOf = std::function<int(std::size_t index)>;
    using Rebinder = std::function<bool(std::size_t index, Gtk::Widget& row)>;

    LazyList();
    ~LazyList() override;

    void setBuilder(RowBuilder builder);
    // Replaces the items: every live row is dropped and rebuilt on demand.
    void setItemCount(std::size_t count);
    std::size_t itemCount() const { return heights_.size(); }
    // Drops every live row (their dropped callbacks run) without laying out
    // again: for an owner going away, whose scrolled window may be half gone.
    void dropRows() {
        stopAnimation();
        dropAll();
        clearKept();
    }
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
    // The items' keys went from `before` to `after`, both in item order.
    // The keys both share at the front and the back keep their rows and
    // heights; the items between are removed and inserted there (a reversed
    // thread's newest arriving, a streamed reply ending, one message gone),
    // so the view stays still or on its leading edge, and the kept ones that
    // `changed` names are rebuilt. A change that replaces many items on both
    // sides goes through `updateItems`. Needs `setKeyOf` giving the same keys.
    void updateKeys(const std::vector<std::string>& before, const std::vector<std::string>& after,
                    const std::function<bool(std::size_t index)>& changed);
    // Inserts unmeasured items before `at` (or removes them from `at`); the
    // other items keep their heights and live rows, and the view stays
    // still, except that a list resting on its leading edge stays there (a
    // reversed list at the bottom shows a new item 0).
    void insertItems(std::size_t at, std::size_t count);
    void removeItems(std::size_t at, std::size_t count);
    // Item 0 at the bottom; the view keeps the item at its edge in place.
    void setReversed(bool reversed);
    bool reversed() const { return reversed_; }
    // Pixels beyond each edge of the viewport in which rows stay built.
    void setMargin(int pixels);
    int margin() const { return margin_; }
    // Height assumed for an item while no item has been measured.
    void setEstimatedHeight(int pixels);
    // What an unmeasured item counts now.
    int unmeasuredHeight() const { return mean_; }
    // Empty space below the last row (below item 0 when reversed). Changing
    // it leaves the rows where they are on screen.
    void setBottomPadding(int pixels);
    int bottomPadding() const { return padding_; }
    // Moves the view by `dy` pixels (positive: down the content) at once.
    void correctPosition(int dy);
    // Called after a row is built and before it is dropped (also when the
    // list goes), so owners can register and unregister what it shows.
    void setRowCallbacks(RowCallback built, RowCallback dropped);
    // Rows of a kind are kept for reuse: a dropped row (after its dropped
    // callback) is hidden on the canvas, at most `perKind` of each kind, and
    // an item entering the band takes a kept row of its kind, which `rebind`
    // gives the item's content, instead of a new one from the builder. A
    // kind below 0 is never kept; `rebind` false destroys the row and the
    // builder makes one. Kept rows are outside every walk of the tree.
    void setReuse(KindOf kindOf, Rebinder rebind, std::size_t perKind = 24);
    std::size_t keptRowCount() const { return kept_.size(); }
    // The item's content changed: rebuild and remeasure it if it is live.
    void itemChanged(std::size_t index);
    // A live row's own content changed its height (a late image, a streamed
    // answer): it is measured again where it stands, not rebuilt.
    void itemResized(std::size_t index);

    // Scrolls so that the item's top edge sits at `alignment` of the free
    // space of the viewport (0 the top, 1 the bottom, 0.5 the middle).
    void scrollToItem(std::size_t index, double alignment = 0.0);
    // Back to the leading edge (the bottom when reversed), and kept there
    // through later size changes as a list opened at its edge is.
    void scrollToEdge();
    // The same over `duration` with an ease-out cubic curve, one step per
    // frame timed by `clock`; a later scroll or animation ends it. The
    // future completes when the item stands (at once when not mapped).
    async::Future<void> animateToItem(std::size_t index, double alignment, async::Duration duration,
                                      std::shared_ptr<async::Clock> clock);

    // What is built and shown now, for tests and the views above.
    std::size_t liveRowCount() const { return live_.size(); }
    Gtk::Widget* rowWidget(std::size_t index) const;
    // Indices of the live rows, ascending.
    std::vector<std::size_t> liveIndices() const;
    // The top edge of an item in content coordinates, and its height.
    int itemTop(std::size_t index) const;
    int itemHeight(std::size_t index) const;
    // The item under a viewport y coordinate, if any.
    std::optional<std::size_t> itemAtViewportY(int y) const;

    // Lays the rows out for the current scroll position now (normally done
    // when the scroll position or the size changes).
    void relayout();

    // Keyboard focus. The list is one tab stop: Tab enters it at the item
    // that last held the focus (else `setFocusEntry`'s, else the item at
    // the leading edge) and leaves it from any row; Up, Down, Page Up,
    // Page Down, Home and End move between the items that can take it, in
    // screen order, building each row when needed and scrolling it into
    // sight. The row holding the focus stays built outside the band, and
    // a row rebuilt while it holds the focus takes it back.
    // Which items can take the focus (all when unset).
    void setFocusable(std::function<bool(std::size_t index)> focusable) {
        focusable_ = std::move(focusable);
    }
    // Where the focus enters when no item held it yet, or none for the
    // default.
    void setFocusEntry(std::function<std::optional<std::size_t>()> entry) {
        focusEntry_ = std::move(entry);
    }
    // Brings the item into sight, builds it and gives its row's first
    // focusable widget the focus; false when it has none.
    bool focusItem(std::size_t index);
    // The item whose row holds the window's focus, if any.
    std::optional<std::size_t> focusedItem() const;
    // Where Tab would enter the list now.
    std::optional<std::size_t> focusEntryItem() const;

protected:
    bool on_focus(Gtk::DirectionType direction) override;
    void on_hierarchy_changed(Gtk::Widget* previous) override;
    bool on_key_press_event(GdkEventKey* event) override;

private:
    struct Live {
        std::unique_ptr<Gtk::Widget> widget;
        std::string key;
        int kind = -1;
    };
    struct Kept {
        std::unique_ptr<Gtk::Widget> widget;
        int kind;
    };
    struct Anchor {
        std::size_t index;
        double alignment;  // < 0: keep the item's current viewport position
        // With alignment < 0: the item's top below the viewport's top, or when
        // reversed its bottom above the viewport's bottom, where its rows rest.
        long long viewportY;
        bool edge = false;  // rest on the leading edge (the bottom when reversed)
    };

    // Two Fenwick trees, of measured heights and of measured items: prefix
    // sums (unmeasured items at the mean) and search in O(log n).
    void rebuildSums();
    void setMeasuredHeight(std::size_t index, int height);
    void updateMean();
    int heightOf(std::size_t index) const { return measured_[index] ? heights_[index] : mean_; }
    long long prefix(std::size_t count) const;         // sum of heights [0, count)
    std::size_t itemAtOffset(long long offset) const;  // first item whose end > offset
    long long total() const { return total_; }
    long long contentHeight() const;
    // Content y of an item's top edge in either mode.
    long long contentTop(std::size_t index) const;
    bool atLeadingEdge() const;
    // The item at the leading edge of the viewport, or the nearest one.
    std::optional<std::size_t> leadingItem() const;
    std::optional<std::size_t> leadingItemAt(long long value, long long page) const;
    // An anchor keeping the leading item where it stands in a viewport at
    // `value` of height `page`.
    std::optional<Anchor> keepAt(long long value, long long page) const;
    // The item at the leading edge and where it is on screen as last laid out.
    std::optional<Anchor> captureAnchor() const;

    // Puts the canvas in the scrolled window once the list is in a window.
    void placeCanvas();
    void build(std::size_t index);
    // A kept row of the item's kind given the item, or none.
    std::unique_ptr<Gtk::Widget> reuse(std::size_t index, int kind);
    void keep(std::unique_ptr<Gtk::Widget> widget, int kind);
    void clearKept();
    bool measure(std::size_t index);
    void dropRow(std::map<std::size_t, Live>::iterator it);
    // `keepFocus`: a row that held the focus takes it back once rebuilt.
    void dropAll(bool keepFocus = false);
    bool rowHoldsFocus(const Gtk::Widget& row) const;
    bool canFocus(std::size_t index) const;
    // Items by their place on the screen, 0 the top one.
    long long screenIndex(std::size_t index) const;
    std::size_t itemOfScreen(long long screen) const;
    // The first item that can take the focus from screen place `from` on
    // (itself included), going `step` (+1 down the screen, -1 up).
    std::optional<std::size_t> nextFocusable(long long from, int step) const;
    void revealItem(std::size_t index);
    void restoreFocus();
    void onFocusChild(Gtk::Widget* child);
    void stopAnimation();
    void onValueChanged();
    void onCanvasAllocate(Gtk::Allocation& allocation);
    // The idle after the draw that follows a layout that built only the
    // rows in view: the rows of the margins.
    bool buildMargins();
    // Removes `removed` items at `at` and inserts `added` there, laid out once.
    void splice(std::size_t at, std::size_t removed, std::size_t added);

    // The layout holds only the live rows. It walks them in the order they
    // stand on screen, not the order they were built in, so that a screen
    // reader (its children by index) and every walk of the widget tree read
    // a thread top to bottom.
    class Canvas : public Gtk::Layout {
    public:
        explicit Canvas(const LazyList& list) : list_(list) {}

    protected:
        void forall_vfunc(gboolean include_internals, GtkCallback callback,
                          gpointer callback_data) override;
        // Kept rows are on no walk: they go with the canvas's windows here.
        void on_unrealize() override;
        // A Tab into the rows is the list's: one stop at its item.
        bool on_focus(Gtk::DirectionType direction) override;

    private:
        const LazyList& list_;
    };

    Canvas canvas_{*this};
    RowBuilder builder_;
    KeyOf keyOf_;
    RowCallback rowBuilt_, rowDropped_;
    std::vector<int> heights_;    // valid where measured
    std::vector<bool> measured_;  // counted in the sums with its own height
    std::vector<bool> stale_;     // measured once, to be measured again
    std::vector<long long> treeHeights_;
    std::vector<long long> treeCounts_;
    long long measuredSum_ = 0;
    long long measuredCount_ = 0;
    int mean_ = 48;
    long long total_ = 0;
    std::map<std::size_t, Live> live_;
    KindOf kindOf_;
    Rebinder rebind_;
    std::size_t perKind_ = 0;
    std::vector<Kept> kept_;
    bool reversed_ = false;
    int margin_ = 240;
    int estimate_ = 48;
    int padding_ = 0;
    int width_ = 0;
    bool inLayout_ = false;
    // A layout builds the rows of the margins too (else only those in view,
    // and the margins follow in an idle below the redraw's priority).
    bool fullBand_ = false;
    sigc::connection marginIdle_, marginDraw_;
    bool openAtEdge_ = true;
    std::optional<Anchor> pending_;
    // The viewport as last laid out (or scrolled by the user): a size change
    // keeps the rows as they stood in it.
    long long lastValue_ = 0;
    long long lastPage_ = 0;
    struct Animation {
        std::size_t index;
        double alignment;
        double from;
        async::WallTime start;
        async::Duration duration;
        std::shared_ptr<async::Clock> clock;
        async::Completer<void> done;
        guint tick = 0;
    };
    std::unique_ptr<Animation> animation_;
    bool animating_ = false;  // a value change of the animation's own

    std::function<bool(std::size_t)> focusable_;
    std::function<std::optional<std::size_t>()> focusEntry_;
    // The item that last held the focus (its key when the list has keys),
    // where Tab enters again.
    std::optional<std::size_t> lastFocused_;
    std::string lastFocusedKey_;
    // A row that held the focus was dropped to be rebuilt: the item that
    // takes the focus back.
    std::optional<std::size_t> refocus_;
    bool dropping_ = false;  // the whole list goes: no focus is kept
};

}  // namespace velmarin::ui
