// A page the router shows: the theme's ground behind it, its header with a
// leading back button while the page can be left, and the page's first
// focus. Pages build only their body and their bar's title and actions.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmarin::ui {

// A part of a page that Escape closes before the page is left (a text
// selection, a reply), wherever the keyboard focus is.
class EscapeTarget {
public:
    virtual ~EscapeTarget() = default;
    // Closes what is open, innermost first, and answers true; false when
    // nothing is.
    virtual bool dismissOnEscape() = 0;
};

// Asks the mapped escape targets inside `root`, the deepest first, until one
// closes something.
bool dismissOnEscape(Gtk::Widget& root);

class Scaffold : public Gtk::Box {
public:
    // `body` is the page; the scaffold keeps it.
    explicit Scaffold(std::unique_ptr<Gtk::Widget> body);
    ~Scaffold() override;
    Scaffold(const Scaffold&) = delete;
    Scaffold& operator=(const Scaffold&) = delete;

    Gtk::Widget& body() const { return *body_; }
    // The page's header: the first bar of class "vm-app-bar" (a `ui::AppBar`)
    // or "vm-page-header" (a bar styled its own way) in the body, else one of
    // the scaffold's own,
    // made once a back button needs it. Null while there is none.
    Gtk::Box* header() const;

    // Shows the leading back button ("app-bar-back"), its tooltip and
    // accessible name `label`, calling `onBack`; none hides it.
    void setBack(std::optional<std::string> label, std::function<void()> onBack = {});
    // The back button while it is shown.
    Gtk::Button* backButton();

    // Moves the keyboard focus to the page's first focus (the back button)
    // when the focus is not already inside the page.
    void focusPage();

private:
    Gtk::Box* findHeader() const;
    void placeBack();

    std::unique_ptr<Gtk::Widget> body_;
    std::unique_ptr<Gtk::Box> ownHeader_;
    Gtk::Button back_;
    std::function<void()> onBack_;
    bool backShown_ = false;
};

}  // namespace velmarin::ui
