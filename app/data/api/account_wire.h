// Readers of the account clients' answers: the enrollment token of the
// account server, the principal of "/v1/me", and the account's profile
// from "/userinfo" and "/me/velmarins".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/models/session.h"

namespace velmarin::data {

struct HubEnrollmentTokenResponse {
    std::string token;  // secret
};

// "HubEnrollmentException(<status>)", with ": <code>" when there is one.
class HubEnrollmentException : public std::runtime_error {
public:
    HubEnrollmentException(int status, std::optional<std::string> code);
    int status() const { return status_; }
    const std::optional<std::string>& code() const { return code_; }

private:
    int status_;
    std::optional<std::string> code_;
};

// A 201 answer: {"token", "expires_at"} (checked, not kept); throws
// jsonkit::FormatError or TypeError when it does not read.
HubEnrollmentTokenResponse readHubEnrollmentToken(std::string_view body);
// The code of a refusal: a top-level "code" string, else a top-level
// "error" string, else none.
std::optional<std::string> hubEnrollmentErrorCode(std::string_view body);

// The "id" of a 200 "/v1/me" answer (none without one); throws
// jsonkit::FormatError or TypeError for a body that is not an object or an
// "id" that is not a string.
std::optional<std::string> readPrincipalId(std::string_view body);

// The principal's own record on the operator host.
struct MeRecord {
    std::string id;
    std::string role;  // "owner" for the Velmarin's owner
    friend bool operator==(const MeRecord&, const MeRecord&) = default;
};
// None unless a JSON object whose "id" and "role" are both text.
std::optional<MeRecord> readMeRecord(std::string_view body);

// The account from the two answers; throws jsonkit::FormatError or
// TypeError when either does not read. `fetchedAt` is the time of the fetch.
models::AccountProfile readAccountProfile(std::string_view userInfo,
                                          std::string_view ownedVelmarins,
                                          jsonkit::DateTime fetchedAt);

// The segment after the first "avatars" of a picture URL's path when the
// path has more than two segments and "avatars" is not the last.
std::optional<std::string> avatarIdFromPicture(const std::optional<std::string>& picture);

}  // namespace velmarin::data
