/*
 * Reads token endpoint bodies into typed values without any I/O; the current time comes in as an
 * argument. A success body passes through objectBody and then fromJson, which resolves the
 * expiries, the tokens and the subject, and throws on the first member that does not read. The
 * refusal readers work on error bodies and treat unreadable JSON as an ordinary answer, since a
 * failing server may send anything.
 */
#include "app/services/identity/hub_auth_wire.h"

#include "app/services/identity/oidc_wire.h"

namespace velmarin::identity {

namespace {

using jsonkit::Value;

// A missing key and an explicit null are treated alike.
bool absent(const Value* v) {
    return v == nullptr || v->is_null();
}

// A string member or none; another type fails the parse.
std::optional<std::string> optionalText(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    if (absent(v)) return std::nullopt;
    if (!v->is_string()) {
        throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a string");
    }
    return v->get<std::string>();
}

// Does not throw for a value that is no integer: the caller then falls back to the absolute date.
std::optional<int64_t> integer(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    return v != nullptr ? jsonkit::asInt(*v) : std::nullopt;
}

jsonkit::DateTime utcDate(const Value& object, std::string_view key) {
    return jsonkit::DateTime::parseOrThrow(jsonkit::requireString(object, key), key).toUtc();
}

// Last source of the subject. The token is only read here, and its signature is not verified.
std::string subjectOfAccessToken(std::string_view accessToken) {
    JwtSubject read = readJwtSubject(accessToken);
    switch (read.fault) {
        case JwtFault::none:
            return std::move(read.subject);
        case JwtFault::notThreeParts:
            throw jsonkit::FormatError("access_token is not a JWT");
        case JwtFault::payloadNotObject:
            throw jsonkit::FormatError("JWT payload is not an object");
        // Leaves the switch for the throw below, which also ends the function should the fault
        // hold a value outside the enum.
        case JwtFault::noSubject:
            break;
    }
    throw jsonkit::FormatError("JWT payload missing sub");
}

std::optional<Value> objectBody(std::string_view body) {
    auto parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

}  // namespace

// The base class is initialised first, so the message is built from *detail before detail is moved
// into the member.
InvalidGrant::InvalidGrant(std::optional<std::string> detail)
    : std::runtime_error(detail ? "InvalidGrant(" + *detail + ")" : std::string("InvalidGrant")),
      detail_(std::move(detail)) {}

HubTokenResponse HubTokenResponse::fromJson(const Value& object, jsonkit::DateTime now) {
    jsonkit::requireObject(object, "token response");
    HubTokenResponse out;
    // A relative lifetime wins over a date: 3600 gives now plus one hour and access_expires_at is
    // not even read. Without an integer here the date is required, and its absence fails the
    // parse.
    if (auto seconds = integer(object, "expires_in")) {
        out.tokens.accessExpiresAt = expiryAfter(now, *seconds);
    } else {
        out.tokens.accessExpiresAt = utcDate(object, "access_expires_at");
    }
    // Unlike the access token's, this expiry may be missing altogether; refreshExpiresAt then
    // keeps its initial value.
    if (auto seconds = integer(object, "refresh_expires_in")) {
        out.tokens.refreshExpiresAt = expiryAfter(now, *seconds);
    } else if (!absent(jsonkit::find(object, "refresh_expires_at"))) {
        out.tokens.refreshExpiresAt = utcDate(object, "refresh_expires_at");
    }
    // Must be read before the subject, because the last fallback takes the subject from this
    // token.
    out.tokens.accessToken = jsonkit::requireString(object, "access_token");
    // An empty subject names nobody: the next source is asked.
    if (auto sub = optionalText(object, "sub"); sub && !sub->empty()) {
        // The order is sub, user_id, then the JWT. An empty or null "sub" moves on to the next
        // source, but one of another type, such as a number, throws even if user_id would do.
        out.subject = std::move(*sub);
    } else if (auto userId = optionalText(object, "user_id"); userId && !userId->empty()) {
        out.subject = std::move(*userId);
    } else {
        out.subject = subjectOfAccessToken(out.tokens.accessToken);
    }
    out.tokens.refreshToken = jsonkit::requireString(object, "refresh_token");
    out.idToken = optionalText(object, "id_token");
    return out;
}

HubTokenResponse readHubTokenResponse(std::string_view body, jsonkit::DateTime now) {
    auto object = objectBody(body);
    if (!object) throw jsonkit::FormatError("token response is not a JSON object");
    return HubTokenResponse::fromJson(*object, now);
}

// Both parts must hold: a 403 with "invalid_grant" is not a refused grant, nor is a 400 with a
// different or non-string "error". Those remain general errors.
bool isInvalidGrant(int status, std::string_view body) {
    if (status != 400 && status != 401) return false;
    auto object = objectBody(body);
    if (!object) return false;
    const Value* error = jsonkit::find(*object, "error");
    return error != nullptr && error->is_string() && error->get<std::string>() == "invalid_grant";
}

// Does not look at the status or the error code, so call it after isInvalidGrant has answered
// true.
std::optional<std::string> grantErrorDetail(std::string_view body) {
    auto object = objectBody(body);
    if (!object) return std::nullopt;
    return jsonkit::tolerantString(*object, "error_description");
}

}  // namespace velmarin::identity
