#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::ui {

// A checked weak reference to a widget, for callbacks that may outlive it (a
// download that answers after a rebuild destroyed the widget): `get()` is
// null once the widget is destroyed. Copies share one check; main loop only.
template <class W>
class WeakWidget {
public:
    WeakWidget() = default;
    explicit WeakWidget(W& widget) : link_(std::make_shared<Link>(widget)) {}
    W* get() const { return link_ ? link_->widget : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

private:
    struct Link {
        explicit Link(W& w) : widget(&w) { w.add_destroy_notify_callback(this, &Link::gone); }
        ~Link() {
            if (widget) widget->remove_destroy_notify_callback(this);
        }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        static void* gone(void* data) {
            static_cast<Link*>(data)->widget = nullptr;
            return nullptr;
        }
        W* widget;
    };
    std::shared_ptr<Link> link_;
};

// From then on an exception that escapes a GTK callback (a signal, an idle or
// timeout handler building widgets) is logged as a warning, whatever its type
// (GTK's own Glib::Error too), instead of glibmm's default, which aborts on a
// std::exception. Once per process; later calls do nothing.
void guardCallbacks();

// A page's top bar: a title on the panel colour, with room for actions.
class AppBar : public Gtk::Box {
public:
    explicit AppBar(const std::string& title);
    void setTitle(const std::string& title);
    std::string title() const { return title_.get_text(); }
    // Adds a widget at the end of the bar (actions).
    void addAction(Gtk::Widget& action);

private:
    Gtk::Label title_;
};

enum class ButtonStyle { filled, outlined, text };
// A themed button; `name` becomes its widget name.
Gtk::Button* makeButton(const std::string& label, ButtonStyle style, const std::string& name = {});

// A card among a list's banners: the named frame (CSS class "vm-card") with
// the list's margins, and the padded column its content goes into.
struct ListCard {
    Gtk::Box* frame;
    Gtk::Box* column;
};
ListCard makeListCard(const std::string& name);

// Builds a page pushed without a route (router::Router::pushPage).
using PageBuilder = std::function<std::unique_ptr<Gtk::Widget>()>;

// A banner over a page: an icon, then a column of texts and a row of
// actions (CSS class "vm-banner", themed from the tokens).
class Banner : public Gtk::Box {
public:
    Banner(const std::string& iconName, const std::string& name);
    // Appends a text line in `style`.
    Gtk::Label* addText(const std::string& text, TextStyle style, const std::string& name = {});
    Gtk::Button* addAction(const std::string& label, ButtonStyle style, const std::string& name);

private:
    Gtk::Box column_;
    Gtk::Box actions_;
};

struct DialogButton {
    std::string label;
    std::string result;
    std::string name;           // widget name, optional
    std::string cssClass = {};  // an extra style class ("vm-danger"), optional
    // Themed as the kit's buttons are: the one affirmative action filled.
    ButtonStyle style = ButtonStyle::text;
};

struct DialogSpec {
    std::string name;  // widget name of the dialog window
    std::string title;
    Gtk::Widget* content = nullptr;  // managed widget placed in the dialog, optional
    std::vector<DialogButton> buttons;
    int width = -1;
    int height = -1;
};

// Opens a modal dialog over `parent`. The future completes with the result of
// the button pressed, or nullopt when the dialog was closed otherwise.
async::Future<std::optional<std::string>> showDialog(Gtk::Window& parent, DialogSpec spec);

// Hands `text` to assistive technology as an announcement from `widget`'s
// accessible object (ATK's "announcement" signal), for a screen reader to
// speak.
void announce(Gtk::Widget& widget, const std::string& text);

enum class SnackBarClosedReason { action, dismiss, timeout, replaced };

struct SnackBarSpec {
    std::string text;
    std::string actionLabel;  // no action button when empty
    std::string name = "snack-bar";
    std::string actionName = "snack-bar-action";
    async::Duration duration = std::chrono::seconds(4);
    bool danger = false;
};

// A sheet that takes a share of the page's height and can be dragged by its
// handle between `min` and `max` (fractions of the page's height).
struct SheetHeight {
    double initial = 0.75;
    double min = 0.4;
    double max = 0.95;
};

// The frame a page lives in: the page content, with room over it for one
// bottom sheet and one snack bar at a time. A sheet belongs to the page that
// opened it: leaving that page closes it, and so does a press outside it
// (which then reaches nothing behind it). Closing a sheet gives the focus
// back to the control that had it when the sheet opened.
class ViewHost : public Gtk::Overlay {
public:
    explicit ViewHost(std::shared_ptr<async::Clock> clock = async::Clock::system());
    ~ViewHost() override;

    void setContent(Gtk::Widget& content);

    // Shows a snack bar; a newer one replaces it. Completes with why it went.
    async::Future<SnackBarClosedReason> showSnackBar(SnackBarSpec spec);
    void dismissSnackBar();
    Gtk::Widget* snackBar() const { return snack_ ? snack_.get() : nullptr; }

    // Shows `content` (managed) in a sheet over the bottom of the page. The
    // future completes with the value given to closeSheet, or nullopt when
    // the sheet was dismissed (Esc, a newer sheet).
    // With a height, the sheet is that share of the page and gets a drag
    // handle ("<name>-handle"); without one it is as tall as its content.
    async::Future<std::optional<std::string>> showBottomSheet(
        Gtk::Widget& content, const std::string& name,
        std::optional<SheetHeight> height = std::nullopt);
    void closeSheet(std::optional<std::string> result = std::nullopt);
    Gtk::Widget* sheet() const { return sheet_ ? sheet_.get() : nullptr; }
    // Which page is current (`PageStack::currentPage`): a sheet shown now
    // belongs to it.
    void setCurrentPage(std::function<std::uint64_t()> current) {
        currentPage_ = std::move(current);
    }
    // `page` is on top now: a sheet of another page closes.
    void pageShown(std::uint64_t page);
    // The sheet's share of the page's height while it has a height range.
    std::optional<double> sheetFraction() const;
    // As a drag of the handle by `dy` pixels (down is positive) would.
    void dragSheet(double dy);

private:
    void finishSnack(SnackBarClosedReason reason);
    static gboolean placeChild(GtkOverlay*, GtkWidget* child, GdkRectangle* rect, gpointer self);
    // A press at root coordinates outside the sheet (and the snack bar).
    bool outsideSheet(double xRoot, double yRoot) const;

    std::shared_ptr<async::Clock> clock_;
    std::unique_ptr<Gtk::Box> snack_;
    std::optional<async::Completer<SnackBarClosedReason>> snackDone_;
    async::Timer snackTimer_;
    std::unique_ptr<Gtk::Box> sheet_;
    std::optional<async::Completer<std::optional<std::string>>> sheetDone_;
    std::optional<SheetHeight> sheetHeight_;
    double sheetFraction_ = 0;
    double dragStartY_ = 0;
    double dragStartFraction_ = 0;
    std::function<std::uint64_t()> currentPage_;
    std::uint64_t sheetPage_ = 0;
    FocusReturn sheetOpener_;
    Glib::RefPtr<Gtk::GestureMultiPress> outsidePress_;
};

}  // namespace velmarin::ui
