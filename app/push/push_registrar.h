#pragma once

// Keeps the operator's push subscription of this enrollment in step with
// the distributor's registration.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/data/api/push_subscription_api.h"
#include "toolkit/async/future.h"

namespace velmarin::push {

using data::PushRegistration;

enum class PushRegistrationOutcome {
    permissionDenied,
    noDistributor,
    failed,
    unchanged,
    registered
};

const char* nameOf(PushRegistrationOutcome outcome);

class PushRegistrar {
public:
    // The distributor's registration: none when no push service is available.
    using Register = std::function<async::Future<std::optional<PushRegistration>>()>;
    // Whether notifications were denied; absent means never.
    using PermissionDenied = std::function<async::Future<bool>()>;

    PushRegistrar(Register distributor, std::shared_ptr<data::PushSubscriptionApi> api,
                  PermissionDenied permissionDenied = nullptr);

    async::Future<PushRegistrationOutcome> sync(std::string endpointId);

private:
    struct State {
        Register distributor;
        std::shared_ptr<data::PushSubscriptionApi> api;
        PermissionDenied permissionDenied;
        std::optional<PushRegistration> accepted;  // the last one the operator took
    };
    static async::Future<PushRegistrationOutcome> run(std::shared_ptr<State> state,
                                                      std::string endpointId);
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::push
