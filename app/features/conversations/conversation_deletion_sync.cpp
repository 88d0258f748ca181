/*
 * Carries each id that the device-held repository reports as deleted through two steps: the drop
 * from the conversation list, then the clearing of its notifications. The sync provider builds
 * both steps and subscribes to the repository, and every id it hears starts one detached
 * coroutine. Both providers watch the repository provider, so a new repository rebuilds them.
 */
#include "app/features/conversations/conversation_deletion_sync.h"

#include <memory>

#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/notification_providers.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::conversations {

namespace {

const log::Logger kLog("velmarin.chat");

// Null when the current repository is of another type, which both providers below take as the
// server-held case.
std::shared_ptr<data::ClientHeldChatRepository> deviceHeld(state::Ref& ref) {
    return std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        ref.watch(providers::chatRepositoryProvider));
}

}  // namespace

async::Future<void> applyConversationDeleted(std::string conversationId, ConversationStep drop,
                                             ConversationStep opened) {
    // The step is called inside the try as well as awaited there, so a throw before its future
    // exists is caught too and the second step still runs.
    try {
        auto dropping = drop(conversationId);
        co_await dropping;
    } catch (...) {
        kLog.warning("deleted conversation not dropped: " +
                     async::errorText(std::current_exception()));
    }
    try {
        auto clearing = opened(conversationId);
        co_await clearing;
    } catch (...) {
        kLog.warning("deleted conversation notification clear failed: " +
                     async::errorText(std::current_exception()));
    }
}

const state::StreamProvider<std::string> conversationDeletionsProvider(
    [](state::Ref& ref) {
        if (auto repository = deviceHeld(ref)) return repository->conversationDeletions();
        return async::StreamController<std::string>::broadcast().stream();
    },
    {"conversationDeletions"});

const state::Provider<bool> conversationDeletionSyncProvider(
    [](state::Ref& ref) {
        auto repository = deviceHeld(ref);
        if (!repository) return false;
        ConversationStep drop = [ref](std::string id) mutable {
            return ref.read(providers::conversationsProvider.notifier())
                ->dropDeleted(std::move(id));
        };
        ConversationStep opened = [ref](std::string id) mutable {
            return ref.read(providers::messageDeliveryProvider)->conversationOpened(std::move(id));
        };
        auto subscription = std::make_shared<async::Subscription>(
            repository->conversationDeletions().listen([drop, opened](const std::string& id) {
                // The listener does not wait: ids arriving close together can interleave, and the
                // order holds only between the two steps of one id. The coroutine takes its
                // arguments by value, so they outlive this call.
                async::detach(applyConversationDeleted(id, drop, opened),
                              "conversation deletion sync");
            }));
        ref.onDispose([subscription] { subscription->cancel(); });
        return true;
    },
    {"conversationDeletionSync"});

}  // namespace velmarin::conversations
