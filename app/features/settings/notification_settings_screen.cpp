/*
 * Shows the notification preferences as switches and a radio group and writes changes back through
 * the provider's notifier. The screen keeps no copy of them: a change reaches the notifier, the
 * provider's listener queues a redraw for the next idle turn, and rebuild() draws the whole list
 * from the provider's value.
 */
#include "app/features/settings/notification_settings_screen.h"

#include "app/features/settings/settings_rows.h"
#include "app/providers/notification_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

namespace {

using push::PreviewLevel;

}  // namespace

NotificationSettingsScreen::NotificationSettingsScreen(
    std::shared_ptr<state::ProviderContainer> providers, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), providers_(std::move(providers)), texts_(texts) {
    set_name("notification-settings-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.settingsNotifications()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    watching_ = providers_->listen(providers::notificationPrefsProvider,
                                   [this](const auto*, const auto&) { scheduleRebuild(); });
    rebuild();
    show_all();
}

// Takes back a queued redraw, so none is left over for a screen that is gone.
NotificationSettingsScreen::~NotificationSettingsScreen() {
    pending_.disconnect();
}

// A connected pending_ means a redraw is already queued; three changes before the next idle turn
// thus cost one rebuild.
void NotificationSettingsScreen::scheduleRebuild() {
    if (pending_.connected()) return;
    pending_ =
        Glib::signal_idle().connect(sigc::mem_fun(*this, &NotificationSettingsScreen::rebuild));
}

bool NotificationSettingsScreen::rebuild() {
    // Cleared first, so that a change arriving from here on can queue another redraw. On the
    // direct call from the constructor there is nothing to disconnect.
    pending_.disconnect();
    // The scroller holds a single child, so the old content must be out before add() below.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    // The defaults until the stored preferences are read.
    const auto& value = providers_->read(providers::notificationPrefsProvider);
    // An error gives the defaults too, even if an earlier value is still held beside it.
    const push::NotificationPrefs prefs =
        !value.hasError() && value.valueOrNull() ? *value.valueOrNull() : push::NotificationPrefs{};
    auto notifier = providers_->read(providers::notificationPrefsProvider.notifier());
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("notification-settings-list");
    auto* caption = ui::makeLabel(texts_.notificationSettingsCaption(), ui::TextStyle::caption,
                                  "notification-settings-caption");
    caption->set_xalign(0);
    caption->set_line_wrap(true);
    caption->set_margin_start(16);
    caption->set_margin_end(16);
    caption->set_margin_top(12);
    list->pack_start(*caption, false, false);
    list->pack_start(
        *makeSwitchRow("notification-settings-enabled", texts_.notificationSettingsEnabled(),
                       texts_.notificationSettingsEnabledSubtitle(), prefs.enabled,
                       [notifier](Gtk::Switch& s) {
                           async::detach(notifier->setEnabled(s.get_active()), "notifications on");
                       }),
        false, false);
    list->pack_start(*makeDivider(), false, false);
    auto* header = ui::makeLabel(texts_.notificationSettingsPreview(), ui::TextStyle::label,
                                 "notification-settings-preview");
    header->set_xalign(0);
    header->set_margin_start(16);
    header->set_margin_top(8);
    list->pack_start(*header, false, false);
    Gtk::RadioButton::Group group;
    const std::pair<PreviewLevel, std::string> levels[] = {
        {PreviewLevel::nameAndMessage, texts_.notificationSettingsNameAndMessage()},
        {PreviewLevel::nameOnly, texts_.notificationSettingsNameOnly()},
        {PreviewLevel::none, texts_.notificationSettingsNoPreview()},
    };
    for (const auto& [level, label] : levels) {
        auto* radio = Gtk::make_managed<Gtk::RadioButton>(group, label);
        radio->set_name("notification-preview-" + std::string(push::nameOf(level)));
        radio->set_margin_start(16);
        radio->set_margin_top(4);
        radio->set_margin_bottom(4);
        // Set before the handler is connected, so showing the stored choice does not write it
        // back. With nameOnly stored, the first button starts active as the group's first;
        // activating the second switches it off, and its handler, already connected, returns at
        // the check below.
        radio->set_active(prefs.preview == level);
        radio->signal_toggled().connect([radio, notifier, level = level] {
            // One choice toggles two buttons, the old one off and the new one on; without this
            // check the old level would be stored as well.
            if (!radio->get_active()) return;
            async::detach(notifier->setPreview(level), "notification preview");
            async::drainMicrotasks();
        });
        list->pack_start(*radio, false, false);
    }
    list->pack_start(*makeDivider(), false, false);
    list->pack_start(
        *makeSwitchRow("notification-settings-hide", texts_.notificationSettingsHide(),
                       texts_.notificationSettingsHideSubtitle(), prefs.hideOnLockScreen,
                       [notifier](Gtk::Switch& s) {
                           async::detach(notifier->setHideOnLockScreen(s.get_active()),
                                         "lock screen preview");
                       }),
        false, false);
    scroller_.add(*list);
    scroller_.show_all();
    // False ends the idle handler after one run; true would rebuild the list on every idle turn.
    return false;
}

}  // namespace velmarin::settings
