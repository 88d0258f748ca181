// Readers of the account server's token endpoint answers after sign-in: the
// tokens of a refresh or an exchange, and the refusal of a grant. No HTTP
// here, so a fuzzer builds them alone.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/models/session.h"
#include "toolkit/json/value.h"

namespace velmarin::identity {

// The account server refused the grant: the user must sign in again.
// "InvalidGrant", or "InvalidGrant(<error_description>)".
class InvalidGrant : public std::runtime_error {
public:
    explicit InvalidGrant(std::optional<std::string> detail);
    const std::optional<std::string>& detail() const { return detail_; }

private:
    std::optional<std::string> detail_;
};

struct HubTokenResponse {
    std::string subject;
    models::Tokens tokens;               // secrets
    std::optional<std::string> idToken;  // secret

    // Throws jsonkit::TypeError for a missing or ill-typed member and
    // jsonkit::FormatError for a date or an access token that does not read.
    // Expiries are `now` plus "expires_in" / "refresh_expires_in" seconds
    // when those are integers.
    static HubTokenResponse fromJson(const jsonkit::Value& object, jsonkit::DateTime now);
};

// A 2xx body: a JSON object read by fromJson; anything else is a
// jsonkit::FormatError.
HubTokenResponse readHubTokenResponse(std::string_view body, jsonkit::DateTime now);

// Status 400 or 401 with a JSON object whose "error" is "invalid_grant".
bool isInvalidGrant(int status, std::string_view body);
// The body's "error_description" when the body is an object and it is a string.
std::optional<std::string> grantErrorDetail(std::string_view body);

}  // namespace velmarin::identity
