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

void PageStack::setPages(const std::vector<Page>& pages) {
    std::size_t keep = 0;
    while (keep < pages.size() && keep < pages_.size() && pages_[keep].key == pages[keep].key)
        ++keep;
    bool changed = keep != pages_.size() || keep != pages.size();
    while (pages_.size() > keep) {
        remove(*pages_.back().widget);
        pages_.pop_back();
    }
    for (std::size_t i = keep; i < pages.size(); ++i) {
        std::unique_ptr<Gtk::Widget> widget = pages[i].build();
        if (!widget) widget = std::make_unique<Gtk::Box>();
        add(*widget);
        widget->show();
        pages_.push_back(Built{pages[i].key, std::move(widget)});
    }
    if (changed) showTop();
}

void PageStack::push(const Page& page) {
    std::unique_ptr<Gtk::Widget> widget = page.build();
    if (!widget) widget = std::make_unique<Gtk::Box>();
    add(*widget);
    widget->show();
    pages_.push_back(Built{page.key, std::move(widget)});
    showTop();
}

bool PageStack::pop() {
    if (pages_.size() <= 1) return false;
    remove(*pages_.back().widget);
    pages_.pop_back();
    showTop();
    return true;
}

void PageStack::showTop() {
    if (!pages_.empty()) set_visible_child(*pages_.back().widget);
    topChanged_.emit();
}

}  // namespace velmarin::ui
