// The device-join client's records, its failure and its readers of the
// operator host's answers (created requests, a request's status, the
// pending requests of a Velmarin).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::DateTime;
using Key32 = std::array<uint8_t, 32>;

struct DeviceJoinCreated {
    std::string requestId;  // never empty
    DateTime expiresAt = DateTime::fromUnixMicros(0);
    std::string state = "pending";
    bool isUnanswerable() const { return state == "unanswerable"; }
};

struct DeviceJoinStatus {
    std::string state;  // never empty
    std::optional<DateTime> expiresAt;
    std::optional<std::string> slotId;  // never empty
    std::optional<Key32> senderPublicKey;

    bool isPending() const { return state == "pending"; }
    bool isApproved() const { return state == "approved"; }
    bool isDeclined() const { return state == "declined"; }
    bool isExpired() const { return state == "expired"; }
    bool isWithdrawn() const { return state == "withdrawn"; }
    bool isUnanswerable() const { return state == "unanswerable"; }
};

// What a terminal client or an agent asks for instead of the root: a
// delegation for its own device key.
struct DelegationAsk {
    std::string deviceClass;
    std::string deviceKind;
    Key32 devicePublicKey{};
    std::string deviceId;
    std::optional<std::string> harness;
    std::optional<std::string> renews;
    bool isAgent() const { return deviceClass == "agent"; }
    friend bool operator==(const DelegationAsk&, const DelegationAsk&) = default;
};

struct PendingDeviceJoinRequest {
    std::string requestId;
    std::string deviceLabel;
    // 32 bytes; empty only in a placeholder made from a client event.
    std::vector<uint8_t> publicKey;
    DateTime createdAt = DateTime::fromUnixMicros(0);
    DateTime expiresAt = DateTime::fromUnixMicros(0);
    std::optional<DelegationAsk> delegationAsk;
    std::optional<std::string> deviceClass;
    std::optional<std::string> renews;

    bool isAgent() const;
    bool isRenewal() const;
    friend bool operator==(const PendingDeviceJoinRequest&,
                           const PendingDeviceJoinRequest&) = default;
};

enum class DeviceJoinFailure {
    alreadyPending,
    invalid,
    notPending,
    rateLimited,
    rejected,
    unavailable,
    unsupported
};

// "<value>" of DeviceJoinFailure.<value>.
const char* nameOf(DeviceJoinFailure f);

// "DeviceJoinException(DeviceJoinFailure.<value>, status: <status or null>)"
class DeviceJoinException : public std::runtime_error {
public:
    DeviceJoinException(DeviceJoinFailure failure, std::optional<int> status);
    DeviceJoinFailure failure() const { return failure_; }
    std::optional<int> status() const { return status_; }

private:
    DeviceJoinFailure failure_;
    std::optional<int> status_;
};

// "error" when a string, else "error"."code", else a top-level "code".
std::optional<std::string> joinErrorCode(std::string_view body);
// The answer to a create: the request, or DeviceJoinException.
DeviceJoinCreated readJoinCreated(int status, std::string_view body);
// A 200 status answer; none when it is not an object or does not read.
std::optional<DeviceJoinStatus> readJoinStatus(std::string_view body);
std::optional<DelegationAsk> parseDelegationAsk(const jsonkit::Value& entry);
std::optional<PendingDeviceJoinRequest> parsePendingRequest(const jsonkit::Value& entry);
// A 200 list: a bare array or {"requests": [...]}; entries that do not read
// are skipped. None for any other shape.
std::optional<std::vector<PendingDeviceJoinRequest>> readPendingJoinRequests(std::string_view body);

}  // namespace velmarin::data
