/*
 * Runs a one-shot location send and maps its outcome to a single user message, and decides whether
 * the button for it is visible. Sending refreshes the sent log and the OS grant whatever the
 * outcome, before the message appears or the error travels on.
 */
#include "app/features/location/send_location.h"

namespace velmarin::location {

std::string oneShotMessage(const OneShotResult& result, const l10n::AppLocalizations& t) {
    if (const auto* queued = std::get_if<OneShotQueued>(&result))
        return queued->delivered ? t.locationSentToVelmarin() : t.locationQueued();
    if (std::holds_alternative<OneShotFailed>(result)) return t.locationNoFix();
    // Queued and failed results are handled above; std::get would throw for anything but a blocked
    // one.
    const LocationBlock& block = std::get<OneShotBlocked>(result).block;
    if (std::holds_alternative<LocationOsDenied>(block)) return t.locationOsDenied();
    if (std::holds_alternative<LocationOperatorDisabled>(block)) return t.locationOperatorOff();
    return t.locationStateOff();
}

async::Future<void> sendLocationNow(std::shared_ptr<state::ProviderContainer> container,
                                    l10n::AppLocalizations texts,
                                    std::function<void(std::string)> message, bool precise) {
    auto service = container->read(locationServiceProvider);
    auto sending = service->sendOneShot(precise);
    std::optional<OneShotResult> result;
    std::exception_ptr failure;
    try {
        result = co_await sending;
    } catch (...) {
        // Held back so that both invalidations below also run after a failure. The result is
        // dereferenced only when nothing was thrown.
        failure = std::current_exception();
    }
    container->invalidate(locationSentLogProvider);
    container->invalidate(locationOsGrantProvider);
    if (failure) std::rethrow_exception(failure);
    message(oneShotMessage(*result, texts));
}

bool sendLocationButtonShown(const state::AsyncValue<LocationConsents>& consents,
                             const state::AsyncValue<std::optional<LocationBlock>>& gate) {
    // Consents in error count as not given, without a look at their value.
    const LocationConsents* given = consents.hasError() ? nullptr : consents.valueOrNull();
    if (given == nullptr || !given->allows(LocationCapability::oneShotApproximate)) return false;
    if (gate.isLoading() || gate.hasError() || !gate.hasValue()) return true;
    // The gate's value is itself optional: empty means that nothing blocks.
    const auto& answer = *gate.valueOrNull();
    return !answer || std::holds_alternative<LocationOsDenied>(*answer);
}

}  // namespace velmarin::location
