// A conversation as the list and the chat screens see it, and the small
// records around conversations: blocked senders and report outcomes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::DateTime;
using jsonkit::Value;

struct Conversation {
    std::string id;
    std::string targetVelmarin;
    std::optional<std::string> title;
    std::optional<std::string> avatarId;
    int64_t unreadCount = 0;  // device only
    bool isAgent = false;     // derived from the counterparty
    std::optional<std::string> counterpartyKind;
    std::optional<std::string> counterpartyId;
    std::optional<DateTime> hiddenAt;
    std::optional<std::string> requestState;  // "pending", "accepted" or "declined"
    std::optional<std::string> groupRef;      // only for group conversations
    std::optional<std::string> agentSessionName;
    DateTime createdAt = DateTime::fromUnixMicros(0);
    DateTime updatedAt = DateTime::fromUnixMicros(0);

    // Throws TypeError when a required text is missing or ill-typed and
    // FormatError when a time text does not parse.
    static Conversation fromJson(const Value& map);
    // A copy whose request is accepted.
    Conversation copyWith() const;

    bool isRequest() const { return requestState == "pending"; }
    bool isDeclined() const { return requestState == "declined"; }
    bool isGroup() const { return counterpartyKind == "group"; }
    bool isHome() const { return counterpartyKind == "home"; }
    bool isSurface() const { return counterpartyKind == "surface"; }
    bool isVelmarinContact() const {
        return counterpartyKind ? *counterpartyKind == "velmarin" : !isAgent;
    }
    bool isDeletable() const { return counterpartyKind == "velmarin" && !isDeclined(); }
    friend bool operator==(const Conversation&, const Conversation&) = default;
};

struct BlockedSender {
    std::string velmarin;
    DateTime createdAt = DateTime::fromUnixMicros(0);  // local time

    // Throws TypeError only for a missing or non-text address; a missing or
    // unreadable time is now.
    static BlockedSender fromJson(const Value& map);
    friend bool operator==(const BlockedSender&, const BlockedSender&) = default;
};

struct ReportOutcome {
    bool escalated = false;

    // Throws TypeError for a missing or non-text "id".
    static ReportOutcome fromJson(const Value& map);
};

}  // namespace velmarin::models
