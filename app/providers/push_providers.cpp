/*
 * Builds the push chain from the pairing state: an authenticated session gives a subscription
 * client, the client gives a registrar, and the lifecycle provider has the registrar sync the
 * session's enrollment. When a link is absent the next one yields null, or noDistributor at the
 * end, so nothing is registered without a session. On the receiving side one provider subscribes
 * to distributor messages and envelope wakes and hands them to their handlers as detached tasks.
 * Both handlers are given the same function for withdrawing delivered notifications.
 */
#include "app/providers/push_providers.h"

#include "app/data/local/message_db.h"
#include "app/platform/app_channels.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {
namespace {

const log::Logger kLog("velmarin.push");

// A pairing without a value and any state other than PairingAuthenticated both give none, so
// callers have a single case to test.
std::optional<models::Session> authenticated(const state::AsyncValue<ChatPairingState>& pairing) {
    const ChatPairingState* value = pairing.valueOrNull();
    if (value == nullptr) return std::nullopt;
    if (const auto* a = std::get_if<PairingAuthenticated>(value)) return a->session;
    return std::nullopt;
}

// The bridge is built inside the returned function, so the platform channels are not asked for
// until a notification has to be withdrawn. The sealed body identifies which one.
push::WithdrawFloor withdrawFloor() {
    return [](std::string sealedBody) {
        return push::NativeNotificationBridge(platform::appChannels())
            .removeDeliveredWithBody(std::move(sealedBody));
    };
}

}  // namespace

const state::Provider<std::shared_ptr<push::PushDistributor>> pushDistributorProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::PushDistributor> {
        auto distributor = std::make_shared<push::FakePushDistributor>();
        ref.onDispose([distributor] { distributor->dispose(); });
        return distributor;
    },
    {"pushDistributor"});

const state::Provider<std::shared_ptr<push::NotificationPermissionCoordinator>>
    notificationPermissionProvider(
        [](state::Ref& ref) {
            return std::make_shared<push::NotificationPermissionCoordinator>(
                std::make_shared<push::LocalNotificationsPermissionGateway>(),
                ref.watch(secureStorageProvider));
        },
        {"notificationPermission"});

const state::Provider<std::shared_ptr<data::PushSubscriptionApi>> pushSubscriptionApiProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::PushSubscriptionApi> {
        const auto session = authenticated(ref.watch(chatPairingProvider));
        // Null means that no subscription is possible: there is no authenticated session, or its
        // operator URL does not parse. Whoever watches this provider has to test the pointer, as
        // pushRegistrarProvider does.
        if (!session) return nullptr;
        auto base = net::Url::parse(session->operatorBaseUrl);
        if (!base) return nullptr;
        auto api = std::make_shared<data::PushSubscriptionApi>(
            *base, session->token, ref.watch(startup::appClockProvider));
        // Ties the client to this provider: the captured pointer keeps it alive until disposal,
        // which closes it.
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"pushSubscriptionApi"});

const state::Provider<std::shared_ptr<push::PushRegistrar>> pushRegistrarProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::PushRegistrar> {
        auto api = ref.watch(pushSubscriptionApiProvider);
        if (!api) return nullptr;
        auto distributor = ref.watch(pushDistributorProvider);
        auto permission = ref.watch(notificationPermissionProvider);
        // The registrar receives two functions around the client: the first registers with the
        // distributor, the last calls ensureRequested() and tells whether permission was denied.
        // Mind the sense: true means denied, and any other state gives false.
        return std::make_shared<push::PushRegistrar>(
            [distributor] { return distributor->registerPush(); }, api,
            [permission]() -> async::Future<bool> {
                const auto state = co_await permission->ensureRequested();
                co_return state == push::NotificationPermissionState::denied;
            });
    },
    {"pushRegistrar"});

const state::FutureProvider<push::PushRegistrationOutcome> pushLifecycleProvider(
    [](state::Ref& ref) -> async::Future<push::PushRegistrationOutcome> {
        const auto session = authenticated(ref.watch(chatPairingProvider));
        auto registrar = ref.watch(pushRegistrarProvider);
        // The registrar can be null even with a session, when the operator URL does not parse, so
        // both are tested before either is used. The future is then ready at once instead of
        // failing.
        if (!session || !registrar)
            return async::Future<push::PushRegistrationOutcome>::ready(
                push::PushRegistrationOutcome::noDistributor);
        return registrar->sync(session->enrollmentId);
    },
    {"pushLifecycle"});

const state::Provider<std::shared_ptr<push::PushWakeHandler>> pushWakeHandlerProvider(
    [](state::Ref& ref) {
        return std::make_shared<push::PushWakeHandler>(
            ref.watch(chatRepositoryProvider), ref.watch(messageDbProvider),
            ref.watch(messageDeliveryProvider), withdrawFloor());
    },
    {"pushWakeHandler"});

const state::Provider<std::shared_ptr<push::EnvelopeWakeHandler>> envelopeWakeHandlerProvider(
    [](state::Ref& ref) -> std::shared_ptr<push::EnvelopeWakeHandler> {
        // Envelopes need a client-held repository. For another kind the cast gives null, and
        // pushWakeSubscriptionProvider then listens for doorbells alone.
        auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(chatRepositoryProvider));
        if (!repository) return nullptr;
        return std::make_shared<push::EnvelopeWakeHandler>(
            push::EnvelopeWakeHandler::of(repository), withdrawFloor());
    },
    {"envelopeWakeHandler"});

const state::Provider<bool> pushWakeSubscriptionProvider(
    [](state::Ref& ref) {
        // The result tells whether wakes are listened for. Without a session it returns before the
        // handlers are watched, and no subscription is made.
        if (!authenticated(ref.watch(chatPairingProvider))) return false;
        auto doorbells = ref.watch(pushWakeHandlerProvider);
        auto distributor = ref.watch(pushDistributorProvider);
        auto envelopes = ref.watch(envelopeWakeHandlerProvider);
        // Shared with the disposal callback, which can therefore be registered before the first
        // subscription exists: it cancels whatever the vector holds when it runs, including the
        // envelope subscription added last.
        auto subscriptions = std::make_shared<std::vector<async::Subscription>>();
        ref.onDispose([subscriptions] {
            for (auto& s : *subscriptions)
                s.cancel();
        });
        subscriptions->push_back(
            distributor->messages().listen([doorbells](const push::PushPayload& doorbell) {
                // The listener does not wait for handle() to finish. Its captured pointer keeps
                // the handler alive as long as the subscription holds the listener.
                async::detach(doorbells->handle(doorbell), "doorbell");
            }));
        if (!envelopes) return true;
        kLog.info("listening for envelope wakes");
        subscriptions->push_back(
            push::envelopeWakes().listen([envelopes](const push::EnvelopeWake& wake) {
                async::detach(envelopes->handle(wake), "envelope wake");
            }));
        return true;
    },
    {"pushWakeSubscription"});

}  // namespace velmarin::providers
