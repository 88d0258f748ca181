/*
 * Three widgets show one shared registry of running live shares: a tappable strip, a settings row
 * and a page with stop buttons. Each takes the registry through prunedRegistry, listens to its
 * provider and calls its own update again on a change. The strip and the row only switch their
 * visibility, while the page replaces its whole content. What is visible and which rows appear is
 * decided by the GTK-free functions of sharing_now_rows.h. A stop button only calls the notifier;
 * the page follows once the provider reports the change.
 */
#include "app/features/location_sharing/sharing_now_view.h"

#include "app/features/location/location_tiles.h"
#include "app/features/location_sharing/sharing_now.h"
#include "app/features/location_sharing/sharing_now_rows.h"
#include "app/features/map/sharing_level.h"
#include "app/providers/conversations.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {

namespace {

constexpr const char* kIcon = "find-location-symbolic";

// The registry, pruned at the current time as every view is built.
SharingNow prunedRegistry(state::ProviderContainer& container) {
    // Pruning comes before the read, or the state would still hold the entries that pruning drops.
    // The result is returned by value, so a caller draws from one fixed picture.
    auto notifier = container.read(sharingNowProvider.notifier());
    notifier->pruneNow();
    return notifier->state();
}

}  // namespace

SharingNowIndicator::SharingNowIndicator(std::shared_ptr<state::ProviderContainer> container,
                                         l10n::AppLocalizations texts,
                                         std::optional<std::string> conversationId,
                                         std::function<void()> onTap)
    : container_(std::move(container)),
      conversationId_(std::move(conversationId)),
      onTap_(std::move(onTap)) {
    set_name("sharing-now-indicator");
    // Without this, a show_all() on a parent would reveal the banner even when update() has hidden
    // it.
    set_no_show_all(true);
    strip_.set_name("sharing-now-indicator-strip");
    strip_.get_style_context()->add_class("vm-warning-banner");
    strip_.set_border_width(8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(kIcon, Gtk::ICON_SIZE_BUTTON);
    strip_.pack_start(*icon, false, false);
    auto* label =
        ui::makeLabel(texts.sharingNowBanner(), ui::TextStyle::label, "sharing-now-indicator-text");
    label->set_xalign(0);
    strip_.pack_start(*label, true, true);
    // A parent's show_all() now stops at this widget, so the strip and its children are shown once
    // here and update() switches only the outer box.
    strip_.show_all();
    add(strip_);
    // An event box has no clicked signal, so the button release stands in for it. Returning true
    // ends the event here, and the widgets around the banner do not handle it too.
    signal_button_release_event().connect([this](GdkEventButton*) {
        if (onTap_) onTap_();
        async::drainMicrotasks();
        return true;
    });
    watching_ = container_->listen(sharingNowProvider,
                                   [this](const SharingNow*, const SharingNow&) { update(); });
    // Sets the first visibility without waiting for a change.
    update();
}

void SharingNowIndicator::update() {
    set_visible(indicatorShown(prunedRegistry(*container_), conversationId_));
}

SharingNowTile::SharingNowTile(std::shared_ptr<state::ProviderContainer> container,
                               l10n::AppLocalizations texts, std::function<void()> onTap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      container_(std::move(container)),
      onTap_(std::move(onTap)) {
    set_no_show_all(true);
    button_ = location::tileButton("settings-sharing-now", kIcon, texts.sharingNowTitle(),
                                   texts.sharingNowTileSubtitle());
    button_->signal_clicked().connect([this] {
        if (onTap_) onTap_();
        async::drainMicrotasks();
    });
    // As in the banner, a parent's show_all() does not reach the button, so it is shown here.
    button_->show_all();
    pack_start(*button_, false, false);
    // Visibility depends on both the registry and the sharing level, so a change of either one
    // runs update().
    watching_.push_back(container_->listen(
        sharingNowProvider, [this](const SharingNow*, const SharingNow&) { update(); }));
    watching_.push_back(container_->listen(
        map::locationSharingLevelProvider,
        [this](const auto*, const state::AsyncValue<map::LocationSharingLevel>&) { update(); }));
    update();
}

void SharingNowTile::update() {
    const auto& level = container_->read(map::locationSharingLevelProvider);
    std::optional<map::LocationSharingLevel> known;
    // A value still held while the provider loads again does not count as known. With an error and
    // no value the level stays empty as well.
    if (!level.isLoading() && level.hasValue()) known = level.value();
    set_visible(tileShown(prunedRegistry(*container_), known));
}

SharingNowScreen::SharingNowScreen(std::shared_ptr<state::ProviderContainer> container,
                                   l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(std::move(container)), texts_(texts) {
    set_name("sharing-now-screen");
    auto* bar = Gtk::make_managed<ui::AppBar>(texts_.sharingNowTitle());
    pack_start(*bar, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // Changes are queued, not drawn at once: one may arrive inside a stop button's click handler,
    // and a rebuild there would remove the button whose handler is still running.
    watching_.push_back(container_->listen(
        sharingNowProvider, [this](const SharingNow*, const SharingNow&) { scheduleRebuild(); }));
    watching_.push_back(container_->listen(
        providers::conversationsProvider,
        [this](const auto*, const state::AsyncValue<providers::ConversationRows>&) {
            scheduleRebuild();
        }));
    rebuild();
    show_all();
}

SharingNowScreen::~SharingNowScreen() {
    // Cancels a rebuild still waiting for the idle loop, so none runs on a page being torn down.
    pending_.disconnect();
}

void SharingNowScreen::scheduleRebuild() {
    // Changes that arrive before the loop is idle share one rebuild: a registry change followed by
    // a conversation change draws the page once.
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &SharingNowScreen::rebuild));
}

bool SharingNowScreen::rebuild() {
    // Clearing the connection first lets a change that arrives during this call queue another
    // rebuild; scheduleRebuild() would otherwise see it as connected and drop the change.
    pending_.disconnect();
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    content->set_name("sharing-now-content");
    content->set_border_width(12);
    const SharingNow now = prunedRegistry(*container_);
    const auto& conversations = container_->read(providers::conversationsProvider);
    // The page does not wait for the conversations: until they have a value the rows are built
    // from an empty list, and the listener rebuilds when they arrive.
    const providers::ConversationRows rows =
        conversations.hasValue() ? conversations.value() : providers::ConversationRows{};
    auto notifier = container_->read(sharingNowProvider.notifier());
    if (!now.any()) {
        auto* empty =
            ui::makeLabel(texts_.sharingNowEmpty(), ui::TextStyle::bodyMuted, "sharing-now-empty");
        empty->set_halign(Gtk::ALIGN_CENTER);
        empty->set_valign(Gtk::ALIGN_CENTER);
        empty->set_margin_top(48);
        content->pack_start(*empty, true, true);
    } else {
        for (const auto& row : sharingNowRows(now, rows, texts_)) {
            auto* stop =
                ui::makeButton(texts_.sharingNowStop(), ui::ButtonStyle::text, row.key + "-stop");
            // The id is copied because the row ends with the loop, while the handler lives as long
            // as its button.
            stop->signal_clicked().connect([notifier, id = row.shareId] {
                async::detach(notifier->stop(id), "sharing now stop");
                async::drainMicrotasks();
            });
            content->pack_start(*location::tileRow(row.key, kIcon, row.title, row.subtitle, stop),
                                false, false);
        }
        auto* all = ui::makeButton(texts_.sharingNowStopAll(), ui::ButtonStyle::filled,
                                   "sharing-now-stop-all");
        all->set_halign(Gtk::ALIGN_START);
        all->set_margin_top(12);
        all->signal_clicked().connect([notifier] {
            async::detach(notifier->stopAll(), "sharing now stop all");
            async::drainMicrotasks();
        });
        content->pack_start(*all, false, false);
    }
    scroller_.add(*content);
    scroller_.show_all();
    // False removes the idle source after one run; the direct call from the constructor ignores
    // it.
    return false;
}

}  // namespace velmarin::sharing
