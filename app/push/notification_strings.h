// Every text a desktop notification shows, in the desktop's language (not
// the language chosen inside the application).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "toolkit/json/date_time.h"

namespace velmarin::push {

struct NotificationStrings {
    using Text2 = std::function<std::string(std::string_view, std::string_view)>;

    std::string messagesChannelName;
    std::string messagesChannelDescription;
    std::string agentsChannelName;
    std::string agentsChannelDescription;
    std::string securityChannelName;
    std::string securityChannelDescription;
    std::string appName;
    std::string oneNewMessage;
    std::function<std::string(int64_t)> newMessagesCount;
    std::function<std::string(int64_t)> conversationsSummary;
    std::string you;
    std::string deviceJoinedTitle;
    Text2 deviceJoinedBody;  // (device, address)
    std::string resetScheduledTitle;
    Text2 resetScheduledBody;  // (address, when)
    std::string joinRequestedTitle;
    Text2 joinRequestedBody;  // (device, address)
    std::string agentJoinTitle;
    Text2 agentJoinBody;                                             // (agent, address)
    std::function<std::string(std::string_view)> agentRenewalTitle;  // (agent)
    std::string agentRenewalBody;
    std::string machineLinkedTitle;
    Text2 machineLinkedBody;  // (machine, address)
    // (host, state, profile label): "done", "bell" or anything else.
    std::function<std::string(std::string_view, std::string_view,
                              const std::optional<std::string>&)>
        shellAttentionTitle;
    std::string shellAttentionBody;
    // A scheduled time in local time: medium date and hour and minute.
    std::function<std::string(const jsonkit::DateTime&)> scheduledTime;
};

// The texts of a catalogue: German for the German one, English otherwise.
NotificationStrings notificationStringsFrom(const l10n::AppLocalizations& localizations);

// The time in local time, as the locale writes the skeletons "yMMMd" and
// "jm", a space between. Falls back to ISO-8601 when ICU has no formatter.
std::string formatScheduledTime(const jsonkit::DateTime& time, std::string_view locale);

// The catalogue of the desktop's language: its first locale when German or
// English, else English.
l10n::AppLocalizations platformLocalizations();

}  // namespace velmarin::push
