/*
 * Turns the operator host's enrollment answers into checked values, and enrollment failures into
 * text. The readers take a raw body and either return a filled struct or throw, except the
 * published-root reader, which answers none. A failure is held as one variant, from which three
 * views are drawn: the log text, a short kind name and a sentence for the person pairing. Nothing
 * is kept between calls, so the functions need no order. A new alternative in the variant has to
 * be added to both visits and to the kind table.
 */
#include "app/data/api/enrollment_wire.h"

#include <algorithm>

#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

// Merges several lambdas into one visitor for std::visit. The using line puts their call operators
// into one overload set; without it, calls inherited from different bases would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base list from the lambdas passed in braces, since their types have no names to
// write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// There is no catch-all handler, so an alternative added to the variant does not compile until it
// gets its own text. A status of 410 with code "gone" and message "used" becomes
// "EnrollRejected(410, gone): used".
std::string textForm(const EnrollFailure::Reason& reason) {
    return std::visit(
        Overloaded{
            [](const EnrollRejected& r) {
                return "EnrollRejected(" + std::to_string(r.status) + ", " + r.code +
                       "): " + r.message;
            },
            [](const EnrollTransportFailure& r) {
                return "EnrollTransportFailure(" + r.host + "): " + r.detail;
            },
            [](const EnrollResolveFailed& r) {
                return "EnrollResolveFailed(" + r.host + "): " + r.detail;
            },
            [](const EnrollRootKeyMismatch& r) {
                return "EnrollRootKeyMismatch(" + r.velmarin + ")";
            },
            [](const EnrollRootPinMismatch& r) {
                return "EnrollRootPinMismatch(" + r.velmarin + ")";
            },
            [](const EnrollMalformedResponse& r) { return "EnrollMalformedResponse: " + r.detail; },
        },
        reason);
}

// Empty text counts as blank too, because all_of is true over an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

// A known code wins even when the host sent its own message. An unknown code falls back to that
// message, and a blank message to the status: code "other" with message " " and status 502 gives
// "The operator refused this pairing (HTTP 502)."
std::string rejectionSentence(const EnrollRejected& r) {
    static const std::pair<const char*, const char*> kByCode[] = {
        {"pairing_code_expired", "This code has expired — try a new one."},
        {"pairing_code_consumed", "This code has expired — try a new one."},
        {"pairing_code_invalid", "This code was not accepted. Ask for a new one."},
        {"unauthorized", "This code was not accepted. Ask for a new one."},
        {"pairing_code_constraint_mismatch",
         "This code was made for a different kind of device. Ask whoever gave it to you for a "
         "pairing link instead."},
        {"pairing_code_mismatch",
         "This code was made for a different kind of device. Ask whoever gave it to you for a "
         "pairing link instead."},
        {"not_found", "Velmarin not found on this operator."},
        {"hub_token_replayed", "This link has already been used — try again."},
        {"hub_token_invalid", "Sign-in link expired — try again."},
        {"hub_token_expired", "Sign-in link expired — try again."},
        {"hub_enrollment_not_configured", "This operator does not support account sign-in."},
        {"hub_token_velmarin_mismatch", "Velmarin not authorized on this operator."},
    };
    for (const auto& [code, sentence] : kByCode) {
        if (r.code == code) return sentence;
    }
    if (!blank(r.message)) return r.message;
    return "The operator refused this pairing (HTTP " + std::to_string(r.status) + ").";
}

// Separates text that does not parse (FormatError) from JSON of another kind, such as a list
// (TypeError). Callers can then look up fields without checking the kind again.
Value objectOf(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value) throw jsonkit::FormatError("the answer is not JSON");
    if (!value->is_object()) throw jsonkit::TypeError("the answer is not a JSON object");
    return std::move(*value);
}

}  // namespace

// The base class is initialized before reason_, so textForm still reads the full reason; the move
// empties the parameter only afterwards.
EnrollFailure::EnrollFailure(Reason reason)
    : std::runtime_error(textForm(reason)), reason_(std::move(reason)) {}

std::string_view EnrollFailure::kind() const {
    // The order must match the alternatives of Reason, as the variant's index picks the entry:
    // EnrollRootKeyMismatch is at index 3 and gives "root_key_mismatch". Reordering only one of
    // the two would still compile and mislabel failures.
    static constexpr std::string_view kKinds[] = {"rejected",          "transport_failed",
                                                  "resolve_failed",    "root_key_mismatch",
                                                  "root_pin_mismatch", "malformed_response"};
    return kKinds[reason_.index()];
}

std::string enrollFailureMessage(const EnrollFailure& failure) {
    // std::visit needs one return type from all handlers. Those returning a bare literal name
    // std::string, since they would otherwise yield const char*.
    return std::visit(
        Overloaded{
            [](const EnrollMalformedResponse&) -> std::string {
                // The detail is left out of the sentence and stays available through what().
                return "The operator answered with something this app could not read.";
            },
            [](const EnrollRootPinMismatch&) -> std::string {
                return "This pairing link does not match the operator it points at. Ask for a "
                       "fresh link and do not use this one.";
            },
            [](const EnrollRootKeyMismatch&) -> std::string {
                return "This velmarin is already set up on another device. Add this device from "
                       "that one.";
            },
            [](const EnrollTransportFailure& f) {
                return "Could not reach " + f.host + ". Check your connection and try again.";
            },
            [](const EnrollResolveFailed& f) {
                return "Could not find " + f.host + ". Check the velmarin name.";
            },
            [](const EnrollRejected& r) { return rejectionSentence(r); },
        },
        failure.reason());
}

std::string failureHostOf(std::string_view hostUrl) {
    auto url = net::Url::parse(hostUrl);
    return url ? url->host() : std::string(hostUrl);
}

ErrorBody decodeEnrollError(int status, std::string_view body) {
    return decodeErrorBody(status, body, errorRules::enrollment);
}

EnrollAnswer readEnrollAnswer(std::string_view body) {
    const Value answer = objectOf(body);
    EnrollAnswer out;
    out.enrollmentId = jsonkit::requireString(answer, "enrollment_id");
    out.token = jsonkit::requireString(answer, "token");
    out.keyCustody = jsonkit::tolerantString(answer, "key_custody");
    return out;
}

ListedEnrollment readNewestEnrollment(std::string_view body) {
    const Value answer = objectOf(body);
    const Value& list = jsonkit::requireArrayAt(answer, "enrollments");
    std::vector<ListedEnrollment> entries;
    for (const Value& entry : list) {
        jsonkit::requireObject(entry, "enrollment");
        ListedEnrollment e;
        e.id = jsonkit::requireString(entry, "id");
        e.createdAt = jsonkit::requireString(entry, "created_at");
        e.deviceLabel = jsonkit::optString(entry, "device_label");
        e.keyCustody = jsonkit::optString(entry, "key_custody");
        entries.push_back(std::move(e));
    }
    // Must come before the dereference below: for an empty list max_element returns end().
    if (entries.empty()) {
        throw EnrollFailure(
            EnrollMalformedResponse{"token authenticated but no enrollment listed"});
    }
    // Byte order of the texts: the newest ISO-8601 time is the greatest.
    return *std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Strictly less, so among equal times max_element keeps the entry listed first.
        return a.createdAt < b.createdAt;
    });
}

std::optional<std::array<uint8_t, 32>> readPublishedRootKey(std::string_view body) {
    auto answer = jsonkit::parse(body);
    if (!answer || !answer->is_object()) return std::nullopt;
    auto text = jsonkit::tolerantString(*answer, "root_public_key");
    if (!text) return std::nullopt;
    // Only the decoder's FormatError becomes none; any other exception still reaches the caller.
    try {
        const jsonkit::Bytes key = jsonkit::base64UrlNoPadDecode(*text);
        // The length is checked before the copy into the fixed array, which would overflow on a
        // longer key. 32 bytes are 43 characters of unpadded base64.
        if (key.size() != 32) return std::nullopt;
        std::array<uint8_t, 32> out{};
        std::copy(key.begin(), key.end(), out.begin());
        return out;
    } catch (const jsonkit::FormatError&) {
        return std::nullopt;
    }
}

}  // namespace velmarin::data
