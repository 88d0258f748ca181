/*
 * Follows the device-held repository's request states and brings the list and the notifications
 * into line. The provider subscribes to the repository's stream and starts applyRequestStateChange
 * for an event, with one callback that rereads the list and one that clears the notification.
 * Since these runs are detached, a second event can start its run before the first has ended.
 */
#include "app/features/message_request/request_state_sync.h"

#include <memory>

#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/notification_providers.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::message_request {

namespace {

const log::Logger kLog("velmarin.chat");

}  // namespace

async::Future<void> applyRequestStateChange(data::RequestStateChanged event, Refresh refresh,
                                            Opened opened) {
    try {
        auto refreshing = refresh();
        co_await refreshing;
    } catch (...) {
        kLog.warning("request state refresh failed: " + async::errorText(std::current_exception()));
    }
    // A pending request still waits for its answer, so its notification stays.
    if (event.requestState == "pending") co_return;
    try {
        auto clearing = opened(event.conversationId);
        co_await clearing;
    } catch (...) {
        kLog.warning("request state notification clear failed: " +
                     async::errorText(std::current_exception()));
    }
}

const state::Provider<bool> requestStateSyncProvider(
    [](state::Ref& ref) {
        // watch, not read, ties this provider to the repository: a new one builds it again. The
        // cast gives null for a repository of another kind.
        auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(providers::chatRepositoryProvider));
        if (!repository) return false;
        Refresh refresh = [ref]() mutable {
            return ref.read(providers::conversationsProvider.notifier())->refresh();
        };
        Opened opened = [ref](std::string id) mutable {
            return ref.read(providers::messageDeliveryProvider)->conversationOpened(std::move(id));
        };
        auto subscription =
            std::make_shared<async::Subscription>(repository->requestStateChanges().listen(
                [refresh, opened](const data::RequestStateChanged& event) {
                    async::detach(applyRequestStateChange(event, refresh, opened),
                                  "request state sync");
                }));
        // Cancelling on dispose keeps an old repository's stream from being followed beside the
        // new one's.
        ref.onDispose([subscription] { subscription->cancel(); });
        return true;
    },
    {"requestStateSync"});

}  // namespace velmarin::message_request
