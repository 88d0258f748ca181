/*
 * Reads the operator host's root-transfer answers strictly: a success body with a missing or
 * mistyped field throws instead of giving a partial result. The three readers share objectOf for
 * the outer shape, then pull out their own fields. Slot expiry also goes through a format check
 * that runs before the general date parser.
 */
#include "app/data/api/root_transfer_wire.h"

#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

Value objectOf(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value) throw jsonkit::FormatError("the answer is not JSON");
    return jsonkit::requireObject(*value, "the answer");
}

bool digits(std::string_view text, std::size_t at, std::size_t n) {
    // Text that is too short fails here, so callers can probe any position without checking the
    // length first.
    if (at + n > text.size()) return false;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

bool charAt(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

}  // namespace

// The base class is initialized first, so the message is built before operation is moved into its
// member.
RootTransferApiException::RootTransferApiException(std::string operation, int status)
    : std::runtime_error("RootTransferApiException(" + operation + ", HTTP " +
                         std::to_string(status) + ")"),
      operation_(std::move(operation)),
      status_(status) {}

// Checks only the shape, then leaves the values to DateTime::parse: a month of 13 passes the digit
// tests.
std::optional<jsonkit::DateTime> parseStrictIso8601(std::string_view text) {
    const bool shape = digits(text, 0, 4) && charAt(text, 4, '-') && digits(text, 5, 2) &&
                       charAt(text, 7, '-') && digits(text, 8, 2) && charAt(text, 10, 'T') &&
                       digits(text, 11, 2) && charAt(text, 13, ':') && digits(text, 14, 2) &&
                       charAt(text, 16, ':') && digits(text, 17, 2);
    if (!shape) return std::nullopt;
    // 19 is the length of YYYY-MM-DDTHH:MM:SS. For "2024-05-01T10:20:30.25Z" the dot is at 19, n
    // reaches 2 and at becomes 22, leaving "Z" as the zone.
    std::size_t at = 19;
    if (charAt(text, at, '.')) {
        std::size_t n = 0;
        while (digits(text, at + 1 + n, 1))
            ++n;
        // A dot must be followed by at least one digit, so "10:20:30.Z" is refused.
        if (n == 0) return std::nullopt;
        at += 1 + n;
    }
    const std::string_view zone = text.substr(at);
    // The zone must be the whole remainder, so trailing text, "+0200" and a missing zone all fail.
    // The size test comes first because indexing a string_view is unchecked.
    const bool zoned = zone == "Z" || (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                                       digits(zone, 1, 2) && zone[3] == ':' && digits(zone, 4, 2));
    if (!zoned) return std::nullopt;
    return jsonkit::DateTime::parse(text);
}

RootTransferSlot readTransferSlot(std::string_view body) {
    const Value answer = objectOf(body);
    RootTransferSlot slot;
    slot.id = jsonkit::requireString(answer, "id");
    const std::string expires = jsonkit::requireString(answer, "expires_at");
    auto time = parseStrictIso8601(expires);
    if (!time) throw jsonkit::FormatError("key \"expires_at\" is not an ISO-8601 time");
    slot.expiresAt = *time;
    return slot;
}

std::vector<uint8_t> readSealedBlob(std::string_view body) {
    return jsonkit::base64UrlNoPadDecode(jsonkit::requireString(objectOf(body), "sealed_blob"));
}

std::string readPairingCode(std::string_view body) {
    return jsonkit::requireString(objectOf(body), "code");
}

}  // namespace velmarin::data
