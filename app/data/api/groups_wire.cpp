/*
 * Turns the status and body of a group call's answer into a typed refusal or into the few members
 * a caller needs. groupRefusalOf handles failed answers: the shared error decoder yields a code
 * and a message, and status and code together choose the kind. The success readers go through
 * successObject and then demand their own members, so a body that parses can still be rejected. No
 * state is kept between calls.
 */
#include "app/data/api/groups_wire.h"

#include "app/data/api/service_errors.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::Value;

std::string_view nameOf(GroupRefusalKind kind) {
    switch (kind) {
        case GroupRefusalKind::epochConflict:
            return "epochConflict";
        case GroupRefusalKind::sequencerMoved:
            return "sequencerMoved";
        case GroupRefusalKind::sequencerUnavailable:
            return "sequencerUnavailable";
        case GroupRefusalKind::notMemberOperator:
            return "notMemberOperator";
        case GroupRefusalKind::notEnabled:
            return "notEnabled";
        case GroupRefusalKind::notFound:
            return "notFound";
        case GroupRefusalKind::tooLarge:
            return "tooLarge";
        case GroupRefusalKind::unreachable:
            return "unreachable";
        case GroupRefusalKind::other:
            return "other";
    }
    // Reached only by a value that is no enumerator, for example one made by a cast.
    return "other";
}

std::string toString(GroupRefusalKind kind) {
    return "GroupRefusalKind." + std::string(nameOf(kind));
}

// The base is built first and copies the message into its text; only then is the message moved
// into message_. Kind notFound with status 404 and message "gone" reads "GroupRefusal(notFound,
// 404): gone".
GroupRefusal::GroupRefusal(GroupRefusalKind kind, int status, std::string message)
    : std::runtime_error("GroupRefusal(" + std::string(nameOf(kind)) + ", " +
                         std::to_string(status) + "): " + message),
      kind_(kind),
      status_(status),
      message_(std::move(message)) {}

GroupRefusal groupRefusalOf(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::groups);
    GroupRefusalKind kind = GroupRefusalKind::other;
    // Statuses 409 and 403 need a known code as well, so a 409 with another code stays `other`.
    // The remaining statuses decide alone: a 410 is sequencerMoved even if its code is
    // "epoch_conflict".
    if (status == 409 && e.code == "epoch_conflict") {
        kind = GroupRefusalKind::epochConflict;
    } else if (status == 410) {
        kind = GroupRefusalKind::sequencerMoved;
    } else if (status == 503) {
        kind = GroupRefusalKind::sequencerUnavailable;
    } else if (status == 403 && e.code == "not_a_member_operator") {
        kind = GroupRefusalKind::notMemberOperator;
    } else if (status == 403 && e.code == "not_enabled") {
        kind = GroupRefusalKind::notEnabled;
    } else if (status == 404) {
        kind = GroupRefusalKind::notFound;
    } else if (status == 413) {
        kind = GroupRefusalKind::tooLarge;
    } else if (status == 502) {
        kind = GroupRefusalKind::unreachable;
    }
    return GroupRefusal(kind, status, std::move(e.message));
}

namespace {

// An empty answer counts as the empty object; any other must be an object.
Value successObject(std::string_view body) {
    // Lets an empty body past the parser; the readers below then fail on the first member they
    // require instead.
    if (body.empty()) return Value::object();
    auto parsed = jsonkit::parse(body);
    if (!parsed) throw jsonkit::FormatError("the group lane's answer is not JSON");
    jsonkit::requireObject(*parsed, "the group lane's answer");
    return std::move(*parsed);
}

}  // namespace

GroupRegistration readGroupRegistration(std::string_view body) {
    const Value o = successObject(body);
    GroupRegistration r{jsonkit::requireString(o, "conversation_id")};
    // A sequencer that is absent or not an object is passed over, but one that is an object must
    // carry both strings, although neither is returned.
    if (const Value* sequencer = jsonkit::find(o, "sequencer");
        sequencer && sequencer->is_object()) {
        (void)jsonkit::requireString(*sequencer, "fqdn");
        (void)jsonkit::requireString(*sequencer, "kid");
    }
    return r;
}

void readGroupSendAnswer(std::string_view body) {
    const Value o = successObject(body);
    (void)jsonkit::requireString(o, "envelope_id");
    (void)jsonkit::optBool(o, "duplicate");
    (void)jsonkit::optNumber(o, "epoch");
}

std::string readGroupJoinAnswer(std::string_view body) {
    return jsonkit::requireString(successObject(body), "conversation_id");
}

}  // namespace velmarin::data
