/*
 * Turns the stored verdict on a session reply into one of two alternatives and back into JSON.
 * Reading checks the shape first and then picks the alternative by the "verdict" text; writing
 * emits the same keys, so fromJson accepts what toJson gives. Refusal reasons travel as names from
 * one table that both directions share.
 */
#include "app/models/session_author.h"

#include <array>

namespace velmarin::models {
namespace {

// Indexed by the enum's value, so the order must be that of SessionReplyRefusal: expired has value
// 10 and finds the eleventh name. A member added in the middle needs its name at the same
// position.
constexpr std::array<std::string_view, 11> kRefusalNames = {
    "unsigned",       "malformed",      "wrongSender",     "notTheSender",
    "notAnAgent",     "rootUnknown",    "deviceSignature", "delegationSignature",
    "replySignature", "prefixMismatch", "expired",
};

}  // namespace

std::string_view nameOf(SessionReplyRefusal r) {
    return kRefusalNames[static_cast<std::size_t>(r)];
}

SessionReplyRefusal sessionReplyRefusalFromJson(const Value& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
            if (kRefusalNames[i] == s) {
                return static_cast<SessionReplyRefusal>(i);
            }
        }
    }
    return SessionReplyRefusal::malformed;
}

std::optional<SessionAuthor> SessionAuthor::fromJson(const Value& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // Read before the verdict is examined, so a label that is not text throws even when the
    // verdict is unknown.
    auto label = jsonkit::optString(value, "device_label");
    auto verdict = jsonkit::tolerantString(value, "verdict");
    if (verdict == "verified") {
        auto name = jsonkit::tolerantString(value, "name");
        auto velmarin = jsonkit::tolerantString(value, "velmarin");
        if (!name || !velmarin) {
            return std::nullopt;
        }
        const Value* own = jsonkit::find(value, "own");
        // Only a JSON true counts: a missing key, 1 or "true" gives false.
        return SessionAuthor(VerifiedSession{
            *name, *velmarin, own != nullptr && own->is_boolean() && own->get<bool>(), label});
    }
    if (verdict == "unverified") {
        const Value* reason = jsonkit::find(value, "reason");
        return SessionAuthor(UnverifiedAgent{
            reason ? sessionReplyRefusalFromJson(*reason) : SessionReplyRefusal::malformed, label});
    }
    return std::nullopt;
}

Value SessionAuthor::toJson() const {
    Value out = Value::object();
    if (const auto* v = verified()) {
        out["verdict"] = "verified";
        out["name"] = v->name;
        out["velmarin"] = v->velmarin;
        out["own"] = v->own;
        if (v->deviceLabel) {
            out["device_label"] = *v->deviceLabel;
        }
    } else {
        // Not null here, since the variant has just these two alternatives.
        const auto* u = unverified();
        out["verdict"] = "unverified";
        out["reason"] = std::string(nameOf(u->reason));
        if (u->deviceLabel) {
            out["device_label"] = *u->deviceLabel;
        }
    }
    return out;
}

}  // namespace velmarin::models
