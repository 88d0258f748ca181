// The model of a group's four context extensions and of its roster, the view
// of a group the screens show, the payload every group message carries, and
// the group reference (the text form of a group id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/api/groups_wire.h"
#include "app/models/block.h"
#include "toolkit/json/value.h"

namespace velmarin::groups {

using Bytes = std::vector<uint8_t>;
using jsonkit::Value;

// Readers throw jsonkit::TypeError for a missing part or a required member
// of the wrong type.
struct GroupProfile {
    std::string title;
    std::optional<std::string> avatarSha256;
    static GroupProfile fromJson(const Value& v);
    Value toJson() const;
    friend bool operator==(const GroupProfile&, const GroupProfile&) = default;
};

struct GroupRoles {
    std::vector<std::string> admins;     // pin subjects
    std::vector<std::string> joinOrder;  // pin subjects, the founder first
    static GroupRoles fromJson(const Value& v);
    Value toJson() const;
    friend bool operator==(const GroupRoles&, const GroupRoles&) = default;
};

struct GroupPolicy {
    bool membersMayAdd = false;
    bool membersMayEditProfile = false;
    static GroupPolicy fromJson(const Value& v);
    Value toJson() const;
    friend bool operator==(const GroupPolicy&, const GroupPolicy&) = default;
};

// The operator host that orders the group's commits (FQDN and key id), the
// same record the groups client sends when joining.
using GroupSequencer = data::GroupSequencer;
GroupSequencer sequencerFromJson(const Value& v);
Value sequencerToJson(const GroupSequencer& s);

struct GroupExtensions {
    GroupProfile profile;
    GroupRoles roles;
    GroupPolicy policy;
    GroupSequencer sequencer;
    static GroupExtensions fromJson(const Value& v);
    Value toJson() const;
    std::string toJsonText() const;
    // The engine's text: an object reads as extensions, anything else
    // (JSON null for a group without them) as none.
    static std::optional<GroupExtensions> fromEngineText(std::string_view text);
};
bool operator==(const GroupExtensions& a, const GroupExtensions& b);

struct RosterEntry {
    int64_t leafIndex = 0;
    std::string address;
    std::string pinSubject;
    std::optional<std::string> deviceId;
    bool own = false;
    static RosterEntry fromJson(const Value& v);
    // The engine's roster text: an array of leaves.
    static std::vector<RosterEntry> listFromText(std::string_view text);
    friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

struct GroupMember {
    std::string pinSubject;
    std::string address;  // that of the person's first leaf
    int deviceCount = 0;
    bool isAdmin = false;
    bool isMe = false;
    friend bool operator==(const GroupMember&, const GroupMember&) = default;
};

struct GroupState {
    GroupExtensions extensions;
    std::vector<GroupMember> members;

    static GroupState from(const GroupExtensions& extensions,
                           const std::vector<RosterEntry>& roster);
    bool viewerIsAdmin() const;
    bool viewerMayAdd() const;
    bool viewerMayEditProfile() const;
    friend bool operator==(const GroupState& a, const GroupState& b) {
        return a.extensions == b.extensions && a.members == b.members;
    }
};

// The largest group picture taken from a payload.
inline constexpr std::size_t kMaxAvatarBytes = 32768;

struct GroupPayload {
    std::vector<models::Block> blocks;
    std::optional<Bytes> avatar;
    std::optional<std::string> avatarHash;
    std::optional<std::string> memberName;

    static Bytes encode(const std::vector<models::Block>& blocks,
                        const std::optional<std::string>& name);
    // Throws jsonkit::FormatError for bytes that are not UTF-8 JSON text.
    static GroupPayload decode(const Bytes& bytes);
    // The picture only when it is at most kMaxAvatarBytes and its digest is
    // exactly `expected` (the group profile's hash).
    std::optional<Bytes> verifiedAvatar(const std::optional<std::string>& expected) const;
};

// 64 lowercase hexadecimal digits.
std::string hexSha256(const Bytes& bytes);
// URL-safe base64 without "=".
std::string groupRefOf(const Bytes& groupId);
// Throws jsonkit::FormatError for text that is not such base64.
Bytes groupIdOf(std::string_view groupRef);

}  // namespace velmarin::groups

namespace velmarin::groups {

// Whether the host offers groups, from its client configuration.
struct GroupFeatures {
    bool enabled = false;
    std::optional<GroupSequencer> sequencer;
    friend bool operator==(const GroupFeatures& a, const GroupFeatures& b) {
        return a.enabled == b.enabled && a.sequencer.has_value() == b.sequencer.has_value() &&
               (!a.sequencer ||
                (a.sequencer->fqdn == b.sequencer->fqdn && a.sequencer->kid == b.sequencer->kid));
    }
};
// Anything ill-shaped disables groups; never throws.
GroupFeatures groupFeaturesOf(const Value& config) noexcept;

}  // namespace velmarin::groups
