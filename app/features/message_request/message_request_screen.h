// The chat route's page for a pending message request: who wants to write,
// what accepting and declining mean, and the two answers.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/message_request/message_request_model.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::message_request {

struct MessageRequestNavigation {
    // Pushes a location above this page; empty without a router, which
    // leaves the declined snack bar without its "See declined".
    std::function<void(const std::string& location)> push;
    // Leaves this page after a decline: pops it, or goes to "/" when it is
    // the first page. Called from the page's own handlers.
    std::function<void()> leave;
};

// Widget names: "message-request-screen", "message-request-heading",
// "message-request-explanation", "message-request-decline",
// "message-request-accept"; the decline snack bar's action is
// "message-request-see-declined".
class MessageRequestScreen : public Gtk::Box {
public:
    MessageRequestScreen(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                         l10n::AppLocalizations texts, models::Conversation conversation,
                         MessageRequestNavigation navigation);
    ~MessageRequestScreen() override;

    bool busy() const { return answerer_.busy(); }

private:
    void answer(bool accept);
    void finish(bool accept, AnswerOutcome outcome);
    void update();

    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    models::Conversation conversation_;
    MessageRequestNavigation navigation_;
    RequestAnswerer answerer_;
    Gtk::Button* decline_ = nullptr;
    Gtk::Button* accept_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::message_request
