/*
 * Lays the location disclosure over a host as a cover and hands the reader's answer back through a
 * future. showLocationDisclosure builds the cover, adds it to the host, shows it, moves the focus
 * into it and returns while the question is still open. The two buttons and Esc all end in finish,
 * which settles the shared completer, takes the cover off the host and has it deleted from the
 * main loop.
 */
#include "app/features/location/location_disclosure_view.h"

#include "app/features/location/location_disclosure.h"
#include "app/features/location/location_tiles.h"
#include "toolkit/ui/style.h"

namespace velmarin::location {

namespace {

class DisclosureCover : public Gtk::EventBox {
public:
    DisclosureCover(ui::ViewHost& host, const l10n::AppLocalizations& t,
                    const LocationDisclosure& content)
        : host_(host) {
        set_name("location-disclosure");
        get_style_context()->add_class("vm-page");
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
        column->set_border_width(24);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("find-location-symbolic", Gtk::ICON_SIZE_DIALOG);
        icon->set_pixel_size(48);
        icon->set_name("location-disclosure-icon");
        column->pack_start(*icon, false, false);
        auto* heading =
            ui::makeLabel(content.heading, ui::TextStyle::headline, "location-disclosure-heading");
        heading->set_line_wrap(true);
        column->pack_start(*heading, false, false);
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        auto* paragraphs = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
        paragraphs->set_halign(Gtk::ALIGN_CENTER);
        paragraphs->pack_start(*paragraph(content.what, "location-disclosure-what"), false, false);
        paragraphs->pack_start(*paragraph(content.when, "location-disclosure-when"), false, false);
        paragraphs->pack_start(*paragraph(content.who, "location-disclosure-who"), false, false);
        paragraphs->pack_start(*paragraph(content.turnOff, "location-disclosure-turn-off"), false,
                               false);
        scroller->add(*paragraphs);
        // The scroller is the expanding child, so long text scrolls between the heading and the
        // buttons instead of pushing the buttons out of view.
        column->pack_start(*scroller, true, true);
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
        buttons->set_homogeneous(true);
        auto* notNow = ui::makeButton(t.locationNotNow(), ui::ButtonStyle::outlined,
                                      "location-disclosure-not-now");
        auto* go = ui::makeButton(t.locationContinue(), ui::ButtonStyle::filled,
                                  "location-disclosure-continue");
        buttons->pack_start(*notNow, true, true);
        buttons->pack_start(*go, true, true);
        column->pack_end(*buttons, false, false);
        add(*column);
        notNow->signal_clicked().connect([this] { finish(false); });
        go->signal_clicked().connect([this] { finish(true); });
        // Key presses travel up from the focused child, so this works while the focus is inside
        // the cover. Returning false passes other keys on, which keeps Tab and Enter working; true
        // stops Esc here.
        signal_key_press_event().connect(
            [this](GdkEventKey* key) {
                if (key->keyval != GDK_KEY_Escape) return false;
                finish(false);
                return true;
            },
            false);
        // The refusal gets the focus, so pressing Enter straight away does not consent.
        focusOn_ = notNow;
    }

    ~DisclosureCover() override {
        // After finish the completer is already settled, and the check avoids completing it twice.
        if (!done_.isCompleted()) done_.complete(false);
    }

    async::Future<bool> result() { return done_.future(); }
    void focus() { focusOn_->grab_focus(); }

private:
    void finish(bool go) {
        // The cover outlives its answer until the idle callback runs, so a second click in that
        // time must change nothing.
        if (done_.isCompleted()) return;
        done_.complete(go);
        host_.Gtk::Container::remove(*this);
        // finish runs inside a signal handler of the cover or its button; deleting here would
        // destroy the emitting widget and the running lambda.
        Glib::signal_idle().connect_once([self = this] { delete self; });
    }

    // Held by reference and used in finish, so the host must still exist when an answer is given.
    ui::ViewHost& host_;
    Gtk::Widget* focusOn_ = nullptr;
    async::Completer<bool> done_;
};

}  // namespace

async::Future<bool> showLocationDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                           std::string name, bool background, bool track) {
    auto* cover =
        new DisclosureCover(host, texts, LocationDisclosure::of(texts, name, background, track));
    host.add_overlay(*cover);
    cover->show_all();
    // Taking the focus needs a visible widget inside a window, so this comes after add_overlay and
    // show_all.
    cover->focus();
    return cover->result();
}

}  // namespace velmarin::location
