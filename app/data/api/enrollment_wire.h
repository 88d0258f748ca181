// The enrollment client's failures and its readers of the operator host's
// answers (enrollment, the enrollment list of a minted token, the published
// root). The readers need no HTTP; the pairing readers' fuzzer builds them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/data/api/service_errors.h"

namespace velmarin::data {

struct EnrollRejected {
    int status = 0;
    std::string code;
    std::string message;
};
struct EnrollTransportFailure {
    std::string host;
    std::string detail;
};
struct EnrollResolveFailed {
    std::string host;
    std::string detail;
};
struct EnrollRootKeyMismatch {
    std::string velmarin;
};
struct EnrollRootPinMismatch {
    std::string velmarin;
};
struct EnrollMalformedResponse {
    std::string detail;
};

// Every failure of an enrollment or an adoption, as one of six kinds;
// `what()` is the text form the logs show.
class EnrollFailure : public std::runtime_error {
public:
    using Reason =
        std::variant<EnrollRejected, EnrollTransportFailure, EnrollResolveFailed,
                     EnrollRootKeyMismatch, EnrollRootPinMismatch, EnrollMalformedResponse>;

    explicit EnrollFailure(Reason reason);
    template <class Kind>
    requires(std::is_constructible_v<Reason, Kind> && !std::is_same_v<Kind, Reason>)
        EnrollFailure(Kind kind)  // NOLINT: each of the six kinds is a failure
        : EnrollFailure(Reason(std::move(kind))) {}

    const Reason& reason() const { return reason_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&reason_);
    }
    // "rejected", "transport_failed", "resolve_failed", "root_key_mismatch",
    // "root_pin_mismatch", "malformed_response".
    std::string_view kind() const;

    // Classifies any error of an enrollment against `hostUrl`; an
    // EnrollFailure stays as it is. Defined with the client (it knows the
    // transport's error kinds).
    static EnrollFailure from(const std::exception_ptr& error, std::string_view hostUrl);

private:
    Reason reason_;
};

// The sentence the pairing screens show (English only).
std::string enrollFailureMessage(const EnrollFailure& failure);

// Where a failure names a host: the host of the URL, else the whole text.
std::string failureHostOf(std::string_view hostUrl);

// Code and message of a refused enrollment: the common rule with the bare
// code. A code or message that is not a string throws jsonkit::TypeError.
ErrorBody decodeEnrollError(int status, std::string_view body);

// A 201 answer. Throws jsonkit::FormatError or TypeError when the body is
// not an object with "enrollment_id" and "token" strings.
struct EnrollAnswer {
    std::string enrollmentId;
    std::string token;  // secret
    std::optional<std::string> keyCustody;
};
EnrollAnswer readEnrollAnswer(std::string_view body);

// The newest entry ("created_at" compared as text) of a 200 enrollment
// list. Throws jsonkit::FormatError or TypeError for a body it cannot read,
// and EnrollFailure(EnrollMalformedResponse) for an empty list.
struct ListedEnrollment {
    std::string id;
    std::string createdAt;
    std::optional<std::string> deviceLabel;
    std::optional<std::string> keyCustody;
};
ListedEnrollment readNewestEnrollment(std::string_view body);

// The "root_public_key" of a 200 root-key answer when it is URL-safe
// base64 (padding optional) of exactly 32 bytes; none for anything else.
std::optional<std::array<uint8_t, 32>> readPublishedRootKey(std::string_view body);

}  // namespace velmarin::data
