/*
 * Keeps a vector of built pages in step with the children of a Gtk::Stack and shows the last one.
 * setPages, push and pop change both together, then hand over to showTop, which picks the visible
 * child, may give back the focus and emits the signal. New widgets come from make, which numbers
 * them from a growing counter.
 */
#include "toolkit/ui/page_stack.h"

namespace velmarin::ui {

PageStack::PageStack() {
    set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    set_transition_duration(0);
    set_homogeneous(false);
}

PageStack::~PageStack() {
    for (auto& page : pages_)
        remove(*page.widget);
}

void PageStack::setPages(const std::vector<Page>& pages, std::optional<FocusReturn> opener) {
    std::size_t keep = 0;
    // Only a common run from the bottom is kept: going from a, b, c to a, x, c gives keep = 1, so
    // c is built again too.
    while (keep < pages.size() && keep < pages_.size() && pages_[keep].key == pages[keep].key)
        ++keep;
    bool changed = keep != pages_.size() || keep != pages.size();
    // The old top stays and is covered: it remembers who had the focus.
    if (keep == pages_.size() && pages.size() > keep && keep > 0)
        pages_.back().opener = opener ? std::move(*opener) : FocusReturn(*this);
    // A page below the old top comes on top again.
    const bool uncovered = keep == pages.size() && keep < pages_.size() && keep > 0;
    while (pages_.size() > keep) {
        // The vector owns the widget, so it leaves the container before pop_back destroys it.
        remove(*pages_.back().widget);
        pages_.pop_back();
    }
    for (std::size_t i = keep; i < pages.size(); ++i)
        pages_.push_back(make(pages[i]));
    if (changed) showTop(uncovered);
}

PageStack::Built PageStack::make(const Page& page) {
    Built built;
    built.key = page.key;
    built.id = ++lastId_;
    building_ = built.id;
    try {
        built.widget = page.build();
    } catch (...) {
        // Left set, currentPage would go on naming a page that was not added.
        building_ = 0;
        throw;
    }
    building_ = 0;
    if (!built.widget) built.widget = std::make_unique<Gtk::Box>();
    add(*built.widget);
    built.widget->show();
    return built;
}

std::uint64_t PageStack::currentPage() const {
    if (building_ != 0) return building_;
    return pages_.empty() ? 0 : pages_.back().id;
}

void PageStack::push(const Page& page) {
    if (!pages_.empty()) pages_.back().opener = FocusReturn(*this);
    pages_.push_back(make(page));
    showTop(false);
}

bool PageStack::pop() {
    if (pages_.size() <= 1) return false;
    remove(*pages_.back().widget);
    pages_.pop_back();
    showTop(true);
    return true;
}

void PageStack::showTop(bool uncovered) {
    focusReturned_ = false;
    if (!pages_.empty()) {
        set_visible_child(*pages_.back().widget);
        if (uncovered) focusReturned_ = pages_.back().opener.restore();
    }
    topChanged_.emit();
}

}  // namespace velmarin::ui
