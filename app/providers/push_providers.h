// The state entries of push: the distributor, the permission step, the
// operator's push subscription and the wake subscription.
#pragma once

#include <memory>

#include "app/data/api/push_subscription_api.h"
#include "app/push/notification_permission.h"
#include "app/push/push_distributors.h"
#include "app/push/push_registrar.h"
#include "app/push/wake_handlers.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The main instance's placeholder: never registers, never hears a push.
extern const state::Provider<std::shared_ptr<push::PushDistributor>> pushDistributorProvider;
extern const state::Provider<std::shared_ptr<push::NotificationPermissionCoordinator>>
    notificationPermissionProvider;
// None unless a session is authenticated.
extern const state::Provider<std::shared_ptr<data::PushSubscriptionApi>>
    pushSubscriptionApiProvider;
extern const state::Provider<std::shared_ptr<push::PushRegistrar>> pushRegistrarProvider;
// The outcome of keeping the subscription in step; noDistributor without
// a session.
extern const state::FutureProvider<push::PushRegistrationOutcome> pushLifecycleProvider;

extern const state::Provider<std::shared_ptr<push::PushWakeHandler>> pushWakeHandlerProvider;
// None unless the session's repository is client-held.
extern const state::Provider<std::shared_ptr<push::EnvelopeWakeHandler>>
    envelopeWakeHandlerProvider;
// No value: while a session is authenticated, doorbells and envelope wakes
// go to their handlers. The application root keeps it alive.
extern const state::Provider<bool> pushWakeSubscriptionProvider;

}  // namespace velmarin::providers
