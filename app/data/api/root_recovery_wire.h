// The root-recovery client's results, failures and readers of answers of
// the account server (assertions) and the operator host (presented
// assertions, pending resets, decisions, the published root).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/json/date_time.h"

namespace velmarin::data {

using jsonkit::DateTime;

// Without a key: the host publishes none.
struct PublishedRoot {
    std::optional<std::string> rootPublicKey;  // as sent
    friend bool operator==(const PublishedRoot&, const PublishedRoot&) = default;
};

struct PendingReset {
    std::string requestId;  // never empty
    DateTime scheduledFor = DateTime::fromUnixMicros(0);
    std::optional<int64_t> approved;
    std::optional<int64_t> outstanding;
};

struct RecoveryApproval {
    int64_t approved = 0;
    int64_t outstanding = 0;
};

struct RecoveryReset {};
struct RecoveryScheduled {
    std::string requestId;
    DateTime scheduledFor = DateTime::fromUnixMicros(0);
};
struct RecoveryAlreadyPending {
    std::string requestId;
    DateTime scheduledFor = DateTime::fromUnixMicros(0);
};
using RecoveryOutcome = std::variant<RecoveryReset, RecoveryScheduled, RecoveryAlreadyPending>;

enum class RecoveryFailure { rateLimited, rejected, unavailable, unsupported };
enum class RecoveryMintFailure { needsFreshSignIn, notOwned, rateLimited, unavailable };

// "RecoveryException(RecoveryFailure.<value>, status: <status or null>)"
class RecoveryException : public std::runtime_error {
public:
    RecoveryException(RecoveryFailure failure, std::optional<int> status);
    RecoveryFailure failure() const { return failure_; }
    std::optional<int> status() const { return status_; }

private:
    RecoveryFailure failure_;
    std::optional<int> status_;
};

// "RecoveryMintException(RecoveryMintFailure.<value>, status: <status or null>)"
class RecoveryMintException : public std::runtime_error {
public:
    RecoveryMintException(RecoveryMintFailure failure, std::optional<int> status);
    RecoveryMintFailure failure() const { return failure_; }
    std::optional<int> status() const { return status_; }

private:
    RecoveryMintFailure failure_;
    std::optional<int> status_;
};

// The assertion of a mint answer, or RecoveryMintException.
std::string readMintedAssertion(int status, std::string_view body);
// The outcome of a presented assertion, or RecoveryException; a 202 or 409
// without a string "request_id" or a date "scheduled_for" throws
// jsonkit::TypeError or FormatError.
RecoveryOutcome readPresentAnswer(int status, std::string_view body);
// The pending resets of a 200 answer: a bare list or {"requests": [...]};
// entries that do not read are skipped. None for any other shape.
std::optional<std::vector<PendingReset>> readPendingResets(std::string_view body);
// The progress of a 200 decision while the reset is still pending, else none.
std::optional<RecoveryApproval> readRecoveryDecision(std::string_view body);
// 404: no key; 200 with a key that is URL-safe base64 of 32 bytes: that
// key as sent; anything else none.
std::optional<PublishedRoot> readPublishedRoot(int status, std::string_view body);

}  // namespace velmarin::data
