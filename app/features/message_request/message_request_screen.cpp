/*
 * Builds the page for a pending request and turns a click into an answer, a snack bar and, after a
 * decline, a way off the page. Both buttons go through answer, which starts the answerer, greys
 * the buttons and waits for the outcome; finish then frees the buttons and picks the message. The
 * answer can complete after the page is destroyed, so the completion handler checks a shared alive
 * flag before it touches the page.
 */
#include "app/features/message_request/message_request_screen.h"

#include <chrono>

#include "toolkit/ui/style.h"

namespace velmarin::message_request {

namespace {

const char* const kDeclinedLocation = "/settings/declined";

}  // namespace

// answerer_ is built from conversation_.id, not from the parameter, which has been moved from by
// then. This relies on conversation_ being declared before answerer_ in the class.
MessageRequestScreen::MessageRequestScreen(std::shared_ptr<state::ProviderContainer> providers,
                                           ui::ViewHost& host, l10n::AppLocalizations texts,
                                           models::Conversation conversation,
                                           MessageRequestNavigation navigation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      host_(host),
      texts_(texts),
      conversation_(std::move(conversation)),
      navigation_(std::move(navigation)),
      answerer_(std::move(providers), conversation_.id) {
    set_name("message-request-screen");
    const std::string title = requestTitleOf(conversation_);
    pack_start(*Gtk::manage(new ui::AppBar(title)), false, false);

    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    body->set_border_width(24);
    Gtk::Label* heading = ui::makeLabel(texts_.messageRequestHeading(title),
                                        ui::TextStyle::headline, "message-request-heading");
    heading->set_xalign(0);
    body->pack_start(*heading, false, false);
    Gtk::Label* explanation = ui::makeLabel(texts_.messageRequestExplanation(), ui::TextStyle::body,
                                            "message-request-explanation");
    explanation->set_xalign(0);
    body->pack_start(*explanation, false, false);

    // Two buttons of equal width at the bottom.
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    buttons->set_homogeneous(true);
    decline_ = ui::makeButton(texts_.messageRequestDecline(), ui::ButtonStyle::outlined,
                              "message-request-decline");
    accept_ = ui::makeButton(texts_.messageRequestAccept(), ui::ButtonStyle::filled,
                             "message-request-accept");
    decline_->signal_clicked().connect([this] { answer(false); });
    accept_->signal_clicked().connect([this] { answer(true); });
    buttons->pack_start(*decline_, true, true);
    buttons->pack_start(*accept_, true, true);
    body->pack_end(*buttons, false, false);
    pack_start(*body, true, true);
    show_all();
}

// Completion handlers still waiting hold their own copy of this pointer and see false from here
// on.
MessageRequestScreen::~MessageRequestScreen() {
    *alive_ = false;
}

void MessageRequestScreen::update() {
    decline_->set_sensitive(!busy());
    accept_->set_sensitive(!busy());
}

// The busy flag is already up to date when answerer_.answer returns, so update greys the buttons
// at once for an answer that was sent and leaves them usable for one skipped for want of a
// pairing.
void MessageRequestScreen::answer(bool accept) {
    auto answering = answerer_.answer(accept);
    update();
    auto alive = alive_;
    answering.onComplete([this, alive, answering, accept] {
        if (!*alive) return;
        // A future that ended without a value is shown as a failure.
        finish(accept, answering.hasValue() ? *answering.peek() : AnswerOutcome::failed);
    });
}

void MessageRequestScreen::finish(bool accept, AnswerOutcome outcome) {
    update();
    if (outcome == AnswerOutcome::failed) {
        ui::SnackBarSpec spec;
        spec.text = texts_.messageRequestFailed();
        async::detach(host_.showSnackBar(std::move(spec)), "request failure");
        return;
    }
    // An accept leaves through the chat route page, which follows the list.
    if (outcome != AnswerOutcome::answered || accept) return;
    ui::SnackBarSpec spec;
    spec.text = texts_.messageRequestDeclined();
    if (navigation_.push) {
        spec.actionLabel = texts_.messageRequestSeeDeclined();
        spec.actionName = "message-request-see-declined";
        // With an action it stays until the user acts on it.
        spec.duration = std::chrono::hours(24 * 365);
    }
    auto closed = host_.showSnackBar(std::move(spec));
    if (navigation_.push) {
        // Captures the future and a copy of push, but not this: the bar usually outlives the page,
        // which leave is about to take away.
        closed.onComplete([closed, push = navigation_.push] {
            if (closed.hasValue() && *closed.peek() == ui::SnackBarClosedReason::action)
                push(kDeclinedLocation);
        });
    }
    // Comes last because it may destroy this page; no member is touched after it.
    if (navigation_.leave) navigation_.leave();
}

}  // namespace velmarin::message_request
