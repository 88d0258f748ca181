// The keyring record of a reset request the host accepted, kept so that a
// later start can finish or forget it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/json/date_time.h"
#include "toolkit/net/url.h"

namespace velmarin::recovery {

inline constexpr const char* kRecoveryCommittedKey = "root_recovery_committed";

struct CommittedRecovery {
    std::string velmarin;
    net::Url operatorUrl;
    std::string requestId;
    jsonkit::DateTime scheduledFor = jsonkit::DateTime::fromUnixMicros(0);
    std::string deviceLabel;  // may be empty
    // The root the host published before, as it sent it.
    std::optional<std::string> rootBefore;
};

std::string encodeCommittedRecovery(const CommittedRecovery& record);
// None unless a JSON object with a non-empty "velmarin" and "request_id", an
// "operator" URL and a "scheduled_for" time.
std::optional<CommittedRecovery> decodeCommittedRecovery(std::string_view text);
}  // namespace velmarin::recovery
