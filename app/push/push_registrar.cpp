/*
 * Brings the operator's copy of the push registration up to date, sending it only when it differs
 * from the last accepted one. A sync goes through the permission check, the distributor and the
 * comparison before anything is sent, and the first of these to settle the matter gives the
 * outcome. The accepted registration is kept in memory only, so a new registrar sends the first
 * registration it obtains.
 */
#include "app/push/push_registrar.h"

#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

}  // namespace

const char* nameOf(PushRegistrationOutcome outcome) {
    switch (outcome) {
        case PushRegistrationOutcome::permissionDenied:
            return "permissionDenied";
        case PushRegistrationOutcome::noDistributor:
            return "noDistributor";
        case PushRegistrationOutcome::failed:
            return "failed";
        case PushRegistrationOutcome::unchanged:
            return "unchanged";
        case PushRegistrationOutcome::registered:
            return "registered";
    }
    return "failed";
}

PushRegistrar::PushRegistrar(Register distributor, std::shared_ptr<data::PushSubscriptionApi> api,
                             PermissionDenied permissionDenied)
    : state_(std::make_shared<State>(
          State{std::move(distributor), std::move(api), std::move(permissionDenied), {}})) {}

async::Future<PushRegistrationOutcome> PushRegistrar::sync(std::string endpointId) {
    // The coroutine gets its own share of the state, so a suspended sync does not depend on the
    // registrar's lifetime.
    return run(state_, std::move(endpointId));
}

async::Future<PushRegistrationOutcome> PushRegistrar::run(std::shared_ptr<State> state,
                                                          std::string endpointId) {
    if (state->permissionDenied && co_await state->permissionDenied())
        co_return PushRegistrationOutcome::permissionDenied;
    std::optional<PushRegistration> registration;
    try {
        registration = co_await state->distributor();
    } catch (...) {
        kLog.warning("distributor registration failed: " +
                     log::describeException(std::current_exception()));
        co_return PushRegistrationOutcome::failed;
    }
    if (!registration) co_return PushRegistrationOutcome::noDistributor;
    // registration holds a value here, so an empty accepted cannot compare equal.
    if (state->accepted == registration) co_return PushRegistrationOutcome::unchanged;
    try {
        co_await state->api->put(endpointId, *registration);
    } catch (...) {
        // Example: A was accepted, then sending B fails. If A stayed here and the distributor
        // returned A again, the next sync would answer unchanged, although what the operator holds
        // after the failed request is unknown. Once cleared, A is sent again.
        state->accepted.reset();
        kLog.warning("operator rejected subscription: " +
                     log::describeException(std::current_exception()));
        co_return PushRegistrationOutcome::failed;
    }
    state->accepted = registration;
    kLog.info("subscription registered via " + registration->endpointHost());
    co_return PushRegistrationOutcome::registered;
}

}  // namespace velmarin::push
