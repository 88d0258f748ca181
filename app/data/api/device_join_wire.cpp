/*
 * Reads the bodies of device-join answers into records and names the failures. Each reader parses
 * the text, picks members one by one and checks them before it fills a record. A create answer
 * that cannot be used throws DeviceJoinException, whereas the status and list readers return none,
 * so a caller can poll again. The FormatError that key32 lets through is caught by each of its
 * callers and does not leave this code.
 */
#include "app/data/api/device_join_wire.h"

#include <algorithm>

#include "toolkit/json/base64.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

// Text that is not JSON and JSON that is not an object, such as a list, both give none, so callers
// have one case to handle.
std::optional<Value> objectOf(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// Plain ASCII ranges keep the checks independent of the locale, and a negative char simply fails
// them.
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ^[a-z][a-z0-9-]{0,31}$
bool isKindWord(std::string_view s) {
    // The first character has the stricter rule: "cli-2" passes, while "2cli" and "-cli" do not.
    if (s.empty() || s.size() > 32 || !isLower(s.front())) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return isLower(c) || isDigit(c) || c == '-'; });
}

// ^[A-Za-z0-9-]{1,64}$
bool isDeviceId(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return isLower(c) || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-';
    });
}

// A key of exactly 32 bytes; none for another length, FormatError for text
// that is not base64url.
std::optional<Key32> key32(const std::string& text) {
    // 32 bytes make 43 base64url characters without padding; a text that decodes to 31 bytes gives
    // none.
    const jsonkit::Bytes bytes = jsonkit::base64UrlNoPadDecode(text);
    if (bytes.size() != 32) return std::nullopt;
    Key32 key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::optional<DateTime> timeAt(const Value& object, const char* key) {
    auto text = jsonkit::tolerantString(object, key);
    return text ? DateTime::parse(*text) : std::nullopt;
}

}  // namespace

// The ask decides when there is one; the request's own class counts just without it, and an absent
// class is not an agent.
bool PendingDeviceJoinRequest::isAgent() const {
    if (delegationAsk) return delegationAsk->isAgent();
    return deviceClass == "agent";
}

// Other device classes are not renewals even when "renews" is set. For an agent its presence is
// enough, whatever the text.
bool PendingDeviceJoinRequest::isRenewal() const {
    if (!isAgent()) return false;
    if (delegationAsk && delegationAsk->renews) return true;
    return renews.has_value();
}

const char* nameOf(DeviceJoinFailure f) {
    // Without a default label a compiler can warn about an enumerator that has no case. The return
    // below covers a value outside the enumeration.
    switch (f) {
        case DeviceJoinFailure::alreadyPending:
            return "alreadyPending";
        case DeviceJoinFailure::invalid:
            return "invalid";
        case DeviceJoinFailure::notPending:
            return "notPending";
        case DeviceJoinFailure::rateLimited:
            return "rateLimited";
        case DeviceJoinFailure::rejected:
            return "rejected";
        case DeviceJoinFailure::unavailable:
            return "unavailable";
        case DeviceJoinFailure::unsupported:
            return "unsupported";
    }
    return "unavailable";
}

// A rate limit reads "DeviceJoinException(DeviceJoinFailure.rateLimited, status: 429)".
DeviceJoinException::DeviceJoinException(DeviceJoinFailure failure, std::optional<int> status)
    : std::runtime_error(std::string("DeviceJoinException(DeviceJoinFailure.") + nameOf(failure) +
                         ", status: " + (status ? std::to_string(*status) : "null") + ")"),
      failure_(failure),
      status_(status) {}

std::optional<std::string> joinErrorCode(std::string_view body) {
    const auto answer = objectOf(body);
    if (!answer) return std::nullopt;
    // An "error" object without a text "code" does not end the search: {"error":{},"code":"busy"}
    // gives "busy".
    if (const Value* error = jsonkit::find(*answer, "error")) {
        if (error->is_string()) return error->get<std::string>();
        if (error->is_object()) {
            if (auto code = jsonkit::tolerantString(*error, "code")) return code;
        }
    }
    return jsonkit::tolerantString(*answer, "code");
}

DeviceJoinCreated readJoinCreated(int status, std::string_view body) {
    const auto answer = objectOf(body);
    // A 404, or a 200 that is not a JSON object, is taken as a host without this endpoint. A 200
    // with an object goes on to the mapping at the end, as does a 201 without one.
    if (status == 404 || (status == 200 && !answer)) {
        throw DeviceJoinException(DeviceJoinFailure::unsupported, status);
    }
    if (status == 201 && answer) {
        auto id = jsonkit::tolerantString(*answer, "request_id");
        auto expires = timeAt(*answer, "expires_at");
        // The id and the expiry are both required, since the record promises an id that is not
        // empty and a real time.
        if (!id || id->empty() || !expires) {
            throw DeviceJoinException(DeviceJoinFailure::unsupported, status);
        }
        // The state stays "pending" when the answer leaves it out or sends it empty.
        DeviceJoinCreated created{std::move(*id), *expires, "pending"};
        if (auto state = jsonkit::tolerantString(*answer, "state"); state && !state->empty()) {
            created.state = std::move(*state);
        }
        return created;
    }
    // The status decides first, and the body's error code is consulted when no status matched: a
    // 400 with "join_request_pending" still becomes alreadyPending.
    DeviceJoinFailure failure = DeviceJoinFailure::unavailable;
    if (status == 401 || status == 403) {
        failure = DeviceJoinFailure::rejected;
    } else if (status == 409) {
        failure = DeviceJoinFailure::alreadyPending;
    } else if (status == 429) {
        failure = DeviceJoinFailure::rateLimited;
    } else if (status == 422) {
        failure = DeviceJoinFailure::invalid;
    } else if (joinErrorCode(body) == "join_request_pending") {
        failure = DeviceJoinFailure::alreadyPending;
    }
    throw DeviceJoinException(failure, status);
}

std::optional<DeviceJoinStatus> readJoinStatus(std::string_view body) {
    const auto answer = objectOf(body);
    if (!answer) return std::nullopt;
    // The state is the one required member; the others are read independently, and a bad one
    // leaves its field empty.
    auto state = jsonkit::tolerantString(*answer, "state");
    if (!state || state->empty()) return std::nullopt;
    DeviceJoinStatus status;
    status.state = std::move(*state);
    if (auto key = jsonkit::tolerantString(*answer, "sender_public_key")) {
        // A key that does not decode is dropped and the rest of the status kept, the same result
        // as a key of the wrong length.
        try {
            status.senderPublicKey = key32(*key);
        } catch (const jsonkit::FormatError&) {
        }
    }
    if (auto slot = jsonkit::tolerantString(*answer, "slot_id"); slot && !slot->empty()) {
        status.slotId = std::move(*slot);
    }
    status.expiresAt = timeAt(*answer, "expires_at");
    return status;
}

// All or nothing: one missing or ill-formed required member gives none, and parsePendingRequest
// then rejects the whole entry.
std::optional<DelegationAsk> parseDelegationAsk(const Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto deviceClass = jsonkit::tolerantString(entry, "device_class");
    auto deviceKind = jsonkit::tolerantString(entry, "device_kind");
    auto deviceKey = jsonkit::tolerantString(entry, "device_public_key");
    auto deviceId = jsonkit::tolerantString(entry, "device_id");
    if (!deviceClass || !deviceKind || !deviceKey || !deviceId) return std::nullopt;
    if (!isKindWord(*deviceKind) || !isDeviceId(*deviceId)) return std::nullopt;
    std::optional<Key32> key;
    try {
        key = key32(*deviceKey);
    } catch (const jsonkit::FormatError&) {
        return std::nullopt;
    }
    if (!key) return std::nullopt;
    auto harness = jsonkit::tolerantString(entry, "harness");
    // An agent must name its harness as a kind word; for another class the harness may be absent.
    if (*deviceClass == "agent" && (!harness || !isKindWord(*harness))) return std::nullopt;
    return DelegationAsk{
        std::move(*deviceClass), std::move(*deviceKind), *key,
        std::move(*deviceId),    std::move(harness),     jsonkit::tolerantString(entry, "renews")};
}

std::optional<PendingDeviceJoinRequest> parsePendingRequest(const Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto id = jsonkit::tolerantString(entry, "request_id");
    auto label = jsonkit::tolerantString(entry, "device_label");
    auto publicKey = jsonkit::tolerantString(entry, "public_key");
    // The id must have text, while the label must be present but may be empty.
    if (!id || id->empty() || !label || !publicKey) return std::nullopt;
    std::optional<Key32> key;
    try {
        key = key32(*publicKey);
    } catch (const jsonkit::FormatError&) {
        return std::nullopt;
    }
    auto created = timeAt(entry, "created_at");
    auto expires = timeAt(entry, "expires_at");
    if (!key || !created || !expires) return std::nullopt;
    PendingDeviceJoinRequest request;
    request.requestId = std::move(*id);
    request.deviceLabel = std::move(*label);
    request.publicKey.assign(key->begin(), key->end());
    request.createdAt = *created;
    request.expiresAt = *expires;
    // An entry marked delegation_only whose ask does not read is rejected, because without the ask
    // it would look like an ordinary request for the root.
    if (jsonkit::tolerantBool(entry, "delegation_only") == true) {
        request.delegationAsk = parseDelegationAsk(entry);
        if (!request.delegationAsk) return std::nullopt;
    }
    // Kept for ordinary requests too, where isAgent and isRenewal have no ask to go by.
    request.deviceClass = jsonkit::tolerantString(entry, "device_class");
    request.renews = jsonkit::tolerantString(entry, "renews");
    return request;
}

std::optional<std::vector<PendingDeviceJoinRequest>> readPendingJoinRequests(
    std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value) return std::nullopt;
    const Value* list = &*value;
    // The list pointer refers into value, which therefore has to outlive the loop. A missing
    // "requests" member gives a null pointer.
    if (value->is_object()) list = jsonkit::find(*value, "requests");
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<PendingDeviceJoinRequest> out;
    for (const Value& entry : *list) {
        // With three entries, one of them lacking "public_key", the result has two.
        if (auto request = parsePendingRequest(entry)) out.push_back(std::move(*request));
    }
    return out;
}

}  // namespace velmarin::data
