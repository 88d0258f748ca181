#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/ui/focus.h"

namespace velmarin::ui {

// The pages of the router's stack, bottom first, each keyed by its location.
// Only the top page is shown; pages below stay built so that going back
// shows them as they were, and the keyboard focus goes back to the control
// that held it when the page above was laid over them (the one that opened
// it). Pages change at once (no transition on desktop).
class PageStack : public Gtk::Stack {
public:
    struct Page {
        std::string key;
        std::function<std::unique_ptr<Gtk::Widget>()> build;
    };

    PageStack();
    ~PageStack() override;

    // Makes the stack exactly `pages`: pages whose key is unchanged at the
    // same depth are kept, the others are built anew. `opener`: the focus
    // to give back to a covered page, when taken before the change began.
    void setPages(const std::vector<Page>& pages, std::optional<FocusReturn> opener = {});
    void push(const Page& page);
    // Drops the top page; false when only one (or none) is left.
    bool pop();

    std::size_t depth() const { return pages_.size(); }
    Gtk::Widget* top() const { return pages_.empty() ? nullptr : pages_.back().widget.get(); }
    std::string topKey() const { return pages_.empty() ? std::string() : pages_.back().key; }

    // Runs after the top page changed.
    sigc::signal<void()>& signalTopChanged() { return topChanged_; }
    // The last change uncovered a page and gave the focus back to its opener.
    bool focusReturned() const { return focusReturned_; }
    // A number of its own for each page built (0: none): the page being
    // built now, else the top one. What a page opens (a sheet) belongs to it.
    std::uint64_t currentPage() const;

private:
    struct Built {
        std::string key;
        std::unique_ptr<Gtk::Widget> widget;
        // The focus when a page was laid over this one.
        FocusReturn opener;
        std::uint64_t id = 0;
    };
    Built make(const Page& page);
    void showTop(bool uncovered);

    std::vector<Built> pages_;
    bool focusReturned_ = false;
    std::uint64_t lastId_ = 0;
    std::uint64_t building_ = 0;
    sigc::signal<void()> topChanged_;
};

}  // namespace velmarin::ui
