// What the UnifiedPush connector reads: its keyring record, a distributor's
// calls and the session bus's answers. The readers check types themselves,
// so a value of another shape reads as nothing.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::platform {

inline constexpr const char* kDistributorPrefix = "org.unifiedpush.Distributor.";

// The keyring record: the chosen distributor and our token.
struct UnifiedPushRecord {
    std::optional<std::string> distributor;
    std::optional<std::string> token;
};
// Anything unreadable reads as an empty record; an empty token as none.
UnifiedPushRecord readUnifiedPushRecord(const std::optional<std::string>& text);
std::string writeUnifiedPushRecord(const UnifiedPushRecord& record);

// A text entry of an a{sv} dictionary.
std::optional<std::string> dictText(GVariant* dict, const char* key);

// The a{sv} argument of a distributor's Message, NewEndpoint or
// Unregistered call.
struct DistributorCall {
    std::optional<std::string> token;
    std::optional<std::string> endpoint;
    std::optional<std::vector<uint8_t>> message;  // "message" as bytes
    std::string id;
};
DistributorCall readDistributorCall(GVariant* args);

// Adds the distributors named in a ListNames answer, (as), once each.
void addDistributorNames(GVariant* reply, std::vector<std::string>& names);
// A Register answer, (a{sv}), whose "success" is "REGISTRATION_SUCCEEDED".
bool registrationSucceeded(GVariant* reply);

}  // namespace velmarin::platform
