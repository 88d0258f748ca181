// The message info screen: who sent a message, when, what became of it and
// how it was protected; with developer mode and the technical-details
// setting on, the raw facts behind those answers.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/message_detail.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_small_providers.h"
#include "app/services/app_clipboard.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {

enum class ServingRepository {
    apiChatRepository,
    clientHeldChatRepository,
    clientHeldPrincipalBypass
};

// What the screen shows of one message; pointers may be null.
struct MessageInfoInput {
    const models::ChatMessage* message = nullptr;
    const models::Conversation* conversation = nullptr;  // null: not in the list
    std::optional<std::string> ownPrincipalId;
    const providers::ChatPairingState* pairing = nullptr;
    providers::MlsGroupSnapshot mls;
};

struct InfoRow {
    std::string id;  // widget names "info-<id>", "info-value-<id>", "info-note-<id>"
    std::string label;
    std::string value;
    std::optional<std::string> note;
};

// Same rule as the chat screen's protection.
ServingRepository servingRepositoryOf(const MessageInfoInput& input);
// "From", "Sent", "Status", "Protection".
std::vector<InfoRow> messageFactRows(const MessageInfoInput& input,
                                     const l10n::AppLocalizations& texts);
// The monospace rows of the technical section, in order.
std::vector<InfoRow> messageTechnicalRows(const MessageInfoInput& input,
                                          const l10n::AppLocalizations& texts);
// The message's JSON form and the five "_client_" keys, two spaces a level.
std::string rawMessageText(const MessageInfoInput& input);
// The creation time in local time: the long date, then HH:mm:ss.
std::string sentTimeText(const jsonkit::DateTime& at, const l10n::AppLocalizations& texts);

class MessageInfoScreen : public Gtk::Box {
public:
    MessageInfoScreen(std::shared_ptr<state::ProviderContainer> providers,
                      const l10n::AppLocalizations& texts, std::string conversationId,
                      std::string messageId,
                      std::function<services::ClipboardContext()> clipboardContext);

private:
    void render();

    std::shared_ptr<state::ProviderContainer> providers_;
    l10n::AppLocalizations texts_;
    std::string conversationId_;
    std::string messageId_;
    std::function<services::ClipboardContext()> clipboardContext_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroll_;
    Gtk::Box* body_ = nullptr;
    std::vector<state::ProviderSubscription> subscriptions_;
};

}  // namespace velmarin::chat
