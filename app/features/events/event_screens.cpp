/*
 * Draws the events list and the single-event page from their models and sends clicks back out. The
 * list screen builds its fixed widgets once, then hooks up the model's change callback and pulls
 * the current state itself; after that the kind of change picks what is pulled again, from the row
 * count down to a mere repaint. Rows are built on demand through a callback given to the lazy
 * list, and their handlers hold on to the event id. The detail screen instead discards its body
 * and builds a new one whenever its model reports a change.
 */
#include "app/features/events/event_screens.h"

#include "toolkit/async/microtask.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

namespace {

// There is no default branch, so a compiler that warns about unhandled enumerators points here
// when a badge is added. `input` leaves the switch and shares the last return with a value outside
// the enum, so the result is never null.
const char* badgeIcon(ProtocolBadge badge) {
    switch (badge) {
        case ProtocolBadge::webhook:
            return "mail-send-symbolic";
        case ProtocolBadge::stream:
            return "view-continuous-symbolic";
        case ProtocolBadge::twoWay:
            return "network-transmit-receive-symbolic";
        case ProtocolBadge::input:
            break;
    }
    return "document-import-symbolic";
}

// The image is managed: it is freed with the container it is packed into, so the caller has to
// pack it. A set pixel size takes precedence over the named icon size, so 24 gives a 24-pixel icon
// whatever ICON_SIZE_BUTTON means in the theme.
Gtk::Image* icon(const char* name, int pixels) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(pixels);
    return image;
}

// A large number over a small capital label.
Gtk::Box* metricCell(Gtk::Label& number, const std::string& name, const std::string& caption) {
    auto* cell = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    cell->set_margin_top(12);
    cell->set_margin_bottom(12);
    // `number` is a member of the screen and not managed, so the cell displays it without owning
    // it and refreshHeader can keep writing to it.
    number.set_name(name);
    ui::applyTextStyle(number, ui::TextStyle::display);
    cell->pack_start(number, false, false);
    Gtk::Label* label = ui::makeLabel(caption, ui::TextStyle::caption);
    label->set_xalign(0.5f);
    cell->pack_start(*label, false, false);
    return cell;
}

}  // namespace

EventListScreen::EventListScreen(state::ProviderContainer& providers,
                                 std::shared_ptr<async::Clock> clock, l10n::AppLocalizations texts,
                                 std::function<void(const std::string&)> openEvent)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      model_(providers, std::move(clock), texts),
      texts_(texts),
      openEvent_(std::move(openEvent)),
      banner_(Gtk::ORIENTATION_HORIZONTAL, 8) {
    set_name("events-screen");
    pack_start(*Gtk::manage(new ui::AppBar(texts_.eventsTitle())), false, false);

    banner_.set_name("events-warning-banner");
    banner_.get_style_context()->add_class("vm-warning-banner");
    // A show_all from the screen or its parents skips a widget with this flag, so only
    // refreshHeader brings the banner up.
    banner_.set_no_show_all(true);
    Gtk::Image* warningIcon = icon("dialog-warning-symbolic", 20);
    warningIcon->get_style_context()->add_class("vm-warning");
    banner_.pack_start(*warningIcon, false, false);
    bannerText_.set_name("events-warning-text");
    ui::applyTextStyle(bannerText_, ui::TextStyle::body);
    bannerText_.set_line_wrap(true);
    bannerText_.set_xalign(0);
    banner_.pack_start(bannerText_, true, true);
    auto* dismiss = Gtk::manage(new Gtk::Button());
    dismiss->set_name("events-warning-dismiss");
    dismiss->set_relief(Gtk::RELIEF_NONE);
    dismiss->set_image_from_icon_name("window-close-symbolic");
    dismiss->set_tooltip_text(texts_.eventsDismissWarning());
    dismiss->signal_clicked().connect([this] {
        // Declared before the call so that its destructor runs after it, as the handler returns;
        // the other input handlers keep the same order.
        async::DrainOnExit drain;
        model_.dismissWarning();
    });
    banner_.pack_end(*dismiss, false, false);
    // show_all would do nothing on the banner because of its flag, so the children are shown one
    // by one. From then on, toggling the banner alone is enough.
    for (Gtk::Widget* child : banner_.get_children())
        child->show();
    pack_start(banner_, false, false);

    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
    // Homogeneous sizing would make the separators as wide as the cells. Without it only the three
    // expanding cells share the spare width: 90 extra pixels give each of them 30.
    header->set_homogeneous(false);
    header->pack_start(*metricCell(total_, "events-metric-total", texts_.eventsMetricTotal()), true,
                       true);
    header->pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL)), false, false);
    header->pack_start(
        *metricCell(perMinute_, "events-metric-per-min", texts_.eventsMetricPerMinute()), true,
        true);
    header->pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_VERTICAL)), false, false);
    header->pack_start(
        *metricCell(authFailed_, "events-metric-auth-failed", texts_.eventsMetricAuthFailed()),
        true, true);
    pack_start(*header, false, false);
    pack_start(*Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL)), false, false);

    empty_.set_text(texts_.eventsEmpty());
    empty_.set_name("events-empty");
    ui::applyTextStyle(empty_, ui::TextStyle::bodyMuted);
    // Kept out of show_all like the banner, because refreshRows shows either this text or the
    // list.
    empty_.set_no_show_all(true);
    pack_start(empty_, true, true);

    list_.set_name("events-list");
    // Its own parts are shown once; afterwards only the list itself is
    // shown or hidden.
    list_.show_all();
    // Has to follow show_all, which does nothing on a widget that already has this flag.
    list_.set_no_show_all(true);
    list_.setEstimatedHeight(kRowHeight);
    list_.setBuilder([this](std::size_t index) { return buildRow(index); });
    pack_start(list_, true, true);

    // Hooked up only when all the widgets exist, since a change may refresh any of them. The model
    // took its first reading of the list in its own constructor, before there was a callback to
    // tell, so the two calls below fetch that state.
    model_.onChange = [this](EventListModel::Change change) { onChange(change); };
    refreshHeader();
    refreshRows();
}

// Runs before the members are destroyed. The model outlives the widgets, as it is declared ahead
// of them, so without this a late change could call into a screen that is half gone.
EventListScreen::~EventListScreen() {
    model_.onChange = nullptr;
}

// Turns the index into an event id at once and lets the handlers capture only the id. An index
// goes stale: event-20 sits at 0 until event-21 arrives and pushes it to 1, and a handler holding
// 0 would then open the wrong event. The caller owns the returned row; the widgets created inside
// it are managed and go with it.
std::unique_ptr<Gtk::Widget> EventListScreen::buildRow(std::size_t index) {
    const EventRow r = model_.row(index);
    auto row = std::make_unique<Gtk::EventBox>();
    row->set_name("event-row-" + r.id);
    row->set_size_request(-1, kRowHeight);
    // With no visible window the event box takes input but paints no background, which leaves that
    // to `ground`.
    row->set_visible_window(false);
    // Under the content, the card colour blended toward the tint while the
    // row's flash runs.
    auto* overlay = Gtk::manage(new Gtk::Overlay());
    auto* ground = Gtk::manage(new Gtk::DrawingArea());
    ground->signal_draw().connect(
        [this, ground, id = r.id](const Cairo::RefPtr<Cairo::Context>& cr) {
            auto context = ground->get_style_context();
            Gdk::RGBA card, accent;
            // A theme that lacks these colours still draws: the card falls back to white, and the
            // accent to the card colour, so the blend gives the plain card and no flash is seen.
            if (!context->lookup_color("vm_card", card)) card.set_rgba(1, 1, 1, 1);
            if (!context->lookup_color("vm_accent", accent)) accent = card;
            // Read at draw time, so a repaint alone moves the flash on. At full flash the share is
            // 0.2 * 1 = 0.2, and a channel with card 1.0 and accent 0.0 becomes 0.8; at flash 0 it
            // is the card's 1.0 again.
            const double share = EventListModel::kTintShare * model_.flashOf(id);
            auto mix = [share](double a, double b) { return a + (b - a) * share; };
            cr->set_source_rgb(mix(card.get_red(), accent.get_red()),
                               mix(card.get_green(), accent.get_green()),
                               mix(card.get_blue(), accent.get_blue()));
            cr->paint();
            return true;
        });
    overlay->add(*ground);
    row->add(*overlay);
    // GTK delivers these input events only to widgets whose mask asks for them, and the two
    // handlers below rely on that.
    row->add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
    // Reachable from the keyboard too: Tab to a row, Enter or Space opens it.
    row->set_can_focus(true);
    row->signal_key_press_event().connect([this, id = r.id](GdkEventKey* event) {
        // Any other key returns false so that GTK goes on handling it; Tab, for one, must still
        // move the focus.
        if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_KP_Enter &&
            event->keyval != GDK_KEY_space)
            return false;
        async::DrainOnExit drain;
        if (openEvent_) openEvent_(id);
        return true;
    });
    row->signal_button_release_event().connect([this, id = r.id](GdkEventButton* event) {
        // Only the primary button opens the event. For the others, false lets the release travel
        // on to the parent widgets.
        if (event->button != 1) return false;
        async::DrainOnExit drain;
        if (openEvent_) openEvent_(id);
        return true;
    });

    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    line->set_margin_start(16);
    line->set_margin_end(12);
    Gtk::Widget* badge = icon(badgeIcon(r.badge), 24);
    // The row's accessible name already says what matters, so the badge here and the arrow further
    // down stay out of the reading.
    ui::hideFromAssistiveTech(*badge);
    line->pack_start(*badge, false, false);
    auto* text = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    text->set_valign(Gtk::ALIGN_CENTER);
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    Gtk::Label* source = ui::makeLabel(r.source, ui::TextStyle::label);
    source->set_line_wrap(false);
    // A long source name is cut with an ellipsis rather than wrapped, which would make the row
    // taller than the height the list counts on.
    source->set_ellipsize(Pango::ELLIPSIZE_END);
    top->pack_start(*source, false, false);
    Gtk::Label* protocol = ui::makeLabel(r.protocol, ui::TextStyle::caption);
    protocol->set_line_wrap(false);
    top->pack_start(*protocol, false, false);
    text->pack_start(*top, false, false);
    Gtk::Label* preview = ui::makeLabel(r.preview, ui::TextStyle::bodyMuted);
    preview->set_line_wrap(false);
    preview->set_single_line_mode(true);
    preview->set_ellipsize(Pango::ELLIPSIZE_END);
    preview->set_xalign(0);
    text->pack_start(*preview, false, false);
    line->pack_start(*text, true, true);
    // The tick branch of onChange finds this label by its name, so the prefix must be the same in
    // both places.
    Gtk::Label* time = ui::makeLabel(r.time, ui::TextStyle::caption, "event-time-" + r.id);
    time->set_line_wrap(false);
    line->pack_start(*time, false, false);
    Gtk::Widget* next = icon("go-next-symbolic", 16);
    ui::hideFromAssistiveTech(*next);
    line->pack_start(*next, false, false);
    overlay->add_overlay(*line);
    // One item to a screen reader, named by its lines.
    ui::setAccessibleName(*row, r.source + " " + r.protocol + ", " + r.preview + ", " + r.time);
    if (AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(row->gobj())))
        atk_object_set_role(a, ATK_ROLE_LIST_ITEM);
    row->show_all();
    return row;
}

// `rows` refreshes the header too, because the total can move with the list. `tick` does so
// because an event can leave the one-minute window with no new one arriving: a lone event that
// turns 60 s old takes the rate from 1 to 0.
void EventListScreen::onChange(EventListModel::Change change) {
    switch (change) {
        case EventListModel::Change::rows:
            refreshRows();
            refreshHeader();
            break;
        case EventListModel::Change::header:
            refreshHeader();
            break;
        case EventListModel::Change::tick:
            refreshHeader();
            // Relative times advance.
            for (std::size_t i : list_.liveIndices()) {
                // Only the time label is rewritten, so the row widget and its focus stay as they
                // are. If no label has that name the cast gives null and the row is skipped.
                const EventRow r = model_.row(i);
                if (auto* time = dynamic_cast<Gtk::Label*>(
                        ui::findByName(*list_.rowWidget(i), "event-time-" + r.id)))
                    time->set_text(r.time);
            }
            break;
        case EventListModel::Change::flash:
            // Nothing is rebuilt for a flash frame: the draw handler set in buildRow asks the
            // model for the blend again.
            for (std::size_t i : list_.liveIndices())
                list_.rowWidget(i)->queue_draw();  // the row's ground follows its flash
            break;
    }
}

void EventListScreen::refreshHeader() {
    const EventMetrics m = model_.metrics();
    total_.set_text(std::to_string(m.total));
    perMinute_.set_text(std::to_string(m.perMinute));
    authFailed_.set_text(std::to_string(m.authFailed));
    auto style = authFailed_.get_style_context();
    // The class has to be taken off as well as put on, since the same label is reused: a count
    // going from 2 to 0 must lose the danger style. Repeating either call changes nothing.
    if (m.authFailed > 0) {
        style->add_class("vm-danger");
    } else {
        style->remove_class("vm-danger");
    }
    if (auto text = model_.warningText()) {
        // Only the bold tags are meant as markup. Both texts are escaped, so an endpoint name such
        // as "a&b" is shown as written instead of breaking the markup.
        bannerText_.set_markup("<b>" +
                               Glib::Markup::escape_text(texts_.eventsUnauthenticatedLead()) +
                               "</b>" + Glib::Markup::escape_text(*text));
        banner_.show();
    } else {
        banner_.hide();
    }
}

// The item count is passed on even when it is zero, so a hidden list does not hold on to its
// earlier count.
void EventListScreen::refreshRows() {
    const bool empty = model_.rowCount() == 0;
    empty_.set_visible(empty);
    list_.set_visible(!empty);
    list_.setItemCount(model_.rowCount());
}

EventDetailScreen::EventDetailScreen(state::ProviderContainer& providers, std::string eventId,
                                     l10n::AppLocalizations texts,
                                     std::function<services::ClipboardContext()> clipboard)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      model_(providers, std::move(eventId), texts),
      texts_(texts),
      clipboard_(std::move(clipboard)) {
    set_name("event-detail-screen");
    // The title is read once here; refresh leaves the bar alone apart from the copy button.
    auto* bar = Gtk::manage(new ui::AppBar(model_.title()));
    copy_ = Gtk::manage(new Gtk::Button());
    copy_->set_name("event-detail-copy");
    copy_->set_relief(Gtk::RELIEF_NONE);
    copy_->set_image_from_icon_name("edit-copy-symbolic");
    copy_->set_tooltip_text(texts.eventDetailCopy());
    copy_->set_no_show_all(true);
    copy_->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        // The clipboard context is requested at the click, not when the screen is built, and a
        // default one stands in if no function was given. The copy is detached because a click
        // handler cannot wait for it.
        async::detach(model_.copy(clipboard_ ? clipboard_() : services::ClipboardContext{}),
                      "copy event");
    });
    bar->addAction(*copy_);
    pack_start(*bar, false, false);
    // copy_ must be set by now, as refresh uses it without a check. The direct call draws the
    // phase the model is already in.
    model_.onChange = [this] { refresh(); };
    refresh();
}

void EventDetailScreen::refresh() {
    // The body is not managed, so the screen owns it: it leaves the box first and is then
    // destroyed along with the managed widgets inside it. On the first call there is none and the
    // removal is skipped.
    if (body_) remove(*body_);
    body_.reset();
    copy_->set_visible(model_.phase() == EventDetailModel::Phase::loaded);
    if (model_.phase() == EventDetailModel::Phase::loading) {
        auto spinner = std::make_unique<Gtk::Spinner>();
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->start();
        body_ = std::move(spinner);
    } else if (model_.phase() == EventDetailModel::Phase::failed) {
        auto label = std::make_unique<Gtk::Label>(model_.errorText());
        label->set_name("event-detail-error");
        ui::applyTextStyle(*label, ui::TextStyle::body);
        label->set_line_wrap(true);
        body_ = std::move(label);
    } else {
        // Whatever is neither loading nor failed is drawn as loaded.
        auto scroll = std::make_unique<Gtk::ScrolledWindow>();
        scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        auto* page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        page->set_margin_start(16);
        page->set_margin_end(16);
        page->set_margin_top(16);
        page->set_margin_bottom(16);
        for (const EventDetailRow& row : model_.rows()) {
            auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
            Gtk::Label* label = ui::makeLabel(row.label, ui::TextStyle::bodyMuted);
            // A minimum width of 110 pixels makes the values start in one column as long as the
            // labels fit; a longer label pushes its own value to the right.
            label->set_size_request(110, -1);
            label->set_line_wrap(false);
            label->set_xalign(0);
            line->pack_start(*label, false, false);
            Gtk::Label* value =
                ui::makeLabel(row.value, ui::TextStyle::body, "event-detail-" + row.key);
            value->set_xalign(0);
            value->set_selectable(true);
            line->pack_start(*value, true, true);
            page->pack_start(*line, false, false);
        }
        Gtk::Label* heading = ui::makeLabel(texts_.eventDetailPayload(), ui::TextStyle::headline);
        heading->set_xalign(0);
        heading->set_margin_top(12);
        page->pack_start(*heading, false, false);
        auto* frame = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
        frame->get_style_context()->add_class("vm-frame");
        Gtk::Label* payload =
            ui::makeLabel(model_.payload(), ui::TextStyle::mono, "event-detail-payload");
        // Left unwrapped so that the payload's own line breaks and indentation stand as they are.
        payload->set_line_wrap(false);
        payload->set_selectable(true);
        payload->set_xalign(0);
        frame->pack_start(*payload, false, false);
        page->pack_start(*frame, false, false);
        // A plain box cannot scroll by itself, so GTK puts a viewport around it here.
        scroll->add(*page);
        body_ = std::move(scroll);
    }
    pack_start(*body_, true, true);
    body_->show_all();
}

}  // namespace velmarin::features
