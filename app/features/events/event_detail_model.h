// What the event detail screen shows, without GTK: the short title, the
// label rows and the whole JSON object of one event, and its copy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/app_clipboard.h"
#include "toolkit/json/value.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

// Two-space indentation, one member per line.
std::string prettyJson(const jsonkit::Value& value);

// The first 8 characters of the id (the whole id when shorter).
std::string eventDetailTitle(const std::string& eventId);

struct EventDetailRow {
    std::string key;  // widget name suffix: type, source, protocol, time, id
    std::string label;
    std::string value;
};

class EventDetailModel {
public:
    enum class Phase { loading, failed, loaded };

    EventDetailModel(state::ProviderContainer& providers, std::string eventId,
                     l10n::AppLocalizations texts);
    EventDetailModel(const EventDetailModel&) = delete;
    EventDetailModel& operator=(const EventDetailModel&) = delete;

    std::function<void()> onChange;

    const std::string& title() const { return title_; }
    Phase phase() const { return phase_; }
    // "Error: <error>" once the fetch failed.
    const std::string& errorText() const { return error_; }
    std::vector<EventDetailRow> rows() const;
    // The whole object, pretty-printed; empty until it has loaded.
    const std::string& payload() const { return payload_; }

    // Copies the payload; the clipboard confirms through `context`.
    async::Future<bool> copy(services::ClipboardContext context) const;

private:
    void apply(const state::AsyncValue<jsonkit::Value>& value);

    std::string eventId_;
    l10n::AppLocalizations texts_;
    std::string title_;
    Phase phase_ = Phase::loading;
    std::string error_;
    std::optional<jsonkit::Value> event_;
    std::string payload_;
    state::ProviderSubscription sub_;
};

}  // namespace velmarin::features
