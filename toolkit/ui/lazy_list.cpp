#include "toolkit/ui/lazy_list.h"

#include <algorithm>
#include <cmath>

namespace velmarin::ui {

LazyList::LazyList() {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    canvas_.set_hadjustment(get_hadjustment());
    canvas_.set_vadjustment(get_vadjustment());
    add(canvas_);
    canvas_.show();
    get_vadjustment()->signal_value_changed().connect(
        sigc::mem_fun(*this, &LazyList::onValueChanged));
    canvas_.signal_size_allocate().connect(sigc::mem_fun(*this, &LazyList::onCanvasAllocate), true);
}

LazyList::~LazyList() {
    pending_.reset();
    for (auto& [index, live] : live_)
        canvas_.remove(*live.widget);
    live_.clear();
}

void LazyList::setBuilder(RowBuilder builder) {
    builder_ = std::move(builder);
    dropAll();
    relayout();
}

void LazyList::setItemCount(std::size_t count) {
    dropAll();
    heights_.assign(count, estimate_);
    measured_.assign(count, false);
    rebuildSums();
    openAtEdge_ = true;
    pending_.reset();
    relayout();
}

void LazyList::appendItems(std::size_t count) {
    if (count == 0) return;
    heights_.insert(heights_.end(), count, estimate_);
    measured_.insert(measured_.end(), count, false);
    rebuildSums();
    relayout();
}

void LazyList::updateItems(std::size_t count, const IndexOfKey& indexOf,
                           const std::function<bool(std::size_t)>& changed) {
    auto adjustment = get_vadjustment();
    const long long page = static_cast<long long>(adjustment->get_page_size());
    const long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    const bool atTop = value <= 0 && !reversed_;
    std::optional<std::string> anchorKey;
    std::optional<std::size_t> anchorIndex;
    long long anchorY = 0;
    if (!openAtEdge_ && !atTop && !heights_.empty() && page > 0) {
        anchorIndex = itemAtViewportY(reversed_ ? static_cast<int>(page) - 1 : 0);
        if (anchorIndex) {
            anchorY = contentTop(*anchorIndex) - value;
            if (auto it = live_.find(*anchorIndex); it != live_.end()) anchorKey = it->second.key;
        }
    }
    std::vector<int> heights(count, estimate_);
    std::vector<bool> measured(count, false);
    std::map<std::size_t, Live> live;
    std::optional<std::size_t> anchorTo;
    for (auto& [index, row] : live_) {
        std::optional<std::size_t> to = indexOf ? indexOf(row.key) : std::nullopt;
        const bool keep = to && *to < count && live.count(*to) == 0 && !(changed && changed(*to));
        if (anchorKey && row.key == *anchorKey && to && *to < count) anchorTo = to;
        if (keep) {
            heights[*to] = heights_[index];
            measured[*to] = measured_[index];
            live[*to] = std::move(row);
        } else {
            canvas_.remove(*row.widget);
        }
    }
    live_ = std::move(live);
    heights_ = std::move(heights);
    measured_ = std::move(measured);
    rebuildSums();
    pending_.reset();
    if (count > 0 && anchorIndex) {
        pending_ = Anchor{anchorTo.value_or(std::min(*anchorIndex, count - 1)), -1.0, anchorY};
    } else if (count > 0 && atTop && !openAtEdge_) {
        pending_ = Anchor{0, 0.0, 0};
    }
    relayout();
}

void LazyList::setReversed(bool reversed) {
    if (reversed_ == reversed) return;
    reversed_ = reversed;
    openAtEdge_ = true;
    pending_.reset();
    relayout();
}

void LazyList::setMargin(int pixels) {
    margin_ = std::max(0, pixels);
    relayout();
}

void LazyList::setEstimatedHeight(int pixels) {
    estimate_ = std::max(1, pixels);
    for (std::size_t i = 0; i < heights_.size(); ++i) {
        if (!measured_[i]) heights_[i] = estimate_;
    }
    rebuildSums();
    relayout();
}

void LazyList::itemChanged(std::size_t index) {
    if (index >= heights_.size()) return;
    measured_[index] = false;
    auto it = live_.find(index);
    if (it != live_.end()) {
        canvas_.remove(*it->second.widget);
        live_.erase(it);
    }
    relayout();
}

void LazyList::scrollToItem(std::size_t index, double alignment) {
    if (index >= heights_.size()) return;
    openAtEdge_ = false;
    pending_ = Anchor{index, std::clamp(alignment, 0.0, 1.0), 0};
    relayout();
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

int LazyList::itemTop(std::size_t index) const {
    return static_cast<int>(contentTop(index));
}

std::optional<std::size_t> LazyList::itemAtViewportY(int y) const {
    if (heights_.empty()) return std::nullopt;
    long long cy = static_cast<long long>(std::llround(get_vadjustment()->get_value())) + y;
    long long logical = reversed_ ? contentHeight() - cy - 1 : cy;
    if (logical < 0 || logical >= total_) return std::nullopt;
    return itemAtOffset(logical);
}

void LazyList::rebuildSums() {
    std::size_t n = heights_.size();
    tree_.assign(n + 1, 0);
    total_ = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        tree_[i] += heights_[i - 1];
        total_ += heights_[i - 1];
        std::size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent] += tree_[i];
    }
}

void LazyList::addHeight(std::size_t index, int delta) {
    total_ += delta;
    for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1))
        tree_[i] += delta;
}

long long LazyList::prefix(std::size_t count) const {
    long long sum = 0;
    for (std::size_t i = std::min(count, heights_.size()); i > 0; i -= i & (~i + 1))
        sum += tree_[i];
    return sum;
}

std::size_t LazyList::itemAtOffset(long long offset) const {
    std::size_t n = heights_.size();
    std::size_t pos = 0;
    std::size_t step = 1;
    while (step * 2 <= n)
        step *= 2;
    for (; step > 0; step /= 2) {
        if (pos + step <= n && tree_[pos + step] <= offset) {
            pos += step;
            offset -= tree_[pos];
        }
    }
    return std::min(pos, n == 0 ? 0 : n - 1);
}

long long LazyList::contentHeight() const {
    long long page = static_cast<long long>(get_vadjustment()->get_page_size());
    return std::max(total_, page);
}

long long LazyList::contentTop(std::size_t index) const {
    if (reversed_) return contentHeight() - prefix(index + 1);
    return prefix(index);
}

void LazyList::build(std::size_t index) {
    if (!builder_ || live_.count(index) != 0) return;
    std::unique_ptr<Gtk::Widget> widget = builder_(index);
    if (!widget) return;
    canvas_.put(*widget, 0, static_cast<int>(contentTop(index)));
    widget->show_all();
    live_[index] = Live{std::move(widget), keyOf_ ? keyOf_(index) : std::string()};
}

bool LazyList::measure(std::size_t index) {
    auto it = live_.find(index);
    if (it == live_.end()) return false;
    int minimum = 0, natural = 0;
    it->second.widget->get_preferred_height_for_width(std::max(width_, 1), minimum, natural);
    int height = std::max({natural, minimum, 1});
    measured_[index] = true;
    if (height == heights_[index]) return false;
    addHeight(index, height - heights_[index]);
    heights_[index] = height;
    return true;
}

void LazyList::dropAll() {
    for (auto& [index, live] : live_)
        canvas_.remove(*live.widget);
    live_.clear();
}

void LazyList::onValueChanged() {
    if (inLayout_) return;
    openAtEdge_ = false;
    relayout();
}

void LazyList::onCanvasAllocate(Gtk::Allocation& allocation) {
    if (allocation.get_width() != width_) {
        width_ = allocation.get_width();
        std::fill(measured_.begin(), measured_.end(), false);
    }
    // The canvas is mid-allocation; lay out right after it.
    // Bound to this widget: the slot dies with it.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &LazyList::relayout),
                                     Glib::PRIORITY_HIGH_IDLE);
}

void LazyList::relayout() {
    if (inLayout_) return;
    auto adjustment = get_vadjustment();
    const long long page = static_cast<long long>(adjustment->get_page_size());
    width_ = std::max(width_, canvas_.get_allocated_width());
    if (page <= 0 || width_ <= 1 || !builder_) return;
    inLayout_ = true;
    const std::size_t n = heights_.size();

    Anchor anchor{0, reversed_ ? 1.0 : 0.0, 0};
    long long value = static_cast<long long>(std::llround(adjustment->get_value()));
    if (pending_) {
        anchor = *pending_;
    } else if (!openAtEdge_ && n > 0) {
        // Keep the item at the leading edge where it is on screen.
        auto at = itemAtViewportY(reversed_ ? static_cast<int>(page) - 1 : 0);
        if (at) anchor = Anchor{*at, -1.0, contentTop(*at) - value};
    }

    long long bandLo = 0, bandHi = 0;  // logical offsets
    auto place = [&] {
        if (n == 0) {
            value = 0;
        } else if (anchor.alignment >= 0) {
            value =
                contentTop(anchor.index) -
                std::llround(anchor.alignment * static_cast<double>(page - heights_[anchor.index]));
        } else {
            value = contentTop(anchor.index) - anchor.viewportY;
        }
        value = std::clamp(value, 0LL, std::max(0LL, contentHeight() - page));
        long long lo = value - margin_, hi = value + page + margin_;
        if (reversed_) {
            bandLo = contentHeight() - hi;
            bandHi = contentHeight() - lo;
        } else {
            bandLo = lo;
            bandHi = hi;
        }
    };

    for (int round = 0; round < 8; ++round) {
        place();
        bool changed = false;
        if (n > 0) {
            for (std::size_t i = itemAtOffset(std::max(0LL, bandLo)); i < n && prefix(i) < bandHi;
                 ++i) {
                build(i);
                if (!measured_[i]) changed |= measure(i);
            }
        }
        if (!changed) break;
    }

    // Drop what left the band.
    for (auto it = live_.begin(); it != live_.end();) {
        long long start = prefix(it->first), end = start + heights_[it->first];
        if (end <= bandLo || start >= bandHi) {
            canvas_.remove(*it->second.widget);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }

    canvas_.set_size(static_cast<guint>(width_), static_cast<guint>(contentHeight()));
    adjustment->set_upper(static_cast<double>(contentHeight()));
    adjustment->set_value(static_cast<double>(value));
    for (auto& [index, live] : live_) {
        Gtk::Widget& widget = *live.widget;
        int y = static_cast<int>(contentTop(index));
        int w = 0, h = 0;
        widget.get_size_request(w, h);
        if (w != width_ || h != heights_[index]) widget.set_size_request(width_, heights_[index]);
        if (canvas_.child_property_y(widget).get_value() != y) canvas_.move(widget, 0, y);
    }
    if (n > 0) {
        pending_.reset();
        openAtEdge_ = false;
    }
    inLayout_ = false;
}

}  // namespace velmarin::ui
