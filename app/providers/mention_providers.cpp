/*
 * Builds the list of mentionable names from three sources: agents assigned to the conversation,
 * running agent sessions and the conversation rows. Two asynchronous entries do the reading and
 * turn a failed read into "no value" or an empty list, so the synchronous entry that joins them
 * can work with whatever has arrived. It runs again as its watched sources change. Without the
 * device-held repository, each of these entries answers with nothing.
 */
#include "app/providers/mention_providers.h"

#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/version_providers.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/async/clock.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

using data::AgentSessionView;
using Sessions = std::optional<std::vector<AgentSessionView>>;

const log::Logger kMentionsLog(chat::kMentionsLogger);
const log::Logger kChatLog("velmarin.chat");

constexpr auto kSessionsRefresh = std::chrono::seconds(30);

// Null when the repository is null or of another kind; callers use this as the test for
// device-held chats.
std::shared_ptr<data::ClientHeldChatRepository> deviceHeld(
    const std::shared_ptr<data::ChatRepository>& repository) {
    return std::dynamic_pointer_cast<data::ClientHeldChatRepository>(repository);
}

// Nullopt means the sessions could not be read, while an empty vector means the host answered with
// none.
async::Future<Sessions> sessionsOf(std::shared_ptr<data::ClientHeldChatRepository> repository) {
    try {
        auto reading = repository->agentSessions();
        co_return co_await reading;
    } catch (const std::exception& e) {
        kChatLog.fine(std::string("agent sessions not read: ") + e.what());
    }
    co_return std::nullopt;
}

// A failed read is logged and looks the same to callers as a conversation without agents.
async::Future<std::vector<std::string>> agentNamesOf(
    std::shared_ptr<data::ClientHeldChatRepository> repository, std::string conversationId) {
    try {
        auto reading = repository->agentsOf(conversationId);
        auto agents = co_await reading;
        co_return std::move(agents.names);
    } catch (const std::exception& e) {
        kMentionsLog.fine(conversationId + ": agent names unavailable: " + e.what());
    }
    co_return std::vector<std::string>{};
}

}  // namespace

// Both conditions must hold: for a "self" conversation on another kind of repository the answer is
// still false.
bool canAssignToAgent(const models::Conversation& conversation,
                      const std::shared_ptr<data::ChatRepository>& repository) {
    if (!deviceHeld(repository)) return false;
    return conversation.counterpartyKind == "self" || conversation.counterpartyKind == "velmarin";
}

const state::FutureProvider<Sessions> agentSessionsProvider(
    [](state::Ref& ref) {
        auto repository = deviceHeld(ref.watch(chatRepositoryProvider));
        if (!repository) return async::Future<Sessions>::ready(std::nullopt);
        // Watched sessions come and go; read them again while someone looks.
        auto timer = std::make_shared<async::Timer>(
            ref.read(startup::appClockProvider)->startTimer(kSessionsRefresh, [ref]() mutable {
                if (ref.mounted()) ref.invalidateSelf();
            }));
        // Without this, a timer of an earlier build could still fire and invalidate the entry
        // again.
        ref.onDispose([timer] { timer->cancel(); });
        return sessionsOf(std::move(repository));
    },
    {"agentSessions", true});

const state::FutureProviderFamily<std::vector<std::string>, std::string>
    conversationAgentNamesProvider(
        [](state::Ref& ref, const std::string& conversationId) {
            auto repository = deviceHeld(ref.watch(chatRepositoryProvider));
            // Answered at once, without a request, since only the device-held repository can name
            // agents.
            if (!repository)
                return async::Future<std::vector<std::string>>::ready(std::vector<std::string>{});
            return agentNamesOf(std::move(repository), conversationId);
        },
        {"conversationAgentNames", true});

const state::ProviderFamily<std::vector<chat::MentionCandidate>, std::string>
    mentionCandidatesProvider(
        [](state::Ref& ref, const std::string& conversationId) {
            auto repository = ref.watch(chatRepositoryProvider);
            if (!deviceHeld(repository)) return std::vector<chat::MentionCandidate>{};
            // `rows` and `conversation` are pointers obtained through this local, so it has to
            // live until the candidates are built.
            const auto conversations = ref.watch(conversationsProvider);
            const ConversationRows* rows = conversations.valueOrNull();
            std::vector<std::string> agentNames;
            const models::Conversation* conversation = conversationById(rows, conversationId);
            // Names are watched only where agents can be assigned, so other conversations cause no
            // agent read. An id that is not among the rows skips this too.
            if (conversation && canAssignToAgent(*conversation, repository)) {
                const auto names = ref.watch(conversationAgentNamesProvider(conversationId));
                if (const auto* value = names.valueOrNull()) agentNames = *value;
            }
            const auto sessions = ref.watch(agentSessionsProvider);
            std::vector<AgentSessionView> running;
            // Two layers to pass: `known` is null while there is no value, and `*known` is empty
            // after a failed read. Both leave `running` empty, and the other sources still give
            // candidates.
            if (const Sessions* known = sessions.valueOrNull(); known && *known) running = **known;
            return chat::mentionCandidatesFrom(agentNames, conversationId,
                                               rows ? *rows : ConversationRows{}, running);
        },
        {"mentionCandidates", true});

}  // namespace velmarin::providers
