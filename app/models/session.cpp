/*
 * Converts device sessions, account profiles and token sets to JSON, reads most of them back, and
 * prints some for streams. Required fields go through the throwing jsonkit helpers, while a few
 * optional ones fall back to a default or to empty. Session stores its SessionAccount flat, as
 * extra keys in its own object, whereas AccountSession nests its Tokens under a key. The stream
 * operators leave token values out.
 */
#include "app/models/session.h"

#include <functional>

namespace velmarin::models {
namespace {

using jsonkit::requireString;

// Hands the key to the parser as well, so that a bad date can be traced to its field.
DateTime timeAt(const Value& map, std::string_view key) {
    return DateTime::parseOrThrow(requireString(map, key), key);
}

// For records that keep the key and write null, unlike the optional token fields, which are left
// out.
Value textOrNull(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value(nullptr);
}

}  // namespace

// ---- SessionAccount --------------------------------------------------------

SessionAccount SessionAccount::fromJson(const Value& map) {
    // Falls back instead of failing: "known" without a subject, an unfamiliar kind or missing keys
    // all give UnknownAccount, so a session still loads when its account link is unreadable.
    auto kind = jsonkit::tolerantString(map, "account_kind");
    auto sub = jsonkit::tolerantString(map, "account_sub");
    if (kind == "known" && sub) {
        return KnownAccount{*sub};
    }
    if (kind == "none") {
        return NoAccount{};
    }
    return UnknownAccount{};
}

// Writes "unknown" explicitly; fromJson has no branch for that word and reaches the same state by
// falling through.
Value SessionAccount::toJson() const {
    Value out = Value::object();
    if (const auto* k = known()) {
        out["account_kind"] = "known";
        out["account_sub"] = k->subject;
    } else {
        out["account_kind"] = isNone() ? "none" : "unknown";
    }
    return out;
}

// Unknown matches nothing, not even another unknown, so this differs from ==. Use it to decide
// whether two sessions belong together, since two missing answers prove nothing.
bool SessionAccount::matches(const SessionAccount& other) const {
    if (isUnknown() || other.isUnknown()) {
        return false;
    }
    return *this == other;
}

// The text includes the account subject, and so does the output of the stream operators that use
// it.
std::string SessionAccount::toString() const {
    if (const auto* k = known()) {
        return "KnownAccount(" + k->subject + ")";
    }
    return isNone() ? "NoAccount()" : "UnknownAccount()";
}

std::ostream& operator<<(std::ostream& os, const SessionAccount& a) {
    return os << a.toString();
}

// ---- Session ---------------------------------------------------------------

Session Session::fromJson(const Value& map) {
    jsonkit::requireObject(map, "session");
    Session s;
    s.enrollmentId = requireString(map, "enrollment_id");
    s.velmarin = requireString(map, "velmarin");
    s.token = requireString(map, "token");
    s.operatorBaseUrl = requireString(map, "operator_base_url");
    s.deviceLabel = requireString(map, "device_label");
    s.createdAt = timeAt(map, "created_at");
    // Sessions without a readable key_custody count as client-held.
    s.keyCustody = jsonkit::tolerantString(map, "key_custody").value_or(kClientHeld);
    // Gets the same map, not a nested object, because the account keys lie beside the session's
    // own.
    s.account = SessionAccount::fromJson(map);
    return s;
}

Value Session::toJson() const {
    Value out = Value::object();
    out["enrollment_id"] = enrollmentId;
    out["velmarin"] = velmarin;
    out["token"] = token;
    out["operator_base_url"] = operatorBaseUrl;
    out["device_label"] = deviceLabel;
    out["created_at"] = createdAt.toIso8601();
    out["key_custody"] = keyCustody;
    // Kept in a named variable because items() refers to the object it is called on; a temporary
    // could be gone before the loop runs. The copied keys would overwrite session keys of the same
    // name.
    Value link = account.toJson();
    for (const auto& [key, value] : link.items()) {
        out[key] = value;
    }
    return out;
}

// Returns a changed copy; this session stays as it was.
Session Session::withAccount(SessionAccount newAccount) const {
    Session copy = *this;
    copy.account = std::move(newAccount);
    return copy;
}

// Leaves out the token, since streamed text tends to end up in logs. Keep it that way when adding
// fields.
std::ostream& operator<<(std::ostream& os, const Session& s) {
    return os << "Session(enrollmentId: " << s.enrollmentId << ", velmarin: " << s.velmarin
              << ", operator: " << s.operatorBaseUrl << ", keyCustody: " << s.keyCustody
              << ", account: " << s.account << ")";
}

// ---- Account ---------------------------------------------------------------

OwnedVelmarin OwnedVelmarin::fromJson(const Value& map) {
    jsonkit::requireObject(map, "owned velmarin");
    OwnedVelmarin v;
    v.velmarin = requireString(map, "velmarin");
    // A missing address stays empty instead of being filled in here, so toJson writes null again
    // and the fallback is worked out on request.
    v.operatorBaseUrl = jsonkit::tolerantString(map, "operator_base_url");
    v.enrolledAt = timeAt(map, "enrolled_at");
    return v;
}

Value OwnedVelmarin::toJson() const {
    Value out = Value::object();
    out["velmarin"] = velmarin;
    out["operator_base_url"] = textOrNull(operatorBaseUrl);
    out["enrolled_at"] = enrolledAt.toIso8601();
    return out;
}

// Without a stored address, puts the https scheme in front of the velmarin value and adds no
// trailing slash.
std::string OwnedVelmarin::resolvedOperatorBaseUrl() const {
    return operatorBaseUrl ? *operatorBaseUrl : "https://" + velmarin;
}

Value AccountProfile::toJson() const {
    Value out = Value::object();
    out["user_id"] = userId;
    out["email"] = email;
    out["display_name"] = textOrNull(displayName);
    out["avatar_id"] = textOrNull(avatarId);
    // Created as an array up front, so a profile with no entries writes [] and not null.
    Value list = Value::array();
    for (const auto& v : velmarins) {
        list.push_back(v.toJson());
    }
    out["velmarins"] = std::move(list);
    out["fetched_at"] = fetchedAt.toIso8601();
    return out;
}

Tokens Tokens::fromJson(const Value& map) {
    jsonkit::requireObject(map, "tokens");
    Tokens t;
    t.accessToken = requireString(map, "access_token");
    t.refreshToken = requireString(map, "refresh_token");
    t.accessExpiresAt = timeAt(map, "access_expires_at");
    // Absent or null means no known expiry. A value that is present must parse, or the whole token
    // set fails.
    if (const Value* r = jsonkit::find(map, "refresh_expires_at"); r != nullptr && !r->is_null()) {
        t.refreshExpiresAt = timeAt(map, "refresh_expires_at");
    }
    return t;
}

Value Tokens::toJson() const {
    Value out = Value::object();
    out["access_token"] = accessToken;
    out["refresh_token"] = refreshToken;
    out["access_expires_at"] = accessExpiresAt.toIso8601();
    // Left out when empty; fromJson treats that the same as null.
    if (refreshExpiresAt) {
        out["refresh_expires_at"] = refreshExpiresAt->toIso8601();
    }
    return out;
}

// Prints expiry times and neither token.
std::ostream& operator<<(std::ostream& os, const Tokens& t) {
    os << "Tokens(accessExpiresAt: " << t.accessExpiresAt.toIso8601();
    if (t.refreshExpiresAt) {
        os << ", refreshExpiresAt: " << t.refreshExpiresAt->toIso8601();
    }
    return os << ")";
}

AccountSession AccountSession::fromJson(const Value& map) {
    jsonkit::requireObject(map, "account session");
    AccountSession s;
    s.userId = requireString(map, "user_id");
    // The nested object is required and follows the strict rules of Tokens::fromJson; just
    // id_token may be missing.
    s.tokens = Tokens::fromJson(jsonkit::requireObjectAt(map, "tokens"));
    s.idToken = jsonkit::tolerantString(map, "id_token");
    return s;
}

Value AccountSession::toJson() const {
    Value out = Value::object();
    out["user_id"] = userId;
    out["tokens"] = tokens.toJson();
    if (idToken) {
        out["id_token"] = *idToken;
    }
    return out;
}

// Relies on the Tokens operator above to keep token values out, and omits the id token itself.
std::ostream& operator<<(std::ostream& os, const AccountSession& s) {
    return os << "AccountSession(userId: " << s.userId << ", " << s.tokens << ")";
}

}  // namespace velmarin::models

std::size_t std::hash<velmarin::models::SessionAccount>::operator()(
    const velmarin::models::SessionAccount& a) const noexcept {
    std::hash<std::string> hs;
    if (const auto* k = a.known()) {
        // Multiplying by 31 keeps a subject that is itself "known" from cancelling to zero under
        // XOR.
        return hs("known") ^ (hs(k->subject) * 31);
    }
    // The two states without a subject hash by name alone, so equal values get equal hashes.
    return hs(a.isNone() ? "none" : "unknown");
}
