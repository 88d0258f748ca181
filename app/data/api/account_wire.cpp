/*
 * Turns JSON bodies from the servers into typed records, with two degrees of strictness. Readers
 * of successful answers mostly go through objectOf and throw on a body that is not a JSON object,
 * while the error code and the me record come back empty instead. The avatar id is cut out of the
 * picture URL by splitting its path into decoded segments.
 */
#include "app/data/api/account_wire.h"

#include <glib.h>

#include <memory>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

// `what` names the body in the error text, as in "the user info is not JSON".
Value objectOf(std::string_view body, const char* what) {
    auto value = jsonkit::parse(body);
    if (!value) throw jsonkit::FormatError(std::string(what) + " is not JSON");
    return jsonkit::requireObject(*value, what);
}

// The decoded segments of a URI reference's path; none when it does not parse.
std::optional<std::vector<std::string>> pathSegments(const std::string& text) {
    // Stays null if the split fails. On success GLib allocates the string, and the unique_ptr
    // below frees it on each way out.
    char* rawPath = nullptr;
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_ENCODED, nullptr, nullptr, nullptr, nullptr,
                     &rawPath, nullptr, nullptr, nullptr)) {
        return std::nullopt;
    }
    std::unique_ptr<char, decltype(&g_free)> owned(rawPath, &g_free);
    std::string_view path = rawPath == nullptr ? "" : rawPath;
    // Only one leading slash is dropped, so "/a//b/" gives "a", "b" with an empty segment between
    // them and another at the end.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::vector<std::string> segments;
    // An empty path is a valid one with no segments, unlike the nullopt for text that does not
    // parse.
    if (path.empty()) return segments;
    while (true) {
        const auto slash = path.find('/');
        const std::string raw(path.substr(0, slash));
        // Decoding comes after the split, so an escaped slash does not separate: "a%2Fb" is the
        // single segment "a/b". One malformed escape rejects the whole path.
        std::unique_ptr<char, decltype(&g_free)> decoded(
            g_uri_unescape_string(raw.c_str(), nullptr), &g_free);
        if (!decoded) return std::nullopt;
        segments.emplace_back(decoded.get());
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

}  // namespace

// The base class is initialized first, so the text is built from `code` before the last
// initializer moves it away.
HubEnrollmentException::HubEnrollmentException(int status, std::optional<std::string> code)
    : std::runtime_error("HubEnrollmentException(" + std::to_string(status) + ")" +
                         (code ? ": " + *code : "")),
      status_(status),
      code_(std::move(code)) {}

HubEnrollmentTokenResponse readHubEnrollmentToken(std::string_view body) {
    const Value answer = objectOf(body, "the answer");
    HubEnrollmentTokenResponse out{jsonkit::requireString(answer, "token")};
    // Parsed only as a check: a missing or malformed expiry fails the read, but the value is not
    // returned.
    jsonkit::DateTime::parseOrThrow(jsonkit::requireString(answer, "expires_at"), "expires_at");
    return out;
}

// Reads the body of a refused request, which may be anything, so text that is not a JSON object
// gives no code. "code" wins over "error" when both are present.
std::optional<std::string> hubEnrollmentErrorCode(std::string_view body) {
    auto answer = jsonkit::parse(body);
    if (!answer || !answer->is_object()) return std::nullopt;
    if (auto code = jsonkit::tolerantString(*answer, "code")) return code;
    return jsonkit::tolerantString(*answer, "error");
}

std::optional<std::string> readPrincipalId(std::string_view body) {
    return jsonkit::optString(objectOf(body, "the answer"), "id");
}

std::optional<MeRecord> readMeRecord(std::string_view body) {
    auto value = jsonkit::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    auto id = jsonkit::tolerantString(*value, "id");
    auto role = jsonkit::tolerantString(*value, "role");
    // Half a record counts as none: both id and role are needed.
    if (!id || !role) return std::nullopt;
    return MeRecord{*id, *role};
}

models::AccountProfile readAccountProfile(std::string_view userInfo,
                                          std::string_view ownedVelmarins,
                                          jsonkit::DateTime fetchedAt) {
    const Value info = objectOf(userInfo, "the user info");
    const Value owned = objectOf(ownedVelmarins, "the owned velmarins");
    models::AccountProfile profile;
    profile.userId = jsonkit::requireString(info, "sub");
    // A missing email becomes an empty string, while a missing name stays absent.
    profile.email = jsonkit::optString(info, "email").value_or("");
    profile.displayName = jsonkit::optString(info, "name");
    profile.avatarId = avatarIdFromPicture(jsonkit::optString(info, "picture"));
    // A missing or null list means no Velmarins; another type, such as a string, is an error.
    if (const Value* list = jsonkit::find(owned, "velmarins"); list && !list->is_null()) {
        if (!list->is_array()) throw jsonkit::TypeError("key \"velmarins\" is not a list");
        for (const Value& entry : *list)
            profile.velmarins.push_back(models::OwnedVelmarin::fromJson(entry));
    }
    profile.fetchedAt = fetchedAt;
    return profile;
}

std::optional<std::string> avatarIdFromPicture(const std::optional<std::string>& picture) {
    if (!picture) return std::nullopt;
    auto segments = pathSegments(*picture);
    // At least three segments are required: "/v1/avatars/x1" gives "x1", but "/avatars/x1" gives
    // nothing.
    if (!segments || segments->size() <= 2) return std::nullopt;
    for (std::size_t i = 0; i < segments->size(); ++i) {
        if ((*segments)[i] != "avatars") continue;
        // The first "avatars" segment decides. If it is the last one, as in "/v1/img/avatars", no
        // id follows and the search ends.
        if (i + 1 == segments->size()) return std::nullopt;
        // Already decoded, so "%2E%2E" arrives as ".." and is refused by the check below.
        const std::string& id = (*segments)[i + 1];
        // Neither an empty nor a dot segment can name an avatar.
        if (id.empty() || id == "." || id == "..") return std::nullopt;
        return id;
    }
    return std::nullopt;
}

}  // namespace velmarin::data
