// What the message request screen does, without GTK: its title and the
// answer to the request, sent once at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/models/conversation.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::message_request {

// The conversation's title, else "Operator", "Home" or "Group" by its
// counterparty kind, else its address.
std::string requestTitleOf(const models::Conversation& conversation);

// The listed conversation when it is a pending request, else none.
std::optional<models::Conversation> pendingRequest(state::ProviderContainer& providers,
                                                   const std::string& conversationId);

enum class AnswerOutcome {
    skipped,   // no active pairing, or an answer is already under way
    answered,  // the host took it; the list was read again
    failed,    // refused or not answered
};

class RequestAnswerer {
public:
    RequestAnswerer(std::shared_ptr<state::ProviderContainer> providers,
                    std::string conversationId);

    bool busy() const { return *busy_; }
    // Busy until the host answered and the list was read again. A list that
    // cannot be read does not fail the answer.
    async::Future<AnswerOutcome> answer(bool accept);

private:
    std::weak_ptr<state::ProviderContainer> providers_;
    std::string conversationId_;
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace velmarin::message_request
