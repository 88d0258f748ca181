/*
 * Sends the answer to a message request and finds the request and its title.
 * RequestAnswerer::answer turns a call away while the shared busy flag is set or no API is to be
 * had; otherwise it sets the flag and hands it to the coroutine run, which sends the answer, reads
 * the conversation list again and clears the flag. The flag is shared and the container held
 * weakly, so an answer under way can outlive the answerer.
 */
#include "app/features/message_request/message_request_model.h"

#include "app/providers/clients_providers.h"
#include "app/providers/conversations.h"
#include "app/push/conversation_notifier.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::message_request {

namespace {

const log::Logger kLog("velmarin.chat");

// The parameters are taken by value because a coroutine goes on after its caller has returned,
// when references to the caller's objects could dangle.
async::Future<AnswerOutcome> run(std::shared_ptr<data::ClientsApi> api,
                                 std::weak_ptr<state::ProviderContainer> weak, std::string id,
                                 bool accept, std::shared_ptr<bool> busy) {
    try {
        auto answering = accept ? api->acceptConversation(id) : api->declineConversation(id);
        co_await answering;
    } catch (...) {
        kLog.warning(std::string(accept ? "accept" : "decline") + " of " + id +
                     " failed: " + async::errorText(std::current_exception()));
        *busy = false;
        co_return AnswerOutcome::failed;
    }
    // Locked only after the host has answered: if the container went away meanwhile, the reread is
    // left out and the answer still counts as answered.
    if (auto providers = weak.lock()) {
        // Never fails: a failed read keeps the rows with the error recorded.
        auto refreshing = providers->read(providers::conversationsProvider.notifier())->refresh();
        co_await refreshing;
    }
    *busy = false;
    co_return AnswerOutcome::answered;
}

}  // namespace

std::string requestTitleOf(const models::Conversation& conversation) {
    return push::ConversationNotifier::displayTitle(conversation, conversation.targetVelmarin);
}

std::optional<models::Conversation> pendingRequest(state::ProviderContainer& providers,
                                                   const std::string& conversationId) {
    const auto list = providers.read(providers::conversationsProvider);
    if (const auto* rows = list.valueOrNull())
        for (const auto& c : *rows)
            if (c.id == conversationId && c.isRequest()) return c;
    return std::nullopt;
}

RequestAnswerer::RequestAnswerer(std::shared_ptr<state::ProviderContainer> providers,
                                 std::string conversationId)
    : providers_(providers), conversationId_(std::move(conversationId)) {}

async::Future<AnswerOutcome> RequestAnswerer::answer(bool accept) {
    auto providers = providers_.lock();
    // Both skips return before the flag is set, so a skipped call never leaves the answerer busy.
    if (*busy_ || !providers) return async::Future<AnswerOutcome>::ready(AnswerOutcome::skipped);
    auto api = providers->read(providers::clientsApiProvider);
    if (!api) return async::Future<AnswerOutcome>::ready(AnswerOutcome::skipped);
    *busy_ = true;
    return run(std::move(api), providers_, conversationId_, accept, busy_);
}

}  // namespace velmarin::message_request
