/*
 * Fills its box with a card or leaves it empty, as the model's answer asks. Changes in the watched
 * values arrive through scheduleRebuild(); rebuild() then compares the answer with card_ and adds
 * or removes the card. The buttons change nothing in the view themselves: one asks the model to
 * write the dismissal, the other hands a route to push_. model_ is declared last, so it is
 * destroyed before rebuild_, which its callback uses.
 */
#include "app/features/settings/one_device_nudge.h"

#include "app/routing/routes.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

OneDeviceNudge::OneDeviceNudge(state::ProviderContainer& providers,
                               const l10n::AppLocalizations& texts, bool refreshEnrollments,
                               std::function<void(const std::string&)> push)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), texts_(texts), push_(std::move(push)) {
    set_name("one-device-nudge-slot");
    // The model calls back from inside its own constructor, while model_ is still null, so the
    // callback may only schedule: rebuild() reads model_.
    model_ = std::make_unique<OneDeviceNudgeModel>(providers, [this] { scheduleRebuild(); });
    if (refreshEnrollments) {
        mapped_ = signal_map().connect([this] {
            mapped_.disconnect();
            std::weak_ptr<bool> alive = alive_;
            Glib::signal_idle().connect_once([this, alive] {
                // alive is tested first, because `this` must not be touched once the widget is
                // gone. A box unmapped again before idle reloads nothing, and the map handler is
                // already disconnected by then.
                if (alive.lock() && get_mapped()) model_->refreshOnce();
            });
        });
    }
    rebuild();
}

OneDeviceNudge::~OneDeviceNudge() {
    alive_.reset();
    mapped_.disconnect();
}

void OneDeviceNudge::scheduleRebuild() {
    rebuild_.schedule();
}

void OneDeviceNudge::rebuild() {
    const bool shown = model_->shownFor().has_value();
    // Nothing to do while card and answer agree, so a new enrollment list that leaves the answer
    // unchanged keeps the same card widgets.
    if (shown == (card_ != nullptr)) return;
    if (card_ != nullptr) {
        remove(*card_);
        card_ = nullptr;
        return;
    }
    auto [frame, card] = ui::makeListCard("one-device-nudge");

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("computer-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    header->pack_start(*icon, false, false);
    auto* title = ui::makeLabel(texts_.oneDeviceNudgeTitle(), ui::TextStyle::headline,
                                "one-device-nudge-title");
    // Wrapped to the pane rather than widening it.
    title->set_line_wrap(true);
    title->set_max_width_chars(30);
    title->set_xalign(0);
    header->pack_start(*title, true, true);
    card->pack_start(*header, false, false);

    auto* body = ui::makeLabel(texts_.oneDeviceNudgeText(), ui::TextStyle::bodyMuted,
                               "one-device-nudge-text");
    body->set_line_wrap(true);
    body->set_max_width_chars(40);
    body->set_xalign(0);
    card->pack_start(*body, false, false);

    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    auto* dismiss = ui::makeButton(texts_.oneDeviceNudgeDismiss(), ui::ButtonStyle::text,
                                   "one-device-nudge-dismiss");
    dismiss->signal_clicked().connect([this] { model_->dismiss(); });
    actions->pack_start(*dismiss, false, false);
    auto* add =
        ui::makeButton(texts_.oneDeviceNudgeAdd(), ui::ButtonStyle::filled, "one-device-nudge-add");
    add->signal_clicked().connect([this] {
        if (push_) push_(routing::SendDeviceRoute{}.location());
    });
    actions->pack_start(*add, false, false);
    card->pack_start(*actions, false, false);

    card_ = frame;
    pack_start(*card_, false, false);
    card_->show_all();
}

}  // namespace velmarin::settings
