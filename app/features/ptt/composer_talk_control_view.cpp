/*
 * Puts the talk control on screen with GTK: the key in the composer row, the overlay during a
 * hold, the notices and the pad page. One TalkSurface owns the control and outlives the keys,
 * since each build makes a new TalkKey for the same control. Events travel from the key to the
 * control; the control answers through hooks, and the surface then reads its state again and
 * updates key, overlay and pad. The surface holds key and pad page as raw pointers, which those
 * widgets clear in their destructors, and the hooks hold the surface weakly because it owns the
 * control that stores them.
 */
#include "app/features/ptt/composer_talk_control_view.h"

#include <optional>
#include <string>

#include "app/features/chat/painted.h"
#include "app/features/ptt/ptt_button.h"
#include "app/features/ptt/ptt_pad_sheet.h"
#include "app/providers/version_providers.h"
#include "app/routing/app_router.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/result_page.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/themed_icon.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::ptt {

namespace {

constexpr int kKeySize = 44;
// A notice with an action stays until it is acted on or dismissed.
constexpr async::Duration kUntilDismissed = std::chrono::hours(24 * 365);

// The info colour comes from the scheme roles, the others straight from the tokens.
theme::Color fillColor(TalkKeyFill fill, const theme::VelmarinTokens& t,
                       const theme::SchemeRoles& roles) {
    switch (fill) {
        case TalkKeyFill::accent:
            return t.accent;
        case TalkKeyFill::success:
            return t.success;
        case TalkKeyFill::warning:
            return t.warning;
        case TalkKeyFill::muted:
            return t.textMuted;
        case TalkKeyFill::info:
            return roles.info;
    }
    return t.accent;
}

// Reduces the closing reason to what the control waits for: true for the action alone, false for
// running out, dismissal and anything else.
async::Future<bool> acted(async::Future<ui::SnackBarClosedReason> closing) {
    const ui::SnackBarClosedReason reason = co_await closing;
    co_return reason == ui::SnackBarClosedReason::action;
}

// Drops the page's result; the control needs to know only that the pad is closed.
async::Future<void> closed(async::Future<std::optional<bool>> page) {
    co_await page;
}

// Declared ahead because the key points to the surface and the surface creates keys.
class TalkSurface;

// The key itself: pointer presses, moves, releases and grab breaks go to
// the control; Enter and Space activate it.
class TalkKey : public Gtk::EventBox {
public:
    TalkKey(std::shared_ptr<TalkSurface> surface, std::shared_ptr<ComposerTalkControl> control,
            const TalkKeyDeps& deps);
    ~TalkKey() override;
    void refresh();

protected:
    // Made when something first asks for it (a screen reader, a test), with
    // the key's role and its label as it is then.
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
    bool draw(const Cairo::RefPtr<Cairo::Context>& cr);
    void endPress(bool interrupted);

    std::weak_ptr<TalkSurface> surface_;
    // Shared, so the destructor can still cancel a press when the surface has already gone.
    std::shared_ptr<ComposerTalkControl> control_;
    theme::VelmarinTokens tokens_;
    theme::SchemeRoles roles_;
    Gtk::Image icon_;
    // What the key shows, so a change of the control that leaves both as
    // they are costs no icon lookup or new text.
    std::optional<TalkKeyRole> shownRole_;
    std::string shownLabel_;
    bool accessibleMade_ = false;
    bool pressed_ = false;
    // Pointer position at the last press or motion, in the key's own coordinates, from which the
    // next step is worked out.
    double lastX_ = 0, lastY_ = 0;
    // The handler on the enclosing window, remade whenever the key moves to another one.
    sigc::connection focusOut_;
};

class TalkSurface : public std::enable_shared_from_this<TalkSurface> {
public:
    explicit TalkSurface(TalkKeyDeps deps) : deps_(std::move(deps)) {
        // One feedback object serves both the overlay's button and the pad's.
        if (!deps_.feedback) deps_.feedback = makeSoundFeedback();
        auto clock = deps_.clock ? deps_.clock : deps_.container->read(startup::appClockProvider);
        control_ =
            ComposerTalkControl::create(deps_.container, deps_.conversation, deps_.l10n, clock);
    }
    // The overlay is a child of the host and not of the key, so it would not go away with the key.
    ~TalkSurface() { removeOverlay(); }

    // Separate from the constructor because weak_from_this works only once a shared_ptr owns the
    // surface.
    void attach() {
        std::weak_ptr<TalkSurface> weak = weak_from_this();
        ComposerTalkControl::Hooks hooks;
        hooks.changed = [weak] {
            if (auto s = weak.lock()) s->changed();
        };
        hooks.notice = [weak](TalkNotice notice) -> async::Future<bool> {
            auto s = weak.lock();
            // Answered like a notice nobody acted on. showNotice uses the host unchecked and
            // relies on this test.
            if (!s || !s->deps_.host) return async::Future<bool>::ready(false);
            return s->showNotice(std::move(notice));
        };
        hooks.openPad = [weak]() -> async::Future<void> {
            auto s = weak.lock();
            // A finished future tells the control that the pad has closed again at once.
            if (!s) return async::Future<void>::ready();
            return s->openPad();
        };
        control_->setHooks(std::move(hooks));
    }

    // The key is managed, so the container it is put into owns it, and `key_` follows the newest
    // one.
    Gtk::Widget* build(bool hasText, std::function<void()> send) {
        control_->setInputs(hasText, std::move(send));
        auto* key = Gtk::make_managed<TalkKey>(shared_from_this(), control_, deps_);
        key_ = key;
        // setInputs signals nothing, so overlay and pad are brought up to date here.
        changed();
        return key;
    }
    void keyGone(TalkKey* key) {
        // A replaced key may be destroyed after its successor is registered; the comparison keeps
        // it from clearing the pointer to the new one.
        if (key_ == key) key_ = nullptr;
    }
    const std::shared_ptr<ComposerTalkControl>& control() const { return control_; }

private:
    // Carries no detail of what changed: everything is read from the control again, so repeated
    // calls do no harm.
    void changed() {
        if (key_) key_->refresh();
        if (control_->overlayShown())
            showOverlay();
        else
            removeOverlay();
        if (pad_) pad_->update(control_->display(), control_->priority());
    }

    void showOverlay() {
        if (!deps_.host) return;
        // The control signals often during a hold. The overlay is built once and afterwards only
        // its button changes; `button_` is set whenever `overlay_` is.
        if (overlay_) {
            button_->update(control_->display(), control_->priority());
            return;
        }
        overlay_ = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        overlay_->set_name("ptt-hold-overlay");
        ui::styleOnly(*overlay_, "box { background-color: rgba(0, 0, 0, 0.55); }");
        auto* panel = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        panel->set_name("ptt-hold-panel");
        panel->set_halign(Gtk::ALIGN_CENTER);
        panel->set_valign(Gtk::ALIGN_CENTER);
        ui::styleOnly(*panel, "box { background-color: " + deps_.tokens.card.hex() +
                                  "; border-radius: 24px; padding: 24px; }");
        PttButtonProps props;
        props.state = control_->display();
        props.priority = control_->priority();
        props.feedback = deps_.feedback;
        button_ = Gtk::make_managed<PttButton>(deps_.l10n, theme::SchemeRoles::of(deps_.tokens),
                                               std::move(props));
        panel->pack_start(*button_, false, false);
        // Expands without filling, which leaves the panel at its own size in the middle of the
        // darkened area.
        overlay_->pack_start(*panel, true, false);
        deps_.host->add_overlay(*overlay_);
        // The finger on the key keeps driving the key.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(deps_.host->gobj()),
                                             GTK_WIDGET(overlay_->gobj()), TRUE);
        overlay_->show_all();
    }

    void removeOverlay() {
        if (!overlay_) return;
        // The button is a managed child and dies with the overlay, so the pointer is cleared
        // first. The box then leaves the host before it is destroyed.
        button_ = nullptr;
        if (deps_.host) deps_.host->Gtk::Container::remove(*overlay_);
        overlay_.reset();
    }

    async::Future<bool> showNotice(TalkNotice notice) {
        ui::SnackBarSpec spec;
        spec.text = notice.text;
        spec.actionLabel = notice.action;
        spec.name = "talk-notice";
        spec.actionName = "talk-notice-action";
        spec.duration = notice.persistent ? kUntilDismissed : notice.duration;
        return acted(deps_.host->showSnackBar(std::move(spec)));
    }

    async::Future<void> openPad() {
        auto router = deps_.container->read(routing::appRouterProvider);
        // Without a router no page can be pushed, and the control sees the pad as closed.
        if (!router) return async::Future<void>::ready();
        std::weak_ptr<TalkSurface> weak = weak_from_this();
        ui::ResultPageBuilder<bool> build = [weak](ui::PageCloser<bool> close) {
            auto s = weak.lock();
            // The page still gets a widget, though an empty one, if the surface went before the
            // page was built.
            if (!s) return std::unique_ptr<Gtk::Widget>(std::make_unique<Gtk::Box>());
            return s->buildPad(std::move(close));
        };
        return closed(ui::pushResultPage<bool>(router, "PttPadSheet", std::move(build)));
    }

    std::unique_ptr<Gtk::Widget> buildPad(ui::PageCloser<bool> close);

    TalkKeyDeps deps_;
    std::shared_ptr<ComposerTalkControl> control_;
    TalkKey* key_ = nullptr;
    std::unique_ptr<Gtk::Box> overlay_;
    PttButton* button_ = nullptr;

public:
    // Public because PadPage, a separate class, clears it.
    PttPadSheet* pad_ = nullptr;
};

// The pad page tells the surface when it goes.
class PadPage : public PttPadSheet {
public:
    PadPage(std::weak_ptr<TalkSurface> surface, l10n::AppLocalizations l10n,
            const theme::VelmarinTokens& tokens, std::string title, PttButtonProps props,
            std::function<void()> close)
        : PttPadSheet(std::move(l10n), tokens, std::move(title), std::move(props),
                      std::move(close)),
          surface_(std::move(surface)) {}
    ~PadPage() override {
        // Clears the pointer only if it still means this page, so a pad opened later stays
        // registered.
        if (auto s = surface_.lock(); s && s->pad_ == this) s->pad_ = nullptr;
    }

private:
    std::weak_ptr<TalkSurface> surface_;
};

// Defined down here because it needs the complete PadPage. The page is handed over to the router,
// so its callbacks hold the control weakly and do nothing once it has gone.
std::unique_ptr<Gtk::Widget> TalkSurface::buildPad(ui::PageCloser<bool> close) {
    std::weak_ptr<ComposerTalkControl> weak = control_;
    PttButtonProps props;
    props.state = control_->display();
    props.priority = control_->priority();
    props.feedback = deps_.feedback;
    props.onDown = [weak](audio::PttPriority p) {
        if (auto c = weak.lock()) c->padDown(p);
    };
    props.onUp = [weak] {
        if (auto c = weak.lock()) c->padUp();
    };
    props.onPriorityChanged = [weak](audio::PttPriority p) {
        if (auto c = weak.lock()) c->setPriority(p);
    };
    auto page =
        std::make_unique<PadPage>(weak_from_this(), deps_.l10n, deps_.tokens, control_->padTitle(),
                                  std::move(props), [close] { close(); });
    // Valid until the page's destructor clears it; changed passes state to the pad through it.
    pad_ = page.get();
    return page;
}

TalkKey::TalkKey(std::shared_ptr<TalkSurface> surface, std::shared_ptr<ComposerTalkControl> control,
                 const TalkKeyDeps& deps)
    : surface_(surface),
      control_(std::move(control)),
      tokens_(deps.tokens),
      roles_(theme::SchemeRoles::of(deps.tokens)) {
    set_name("composer-talk-key");
    set_size_request(kKeySize, kKeySize);
    // In a row that grows taller with the text, the key stays at the bottom.
    set_valign(Gtk::ALIGN_END);
    set_can_focus(true);
    set_visible_window(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
               Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
    icon_.set_pixel_size(20);
    ui::styleOnly(icon_, "image { color: " + tokens_.onAccent.hex() + "; }");
    add(icon_);
    // Connected ahead of the default handler, so the fill lies under the icon. draw returns false,
    // otherwise the icon would not be painted.
    signal_draw().connect(sigc::mem_fun(*this, &TalkKey::draw), false);
    signal_button_press_event().connect([this](GdkEventButton* e) {
        // A double click arrives as an extra event besides its two ordinary presses; it is
        // swallowed here so that it does not count as a third.
        if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return true;
        async::DrainOnExit drain;
        pressed_ = true;
        lastX_ = e->x;
        lastY_ = e->y;
        control_->press();
        return true;
    });
    signal_motion_notify_event().connect([this](GdkEventMotion* e) {
        if (!pressed_) return false;
        async::DrainOnExit drain;
        // Passes the distance since the last event: pressed at x 10, events at 14 and 21 give
        // steps of 4 and 7.
        control_->move(e->x - lastX_, e->y - lastY_);
        lastX_ = e->x;
        lastY_ = e->y;
        return true;
    });
    signal_button_release_event().connect([this](GdkEventButton* e) {
        if (e->button != 1) return true;
        endPress(false);
        return true;
    });
    // After a broken grab the release may go elsewhere, so the press ends here as interrupted.
    signal_grab_broken_event().connect([this](GdkEventGrabBroken*) {
        endPress(true);
        return false;
    });
    // A hidden key gets no release either. With no press under way this does nothing.
    signal_unmap().connect([this] { endPress(true); });
    // The ring comes and goes with the focus.
    signal_focus_in_event().connect(
        [this](GdkEventFocus*) {
            queue_draw();
            return false;
        },
        false);
    signal_focus_out_event().connect(
        [this](GdkEventFocus*) {
            queue_draw();
            return false;
        },
        false);
    signal_key_press_event().connect([this](GdkEventKey* e) {
        const guint k = e->keyval;
        // Other keys are passed on, so Tab still moves the focus.
        if (k != GDK_KEY_Return && k != GDK_KEY_KP_Enter && k != GDK_KEY_space) return false;
        async::DrainOnExit drain;
        control_->activate();
        return true;
    });
    // The window can lose the focus while the key is held, and that too interrupts the press. The
    // handler belongs to the window, so it is dropped and connected again when the key changes
    // windows. Outside a window get_toplevel returns some other widget, which the cast filters
    // out.
    signal_hierarchy_changed().connect([this](Gtk::Widget*) {
        focusOut_.disconnect();
        if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
            focusOut_ = window->signal_focus_out_event().connect(
                [this](GdkEventFocus*) {
                    endPress(true);
                    return false;
                },
                false);
        }
    });
    refresh();
    show_all();
}

TalkKey::~TalkKey() {
    // The handler captures this key and the window may live on, so it must go before the key does.
    focusOut_.disconnect();
    if (auto s = surface_.lock()) s->keyGone(this);
    // A key replaced in the middle of a press ends that press.
    if (pressed_) {
        pressed_ = false;
        control_->cancel();
    }
}

// The common end for release, broken grab, unmapping and lost window focus, several of which can
// follow one press. The first clears `pressed_` before it calls the control, and the rest find
// nothing to end.
void TalkKey::endPress(bool interrupted) {
    if (!pressed_) return;
    async::DrainOnExit drain;
    pressed_ = false;
    if (interrupted)
        control_->cancel();
    else
        control_->release();
}

void TalkKey::refresh() {
    const TalkKeyRole role = control_->role();
    // `shownRole_` starts empty and an empty optional equals no role, so the first call always
    // sets the icon.
    if (shownRole_ != role) {
        shownRole_ = role;
        ui::setThemedIcon(
            icon_,
            role == TalkKeyRole::talk ? "audio-input-microphone-symbolic" : "mail-send-symbolic",
            20);
    }
    std::string label = control_->label();
    if (label != shownLabel_) {
        shownLabel_ = std::move(label);
        // get_accessible would create the object, so it is asked for only once it exists; until
        // then the label waits in `shownLabel_`.
        if (accessibleMade_) get_accessible()->set_name(shownLabel_);
        set_tooltip_text(shownLabel_);
    }
    // The fill follows the control's state, which may change alone.
    queue_draw();
}

Glib::RefPtr<Atk::Object> TalkKey::get_accessible_vfunc() {
    Glib::RefPtr<Atk::Object> accessible = Gtk::EventBox::get_accessible_vfunc();
    // GTK can ask repeatedly, but role and name are set the first time only. Later label changes
    // come through refresh.
    if (!accessibleMade_ && accessible) {
        accessibleMade_ = true;
        accessible->set_role(Atk::ROLE_PUSH_BUTTON);
        accessible->set_name(shownLabel_);
    }
    return accessible;
}

// For a key of 44 by 44 without the ring, the fill covers everything with corners of 10. With the
// ring, the fill runs from 3 to 41 with corners of 7. The ring's path runs from 1 to 43 and its
// line is 2 wide, so it covers 0 to 2 and leaves a gap of 1.
bool TalkKey::draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width(), h = get_allocated_height(), r = 10;
    const theme::Color c = fillColor(control_->fill(), tokens_, roles_);
    // Focused from the keyboard: a ring at the edge, and the fill drawn a
    // gap inside it, as a button's outline stands off the button (the ring's
    // colour may be the fill's own).
    const bool ring = ui::showsFocus(*this);
    const double inset = ring ? 3 : 0;
    chat::roundedRect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r - inset);
    cr->set_source_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, 1);
    cr->fill();
    if (ring) {
        const theme::Color f = tokens_.focusRing;
        chat::roundedRect(cr, 1, 1, w - 2, h - 2, r - 1);
        cr->set_line_width(2);
        cr->set_source_rgba(f.r / 255.0, f.g / 255.0, f.b / 255.0, 1);
        cr->stroke();
    }
    return false;
}

}  // namespace

// The build closure holds the surface, so overlay, hooks and control live as long as the builder's
// owner keeps it. Keys hold the surface weakly and do not prolong its life.
TalkKeyBuilder composerTalkControlBuilder(TalkKeyDeps deps) {
    auto surface = std::make_shared<TalkSurface>(std::move(deps));
    surface->attach();
    TalkKeyBuilder builder;
    builder.control = surface->control();
    builder.build = [surface](bool hasText, std::function<void()> send) {
        return surface->build(hasText, std::move(send));
    };
    return builder;
}

}  // namespace velmarin::ptt
