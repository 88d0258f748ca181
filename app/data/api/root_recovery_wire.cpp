/*
 * Classifies the answers of the account server and the operator host into results and typed
 * failures, without doing any HTTP. Bodies first pass through a tolerant JSON step, and each
 * reader then decides whether a bad shape is an exception, an empty optional or a skipped entry.
 * Exceptions keep both the failure and the status, and their text is built by the nameOf overloads
 * and statusText.
 */
#include "app/data/api/root_recovery_wire.h"

#include "app/data/api/enrollment_wire.h"
#include "app/data/api/envelope_wire.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

std::string statusText(std::optional<int> status) {
    return status ? std::to_string(*status) : "null";
}

const char* nameOf(RecoveryFailure f) {
    switch (f) {
        case RecoveryFailure::rateLimited:
            return "rateLimited";
        case RecoveryFailure::rejected:
            return "rejected";
        case RecoveryFailure::unavailable:
            return "unavailable";
        case RecoveryFailure::unsupported:
            return "unsupported";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator lacks a name.
    return "unavailable";
}

const char* nameOf(RecoveryMintFailure f) {
    switch (f) {
        case RecoveryMintFailure::needsFreshSignIn:
            return "needsFreshSignIn";
        case RecoveryMintFailure::notOwned:
            return "notOwned";
        case RecoveryMintFailure::rateLimited:
            return "rateLimited";
        case RecoveryMintFailure::unavailable:
            return "unavailable";
    }
    return "unavailable";
}

// Broken JSON and JSON that is not an object look the same to callers, which need only know that
// there are no keys to read.
std::optional<Value> objectOf(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

std::optional<int64_t> numberAt(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    return v == nullptr ? std::nullopt : wholeNumber(*v);
}

// "request_id" and "scheduled_for" of a 202 or 409.
std::pair<std::string, DateTime> scheduled(const Value& answer) {
    // Strict, unlike pendingResetOf: without the id or the time a 202 or 409 cannot be reported,
    // so both reads throw.
    std::string id = jsonkit::requireString(answer, "request_id");
    const std::string when = jsonkit::requireString(answer, "scheduled_for");
    return {std::move(id), DateTime::parseOrThrow(when, "scheduled_for")};
}

// Reads one list entry without throwing, so one bad entry cannot spoil the list. The id and a
// valid time are required, since a reset cannot be approved or cancelled without its id; the
// counts may be missing.
std::optional<PendingReset> pendingResetOf(const Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = jsonkit::tolerantString(entry, "request_id");
    auto when = jsonkit::tolerantString(entry, "scheduled_for");
    if (!id || id->empty() || !when) return std::nullopt;
    auto time = DateTime::parse(*when);
    if (!time) return std::nullopt;
    PendingReset reset{std::move(*id), *time, std::nullopt, std::nullopt};
    const Value* approved = jsonkit::find(entry, "approved");
    // Falls back to "approved_by_count" only when "approved" is missing or null. With approved
    // null and approved_by_count 1 the result is 1; with approved 0 and approved_by_count 3 it
    // stays 0.
    const bool absent = approved == nullptr || approved->is_null();
    reset.approved = numberAt(entry, absent ? "approved_by_count" : "approved");
    reset.outstanding = numberAt(entry, "outstanding");
    return reset;
}

}  // namespace

RecoveryException::RecoveryException(RecoveryFailure failure, std::optional<int> status)
    : std::runtime_error(std::string("RecoveryException(RecoveryFailure.") + nameOf(failure) +
                         ", status: " + statusText(status) + ")"),
      failure_(failure),
      status_(status) {}

RecoveryMintException::RecoveryMintException(RecoveryMintFailure failure, std::optional<int> status)
    : std::runtime_error(std::string("RecoveryMintException(RecoveryMintFailure.") +
                         nameOf(failure) + ", status: " + statusText(status) + ")"),
      failure_(failure),
      status_(status) {}

// Succeeds only on 201 with a non-empty token; any other status throws, even 200. The body may be
// unreadable on a failure, in which case the status alone decides.
std::string readMintedAssertion(int status, std::string_view body) {
    const auto answer = objectOf(body);
    if (status == 201) {
        auto token = answer ? jsonkit::tolerantString(*answer, "token") : std::nullopt;
        if (!token || token->empty()) {
            // No status is attached, because a 201 in the exception would read like a success.
            throw RecoveryMintException(RecoveryMintFailure::unavailable, std::nullopt);
        }
        return std::move(*token);
    }
    const auto error = answer ? jsonkit::tolerantString(*answer, "error") : std::nullopt;
    RecoveryMintFailure failure = RecoveryMintFailure::unavailable;
    // A 401 asks for a new sign-in only with this exact error code; any other 401 stays
    // unavailable. An absent error compares unequal, so it needs no check of its own.
    if (status == 401 && error == "reauthentication_required") {
        failure = RecoveryMintFailure::needsFreshSignIn;
    } else if (status == 403) {
        failure = RecoveryMintFailure::notOwned;
    } else if (status == 429) {
        failure = RecoveryMintFailure::rateLimited;
    }
    throw RecoveryMintException(failure, status);
}

// The body is checked before the status, so a 429 whose body is not a JSON object is reported as
// unavailable with status 429, not as rateLimited.
RecoveryOutcome readPresentAnswer(int status, std::string_view body) {
    const auto answer = objectOf(body);
    if (!answer) {
        throw RecoveryException(
            status == 200 ? RecoveryFailure::unsupported : RecoveryFailure::unavailable, status);
    }
    switch (status) {
        case 200: {
            // Only "reset": true is a reset done; anything else is an answer
            // this client does not know.
            if (jsonkit::tolerantBool(*answer, "reset") == true) return RecoveryReset{};
            throw RecoveryException(RecoveryFailure::unsupported, std::nullopt);
        }
        case 202: {
            auto [id, when] = scheduled(*answer);
            return RecoveryScheduled{std::move(id), when};
        }
        // Carries the same fields as a 202 but gets its own type, so that callers can tell a reset
        // they just scheduled from one that was already waiting.
        case 409: {
            auto [id, when] = scheduled(*answer);
            return RecoveryAlreadyPending{std::move(id), when};
        }
        case 401:
            throw RecoveryException(RecoveryFailure::rejected, status);
        case 429:
            throw RecoveryException(RecoveryFailure::rateLimited, status);
        default:
            throw RecoveryException(RecoveryFailure::unavailable, status);
    }
}

std::optional<std::vector<PendingReset>> readPendingResets(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value) return std::nullopt;
    // Points into value, which must therefore outlive the loop. For an object it moves on to
    // "requests" and becomes null when that key is missing.
    const Value* list = &*value;
    if (value->is_object()) list = jsonkit::find(*value, "requests");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<PendingReset> out;
    for (const Value& entry : *list) {
        if (auto reset = pendingResetOf(entry)) out.push_back(std::move(*reset));
    }
    // May be empty even if the host sent entries, when none of them could be read.
    return out;
}

std::optional<RecoveryApproval> readRecoveryDecision(std::string_view body) {
    const auto answer = objectOf(body);
    // A missing state also differs from "pending" and ends here.
    if (!answer || jsonkit::tolerantString(*answer, "state") != "pending") return std::nullopt;
    auto approved = numberAt(*answer, "approved");
    auto outstanding = numberAt(*answer, "outstanding");
    // Both counts are required, since progress with one unknown would mislead.
    // {"state":"pending","approved":1,"outstanding":2} gives {1, 2}.
    if (!approved || !outstanding) return std::nullopt;
    return RecoveryApproval{*approved, *outstanding};
}

std::optional<PublishedRoot> readPublishedRoot(int status, std::string_view body) {
    // A value without a key says that the host publishes none; an empty optional says that nothing
    // is known. Merging them would turn an outage into a missing root.
    if (status == 404) return PublishedRoot{};
    if (status != 200 || !readPublishedRootKey(body)) return std::nullopt;
    // The check above only validates the key; the body is parsed again to return the text exactly
    // as sent. The dereference relies on that check having passed.
    return PublishedRoot{jsonkit::tolerantString(*jsonkit::parse(body), "root_public_key")};
}

}  // namespace velmarin::data
