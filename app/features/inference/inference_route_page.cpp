/*
 * Resolves a member name against the pool and shows one child at a time: the chat, a
 * missing-member text, a retry button or a spinner. Pool changes do not render directly but queue
 * one idle callback, which reads the pool afresh and picks the page. A chat already on screen is
 * kept and given the newer member, while the other pages are rebuilt on each render.
 */
#include "app/features/inference/inference_route_page.h"

#include "app/features/inference/inference_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::inference {

std::string missingMemberText(const std::string& name) {
    return "No pool member named \"" + name + "\" is available.";
}

InferenceRoutePage::InferenceRoutePage(InferenceChatDeps deps, std::string memberName,
                                       std::string model)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      deps_(std::move(deps)),
      memberName_(std::move(memberName)),
      model_(std::move(model)) {
    set_name("inference-route-page");
    subscriptions_.push_back(deps_.providers->listen(
        inferencePoolProvider, [this](const auto*, const auto&) { scheduleRender(); }));
    render();
}

// The queued render captures this, so it is cancelled first. chat_ points to the same object as
// child_ and does not own it. The child leaves the box before it is deleted.
InferenceRoutePage::~InferenceRoutePage() {
    pendingRender_.disconnect();
    subscriptions_.clear();
    chat_ = nullptr;
    if (child_) remove(*child_);
    child_.reset();
}

// Takes ownership, so the argument must come from plain new and not from make_managed. The old
// child is removed from the box before reset deletes it.
void InferenceRoutePage::showOnly(Gtk::Widget* child) {
    if (child_) remove(*child_);
    child_.reset(child);
    // Null for the pages that are not a chat, which is how render knows whether there is a chat to
    // keep.
    chat_ = dynamic_cast<InferenceChatScreen*>(child);
    pack_start(*child_, true, true);
    child_->show_all();
}

// Later, never inside a handler of the widget being replaced (the retry).
void InferenceRoutePage::scheduleRender() {
    // Several changes before the loop goes idle lead to one render. Returning false below ends the
    // connection, so the next change can queue again.
    if (pendingRender_.connected()) return;
    pendingRender_ = Glib::signal_idle().connect([this] {
        async::DrainOnExit drain;
        render();
        return false;
    });
}

void InferenceRoutePage::render() {
    const auto pool = deps_.providers->read(inferencePoolProvider);
    // A value is looked for before the error, so a failed refetch that still carries the last list
    // leaves the chat open rather than replacing it with the retry button.
    if (const PoolMembers* members = pool.valueOrNull()) {
        const models::InferencePoolMember* found = nullptr;
        for (const auto& m : *members) {
            // The first match wins if two members share a name.
            if (m.name == memberName_) {
                found = &m;
                break;
            }
        }
        if (found) {
            if (chat_) {
                // Keeps the screen, and with it an unsent draft and the thread, across pool
                // refreshes. If the member drops out of the list, the chat is replaced by the
                // missing text, and a later return builds a new screen.
                chat_->setMember(*found);
                return;
            }
            // The model is used as given, advertised or not.
            showOnly(new InferenceChatScreen(deps_, *found, model_));
            return;
        }
        auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
        column->pack_start(*Gtk::make_managed<ui::AppBar>(""), false, false);
        auto* text = ui::makeLabel(missingMemberText(memberName_), ui::TextStyle::bodyMuted,
                                   "inference-missing");
        text->set_line_wrap(true);
        ui::centerText(*text);
        text->set_valign(Gtk::ALIGN_CENTER);
        column->pack_start(*text, true, true);
        showOnly(column);
        return;
    }
    auto* column = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0);
    column->pack_start(*Gtk::make_managed<ui::AppBar>(""), false, false);
    // An error that is being fetched again counts as loading, so pressing retry brings the spinner
    // back.
    if (pool.hasError() && !pool.isLoading()) {
        auto* retry = ui::makeButton(deps_.texts.inferencePoolRetry(), ui::ButtonStyle::text,
                                     "inference-pool-retry");
        retry->set_halign(Gtk::ALIGN_CENTER);
        retry->set_valign(Gtk::ALIGN_CENTER);
        // Captures the container and not the page. The invalidation reaches the page through its
        // pool listener.
        retry->signal_clicked().connect(
            [providers = deps_.providers] { providers->invalidate(inferencePoolProvider); });
        column->pack_start(*retry, true, true);
    } else {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("inference-pool-loading");
        spinner->set_size_request(32, 32);
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->start();
        column->pack_start(*spinner, true, true);
    }
    showOnly(column);
}

}  // namespace velmarin::inference
