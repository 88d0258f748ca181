// Readers of what the sign-in flow receives from outside: the discovery
// document, the token endpoint's answer to a code exchange, the claims of an
// id token and the request that reaches the loopback callback. No HTTP here,
// so a fuzzer builds them alone.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/json/date_time.h"
#include "toolkit/net/url.h"

namespace velmarin::identity {

// A sign-in step failed with a message the sign-in screen may show:
// discovery, the browser, or the token exchange's status.
class OidcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kDiscoveryPath = "/.well-known/openid-configuration";

// What sign-in takes from the discovery document.
struct DiscoveryDocument {
    net::Url authorizationEndpoint;
    net::Url tokenEndpoint;
};

// Where sign-in may send the user and the code: https, or http to a
// loopback address (127.0.0.0/8, ::1, "localhost").
bool isAllowedEndpoint(const net::Url& url);

// The discovery answer. A status but 200 is "OIDC discovery failed (<status>).";
// a body that is not a JSON object, or endpoints missing, not strings or not
// allowed URLs, is "OIDC discovery failed (invalid document)." (OidcError).
DiscoveryDocument readDiscovery(int status, std::string_view body);

// Lifetime of an access token when the answer gives none as an integer.
inline constexpr int64_t kDefaultExpiresInSeconds = 900;
// "expires_in" values beyond this many seconds either way are taken as this
// bound, so the expiry stays a real date.
inline constexpr int64_t kMaxExpiresInSeconds = 10'000'000'000;

// `now` plus `seconds`, bounded as above.
jsonkit::DateTime expiryAfter(jsonkit::DateTime now, int64_t seconds);

// What the code exchange yields.
struct CodeExchangeAnswer {
    std::string subject;
    std::string accessToken;   // secret
    std::string refreshToken;  // secret
    std::string idToken;       // secret
    jsonkit::DateTime accessExpiresAt = jsonkit::DateTime::fromUnixMicros(0);
};

// A 200 answer of the token endpoint to the code exchange. Throws
// jsonkit::FormatError: "Token response missing required fields." when it is
// not a JSON object with the three tokens as strings, or one of the id-token
// messages of subjectFromIdToken.
CodeExchangeAnswer readCodeExchange(std::string_view body, jsonkit::DateTime now);

// The "sub" claim of an id token, read without checking its signature.
// Throws jsonkit::FormatError: "id_token is not a JWT", "id_token payload is
// not JSON object", "id_token missing sub claim".
std::string subjectFromIdToken(std::string_view idToken);

// The "sub" of a JWT's payload, read without checking anything else, and
// why there is none: not three parts, a second part that does not decode
// (base64url with the padding added, UTF-8, JSON) to an object, or no
// non-empty string "sub".
enum class JwtFault { none, notThreeParts, payloadNotObject, noSubject };
struct JwtSubject {
    JwtFault fault = JwtFault::none;
    std::string subject;
};
JwtSubject readJwtSubject(std::string_view token);

// application/x-www-form-urlencoded fields in the given order ("+" for a
// blank).
std::string formBody(const net::Query& fields);

// One request to the loopback server while sign-in waits for it.
enum class CallbackKind {
    other,     // not "/callback": the failure page, and the wait goes on
    code,      // the right state with a code: the success page
    noCode,    // the right state without a code: the failure page
    mismatch,  // another or no state, or a repeated parameter: the failure page
};
struct CallbackOutcome {
    CallbackKind kind = CallbackKind::other;
    std::string code;  // secret; set for `code`
};

// Reads a request to the loopback server: its raw path and raw query (none
// without "?"). Query names and values are form-decoded ("+" is a blank); a
// "state" or "code" given twice, or one whose escapes do not decode, makes the
// callback unusable.
CallbackOutcome readCallback(std::string_view rawPath, std::optional<std::string_view> rawQuery,
                             std::string_view expectedState);

// The two pages the browser gets.
inline constexpr std::string_view kSuccessPage =
    "<html><body><h2>Sign-in complete — you can close this tab.</h2></body></html>";
inline constexpr std::string_view kFailurePage =
    "<html><body><h2>Sign-in failed or was cancelled.</h2></body></html>";
inline constexpr std::string_view kPageContentType = "text/html; charset=utf-8";

}  // namespace velmarin::identity
