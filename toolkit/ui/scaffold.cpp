/*
 * Wraps a page's body in a vertical box that can put one back button into a header, and routes
 * Escape to the open parts of a page. setBack drives the button: it stores the callback, has
 * placeBack find or make a bar, then shows the button. The button is a single member moved between
 * bars, so the search runs again at each showing, and the destructor must detach it from whichever
 * bar holds it. backShown_ records what setBack asked for, and focusPage relies on it through
 * backButton.
 */
#include "toolkit/ui/scaffold.h"

#include <algorithm>
#include <vector>

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::ui {

bool dismissOnEscape(Gtk::Widget& root) {
    // Collected first and asked afterwards, so a target that changes the widget tree while closing
    // cannot disturb the walk. A target with five ancestors is asked before one with three; equal
    // depths keep the order of the walk.
    std::vector<std::pair<int, EscapeTarget*>> targets;
    forEachDescendant(root, [&](Gtk::Widget& w) {
        auto* target = dynamic_cast<EscapeTarget*>(&w);
        if (target == nullptr || !w.get_mapped()) return;
        int depth = 0;
        for (Gtk::Widget* up = w.get_parent(); up != nullptr; up = up->get_parent())
            ++depth;
        targets.emplace_back(depth, target);
    });
    std::stable_sort(targets.begin(), targets.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [depth, target] : targets)
        if (target->dismissOnEscape()) return true;
    return false;
}

Scaffold::Scaffold(std::unique_ptr<Gtk::Widget> body)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), body_(std::move(body)) {
    set_name("page-scaffold");
    // The ground: the page's body may leave any part of it unpainted.
    get_style_context()->add_class("vm-page");
    if (!body_) body_ = std::make_unique<Gtk::Box>();
    // Packed at the end so that a header packed later at the start still lands above it.
    pack_end(*body_, true, true);
    body_->show();
    back_.set_name("app-bar-back");
    back_.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
    back_.set_relief(Gtk::RELIEF_NONE);
    back_.set_valign(Gtk::ALIGN_CENTER);
    back_.get_style_context()->add_class("vm-back");
    // Keeps show_all on the window from revealing the button before setBack asks for it.
    back_.set_no_show_all(true);
    back_.signal_clicked().connect([this] {
        if (onBack_) onBack_();
        // Runs microtasks that the callback queued within the same click.
        async::runUntilIdle();
    });
}

Scaffold::~Scaffold() {
    if (Gtk::Container* parent = back_.get_parent()) parent->remove(back_);
    if (ownHeader_) remove(*ownHeader_);
    remove(*body_);
}

Gtk::Box* Scaffold::findHeader() const {
    // Breadth first: the page's own bar sits above the bars of its parts.
    std::vector<Gtk::Widget*> level{body_.get()};
    while (!level.empty()) {
        std::vector<Gtk::Widget*> next;
        for (Gtk::Widget* w : level) {
            auto style = w->get_style_context();
            if (style->has_class("vm-app-bar") || style->has_class("vm-page-header")) {
                // A class match that is not a Gtk::Box is no header, but its children are still
                // searched.
                if (auto* box = dynamic_cast<Gtk::Box*>(w)) return box;
            }
            if (auto* container = dynamic_cast<Gtk::Container*>(w)) {
                for (Gtk::Widget* child : container->get_children())
                    next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return nullptr;
}

Gtk::Box* Scaffold::header() const {
    if (Gtk::Box* found = findHeader()) return found;
    return ownHeader_.get();
}

void Scaffold::placeBack() {
    Gtk::Box* bar = findHeader();
    if (bar == nullptr) {
        if (!ownHeader_) {
            ownHeader_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            ownHeader_->set_name("app-bar");
            ownHeader_->get_style_context()->add_class("vm-app-bar");
            pack_start(*ownHeader_, false, false);
            ownHeader_->show();
        }
        bar = ownHeader_.get();
    }
    if (back_.get_parent() != bar) {
        if (Gtk::Container* parent = back_.get_parent()) parent->remove(back_);
        bar->pack_start(back_, false, false);
    }
    // pack_start appends, so a bar holding a title would read title, back; position 0 turns that
    // into back, title.
    bar->reorder_child(back_, 0);
}

void Scaffold::setBack(std::optional<std::string> label, std::function<void()> onBack) {
    // Replaced even when hiding, so a hidden button keeps no earlier callback.
    onBack_ = std::move(onBack);
    backShown_ = label.has_value();
    if (!label) {
        back_.hide();
        return;
    }
    placeBack();
    back_.set_tooltip_text(*label);
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(back_.gobj())))
        atk_object_set_name(accessible, label->c_str());
    back_.show();
}

Gtk::Button* Scaffold::backButton() {
    return backShown_ && back_.get_parent() != nullptr ? &back_ : nullptr;
}

void Scaffold::focusPage() {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) return;
    for (GtkWidget* w = gtk_window_get_focus(window->gobj()); w != nullptr;
         w = gtk_widget_get_parent(w)) {
        if (w == GTK_WIDGET(gobj())) return;
    }
    if (Gtk::Button* back = backButton(); back != nullptr) back->grab_focus();
}

}  // namespace velmarin::ui
