/*
 * Draws the track section and runs the dialog that asks for duration and precision. The dialog's
 * radio buttons write into a shared Choosing, and answerOf waits for the dialog to close and turns
 * that state into a TrackChoice. A precision has to be picked before a track can start, while the
 * duration has a default. The work behind the buttons of the section is supplied by the caller
 * through TrackSectionActions.
 */
#include "app/features/location/location_track_view.h"

#include <memory>

#include "app/features/location/location_tiles.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::location {

namespace {

// Shared by the radio handlers and answerOf. The default span must match the button that askTrack
// preselects, because an untouched selection sends no signal. An empty precise means that nothing
// has been picked yet.
struct Choosing {
    TrackSpan span = TrackSpan::h1;
    std::optional<bool> precise;
};

async::Future<std::optional<TrackChoice>> answerOf(async::Future<std::optional<std::string>> asking,
                                                   std::shared_ptr<Choosing> chosen) {
    const std::optional<std::string> pressed = co_await asking;
    // Cancelling, closing without an answer and starting without a precision all give nullopt,
    // which startLocationTrack takes as a refusal.
    if (pressed != std::optional<std::string>("start") || !chosen->precise) co_return std::nullopt;
    co_return TrackChoice{chosen->span, *chosen->precise};
}

// Constructing the button with the group makes it a member, so buttons made from one group exclude
// each other. The title block replaces the plain label to leave room for a subtitle.
Gtk::RadioButton* radio(Gtk::RadioButton::Group& group, const std::string& name,
                        const std::string& title, const std::optional<std::string>& subtitle) {
    auto* button = Gtk::make_managed<Gtk::RadioButton>(group);
    button->set_name(name);
    button->add(*titleBlock(name, title, subtitle, ui::TextStyle::body));
    return button;
}

}  // namespace

Gtk::Widget* trackSection(const std::optional<RunningTrack>& track,
                          const std::optional<std::string>& lastTrackId,
                          const l10n::AppLocalizations& t, const ClockFormat& clock,
                          TrackSectionActions actions) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("location-track");
    box->pack_start(*divider(), false, false);
    // A running track leaves stop as the sole action; start and erase are offered when none runs.
    if (track) {
        auto* stop =
            ui::makeButton(t.locationTrackStop(), ui::ButtonStyle::outlined, "location-track-stop");
        // Handlers copy the actions, since the parameter is gone by the time of a press.
        stop->signal_clicked().connect([actions] { actions.stop(); });
        box->pack_start(
            *tileRow("location-track-running", "media-playlist-consecutive-symbolic",
                     t.locationTrackRunningUntil(clock(track->endsAt)),
                     track->precise ? t.locationTrackPrecise() : t.locationTrackApproximate(),
                     stop),
            false, false);
        return box;
    }
    auto* start = tileButton("location-track-start", "media-playlist-consecutive-symbolic",
                             t.locationStartTrack(), std::nullopt);
    start->signal_clicked().connect([actions] { actions.start(); });
    box->pack_start(*start, false, false);
    if (lastTrackId) {
        auto* erase = tileButton("location-track-delete-last", "user-trash-symbolic",
                                 t.locationDeleteLastTrack(), std::nullopt);
        erase->signal_clicked().connect([actions, id = *lastTrackId] { actions.eraseLast(id); });
        box->pack_start(*erase, false, false);
    }
    return box;
}

async::Future<std::optional<TrackChoice>> askTrack(Gtk::Window& parent, l10n::AppLocalizations t,
                                                   std::string name, bool preciseAllowed) {
    // On the heap and shared, because the handlers and the waiting coroutine use it after this
    // function has returned.
    auto chosen = std::make_shared<Choosing>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    content->set_border_width(16);
    content->pack_start(*paragraph(t.locationTrackDialogText(name), "location-track-text"), false,
                        false);
    content->pack_start(*sectionHeading(t.locationTrackForHowLong()), false, false);
    Gtk::RadioButton::Group spans;
    for (TrackSpan span : kTrackSpans) {
        auto* choice = radio(spans, "location-track-span-" + std::string(trackSpanName(span)),
                             trackSpanText(span, t), std::nullopt);
        // Set before the handler is connected, so building the dialog does not count as a choice.
        choice->set_active(span == TrackSpan::h1);
        choice->signal_toggled().connect([chosen, choice, span] {
            // Moving from h1 to h4 toggles both buttons. The one switched off is ignored, so h4 is
            // what gets stored.
            if (choice->get_active()) chosen->span = span;
        });
        content->pack_start(*choice, false, false);
    }
    content->pack_start(*sectionHeading(t.locationTrackPrecisionHeading()), false, false);
    Gtk::RadioButton::Group precision;
    // A hidden member holds the group while nothing is chosen.
    auto* none = Gtk::make_managed<Gtk::RadioButton>(precision);
    // GTK activates the first button of a new group. Without this member approximate would look
    // chosen from the start, and clicking it would send no toggled signal.
    none->set_active(true);
    // Keeps it out of sight when the dialog shows all of its content.
    none->set_no_show_all(true);
    content->pack_start(*none, false, false);
    auto* approximate =
        radio(precision, "location-track-approximate", t.locationTrackApproximate(), std::nullopt);
    auto* precise =
        radio(precision, "location-track-precise", t.locationTrackPrecise(),
              preciseAllowed ? std::nullopt : std::optional(t.locationTrackPreciseOff()));
    // A precise choice that is not allowed stays visible, with the reason as its subtitle, but
    // cannot be picked.
    precise->set_sensitive(preciseAllowed);
    content->pack_start(*approximate, false, false);
    content->pack_start(*precise, false, false);
    auto* note = paragraph(t.locationTrackBattery(), "location-track-battery");
    note->get_style_context()->add_class("vm-body-muted");
    content->pack_start(*note, false, false);
    auto asking =
        ui::showDialog(parent, {"location-track-dialog",
                                t.locationStartTrack(),
                                content,
                                {{t.locationNotNow(), "no", "location-track-cancel"},
                                 {t.locationContinue(), "start", "location-track-continue"}},
                                460,
                                -1});
    // The lookup has to follow showDialog: before that, content has no dialog above it in which
    // the continue button could be found.
    Gtk::Widget* go = ui::findByName(*content->get_toplevel(), "location-track-continue");
    // Continue stays disabled until pick sees a precision chosen. Should the button not be found,
    // answerOf still refuses a start without one.
    if (go != nullptr) go->set_sensitive(false);
    const auto pick = [chosen, go](Gtk::RadioButton* button, bool value) {
        button->signal_toggled().connect([chosen, go, button, value] {
            if (!button->get_active()) return;
            chosen->precise = value;
            if (go != nullptr) go->set_sensitive(true);
        });
    };
    pick(approximate, false);
    pick(precise, true);
    // Returns a future at once; it completes when the dialog is answered, and chosen then holds
    // the last selection.
    return answerOf(asking, chosen);
}

}  // namespace velmarin::location
