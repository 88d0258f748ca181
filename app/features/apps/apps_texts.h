// Every text of the apps screens and card, from the catalogue.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/features/apps/apps_model.h"
#include "app/l10n/app_localizations.h"

namespace velmarin::apps {

using Texts = l10n::AppLocalizations;

std::string machineName(const Texts& t);

std::string cardSentence(const Texts& t, CardState state,
                         std::optional<std::chrono::microseconds> startDeadline,
                         const std::optional<std::string>& reason,
                         const std::optional<std::string>& name, int64_t count,
                         const std::optional<std::string>& endpoint = std::nullopt,
                         std::optional<int64_t> connected = std::nullopt);
std::string unitSubtitle(const Texts& t, UnitPhase phase, const std::optional<std::string>& raw);
// The line under an app in lists.
std::string appUnitSubtitle(const Texts& t, const models::AppView& app);
// The state sentence of one app alone.
std::string appStateSentence(const Texts& t, const models::AppView& app);
std::string disabledSentence(const Texts& t, DisabledReason reason, const std::string& name);
// None for `Remedy::none`.
std::optional<std::string> remedyLine(const Texts& t, Remedy remedy, const std::string& name,
                                      const std::optional<std::string>& volume);
std::string storageSentence(const Texts& t, StorageState storage, const std::string& name);
std::optional<std::string> memorySentence(const models::AppView& app);

struct StopConfirmation {
    std::string title;
    std::string body;
    bool destructive = false;
};
StopConfirmation stopConfirmation(const Texts& t, StopConfirmationVariant variant,
                                  const std::string& name,
                                  const std::optional<std::string>& volume);
std::optional<std::string> cardActionLabel(const Texts& t, CardState state);

// "<endpoint name> · port <port> · <protocol>"
std::string endpointLine(const models::AppEndpoint& endpoint);
// The first missing volume, if any.
std::optional<std::string> firstMissingVolume(const models::AppView& app);
// {key: value, ...}, nested alike, lists as [a, b], members in received order.
std::string definitionText(const jsonkit::Value& value);

}  // namespace velmarin::apps
