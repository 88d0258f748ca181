#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmarin::ui {

// The pages of the router's stack, bottom first, each keyed by its location.
// Only the top page is shown; pages below stay built so that going back
// shows them as they were. Pages change at once (no transition on desktop).
class PageStack : public Gtk::Stack {
public:
    struct Page {
        std::string key;
        std::function<std::unique_ptr<Gtk::Widget>()> build;
    };

    PageStack();
    ~PageStack() override;

    // Makes the stack exactly `pages`: pages whose key is unchanged at the
    // same depth are kept, the others are built anew.
    void setPages(const std::vector<Page>& pages);
    void push(const Page& page);
    // Drops the top page; false when only one (or none) is left.
    bool pop();

    std::size_t depth() const { return pages_.size(); }
    Gtk::Widget* top() const { return pages_.empty() ? nullptr : pages_.back().widget.get(); }
    std::string topKey() const { return pages_.empty() ? std::string() : pages_.back().key; }

    // Runs after the top page changed.
    sigc::signal<void()>& signalTopChanged() { return topChanged_; }

private:
    struct Built {
        std::string key;
        std::unique_ptr<Gtk::Widget> widget;
    };
    void showTop();

    std::vector<Built> pages_;
    sigc::signal<void()> topChanged_;
};

}  // namespace velmarin::ui
