// The verdict on an agent session reply, kept on a text block in this
// device's own message store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::Value;

enum class SessionReplyRefusal {
    unsigned_,  // "unsigned"
    malformed,
    wrongSender,
    notTheSender,
    notAnAgent,
    rootUnknown,
    deviceSignature,
    delegationSignature,
    replySignature,
    prefixMismatch,
    expired,
};

std::string_view nameOf(SessionReplyRefusal r);
// The member of that name; any other value gives malformed.
SessionReplyRefusal sessionReplyRefusalFromJson(const Value& value);

struct VerifiedSession {
    std::string name;
    std::string velmarin;
    bool own = false;
    std::optional<std::string> deviceLabel;
};

struct UnverifiedAgent {
    SessionReplyRefusal reason = SessionReplyRefusal::malformed;
    std::optional<std::string> deviceLabel;
};

class SessionAuthor {
public:
    SessionAuthor(VerifiedSession v) : v_(std::move(v)) {}  // NOLINT
    SessionAuthor(UnverifiedAgent v) : v_(std::move(v)) {}  // NOLINT

    // None for any shape but the two stored forms; throws TypeError only
    // when "device_label" is present and not text.
    static std::optional<SessionAuthor> fromJson(const Value& value);
    Value toJson() const;

    const VerifiedSession* verified() const { return std::get_if<VerifiedSession>(&v_); }
    const UnverifiedAgent* unverified() const { return std::get_if<UnverifiedAgent>(&v_); }

private:
    std::variant<VerifiedSession, UnverifiedAgent> v_;
};

}  // namespace velmarin::models
