// "Send my location now": one fix through the location service, a message
// by its result; and when the composer's send-location button shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/location/location_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::location {

std::string oneShotMessage(const OneShotResult& result, const l10n::AppLocalizations& t);

// Completes once the message is shown. Errors of the service itself (not
// its results) end it without a message.
async::Future<void> sendLocationNow(std::shared_ptr<state::ProviderContainer> container,
                                    l10n::AppLocalizations texts,
                                    std::function<void(std::string)> message, bool precise);

// Hidden without the approximate consent, and while the gate answers with
// anything but an OS refusal; shown while the gate has no answer.
bool sendLocationButtonShown(const state::AsyncValue<LocationConsents>& consents,
                             const state::AsyncValue<std::optional<LocationBlock>>& gate);

}  // namespace velmarin::location
