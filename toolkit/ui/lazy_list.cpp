/*
 * Shows a long list by building the rows near the viewport and reckoning with a mean height for
 * items not yet measured. Changes, scrolls and resizes end in relayout(), which picks an anchor,
 * builds and measures the rows around it, drops those beyond the margins and then moves the
 * adjustment. Heights, measured and stale flags are parallel vectors with two Fenwick trees over
 * them, so a change of items must bring vectors, live_ and sums into step before it lays out.
 * pending_, openAtEdge_ and the last laid-out value decide what stands still on the screen.
 * Dropped rows may wait hidden in kept_ for another item of their kind, and refocus_ returns the
 * focus to a row built again.
 */
#include "toolkit/ui/lazy_list.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "toolkit/log/logger.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::ui {

namespace {

const log::Logger kLog("velmarin.ui");

// A keyed update that replaces more items than this on both sides at once
// moves the rows by their keys instead.
constexpr std::size_t kSpliceLimit = 8;

// The builder's row, or an empty one when building it threw: one bad item
// must not take the list down.
std::unique_ptr<Gtk::Widget> buildOrEmpty(const LazyList::RowBuilder& builder, std::size_t index) {
    // Two handlers are needed because Glib::Error does not derive from std::exception. The text is
    // copied out so that one log line serves both.
    std::string error;
    try {
        return builder(index);
    } catch (const Glib::Error& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    kLog.warning("row " + std::to_string(index) + " failed to build", error);
    // The empty box stands in as a normal row: it is live and gets a height, so the failing
    // builder is not called again at each layout.
    return std::make_unique<Gtk::Box>();
}

// A rebinder that throws gives the row up, as if it had said no.
bool rebindOrGiveUp(const LazyList::Rebinder& rebind, std::size_t index, Gtk::Widget& row) {
    std::string error;
    try {
        return rebind(index, row);
    } catch (const Glib::Error& e) {
        error = e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    kLog.warning("row " + std::to_string(index) + " failed to rebind", error);
    return false;
}

// The lowest set bit of i, which is the number of items a Fenwick node covers: 12 is 1100 in
// binary and gives 4.
std::size_t lowBit(std::size_t i) {
    return i & (~i + 1);
}

// The row itself when it takes the focus, else its first descendant that
// does, in tree order.
Gtk::Widget* firstFocusable(Gtk::Widget& row) {
    // A widget may be shown in itself and still be put out of sight by its container, so
    // get_child_visible is asked as well.
    auto takes = [](Gtk::Widget& w) {
        return w.get_can_focus() && w.is_visible() && w.is_sensitive() && w.get_child_visible();
    };
    if (takes(row)) return &row;
    Gtk::Widget* found = nullptr;
    forEachDescendant(row, [&](Gtk::Widget& w) {
        // The walk goes on after a hit; the null test keeps the first one.
        if (found == nullptr && &w != &row && takes(w)) found = &w;
    });
    return found;
}

}  // namespace

LazyList::LazyList() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Never shown across, yet a visible scroll bar is styled at every first
    // frame, each of its four nodes.
    if (Gtk::Scrollbar* across = get_hscrollbar()) across->hide();
    // The canvas joins once the list is in a window (`placeCanvas`).
    canvas_.show();
    get_vadjustment()->signal_value_changed().connect(
        sigc::mem_fun(*this, &LazyList::onValueChanged));
    // Connected after the default handler, so the canvas already has its new allocation when
    // onCanvasAllocate runs.
    canvas_.signal_size_allocate().connect(sigc::mem_fun(*this, &LazyList::onCanvasAllocate), true);
    canvas_.signal_set_focus_child().connect(sigc::mem_fun(*this, &LazyList::onFocusChild));
    add_events(Gdk::KEY_PRESS_MASK);
}

void LazyList::on_hierarchy_changed(Gtk::Widget* previous) {
    Gtk::ScrolledWindow::on_hierarchy_changed(previous);
    placeCanvas();
}

void LazyList::placeCanvas() {
    // The hierarchy changes again when the list is moved about; once placed, the canvas stays.
    if (canvas_.get_parent() != nullptr) return;
    Gtk::Widget* top = get_toplevel();
    if (top == nullptr || !top->get_is_toplevel()) return;
    // Adding it gives it the scrolled window's adjustments, and every
    // change of theirs makes the scroll bars measure themselves: done
    // before the list was in a window, that styled them as lone nodes,
    // and again once placed.
    add(canvas_);
}

// The callbacks that could ask for a layout go first. With dropping_ set, dropRow asks for no
// focus and keep() takes the rows off the canvas instead of storing them; rows stored earlier
// follow in clearKept.
LazyList::~LazyList() {
    marginDraw_.disconnect();
    marginIdle_.disconnect();
    stopAnimation();
    pending_.reset();
    dropping_ = true;
    dropAll();
    clearKept();
}

void LazyList::setBuilder(RowBuilder builder) {
    builder_ = std::move(builder);
    // Rows of the former builder must not serve the new one, so the live and the stored ones both
    // go.
    dropAll();
    clearKept();
    relayout();
}

void LazyList::setReuse(KindOf kindOf, Rebinder rebind, std::size_t perKind) {
    clearKept();
    kindOf_ = std::move(kindOf);
    rebind_ = std::move(rebind);
    // Reuse needs both functions. A perKind_ of 0 switches it off as a whole: build() then gives
    // its rows kind -1 and does not call kindOf_.
    perKind_ = kindOf_ && rebind_ ? perKind : 0;
}

// Takes the row over. It is destroyed on return unless it is stored, which needs a kind of 0 or
// more and fewer than perKind_ rows of that kind already waiting.
void LazyList::keep(std::unique_ptr<Gtk::Widget> widget, int kind) {
    const auto same =
        std::count_if(kept_.begin(), kept_.end(), [kind](const Kept& k) { return k.kind == kind; });
    if (dropping_ || kind < 0 || static_cast<std::size_t>(same) >= perKind_) {
        canvas_.remove(*widget);
        return;
    }
    // Hidden where it is: it stays realised and styled for the next item.
    widget->hide();
    kept_.push_back(Kept{std::move(widget), kind});
}

std::unique_ptr<Gtk::Widget> LazyList::reuse(std::size_t index, int kind) {
    // The row stored last is tried first.
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->kind != kind) continue;
        std::unique_ptr<Gtk::Widget> widget = std::move(it->widget);
        // The base of a reverse iterator lies one past its element, so the next one's base is the
        // element itself.
        kept_.erase(std::next(it).base());
        // Measured afresh for its new item, not at the old one's height.
        widget->set_size_request(-1, -1);
        // One refusal ends the search: the refused row is destroyed and build() asks the builder
        // for a new one, without trying other stored rows.
        if (rebindOrGiveUp(rebind_, index, *widget)) return widget;
        canvas_.remove(*widget);
        return nullptr;
    }
    return nullptr;
}

void LazyList::clearKept() {
    // Moved out before the removals, so whatever runs during them finds kept_ empty. The rows
    // themselves live until this returns.
    std::vector<Kept> kept = std::move(kept_);
    kept_.clear();
    for (Kept& k : kept)
        canvas_.remove(*k.widget);
}

void LazyList::setRowCallbacks(RowCallback built, RowCallback dropped) {
    rowBuilt_ = std::move(built);
    rowDropped_ = std::move(dropped);
}

void LazyList::setItemCount(std::size_t count) {
    stopAnimation();
    // With keepFocus the rows may be stored for reuse, and the one holding the focus leaves its
    // index in refocus_.
    dropAll(true);
    lastFocused_.reset();
    lastFocusedKey_.clear();
    if (refocus_ && count > 0)
        refocus_ = std::min(*refocus_, count - 1);
    else
        refocus_.reset();
    heights_.assign(count, 0);
    measured_.assign(count, false);
    stale_.assign(count, false);
    rebuildSums();
    openAtEdge_ = true;
    pending_.reset();
    relayout();
}

void LazyList::appendItems(std::size_t count) {
    if (count == 0) return;
    heights_.insert(heights_.end(), count, 0);
    measured_.insert(measured_.end(), count, false);
    stale_.insert(stale_.end(), count, false);
    // The trees cannot simply be lengthened, as a new node may cover old items: growing from 3 to
    // 4 items adds a node that sums all four.
    rebuildSums();
    relayout();
}

// The edge is where item 0 lies: the top, or the bottom when reversed. The bottom allows one pixel
// of slack: with an upper of 1000 and a page of 300, 699 still counts.
bool LazyList::atLeadingEdge() const {
    auto adjustment = get_vadjustment();
    double value = adjustment->get_value();
    if (!reversed_) return value <= 0;
    return value >= adjustment->get_upper() - adjustment->get_page_size() - 1;
}

// The item at the leading edge and its distance from that edge. At value 500, an item with its top
// at 480 gives -20. Reversed with a page of 300, an item whose bottom is at 790 gives 10. The
// alignment of -1 tells relayout() to use this distance.
std::optional<LazyList::Anchor> LazyList::keepAt(long long value, long long page) const {
    if (heights_.empty() || page <= 0) return std::nullopt;
    auto at = leadingItemAt(value, page);
    if (!at) return std::nullopt;
    // A reversed list rests on its bottom: a row there that grows, or a
    // viewport that shrinks from below, keeps the row's bottom in view.
    const long long y =
        reversed_ ? value + page - (contentTop(*at) + heightOf(*at)) : contentTop(*at) - value;
    return Anchor{*at, -1.0, y, false};
}

std::optional<LazyList::Anchor> LazyList::captureAnchor() const {
    auto adjustment = get_vadjustment();
    // The value and page of the last layout are preferred, because GTK may have clamped the
    // adjustment since then. Before the first layout lastPage_ is 0 and the adjustment has to
    // serve.
    if (lastPage_ > 0) return keepAt(lastValue_, lastPage_);
    return keepAt(static_cast<long long>(std::llround(adjustment->get_value())),
                  static_cast<long long>(adjustment->get_page_size()));
}

void LazyList::insertItems(std::size_t at, std::size_t count) {
    // An index past the end appends.
    splice(std::min(at, heights_.size()), 0, count);
}

void LazyList::removeItems(std::size_t at, std::size_t count) {
    if (at >= heights_.size()) return;
    splice(at, std::min(count, heights_.size() - at), 0);
}

// One layout for both sides of the change: laid out between them, the rows
// in view would be rebound for a list that is never shown.
void LazyList::splice(std::size_t at, std::size_t removed, std::size_t added) {
    if (removed == 0 && added == 0) return;
    // Edge and anchor are read before anything moves, as both depend on the old heights.
    const bool edge = openAtEdge_ || atLeadingEdge();
    std::optional<Anchor> anchor = edge ? std::nullopt : captureAnchor();
    // The focus of a removed row goes to the item that takes its place.
    for (auto it = live_.lower_bound(at); it != live_.end() && it->first < at + removed;)
        dropRow(it++);
    // Removing 3 items at 5 and adding 1 turns index 9 into 7. An index among the removed is
    // handled by its role: refocus_ moves to 5, the item now in that place, while lastFocused_ is
    // forgotten.
    for (auto* kept : {&lastFocused_, &refocus_}) {
        if (!*kept || **kept < at) continue;
        if (**kept >= at + removed)
            **kept = **kept - removed + added;
        else if (kept == &refocus_ && heights_.size() - removed + added > 0)
            **kept = std::min(at, heights_.size() - removed + added - 1);
        else
            kept->reset();
    }
    auto from = static_cast<std::ptrdiff_t>(at), to = static_cast<std::ptrdiff_t>(at + removed);
    heights_.erase(heights_.begin() + from, heights_.begin() + to);
    measured_.erase(measured_.begin() + from, measured_.begin() + to);
    stale_.erase(stale_.begin() + from, stale_.begin() + to);
    heights_.insert(heights_.begin() + from, added, 0);
    measured_.insert(measured_.begin() + from, added, false);
    stale_.insert(stale_.begin() + from, added, false);
    // The keys of a map cannot be changed in place, so it is built anew. Rows in the removed span
    // are already dropped, so no two rows meet at one index.
    std::map<std::size_t, Live> live;
    for (auto& [index, row] : live_)
        live.emplace(index >= at + removed ? index - removed + added : index, std::move(row));
    live_ = std::move(live);
    rebuildSums();
    const std::size_t n = heights_.size();
    if (removed > 0) pending_.reset();
    if (anchor && n > 0) {
        // The anchor moves with its item. When that item was removed, the one now at its place, or
        // the last one, stands where it stood.
        if (anchor->index >= at + removed)
            anchor->index = anchor->index - removed + added;
        else if (anchor->index >= at)
            anchor->index = std::min(at, n - 1);
        pending_ = anchor;
    } else if (edge && !openAtEdge_ && n > 0) {
        // A list resting at its edge stays there, so items added at the front come into view
        // instead of pushing the view away.
        pending_ = Anchor{0, 0.0, 0, true};
    }
    relayout();
}

// Carries live rows over to a new list by their keys. A row stays when its key has a place, that
// place is free and the item did not change; the others are dropped. Heights travel with the rows
// that stay, and the remaining items go back to the mean until they are measured.
void LazyList::updateItems(std::size_t count, const IndexOfKey& indexOf,
                           const std::function<bool(std::size_t)>& changed) {
    stopAnimation();
    auto adjustment = get_vadjustment();
    const long long page = static_cast<long long>(adjustment->get_page_size());
    const long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    const bool atTop = value <= 0 && !reversed_;
    std::optional<std::string> anchorKey;
    std::optional<std::size_t> anchorIndex;
    long long anchorY = 0;
    if (!openAtEdge_ && !atTop && !heights_.empty() && page > 0) {
        if (auto kept = captureAnchor()) {
            anchorIndex = kept->index;
            anchorY = kept->viewportY;
            // The key is known while the row is built. Otherwise the anchor falls back to its old
            // index further down.
            if (auto it = live_.find(*anchorIndex); it != live_.end()) anchorKey = it->second.key;
        }
    }
    std::vector<int> heights(count, 0);
    std::vector<bool> measured(count, false), stale(count, false);
    std::map<std::size_t, Live> live;
    std::optional<std::size_t> anchorTo;
    // A focused row dropped here takes the focus back where its item went,
    // or, when the item went, at its place.
    std::optional<std::size_t> focusTo;
    refocus_.reset();
    for (auto it = live_.begin(); it != live_.end();) {
        const std::size_t index = it->first;
        Live& row = it->second;
        std::optional<std::size_t> to = indexOf ? indexOf(row.key) : std::nullopt;
        if (to && *to >= count) to.reset();
        // When two rows map to one index, as with a repeated key, the first keeps it and the
        // second is dropped.
        const bool keep = to && live.count(*to) == 0 && !(changed && changed(*to));
        // Noted even when the row itself is dropped below: the item is still there, and its
        // rebuilt row shall stand in the same place.
        if (anchorKey && row.key == *anchorKey && to) anchorTo = to;
        if (keep) {
            heights[*to] = heights_[index];
            measured[*to] = measured_[index];
            stale[*to] = stale_[index];
            live[*to] = std::move(row);
            it = live_.erase(it);
        } else {
            if (count > 0 && rowHoldsFocus(*row.widget))
                focusTo = to.value_or(std::min(index, count - 1));
            // The iterator is advanced before dropRow erases its entry.
            dropRow(it++);
        }
    }
    live_ = std::move(live);
    // Set after the loop because dropRow writes the old index into refocus_; this replaces it with
    // the index in the new list.
    refocus_ = focusTo;
    if (lastFocused_) {
        std::optional<std::size_t> to;
        if (indexOf && !lastFocusedKey_.empty()) to = indexOf(lastFocusedKey_);
        // Unlike refocus_, the remembered item has no fallback: when its key is gone, entering the
        // list chooses afresh.
        lastFocused_ = to && *to < count ? to : std::nullopt;
    }
    heights_ = std::move(heights);
    measured_ = std::move(measured);
    stale_ = std::move(stale);
    rebuildSums();
    pending_.reset();
    if (count > 0 && anchorIndex) {
        // The item is held by its key when that was found, else by its old index, cut to the new
        // count.
        pending_ =
            Anchor{anchorTo.value_or(std::min(*anchorIndex, count - 1)), -1.0, anchorY, false};
    } else if (count > 0 && atTop && !openAtEdge_) {
        pending_ = Anchor{0, 0.0, 0, false};
    }
    relayout();
}

void LazyList::updateKeys(const std::vector<std::string>& before,
                          const std::vector<std::string>& after,
                          const std::function<bool(std::size_t)>& changed) {
    // The shortcut needs `before` to describe the present items. With another count the rows are
    // matched by key instead.
    if (before.size() == heights_.size()) {
        // The keys both share at the front and at the back keep their rows
        // and heights; what lies between is removed and inserted in place.
        const std::size_t most = std::min(before.size(), after.size());
        std::size_t front = 0;
        while (front < most && before[front] == after[front])
            ++front;
        std::size_t back = 0;
        // The back stops where the front ended, so no item counts twice: from a, a to a the front
        // is 1, the back 0 and one item is removed. From a, b, c, d to a, x, c, d they are 1 and
        // 2, with one removed and one added.
        while (back < most - front &&
               before[before.size() - 1 - back] == after[after.size() - 1 - back])
            ++back;
        const std::size_t removed = before.size() - front - back;
        // The smaller side decides: 100 items added and none removed is still a splice, while 9
        // replaced by 9 goes by keys.
        const std::size_t added = after.size() - front - back;
        // Items moved about more widely are followed by their keys.
        if (std::min(removed, added) <= kSpliceLimit) {
            splice(front, removed, added);
            if (changed)
                for (std::size_t i = 0; i < after.size(); ++i) {
                    // The added items are skipped, since they have no older row or height to
                    // renew. The jump may land past the end, hence the test that follows.
                    if (i == front) i += added;
                    if (i < after.size() && changed(i)) itemChanged(i);
                }
            return;
        }
    }
    // The views point into `after`, which outlives this map. For a repeated key emplace keeps the
    // first index.
    std::unordered_map<std::string_view, std::size_t> at;
    at.reserve(after.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        at.emplace(after[i], i);
    updateItems(
        after.size(),
        [&](const std::string& key) -> std::optional<std::size_t> {
            auto it = at.find(std::string_view(key));
            if (it == at.end()) return std::nullopt;
            return it->second;
        },
        changed);
}

void LazyList::setReversed(bool reversed) {
    if (reversed_ == reversed) return;
    reversed_ = reversed;
    // Offsets now count from the other end, so the old position means nothing and the list opens
    // at its new edge.
    openAtEdge_ = true;
    pending_.reset();
    relayout();
}

void LazyList::setMargin(int pixels) {
    margin_ = std::max(0, pixels);
    relayout();
}

void LazyList::setEstimatedHeight(int pixels) {
    // At least 1: at height 0 the unmeasured items would share one offset, and a layout would
    // build them all.
    estimate_ = std::max(1, pixels);
    updateMean();
    relayout();
}

void LazyList::setBottomPadding(int pixels) {
    pixels = std::max(0, pixels);
    if (pixels == padding_) return;
    // Captured while padding_ still has the old value, which turning a position into an item
    // depends on in a reversed list.
    std::optional<Anchor> anchor = openAtEdge_ ? std::nullopt : captureAnchor();
    padding_ = pixels;
    if (anchor) pending_ = anchor;
    relayout();
}

void LazyList::correctPosition(int dy) {
    if (dy == 0) return;
    stopAnimation();
    // An older target left in pending_ would undo the shift at the next layout.
    pending_.reset();
    openAtEdge_ = false;
    auto adjustment = get_vadjustment();
    adjustment->set_value(adjustment->get_value() + dy);
    relayout();
}

void LazyList::itemChanged(std::size_t index) {
    if (index >= heights_.size()) return;
    // Marked stale rather than unmeasured: the old height stays in the sums until the new one is
    // known, so the items after it do not jump to the mean and back. An item never measured has
    // nothing to mark.
    if (measured_[index]) stale_[index] = true;
    auto it = live_.find(index);
    if (it != live_.end()) dropRow(it);
    relayout();
}

void LazyList::scrollToEdge() {
    stopAnimation();
    openAtEdge_ = true;
    pending_ = Anchor{0, 0.0, 0, true};
    relayout();
}

// Unlike itemChanged this keeps the row widget and its state, and just has it measured again.
void LazyList::itemResized(std::size_t index) {
    if (index >= heights_.size()) return;
    if (measured_[index]) stale_[index] = true;
    // Its old height is only the last request: measured afresh, it may shrink.
    if (auto it = live_.find(index); it != live_.end())
        it->second.widget->set_size_request(width_, -1);
    relayout();
}

void LazyList::scrollToItem(std::size_t index, double alignment) {
    if (index >= heights_.size()) return;
    stopAnimation();
    openAtEdge_ = false;
    // Alignment 0 puts the item's top at the top of the view, 1 its bottom at the bottom, 0.5 its
    // middle in the middle.
    pending_ = Anchor{index, std::clamp(alignment, 0.0, 1.0), 0, false};
    relayout();
}

async::Future<void> LazyList::animateToItem(std::size_t index, double alignment,
                                            async::Duration duration,
                                            std::shared_ptr<async::Clock> clock) {
    stopAnimation();
    // With nothing to animate the list jumps and the future is ready at once. An index out of
    // range moves nothing and ends the same way.
    if (index >= heights_.size() || !clock || duration.count() <= 0 || !get_mapped()) {
        scrollToItem(index, alignment);
        return async::Future<void>::ready();
    }
    auto animation = std::make_unique<Animation>();
    animation->index = index;
    animation->alignment = std::clamp(alignment, 0.0, 1.0);
    animation->from = get_vadjustment()->get_value();
    animation->start = clock->now();
    animation->duration = duration;
    animation->clock = std::move(clock);
    async::Future<void> done = animation->done.future();
    animation->tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
        Animation& a = *animation_;
        double t = std::chrono::duration<double>(a.clock->now() - a.start).count() /
                   std::chrono::duration<double>(a.duration).count();
        if (t >= 1.0) {
            // Copied out because resetting animation_ destroys what `a` refers to.
            std::size_t index = a.index;
            double alignment = a.alignment;
            async::Completer<void> done = a.done;
            a.tick = 0;  // returning false removes the callback
            // Cleared before scrollToItem, which calls stopAnimation: found still running, the
            // animation would complete the future before the list stands at its target.
            animation_.reset();
            scrollToItem(index, alignment);
            done.complete();
            return false;
        }
        // A clock that reads earlier than the start counts as no progress.
        t = std::max(0.0, t);
        // Fast at first, then slowing: halfway through the time, 1 - 0.5^3 = 0.875 of the way is
        // done.
        double eased = 1.0 - std::pow(1.0 - t, 3.0);
        auto adjustment = get_vadjustment();
        const long long page = static_cast<long long>(adjustment->get_page_size());
        // Reckoned anew at each frame, since rows built on the way replace mean heights by real
        // ones and move the target.
        double target = static_cast<double>(
            contentTop(a.index) -
            std::llround(a.alignment * static_cast<double>(page - heightOf(a.index))));
        // Tells onValueChanged that this is not the user's scroll, which would stop the animation.
        animating_ = true;
        adjustment->set_value(a.from + (target - a.from) * eased);
        animating_ = false;
        return true;
    });
    animation_ = std::move(animation);
    return done;
}

void LazyList::stopAnimation() {
    if (!animation_) return;
    // Moved out first, so code that runs on completion finds no animation here and may start
    // another.
    std::unique_ptr<Animation> animation = std::move(animation_);
    if (animation->tick != 0) remove_tick_callback(animation->tick);
    // An interrupted animation still ends: its caller goes on from where it stands.
    animation->done.complete();
}

Gtk::Widget* LazyList::rowWidget(std::size_t index) const {
    auto it = live_.find(index);
    return it == live_.end() ? nullptr : it->second.widget.get();
}

std::vector<std::size_t> LazyList::liveIndices() const {
    std::vector<std::size_t> out;
    out.reserve(live_.size());
    for (const auto& [index, live] : live_)
        out.push_back(index);
    return out;
}

int LazyList::itemHeight(std::size_t index) const {
    if (index >= heights_.size()) throw std::out_of_range("LazyList::itemHeight");
    return heightOf(index);
}

int LazyList::itemTop(std::size_t index) const {
    return static_cast<int>(contentTop(index));
}

std::optional<std::size_t> LazyList::itemAtViewportY(int y) const {
    if (heights_.empty()) return std::nullopt;
    long long cy = static_cast<long long>(std::llround(get_vadjustment()->get_value())) + y;
    // A reversed list counts offsets upwards from item 0 at the bottom. With a content height of
    // 1000 and no padding, pixel 999 is offset 0; the -1 is there because pixels count from 0.
    long long logical = reversed_ ? contentHeight() - padding_ - cy - 1 : cy;
    if (logical < 0 || logical >= total_) return std::nullopt;
    return itemAtOffset(logical);
}

std::optional<std::size_t> LazyList::leadingItem() const {
    auto adjustment = get_vadjustment();
    return leadingItemAt(static_cast<long long>(std::llround(adjustment->get_value())),
                         static_cast<long long>(adjustment->get_page_size()));
}

std::optional<std::size_t> LazyList::leadingItemAt(long long value, long long page) const {
    if (heights_.empty() || page <= 0) return std::nullopt;
    // Reversed, the leading pixel is the last one in view, hence page - 1. At value 700, page 300,
    // content 1000 and padding 20 it is pixel 999, offset -20: inside the padding, so item 0 is
    // the answer.
    const long long cy = value + (reversed_ ? page - 1 : 0);
    const long long logical = reversed_ ? contentHeight() - padding_ - cy - 1 : cy;
    if (logical >= 0 && logical < total_) return itemAtOffset(logical);
    // The edge lies in the padding or the empty space: the nearest item.
    return logical < 0 ? 0 : heights_.size() - 1;
}

// Builds both trees in one pass: each node, once complete, adds its totals to its parent. Nodes
// count from 1 and items from 0, so node 12 covers items 8 to 11. The trees hold measured items
// alone; the others enter as a count times the mean.
void LazyList::rebuildSums() {
    std::size_t n = heights_.size();
    treeHeights_.assign(n + 1, 0);
    treeCounts_.assign(n + 1, 0);
    measuredSum_ = 0;
    measuredCount_ = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (measured_[i - 1]) {
            treeHeights_[i] += heights_[i - 1];
            treeCounts_[i] += 1;
            measuredSum_ += heights_[i - 1];
            ++measuredCount_;
        }
        std::size_t parent = i + lowBit(i);
        if (parent <= n) {
            treeHeights_[parent] += treeHeights_[i];
            treeCounts_[parent] += treeCounts_[i];
        }
    }
    updateMean();
}

// Must follow each change of the measured sums or of the item count. Of 10 items, two measured at
// 40 and 60 give a mean of 50 and a total of 100 + 8 * 50 = 500. The mean is a whole number, so
// offsets stay in whole pixels.
void LazyList::updateMean() {
    mean_ = measuredCount_ > 0
                ? std::max(1, static_cast<int>(std::llround(static_cast<double>(measuredSum_) /
                                                            static_cast<double>(measuredCount_))))
                : estimate_;
    const long long n = static_cast<long long>(heights_.size());
    total_ = measuredSum_ + (n - measuredCount_) * mean_;
}

void LazyList::setMeasuredHeight(std::size_t index, int height) {
    // The trees take differences: a measured item going from 40 to 60 adds 20 and no count, a
    // first measurement adds its full height and a count of 1. The old height must be read before
    // it is overwritten.
    long long dh = height - (measured_[index] ? heights_[index] : 0);
    long long dc = measured_[index] ? 0 : 1;
    heights_[index] = height;
    measured_[index] = true;
    measuredSum_ += dh;
    measuredCount_ += dc;
    for (std::size_t i = index + 1; i < treeHeights_.size(); i += lowBit(i)) {
        treeHeights_[i] += dh;
        treeCounts_[i] += dc;
    }
    updateMean();
}

// The height of the first `count` items, in logarithmic time. With items of 40 and 60 and one
// unmeasured at a mean of 50, prefix(3) is 150.
long long LazyList::prefix(std::size_t count) const {
    count = std::min(count, heights_.size());
    long long sum = 0, measured = 0;
    for (std::size_t i = count; i > 0; i -= lowBit(i)) {
        sum += treeHeights_[i];
        measured += treeCounts_[i];
    }
    return sum + (static_cast<long long>(count) - measured) * mean_;
}

// Finds the item that covers an offset by walking down the tree, skipping each block that ends at
// or before it. With 10 items of 50 and offset 120, blocks of 8 and 4 are too long, a block of 2
// is skipped and leaves 20, and one more item is too long: item 2, from 100 to 149.
std::size_t LazyList::itemAtOffset(long long offset) const {
    std::size_t n = heights_.size();
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        std::size_t next = pos + step;
        if (next > n) continue;
        long long span =
            treeHeights_[next] + (static_cast<long long>(step) - treeCounts_[next]) * mean_;
        if (span <= offset) {
            pos = next;
            offset -= span;
        }
    }
    // An offset past the end gives the last item. An empty list gives 0, which is no valid index,
    // so callers check for items first.
    return std::min(pos, n == 0 ? 0 : n - 1);
}

long long LazyList::contentHeight() const {
    long long page = static_cast<long long>(get_vadjustment()->get_page_size());
    // Never less than the page, so a short reversed list rests on the bottom: one item of 50 in a
    // page of 400 has its top at 350.
    return std::max(total_ + padding_, page);
}

long long LazyList::contentTop(std::size_t index) const {
    // Reversed, the item's top is its far side from item 0, so its own height counts too: index +
    // 1.
    if (reversed_) return contentHeight() - padding_ - prefix(index + 1);
    return prefix(index);
}

void LazyList::build(std::size_t index) {
    if (!builder_ || live_.count(index) != 0) return;
    const int kind = perKind_ > 0 ? kindOf_(index) : -1;
    std::unique_ptr<Gtk::Widget> widget = kind >= 0 ? reuse(index, kind) : nullptr;
    const bool reused = widget != nullptr;
    if (!reused) widget = buildOrEmpty(builder_, index);
    // A builder that returns null leaves the item without a live row, and a later layout asks
    // again.
    if (!widget) return;
    Gtk::Widget& row = *widget;
    // Live before it is put, so the container's add signal finds it in place.
    live_[index] = Live{std::move(widget), keyOf_ ? keyOf_(index) : std::string(), kind};
    // A reused row never left the canvas, so it is moved; put would add it a second time.
    if (reused)
        canvas_.move(row, 0, static_cast<int>(contentTop(index)));
    else
        canvas_.put(row, 0, static_cast<int>(contentTop(index)));
    row.show_all();
    if (rowBuilt_) rowBuilt_(index, row);
}

// True when offsets may have moved and the layout has to place again. The mean counts as well as
// the height, since a new mean shifts each item that lies after an unmeasured one.
bool LazyList::measure(std::size_t index) {
    auto it = live_.find(index);
    if (it == live_.end()) return false;
    int minimum = 0, natural = 0;
    it->second.widget->get_preferred_height_for_width(std::max(width_, 1), minimum, natural);
    // At least 1, so that a row without content still takes up an offset of its own.
    int height = std::max({natural, minimum, 1});
    stale_[index] = false;
    if (measured_[index] && height == heights_[index]) return false;
    const int before = heightOf(index);
    const int meanBefore = mean_;
    setMeasuredHeight(index, height);
    return height != before || mean_ != meanBefore;
}

bool LazyList::rowHoldsFocus(const Gtk::Widget& row) const {
    auto* window = dynamic_cast<const Gtk::Window*>(get_toplevel());
    if (window == nullptr) return false;
    const Gtk::Widget* focus = window->get_focus();
    return focus != nullptr && (focus == &row || focus->is_ancestor(const_cast<Gtk::Widget&>(row)));
}

void LazyList::dropRow(std::map<std::size_t, Live>::iterator it) {
    std::unique_ptr<Gtk::Widget> widget = std::move(it->second.widget);
    const std::size_t index = it->first;
    // Rebuilt, it takes the focus back (unless the whole list goes).
    if (!dropping_ && rowHoldsFocus(*widget)) refocus_ = index;
    const int kind = it->second.kind;
    // The entry goes before the callback runs, so rowDropped_ finds the row no longer live, though
    // its widget still exists and sits on the canvas.
    live_.erase(it);
    if (rowDropped_) rowDropped_(index, *widget);
    keep(std::move(widget), kind);
}

void LazyList::dropAll(bool keepFocus) {
    const bool dropping = dropping_;
    // Without keepFocus the rows are destroyed instead of stored. The former value is put back at
    // the end because the destructor has already set the flag.
    if (!keepFocus) dropping_ = true;
    while (!live_.empty())
        dropRow(live_.begin());
    dropping_ = dropping;
}

void LazyList::onValueChanged() {
    // relayout() sets the adjustment itself; answering that here would take its own correction for
    // a scroll.
    if (inLayout_) return;
    if (!animating_) stopAnimation();
    openAtEdge_ = false;
    // A scroll, not the adjustment clamped to a viewport that just changed
    // size: the rows stay as they stood before that change.
    if (static_cast<long long>(get_vadjustment()->get_page_size()) == lastPage_)
        lastValue_ = static_cast<long long>(std::llround(get_vadjustment()->get_value()));
    relayout();
}

void LazyList::onCanvasAllocate(Gtk::Allocation& allocation) {
    if (allocation.get_width() != width_) {
        width_ = allocation.get_width();
        // Another width may wrap text differently. The old heights serve as estimates until each
        // item comes into a layout again.
        for (std::size_t i = 0; i < measured_.size(); ++i)
            if (measured_[i]) stale_[i] = true;
    }
    // The canvas is mid-allocation; lay out right after it.
    // Bound to this widget: the slot dies with it.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &LazyList::relayout),
                                     Glib::PRIORITY_HIGH_IDLE);
}

void LazyList::Canvas::forall_vfunc(gboolean, GtkCallback callback, gpointer callback_data) {
    // Top to bottom: ascending items, or descending when item 0 is at the
    // bottom. The next row is taken before the callback, which may remove
    // the current one; a row not (or no longer) on the canvas is skipped.
    const auto& live = list_.live_;
    GtkWidget* self = GTK_WIDGET(gobj());
    auto visit = [&](auto it, auto end) {
        while (it != end) {
            Gtk::Widget* row = it->second.widget.get();
            ++it;
            if (row != nullptr && gtk_widget_get_parent(row->gobj()) == self)
                callback(row->gobj(), callback_data);
        }
    };
    if (list_.reversed_)
        visit(live.rbegin(), live.rend());
    else
        visit(live.begin(), live.end());
}

// Stored rows are children of the canvas but not in live_, which is all that forall_vfunc visits.
// They are unrealised here by hand, before the canvas gives up its own window.
void LazyList::Canvas::on_unrealize() {
    for (Kept& k : const_cast<LazyList&>(list_).kept_)
        if (k.widget->get_realized()) gtk_widget_unrealize(k.widget->gobj());
    Gtk::Layout::on_unrealize();
}

bool LazyList::Canvas::on_focus(Gtk::DirectionType direction) {
    // The list decides where the focus goes, also when GTK asks the canvas.
    return const_cast<LazyList&>(list_).on_focus(direction);
}

void LazyList::relayout() {
    // Building, measuring and the row callbacks may call back into the list; a nested layout would
    // change live_ under the loops below.
    if (inLayout_) return;
    auto adjustment = get_vadjustment();
    const long long page = static_cast<long long>(adjustment->get_page_size());
    width_ = std::max(width_, canvas_.get_allocated_width());
    // Nothing is consumed before there is a size and a builder: pending_ and openAtEdge_ wait for
    // the first layout that can honour them.
    if (page <= 0 || width_ <= 1 || !builder_) return;
    inLayout_ = true;
    const std::size_t n = heights_.size();

    // The default, resting at the edge, holds for an empty list and for one that has yet to open.
    Anchor anchor{0, 0.0, 0, true};
    long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    if (pending_) {
        anchor = *pending_;
    } else if (!openAtEdge_ && n > 0) {
        // Keep the item at the leading edge where it stood on screen.
        if (auto kept = captureAnchor()) anchor = *kept;
    }

    // Logical offsets: the band that stays built, and the part of it built
    // now (all of it, or only the viewport until the margins' idle).
    long long bandLo = 0, bandHi = 0, buildLo = 0, buildHi = 0;
    const long long early = fullBand_ ? margin_ : 0;
    // Works out the scroll value from the anchor, then the offsets to build. It runs again each
    // round because measuring moves the tops. With a page of 300 and an item of 100 at alignment
    // 0.5, the view starts 100 above the item.
    auto place = [&] {
        const long long maxValue = std::max(0LL, contentHeight() - page);
        if (n == 0) {
            value = reversed_ ? maxValue : 0;
        } else if (anchor.edge) {
            value = reversed_ ? maxValue : 0;
        } else if (anchor.alignment >= 0) {
            value =
                contentTop(anchor.index) -
                std::llround(anchor.alignment * static_cast<double>(page - heightOf(anchor.index)));
        } else if (reversed_) {
            value = contentTop(anchor.index) + heightOf(anchor.index) + anchor.viewportY - page;
        } else {
            value = contentTop(anchor.index) - anchor.viewportY;
        }
        value = std::clamp(value, 0LL, maxValue);
        const long long base = contentHeight() - padding_;
        // Reversing swaps the ends: with base 1000, the view from 700 to 1000 becomes offsets 0 to
        // 300.
        auto logical = [&](long long lo, long long hi, long long& outLo, long long& outHi) {
            outLo = reversed_ ? base - hi : lo;
            outHi = reversed_ ? base - lo : hi;
        };
        logical(value - margin_, value + page + margin_, bandLo, bandHi);
        logical(value - early, value + page + early, buildLo, buildHi);
    };

    if (refocus_ && *refocus_ >= n) refocus_.reset();
    // Each round places by the heights known so far and measures what comes into reach, until a
    // round changes nothing. The limit ends the work should measuring keep shifting the view.
    for (int round = 0; round < 8; ++round) {
        place();
        bool changed = false;
        if (n > 0) {
            // prefix(i) is read anew at each step, so rows that prove shorter than the mean let
            // more rows in during the same round.
            for (std::size_t i = itemAtOffset(std::max(0LL, buildLo)); i < n && prefix(i) < buildHi;
                 ++i) {
                build(i);
                if (!measured_[i] || stale_[i]) changed |= measure(i);
            }
            // The row that takes the focus back is built wherever it is.
            if (refocus_) {
                build(*refocus_);
                if (!measured_[*refocus_] || stale_[*refocus_]) changed |= measure(*refocus_);
            }
        }
        if (!changed) break;
    }

    // Drop what left the band, but not the row holding the focus.
    for (auto it = live_.begin(); it != live_.end();) {
        // Tested against the whole band, not just the part built now, so rows in the margins
        // survive small scrolls.
        long long start = prefix(it->first), end = start + heightOf(it->first);
        const bool kept = rowHoldsFocus(*it->second.widget) || (refocus_ && it->first == *refocus_);
        if ((end <= bandLo || start >= bandHi) && !kept)
            dropRow(it++);
        else
            ++it;
    }

    canvas_.set_size(static_cast<guint>(width_), static_cast<guint>(contentHeight()));
    // The upper bound goes first: set_value clamps to upper minus page and would cut a value that
    // the new content allows.
    adjustment->set_upper(static_cast<double>(contentHeight()));
    adjustment->set_value(static_cast<double>(value));
    for (auto& [index, live] : live_) {
        Gtk::Widget& widget = *live.widget;
        int y = static_cast<int>(contentTop(index));
        int w = 0, h = 0;
        widget.get_size_request(w, h);
        // Size and position are written when they differ, so a layout that moves nothing does not
        // ask GTK for another one.
        if (w != width_ || h != heightOf(index)) widget.set_size_request(width_, heightOf(index));
        if (canvas_.child_property_y(widget).get_value() != y) canvas_.move(widget, 0, y);
    }
    // An empty list keeps its request, so the first items appended to it still open at the edge.
    if (n > 0) {
        pending_.reset();
        openAtEdge_ = false;
    }
    lastValue_ = value;
    lastPage_ = page;
    inLayout_ = false;
    // What the margins still lack is built once the list has drawn.
    if (!fullBand_ && !marginIdle_.connected() && !marginDraw_.connected() && n > 0) {
        bool missing = false;
        for (std::size_t i = itemAtOffset(std::max(0LL, bandLo));
             i < n && prefix(i) < bandHi && !missing; ++i)
            missing = live_.count(i) == 0;
        // After the list has drawn, not by an idle alone: the loop is idle
        // until the frame clock paints, so the idle came before the frame.
        if (missing)
            marginDraw_ = canvas_.signal_draw().connect(
                [this](const Cairo::RefPtr<Cairo::Context>&) {
                    marginDraw_.disconnect();
                    marginIdle_ = Glib::signal_idle().connect(
                        sigc::mem_fun(*this, &LazyList::buildMargins), Glib::PRIORITY_DEFAULT_IDLE);
                    return false;
                },
                true);
    }
    // Last, with inLayout_ cleared: taking the focus may run handlers that need a layout of their
    // own.
    restoreFocus();
}

// Lays out once with the margins included. Returning false ends the idle source.
bool LazyList::buildMargins() {
    fullBand_ = true;
    relayout();
    fullBand_ = false;
    return false;
}

// ---- keyboard focus ---------------------------------------------------------

bool LazyList::canFocus(std::size_t index) const {
    return index < heights_.size() && (!focusable_ || focusable_(index));
}

// Counts items from the top of the screen, which the arrow keys follow: in a reversed list of 10,
// item 0 is at 9. itemOfScreen is the inverse.
long long LazyList::screenIndex(std::size_t index) const {
    const auto n = static_cast<long long>(heights_.size());
    return reversed_ ? n - 1 - static_cast<long long>(index) : static_cast<long long>(index);
}

std::size_t LazyList::itemOfScreen(long long screen) const {
    const auto n = static_cast<long long>(heights_.size());
    return static_cast<std::size_t>(reversed_ ? n - 1 - screen : screen);
}

// `from` may lie just outside, at -1 or at the count, which gives no item; callers can therefore
// step past either end without a check.
std::optional<std::size_t> LazyList::nextFocusable(long long from, int step) const {
    const auto n = static_cast<long long>(heights_.size());
    for (long long s = from; s >= 0 && s < n; s += step) {
        const std::size_t index = itemOfScreen(s);
        if (canFocus(index)) return index;
    }
    return std::nullopt;
}

std::optional<std::size_t> LazyList::focusedItem() const {
    for (const auto& [index, live] : live_)
        if (live.widget && rowHoldsFocus(*live.widget)) return index;
    return std::nullopt;
}

std::optional<std::size_t> LazyList::focusEntryItem() const {
    const std::size_t n = heights_.size();
    if (n == 0) return std::nullopt;
    // The key is compared as well as the index, since another item may have taken that index
    // meanwhile.
    if (lastFocused_ && *lastFocused_ < n && canFocus(*lastFocused_) &&
        (!keyOf_ || lastFocusedKey_.empty() || keyOf_(*lastFocused_) == lastFocusedKey_))
        return lastFocused_;
    if (focusEntry_) {
        if (auto entry = focusEntry_(); entry && *entry < n && canFocus(*entry)) return entry;
    }
    // The first item wholly in view from the leading edge, else the one there.
    const auto at = leadingItem();
    if (!at) return nextFocusable(0, 1);
    // Away from the leading edge is down the screen, or up it when the list is reversed.
    const int inward = reversed_ ? -1 : 1;
    auto adjustment = get_vadjustment();
    const long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    const long long page = static_cast<long long>(adjustment->get_page_size());
    long long s = screenIndex(*at);
    const long long top = contentTop(*at) - value;
    const bool whole = top >= 0 && top + heightOf(*at) <= page;
    // An item cut off at the edge gives way to its inner neighbour, if there is one.
    if (!whole && s + inward >= 0 && s + inward < static_cast<long long>(n)) s += inward;
    if (auto found = nextFocusable(s, inward)) return found;
    // Nothing takes the focus further in, so the search turns back towards the edge.
    return nextFocusable(s, -inward);
}

void LazyList::revealItem(std::size_t index) {
    auto adjustment = get_vadjustment();
    const long long page = static_cast<long long>(adjustment->get_page_size());
    if (page <= 0) return;
    // Laid out first where it stands: a list opening at its edge stays there.
    if (live_.count(index) == 0 || !measured_[index] || stale_[index]) relayout();
    const long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    // A height that is still a guess cannot prove the item is wholly in view, so such an item is
    // scrolled to in any case.
    const bool known = live_.count(index) != 0 && measured_[index] && !stale_[index];
    const long long top = contentTop(index) - value;
    if (known && top >= 0 && top + heightOf(index) <= page) return;
    // Shown whole at the edge it comes from; a row taller than the view by
    // its top.
    double alignment = top < 0 || heightOf(index) >= page ? 0.0 : 1.0;
    scrollToItem(index, alignment);
    // The first scroll measured the item. Should it turn out at least as tall as the view, its top
    // is shown instead of its bottom.
    if (alignment > 0 && heightOf(index) >= page) scrollToItem(index, 0.0);
}

bool LazyList::focusItem(std::size_t index) {
    if (index >= heights_.size() || !canFocus(index)) return false;
    // A built row that has nothing to focus is not scrolled to.
    if (auto it = live_.find(index); it != live_.end() && !firstFocusable(*it->second.widget))
        return false;
    stopAnimation();
    // Scrolled to before it is focused, because the layout this causes is what builds a row that
    // lies far off.
    revealItem(index);
    if (live_.count(index) == 0) {
        // Not laid out yet (no size): nothing to focus.
        relayout();
        if (live_.count(index) == 0) return false;
    }
    Live& live = live_.at(index);
    Gtk::Widget* target = firstFocusable(*live.widget);
    if (target == nullptr) return false;
    target->grab_focus();
    // The focus is remembered once the window confirms it.
    if (!rowHoldsFocus(*live.widget)) return false;
    lastFocused_ = index;
    lastFocusedKey_ = live.key;
    return true;
}

void LazyList::onFocusChild(Gtk::Widget* child) {
    // Null means the focus left the rows. The last item stays remembered, so coming back lands on
    // it.
    if (child == nullptr) return;
    for (const auto& [index, live] : live_) {
        if (live.widget.get() != child) continue;
        lastFocused_ = index;
        lastFocusedKey_ = live.key;
        return;
    }
}

void LazyList::restoreFocus() {
    if (!refocus_) return;
    const std::size_t index = *refocus_;
    auto it = live_.find(index);
    if (it == live_.end()) return;  // built by a later layout
    // One attempt: if the focus cannot be taken now, it is not taken by surprise at a later
    // layout.
    refocus_.reset();
    // Only while nothing else took the focus meanwhile.
    if (!get_mapped() || windowFocus(*this) != nullptr) return;
    if (Gtk::Widget* target = firstFocusable(*it->second.widget)) {
        target->grab_focus();
        lastFocused_ = index;
        lastFocusedKey_ = it->second.key;
    }
}

bool LazyList::on_focus(Gtk::DirectionType direction) {
    if (heights_.empty()) return false;
    if (auto focused = focusedItem()) {
        Gtk::Widget* row = rowWidget(*focused);
        switch (direction) {
            case Gtk::DIR_UP:
            case Gtk::DIR_DOWN: {
                const int step = direction == Gtk::DIR_DOWN ? 1 : -1;
                if (auto next = nextFocusable(screenIndex(*focused) + step, step))
                    return focusItem(*next);
                // At either end the key counts as handled, so an arrow does not carry the focus
                // out of the list.
                return true;
            }
            default:
                // The row's own controls first; then Tab leaves the list.
                return row != nullptr && row->child_focus(direction);
        }
    }
    // One tab stop: entering lands on one item, whatever the direction,
    // with the rows laid out where they stand now.
    relayout();
    if (auto entry = focusEntryItem()) return focusItem(*entry);
    return false;
}

bool LazyList::on_key_press_event(GdkEventKey* event) {
    const auto focused = focusedItem();
    // The mask leaves out the lock keys, so Caps Lock or Num Lock does not disable these keys.
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    // Shift and Alt, and any key while no row has the focus, go to the scrolled window.
    if (!focused || (mods & ~GDK_CONTROL_MASK) != 0)
        return Gtk::ScrolledWindow::on_key_press_event(event);
    const bool control = mods != 0;
    const long long n = static_cast<long long>(heights_.size());
    const long long here = screenIndex(*focused);
    std::optional<std::size_t> target;
    switch (event->keyval) {
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            if (control) return Gtk::ScrolledWindow::on_key_press_event(event);
            target = nextFocusable(here - 1, -1);
            break;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            if (control) return Gtk::ScrolledWindow::on_key_press_event(event);
            target = nextFocusable(here + 1, 1);
            break;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            // Home means the top of the screen, which in a reversed list is the last item.
            target = nextFocusable(0, 1);
            break;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            target = nextFocusable(n - 1, -1);
            break;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down: {
            if (control) return Gtk::ScrolledWindow::on_key_press_event(event);
            const bool down =
                event->keyval == GDK_KEY_Page_Down || event->keyval == GDK_KEY_KP_Page_Down;
            const int step = down ? 1 : -1;
            // The item a page away on the screen, at least the next one.
            const long long page = static_cast<long long>(get_vadjustment()->get_page_size());
            // A page is measured from the focused item's top, then turned into an offset and cut
            // to the items. Past either end this gives the item at that end.
            const long long y = contentTop(*focused) + (down ? page : -page);
            const long long logical = std::clamp(reversed_ ? contentHeight() - padding_ - y - 1 : y,
                                                 0LL, std::max(0LL, total_ - 1));
            long long s = screenIndex(itemAtOffset(logical));
            // An item taller than a page would lead back to itself, so the step is at least one
            // item.
            if (down ? s <= here : s >= here) s = here + step;
            s = std::clamp(s, 0LL, n - 1);
            target = nextFocusable(s, step);
            // When no item beyond takes the focus, the nearest one back towards the start is used;
            // that may be the focused item itself, which the test below lets be.
            if (!target) target = nextFocusable(s, -step);
            break;
        }
        default:
            return Gtk::ScrolledWindow::on_key_press_event(event);
    }
    // At an end the focus stays where it is.
    if (target && *target != *focused) focusItem(*target);
    return true;
}

}  // namespace velmarin::ui
