/*
 * Builds the GTK widgets that pages share, and runs the overlays shown above a page. Small
 * builders return managed widgets for the caller to place, while dialogs, snack bars and sheets
 * hand back a future that completes when they go. ViewHost keeps at most one snack bar and one
 * sheet, each as a box paired with a completer, and both are set up and taken down together. A
 * sheet also marks the page frame below it through a custom accessible type, so its opening and
 * closing must each update that mark. Widgets that may be closed from their own handlers leave the
 * screen at once and are deleted in an idle callback.
 */
#include "toolkit/ui/widgets.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>

#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::ui {

void guardCallbacks() {
    static bool installed = false;
    // A second handler would be stacked on the first and not replace it, so repeated calls stop
    // here.
    if (installed) return;
    installed = true;
    Glib::add_exception_handler([] {
        static const log::Logger logger("velmarin.ui");
        try {
            // glibmm runs this handler while the exception is being handled, so a bare throw
            // raises it again for the clauses below to sort by type. Glib::Error has its own
            // clause because in gtkmm 3 it is not a std::exception. Returning normally tells
            // glibmm that the exception was dealt with.
            throw;
        } catch (const Glib::Error& e) {
            logger.warning("a GTK callback failed", e.what());
        } catch (const std::exception& e) {
            logger.warning("a GTK callback failed", e.what());
        } catch (...) {
            logger.warning("a GTK callback failed", "unknown error");
        }
    });
}

AppBar::AppBar(const std::string& title) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8) {
    get_style_context()->add_class("vm-app-bar");
    set_name("app-bar");
    title_.set_text(title);
    title_.set_xalign(0.0f);
    // Lets the label shrink below the width of its text, so a long title is cut with an ellipsis
    // and doesn't force the window wider.
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_name("app-bar-title");
    applyTextStyle(title_, TextStyle::title);
    // The title expands into all the spare width, which keeps the actions at the far end.
    pack_start(title_, true, true);
    show_all();
}

void AppBar::setTitle(const std::string& title) {
    title_.set_text(title);
}

// Packing from the end puts each later action to the left of the ones before it.
void AppBar::addAction(Gtk::Widget& action) {
    pack_end(action, false, false);
    // The constructor's show_all ran before this widget was added, so it has to be shown here.
    action.show();
}

namespace {
void addButtonStyle(Gtk::Button& button, ButtonStyle style) {
    const char* cls = style == ButtonStyle::filled     ? "vm-filled"
                      : style == ButtonStyle::outlined ? "vm-outlined"
                                                       : "vm-text-button";
    button.get_style_context()->add_class(cls);
}
}  // namespace

// The button is managed: the container it is packed into takes ownership. An empty name leaves
// GTK's default widget name, so style rules by name don't match it.
Gtk::Button* makeButton(const std::string& label, ButtonStyle style, const std::string& name) {
    auto* button = Gtk::manage(new Gtk::Button(label));
    addButtonStyle(*button, style);
    if (!name.empty()) button->set_name(name);
    return button;
}

// Two boxes are needed because the margins lie outside the card's styled area and the border width
// lies inside it. The caller packs `frame` into the list and fills `column`.
ListCard makeListCard(const std::string& name) {
    auto* frame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    frame->set_name(name);
    frame->get_style_context()->add_class("vm-card");
    frame->set_margin_start(12);
    frame->set_margin_end(12);
    frame->set_margin_top(8);
    frame->set_margin_bottom(8);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    column->set_border_width(12);
    frame->pack_start(*column, true, true);
    return {frame, column};
}

Banner::Banner(const std::string& iconName, const std::string& name)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12),
      column_(Gtk::ORIENTATION_VERTICAL, 4),
      actions_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    set_name(name);
    get_style_context()->add_class("vm-banner");
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    // Keeps the icon level with the first line when the text beside it wraps over several.
    icon->set_valign(Gtk::ALIGN_START);
    pack_start(*icon, false, false);
    // Packed from the end, so texts added later with pack_start still land above the row of
    // actions.
    column_.pack_end(actions_, false, false);
    pack_start(column_, true, true);
}

Gtk::Label* Banner::addText(const std::string& text, TextStyle style, const std::string& name) {
    auto* label = makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    column_.pack_start(*label, false, false);
    return label;
}

Gtk::Button* Banner::addAction(const std::string& label, ButtonStyle style,
                               const std::string& name) {
    auto* button = makeButton(label, style, name);
    actions_.pack_start(*button, false, false);
    return button;
}

async::Future<std::optional<std::string>> showDialog(Gtk::Window& parent, DialogSpec spec) {
    async::Completer<std::optional<std::string>> done;
    // Not managed: the response handler below is what deletes it.
    auto* dialog = new Gtk::Dialog(spec.title, parent, true);
    if (!spec.name.empty()) dialog->set_name(spec.name);
    // A side left at -1 keeps its natural size, so a spec may set only the width or only the
    // height.
    if (spec.width > 0 || spec.height > 0) dialog->set_default_size(spec.width, spec.height);
    dialog->get_style_context()->add_class("vm-dialog");
    if (spec.content != nullptr) dialog->get_content_area()->pack_start(*spec.content, true, true);
    // Shared with the response handler, which runs after this function has returned.
    auto results = std::make_shared<std::vector<std::string>>();
    for (const DialogButton& b : spec.buttons) {
        // The response id is the button's index in `results`, read before its result is pushed:
        // the first button gets 0, the second 1.
        Gtk::Button* button = dialog->add_button(b.label, static_cast<int>(results->size()));
        if (!b.name.empty()) button->set_name(b.name);
        addButtonStyle(*button, b.style);
        if (!b.cssClass.empty()) button->get_style_context()->add_class(b.cssClass);
        results->push_back(b.result);
    }
    // Ids from 0 up are buttons. GTK's own responses are negative, such as -4 when the window is
    // closed or Esc is pressed, and complete the future with nullopt.
    dialog->signal_response().connect([dialog, done, results](int response) mutable {
        async::DrainOnExit drain;
        // A further response before the idle deletion ends here, so the dialog is deleted only
        // once.
        if (done.isCompleted()) return;
        if (response >= 0 && static_cast<std::size_t>(response) < results->size()) {
            done.complete(std::optional<std::string>((*results)[response]));
        } else {
            done.complete(std::optional<std::string>());
        }
        dialog->hide();
        // The dialog is still emitting its response signal, so deleting it now would free the
        // object under its own emission.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->show_all();
    // The dialog takes the keyboard (Esc closes it) however it was opened.
    dialog->present();
    return done.future();
}

void announce(Gtk::Widget& widget, const std::string& text) {
    AtkObject* accessible = gtk_widget_get_accessible(widget.gobj());
    if (accessible != nullptr) g_signal_emit_by_name(accessible, "announcement", text.c_str());
}

ViewHost::ViewHost(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {
    set_name("view-host");
    signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // The key arrives here only when the focus is inside the host and the focused widget
            // left it unhandled, which is why an opened sheet takes the focus. Without a sheet,
            // Esc travels on.
            if (event->keyval == GDK_KEY_Escape && sheet_) {
                closeSheet();
                return true;
            }
            return false;
        },
        false);
    // A sheet with a height range takes its share of the page, at the bottom.
    // Connected in C: gtkmm hands the handler a copy of the rectangle.
    g_signal_connect(gobj(), "get-child-position", G_CALLBACK(&ViewHost::placeChild), this);
    // Before any widget under the pointer: a press beside an open sheet
    // closes it and goes no further.
    outsidePress_ = Gtk::GestureMultiPress::create(*this);
    // Button 0 means any button, so a right click beside the sheet closes it too.
    outsidePress_->set_button(0);
    outsidePress_->set_propagation_phase(Gtk::PHASE_CAPTURE);
    outsidePress_->signal_pressed().connect([this](int, double, double) {
        if (!sheet_) return;
        // This is a copy that the caller owns, so the position and button are read out before it
        // is freed.
        GdkEvent* event = gtk_get_current_event();
        if (event == nullptr) return;
        double x = 0, y = 0;
        guint button = 0;
        const bool located = gdk_event_get_root_coords(event, &x, &y) != 0;
        gdk_event_get_button(event, &button);
        gdk_event_free(event);
        // The back buttons of the mouse leave the page, which closes it too.
        if (!located || button == 8 || button == 9 || !outsideSheet(x, y)) return;
        // Claiming the sequence is what withholds the press from the widgets below; a press that
        // left through a return above still reaches them.
        outsidePress_->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
        async::DrainOnExit drain;
        closeSheet();
    });
}

// Compares in root coordinates by adding the widget's offset in its toplevel to the toplevel's
// origin. With the window at (100, 50) and a 600 by 200 sheet at (0, 400) in it, the sheet covers
// x from 100 to below 700 and y from 450 to below 650, so a press at (300, 449) is outside. A
// widget that is absent or unmapped contains no point.
bool ViewHost::outsideSheet(double xRoot, double yRoot) const {
    auto inside = [&](Gtk::Widget* w) {
        if (w == nullptr || !w->get_mapped() || !w->get_window()) return false;
        auto* top = w->get_toplevel();
        if (top == nullptr || !top->get_window()) return false;
        int ox = 0, oy = 0, x = 0, y = 0;
        top->get_window()->get_origin(ox, oy);
        if (!w->translate_coordinates(*top, 0, 0, x, y)) return false;
        const double left = ox + x, topY = oy + y;
        return xRoot >= left && xRoot < left + w->get_allocated_width() && yRoot >= topY &&
               yRoot < topY + w->get_allocated_height();
    };
    return !inside(sheet_.get()) && !inside(snack_.get());
}

void ViewHost::pageShown(std::uint64_t page) {
    // `sheetPage_` was recorded when the sheet opened: a sheet of page 3 stays when 3 is shown
    // again and closes when 4 is.
    if (sheet_ && sheetPage_ != page) closeSheet();
}

ViewHost::~ViewHost() {
    // The timer's callback uses this host, so it is cancelled before anything is taken down.
    snackTimer_.cancel();
    if (snack_) Gtk::Container::remove(*snack_);
    if (sheet_) Gtk::Container::remove(*sheet_);
    // Whoever still waits on a snack bar or a sheet gets an answer when the host goes, not a
    // future that never completes.
    if (snackDone_ && !snackDone_->isCompleted())
        snackDone_->complete(SnackBarClosedReason::dismiss);
    if (sheetDone_ && !sheetDone_->isCompleted()) sheetDone_->complete(std::nullopt);
}

namespace {

// The page under a sheet is not showing to assistive technology: its frame's
// accessible drops "showing" (and "visible") while a sheet is up, so a screen
// reader walking the window reads the sheet, not the page behind it.
constexpr const char* kBehindSheet = "velmarin-behind-sheet";

AtkStateSet* frameStates(AtkObject* object);
// Set in class_init, which runs before the first instance exists, so frameStates can always call
// the parent's version.
AtkObjectClass* frameParentClass = nullptr;

GType frameAccessibleType() {
    static GType type = [] {
        // The subclass adds no fields, so it takes its sizes from the parent at run time. The
        // static initialiser registers the type once, as GObject allows a type name only one
        // registration.
        GTypeQuery parent;
        g_type_query(GTK_TYPE_CONTAINER_ACCESSIBLE, &parent);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(parent.class_size);
        info.instance_size = static_cast<guint16>(parent.instance_size);
        info.class_init = [](gpointer klass, gpointer) {
            frameParentClass = ATK_OBJECT_CLASS(g_type_class_peek_parent(klass));
            ATK_OBJECT_CLASS(klass)->ref_state_set = frameStates;
        };
        return g_type_register_static(GTK_TYPE_CONTAINER_ACCESSIBLE, "VelmarinPageFrameAccessible",
                                      &info, GTypeFlags(0));
    }();
    return type;
}

AtkStateSet* frameStates(AtkObject* object) {
    // States are worked out on each request: the parent's set comes first, then the two are
    // removed if the widget carries the mark. The widget is null once it has been destroyed.
    AtkStateSet* set = frameParentClass->ref_state_set(object);
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
    if (widget != nullptr && g_object_get_data(G_OBJECT(widget), kBehindSheet) != nullptr) {
        atk_state_set_remove_state(set, ATK_STATE_SHOWING);
        atk_state_set_remove_state(set, ATK_STATE_VISIBLE);
    }
    return set;
}

GType frameType() {
    static GType type = [] {
        GTypeQuery parent;
        g_type_query(GTK_TYPE_BOX, &parent);
        GTypeInfo info{};
        info.class_size = static_cast<guint16>(parent.class_size);
        info.instance_size = static_cast<guint16>(parent.instance_size);
        info.class_init = [](gpointer klass, gpointer) {
            // GTK requires this type to derive from the parent widget's accessible type, which for
            // a box is the container accessible.
            gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), frameAccessibleType());
        };
        return g_type_register_static(GTK_TYPE_BOX, "VelmarinPageFrame", &info, GTypeFlags(0));
    }();
    return type;
}

// The host's page frame: its child when that is one. A host whose child was
// taken out (a test swapping pages) gets a new frame, never a stale pointer.
Gtk::Box* currentFrame(Gtk::Overlay& host) {
    Gtk::Widget* child = host.get_child();
    if (child == nullptr || !G_TYPE_CHECK_INSTANCE_TYPE(child->gobj(), frameType())) return nullptr;
    return static_cast<Gtk::Box*>(child);
}

Gtk::Box* frameOf(Gtk::Overlay& host) {
    if (Gtk::Box* frame = currentFrame(host)) return frame;
    // An overlay has a single main child, so a foreign one must leave before the frame can be
    // added.
    if (host.get_child() != nullptr) host.Gtk::Container::remove(*host.get_child());
    // Created through GObject because Gtk::Box's constructor would make a plain GtkBox without the
    // custom accessible. Wrapping yields a Gtk::Box, which the cast in currentFrame relies on.
    auto* frame = Gtk::manage(Glib::wrap(
        GTK_BOX(g_object_new(frameType(), "orientation", GTK_ORIENTATION_VERTICAL, nullptr))));
    frame->set_name("page-frame");
    host.add(*frame);
    frame->show();
    return frame;
}

void markBehindSheet(Gtk::Overlay& host, bool behind) {
    Gtk::Box* frame = currentFrame(host);
    if (frame == nullptr) return;
    // Only null or not null matters here; the frame pointer merely serves as a value that isn't
    // null. It is set before the notification, so a listener that asks back reads the new state.
    g_object_set_data(G_OBJECT(frame->gobj()), kBehindSheet, behind ? frame : nullptr);
    if (AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(frame->gobj())))
        atk_object_notify_state_change(a, ATK_STATE_SHOWING, behind ? FALSE : TRUE);
}

}  // namespace

// Only the frame's children are swapped. An open sheet or snack bar is a child of the overlay, so
// it stays.
void ViewHost::setContent(Gtk::Widget& content) {
    Gtk::Box* frame = frameOf(*this);
    for (Gtk::Widget* old : frame->get_children())
        frame->remove(*old);
    frame->pack_start(content, true, true);
    content.show();
}

async::Future<SnackBarClosedReason> ViewHost::showSnackBar(SnackBarSpec spec) {
    // The old bar must be finished first: there is one box and one completer, and overwriting them
    // would leave its future unanswered.
    if (snack_) finishSnack(SnackBarClosedReason::replaced);
    snack_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    snack_->set_name(spec.name);
    snack_->get_style_context()->add_class(spec.danger ? "vm-snack-danger" : "vm-snack");
    snack_->set_halign(Gtk::ALIGN_CENTER);
    snack_->set_valign(Gtk::ALIGN_END);
    snack_->set_margin_bottom(16);
    Gtk::Label* text = makeLabel(spec.text, TextStyle::body, "snack-bar-text");
    snack_->pack_start(*text, true, true);
    if (!spec.actionLabel.empty()) {
        Gtk::Button* action = makeButton(spec.actionLabel, ButtonStyle::text, spec.actionName);
        action->signal_clicked().connect([this] {
            async::DrainOnExit drain;
            finishSnack(SnackBarClosedReason::action);
        });
        snack_->pack_end(*action, false, false);
    }
    add_overlay(*snack_);
    snack_->show_all();
    snackDone_.emplace();
    // Taken before the timer starts, because finishSnack empties `snackDone_`.
    auto future = snackDone_->future();
    snackTimer_ = clock_->startTimer(spec.duration, [this] {
        async::DrainOnExit drain;
        finishSnack(SnackBarClosedReason::timeout);
    });
    return future;
}

void ViewHost::dismissSnackBar() {
    if (snack_) finishSnack(SnackBarClosedReason::dismiss);
}

void ViewHost::finishSnack(SnackBarClosedReason reason) {
    // Otherwise the old bar's timeout could close the bar that replaces it.
    snackTimer_.cancel();
    if (snack_) {
        Gtk::Container::remove(*snack_);
        // The action button's handler may be running: free the bar later.
        Glib::signal_idle().connect_once([bar = snack_.release()] { delete bar; });
    }
    if (snackDone_) {
        // The completer is moved out and the member cleared before completing, so code that
        // answers the future by showing another snack bar finds the slot free and its new
        // completer isn't wiped.
        auto done = std::move(*snackDone_);
        snackDone_.reset();
        if (!done.isCompleted()) done.complete(reason);
    }
}

async::Future<std::optional<std::string>> ViewHost::showBottomSheet(
    Gtk::Widget& content, const std::string& name, std::optional<SheetHeight> height) {
    // Must come first: closing clears both the mark on the page and `sheetHeight_`, which are set
    // for the new sheet below.
    closeSheet();
    markBehindSheet(*this, true);
    sheet_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    sheet_->set_name(name);
    sheet_->get_style_context()->add_class("vm-sheet");
    sheet_->set_valign(Gtk::ALIGN_END);
    sheet_->set_halign(Gtk::ALIGN_FILL);
    sheetHeight_ = height;
    if (height) {
        // With a height range the sheet fills the rectangle that placeChild computes; otherwise it
        // sits at the bottom at its natural height.
        sheet_->set_valign(Gtk::ALIGN_FILL);
        // An initial share outside the range is pulled in: 0.2 with a minimum of 0.4 opens at 0.4.
        // `min` must not exceed `max`, as std::clamp requires.
        sheetFraction_ = std::clamp(height->initial, height->min, height->max);
        auto* handle = Gtk::make_managed<Gtk::EventBox>();
        handle->set_name(name + "-handle");
        // Motion is reported only while a button is held, so the motion handler sees drags and not
        // mere hovering.
        handle->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_MOTION_MASK);
        auto* bar = Gtk::make_managed<Gtk::Box>();
        bar->get_style_context()->add_class("vm-sheet-handle");
        bar->set_size_request(36, 4);
        bar->set_halign(Gtk::ALIGN_CENTER);
        bar->set_margin_bottom(8);
        handle->add(*bar);
        handle->signal_button_press_event().connect([this](GdkEventButton* e) {
            // Root coordinates, because the handle moves with the sheet and positions relative to
            // it would shift during the drag.
            dragStartY_ = e->y_root;
            dragStartFraction_ = sheetFraction_;
            return true;
        });
        handle->signal_motion_notify_event().connect([this](GdkEventMotion* e) {
            const double dy = e->y_root - dragStartY_;
            // `dy` is the whole distance since the press, so each motion starts again from the
            // share at the press. On an 800 pixel page from 0.5, moves of -80 and then -160 give
            // 0.6 and 0.7; without this line the second would give 0.8.
            sheetFraction_ = dragStartFraction_;
            dragSheet(dy);
            return true;
        });
        sheet_->pack_start(*handle, false, false);
    }
    sheet_->pack_start(content, true, true);
    // Recorded before the sheet takes the focus below; later it would find the sheet's own
    // control.
    sheetOpener_ = FocusReturn(*this);
    // Without a page source the sheet counts as page 0, so showing any other page closes it.
    sheetPage_ = currentPage_ ? currentPage_() : 0;
    add_overlay(*sheet_);
    sheet_->show_all();
    // The sheet takes the keyboard, so Esc closes it however it was opened:
    // its first control, or the sheet itself when it has none.
    if (sheet_->get_toplevel()->get_is_toplevel() && !sheet_->child_focus(Gtk::DIR_TAB_FORWARD)) {
        // A box can't take the focus by default, so grab_focus would have no effect without this.
        sheet_->set_can_focus(true);
        sheet_->grab_focus();
    }
    sheetDone_.emplace();
    return sheetDone_->future();
}

// FALSE leaves the child to the overlay's usual placement, as for the snack bar and for a sheet
// without a height range.
gboolean ViewHost::placeChild(GtkOverlay*, GtkWidget* child, GdkRectangle* rect, gpointer data) {
    auto* self = static_cast<ViewHost*>(data);
    if (!self->sheet_ || child != GTK_WIDGET(self->sheet_->gobj()) || !self->sheetHeight_)
        return FALSE;
    const int w = self->get_allocated_width();
    const int h = self->get_allocated_height();
    int minimum = 0;
    int natural = 0;
    self->sheet_->get_preferred_height_for_width(w, minimum, natural);
    // The share of the page, but no less than the content's minimum and no more than the page. On
    // 800 pixels at 0.75 that is 600, a minimum of 650 makes it 650, and one of 900 is cut to 800.
    const int height = std::min(h, std::max(minimum, static_cast<int>(h * self->sheetFraction_)));
    *rect = GdkRectangle{0, h - height, w, height};
    return TRUE;
}

std::optional<double> ViewHost::sheetFraction() const {
    if (!sheet_ || !sheetHeight_) return std::nullopt;
    return sheetFraction_;
}

void ViewHost::dragSheet(double dy) {
    if (!sheet_ || !sheetHeight_) return;
    // Avoids dividing by zero when the host has no height.
    const int h = std::max(1, get_allocated_height());
    // Dragging down shrinks the sheet: on 800 pixels from 0.75, a `dy` of 80 gives 0.65, while 400
    // would give 0.25 and stops at a minimum of 0.4.
    sheetFraction_ = std::clamp(sheetFraction_ - dy / h, sheetHeight_->min, sheetHeight_->max);
    // Makes the overlay lay out again, and placeChild then applies the new share.
    sheet_->queue_resize();
}

// Can be called with no sheet open, as showBottomSheet does before each new one; nothing is then
// removed or completed.
void ViewHost::closeSheet(std::optional<std::string> result) {
    sheetHeight_.reset();
    markBehindSheet(*this, false);
    if (sheet_) {
        // Asked before the removal, since a widget taken out of the window loses the focus.
        const bool hadFocus = focusIsInside(*sheet_);
        Gtk::Container::remove(*sheet_);
        // The call may come from a handler inside the sheet, so the box is freed later. Releasing
        // it empties `sheet_` at once, and sheet() returns null from here on.
        Glib::signal_idle().connect_once([s = sheet_.release()] { delete s; });
        // Back to what opened it, unless the focus went elsewhere meanwhile.
        if (hadFocus) sheetOpener_.restore();
        sheetOpener_ = {};
    }
    if (sheetDone_) {
        // Completed last and from a local, so code that answers the future may open another sheet
        // without this call disturbing it.
        auto done = std::move(*sheetDone_);
        sheetDone_.reset();
        if (!done.isCompleted()) done.complete(std::move(result));
    }
}

}  // namespace velmarin::ui
