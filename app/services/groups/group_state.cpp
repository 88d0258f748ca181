/*
 * Turns a group's shared settings, its roster and its message payloads from JSON into typed
 * values, and the settings and payloads back again. Settings and roster entries are read strictly
 * and then merged by GroupState::from, which folds device leaves into persons; the permission
 * checks rest on that merged result. Payload decoding is more lenient and skips some unusable
 * elements. An avatar taken from a payload is only a candidate until verifiedAvatar has matched it
 * against a hash the caller supplies.
 */
#include "app/services/groups/group_state.h"

#include <algorithm>
#include <map>

#include "app/data/api/clients_wire.h"
#include "crypto_core/encoding.h"
#include "crypto_core/hash.h"

namespace velmarin::groups {

namespace {

// One entry that is not text rejects the whole list, so a caller never works with a silently
// shortened list of admins or join order.
std::vector<std::string> stringsAt(const Value& object, std::string_view key) {
    const Value& array = jsonkit::requireArrayAt(object, key);
    std::vector<std::string> out;
    for (const auto& item : array) {
        if (!item.is_string())
            throw jsonkit::TypeError("key \"" + std::string(key) + "\" holds a non-text entry");
        out.push_back(item.get<std::string>());
    }
    return out;
}

Value stringArray(const std::vector<std::string>& items) {
    Value out = Value::array();
    for (const auto& s : items)
        out.push_back(s);
    return out;
}

}  // namespace

GroupProfile GroupProfile::fromJson(const Value& v) {
    jsonkit::requireObject(v, "profile");
    return {jsonkit::requireString(v, "title"), jsonkit::optString(v, "avatar_sha256")};
}

Value GroupProfile::toJson() const {
    Value out = Value::object();
    // The writers for profile, roles, policy and sequencer all put this number in, but no reader
    // here looks at it, so changing it alone does not alter how a value is read.
    out["v"] = 1;
    out["title"] = title;
    // Without an avatar the key is left out rather than written as null.
    if (avatarSha256) out["avatar_sha256"] = *avatarSha256;
    return out;
}

GroupRoles GroupRoles::fromJson(const Value& v) {
    jsonkit::requireObject(v, "roles");
    return {stringsAt(v, "admins"), stringsAt(v, "join_order")};
}

Value GroupRoles::toJson() const {
    Value out = Value::object();
    out["v"] = 1;
    out["admins"] = stringArray(admins);
    out["join_order"] = stringArray(joinOrder);
    return out;
}

GroupPolicy GroupPolicy::fromJson(const Value& v) {
    jsonkit::requireObject(v, "policy");
    // The values are matched to fields by position and both are bools, so swapping them would
    // still compile and would exchange the two rights.
    return {jsonkit::requireBool(v, "members_may_add"),
            jsonkit::requireBool(v, "members_may_edit_profile")};
}

Value GroupPolicy::toJson() const {
    Value out = Value::object();
    out["v"] = 1;
    out["members_may_add"] = membersMayAdd;
    out["members_may_edit_profile"] = membersMayEditProfile;
    return out;
}

GroupSequencer sequencerFromJson(const Value& v) {
    jsonkit::requireObject(v, "sequencer");
    return {jsonkit::requireString(v, "operator_fqdn"), jsonkit::requireString(v, "kid")};
}

Value sequencerToJson(const GroupSequencer& s) {
    Value out = Value::object();
    out["v"] = 1;
    out["operator_fqdn"] = s.fqdn;
    out["kid"] = s.kid;
    return out;
}

GroupExtensions GroupExtensions::fromJson(const Value& v) {
    jsonkit::requireObject(v, "extensions");
    return {GroupProfile::fromJson(jsonkit::requireObjectAt(v, "profile")),
            GroupRoles::fromJson(jsonkit::requireObjectAt(v, "roles")),
            GroupPolicy::fromJson(jsonkit::requireObjectAt(v, "policy")),
            sequencerFromJson(jsonkit::requireObjectAt(v, "sequencer"))};
}

Value GroupExtensions::toJson() const {
    Value out = Value::object();
    out["profile"] = profile.toJson();
    out["roles"] = roles.toJson();
    out["policy"] = policy.toJson();
    out["sequencer"] = sequencerToJson(sequencer);
    return out;
}

std::string GroupExtensions::toJsonText() const {
    return jsonkit::write(toJson());
}

// Text that does not parse, or whose top level is not an object, gives none. An object with a
// missing or mistyped part throws from fromJson instead, so callers have both outcomes to handle:
// "[]" returns none, "{}" throws.
std::optional<GroupExtensions> GroupExtensions::fromEngineText(std::string_view text) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return fromJson(*value);
}

// The sequencer is compared field by field here, so a field added to it does not count towards
// equality until it is added to this expression.
bool operator==(const GroupExtensions& a, const GroupExtensions& b) {
    return a.profile == b.profile && a.roles == b.roles && a.policy == b.policy &&
           a.sequencer.fqdn == b.sequencer.fqdn && a.sequencer.kid == b.sequencer.kid;
}

RosterEntry RosterEntry::fromJson(const Value& v) {
    jsonkit::requireObject(v, "roster entry");
    RosterEntry e;
    e.leafIndex = jsonkit::requireInt(v, "index");
    e.address = jsonkit::requireString(v, "velmarin");
    e.pinSubject = jsonkit::requireString(v, "pin_subject");
    e.deviceId = jsonkit::optString(v, "device_id");
    // An entry without this flag counts as somebody else's leaf.
    e.own = jsonkit::optBool(v, "own").value_or(false);
    return e;
}

// Unlike the extensions reader, this throws for text that is not an array. An empty array is a
// valid, empty roster, and one bad entry fails the whole list.
std::vector<RosterEntry> RosterEntry::listFromText(std::string_view text) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_array()) throw jsonkit::TypeError("the roster is not an array");
    std::vector<RosterEntry> out;
    for (const auto& item : *value)
        out.push_back(fromJson(item));
    return out;
}

// Builds one member per pin subject, however many leaves it has. Join order comes first, then
// persons it does not mention. With roster leaves A, B, A and join order B, X, B the members are
// B, A: X has no leaf, the second B is a duplicate, and A is appended with a device count of 2.
GroupState GroupState::from(const GroupExtensions& extensions,
                            const std::vector<RosterEntry>& roster) {
    // Persons in the order of their first leaf.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const RosterEntry*>> leaves;
    for (const auto& leaf : roster) {
        // Indexing creates an empty list the first time a subject appears, so the emptiness test
        // below records each person once. The lists point into the roster, which outlives them.
        auto& list = leaves[leaf.pinSubject];
        if (list.empty()) order.push_back(leaf.pinSubject);
        list.push_back(&leaf);
    }
    std::vector<std::string> members;
    for (const auto& subject : extensions.roles.joinOrder) {
        // Uses count rather than indexing, which would create an empty list for a subject without
        // leaves and let it through as a member.
        if (leaves.count(subject) &&
            std::find(members.begin(), members.end(), subject) == members.end())
            members.push_back(subject);
    }
    for (const auto& subject : order) {
        if (std::find(members.begin(), members.end(), subject) == members.end())
            members.push_back(subject);
    }
    const auto& admins = extensions.roles.admins;
    GroupState state{extensions, {}};
    for (const auto& subject : members) {
        const auto& list = leaves[subject];
        GroupMember m;
        m.pinSubject = subject;
        // Each subject that reached this loop has at least one leaf, so front() is valid. The
        // address is that of the person's first leaf in roster order.
        m.address = list.front()->address;
        m.deviceCount = static_cast<int>(list.size());
        m.isAdmin = std::find(admins.begin(), admins.end(), subject) != admins.end();
        m.isMe = std::any_of(list.begin(), list.end(), [](const RosterEntry* e) { return e->own; });
        state.members.push_back(std::move(m));
    }
    return state;
}

// False when no leaf in the roster is marked as own, because then no member is the viewer.
bool GroupState::viewerIsAdmin() const {
    return std::any_of(members.begin(), members.end(),
                       [](const GroupMember& m) { return m.isMe && m.isAdmin; });
}

bool GroupState::viewerMayAdd() const {
    return viewerIsAdmin() || extensions.policy.membersMayAdd;
}

bool GroupState::viewerMayEditProfile() const {
    return viewerIsAdmin() || extensions.policy.membersMayEditProfile;
}

Bytes GroupPayload::encode(const std::vector<models::Block>& blocks,
                           const std::optional<std::string>& name) {
    Value out = Value::array();
    for (const auto& b : blocks)
        out.push_back(b.toJson());
    // The name travels as one more element after the blocks; decode takes it out again by its
    // type. No blocks and no name gives an empty array.
    if (name) {
        Value profile = Value::object();
        profile["type"] = "member_profile";
        profile["name"] = *name;
        out.push_back(std::move(profile));
    }
    const std::string text = jsonkit::write(out);
    return Bytes(text.begin(), text.end());
}

namespace {

std::string trimmed(const std::string& s) {
    const auto blank = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t a = 0, b = s.size();
    while (a < b && blank(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && blank(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

// How many bytes padded base64 text holds, without decoding it.
std::size_t decodedSize(const std::string& text) {
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && pad < 2; ++it)
        ++pad;
    // Each four characters hold three bytes, less one per padding sign: "TWE=" gives 3 - 1 = 2.
    // The min keeps the unsigned subtraction from wrapping on malformed text such as a lone "=",
    // which gives 0.
    return text.size() / 4 * 3 - std::min(pad, text.size() / 4 * 3);
}

}  // namespace

// Text that is not JSON throws, while JSON that is not an array yields an empty payload. Elements
// are handled in order, so the last usable avatar and the last non-blank name win.
GroupPayload GroupPayload::decode(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto value = jsonkit::parse(text);
    if (!value) throw jsonkit::FormatError("group payload is not UTF-8 JSON");
    GroupPayload out;
    if (!value->is_array()) return out;
    for (const auto& element : *value) {
        if (!element.is_object()) continue;
        const Value* type = jsonkit::find(element, "type");
        // A missing or non-text type becomes the empty kind and so ends up with the block parser
        // in the last branch.
        const std::string kind = type && type->is_string() ? type->get<std::string>() : "";
        if (kind == "group_avatar") {
            const Value* webp = jsonkit::find(element, "webp");
            const Value* sha = jsonkit::find(element, "sha256");
            // A hash that is not text, or a picture too large to keep,
            // skips only this element.
            if (!webp || !webp->is_string()) continue;
            if (sha && !sha->is_null() && !sha->is_string()) continue;
            const auto& encoded = webp->get_ref<const std::string&>();
            // The size is worked out from the text length, so an oversized picture is dropped
            // before memory is spent on decoding it.
            if (decodedSize(encoded) > kMaxAvatarBytes) continue;
            auto decoded = crypto::base64Decode(encoded);
            // Broken base64 fails the whole payload, unlike the cases above, which skip one
            // element.
            if (!decoded) throw jsonkit::FormatError("group avatar is not base64");
            out.avatar = std::move(*decoded);
            // This is the hash as stated in the payload, not yet compared with the picture. It is
            // reset when absent, so a second avatar does not keep the hash of the first.
            out.avatarHash =
                sha && sha->is_string() ? std::optional(sha->get<std::string>()) : std::nullopt;
        } else if (kind == "member_profile") {
            const Value* name = jsonkit::find(element, "name");
            if (!name || !name->is_string()) continue;
            std::string t = trimmed(name->get<std::string>());
            // A name of nothing but whitespace trims to empty and leaves an earlier name in place.
            if (!t.empty()) out.memberName = std::move(t);
        } else {
            out.blocks.push_back(models::Block::fromJson(element));
        }
    }
    return out;
}

// Gives the picture only if its SHA-256 equals the expected hex text exactly. The hash carried in
// the payload plays no part, and without an expected hash the answer is none. The size is checked
// again here on the real bytes, before hashing.
std::optional<Bytes> GroupPayload::verifiedAvatar(
    const std::optional<std::string>& expected) const {
    if (!avatar || !expected || avatar->size() > kMaxAvatarBytes) return std::nullopt;
    if (hexSha256(*avatar) != *expected) return std::nullopt;
    return avatar;
}

std::string hexSha256(const Bytes& bytes) {
    return crypto::hexEncode(crypto::sha256(bytes));
}

std::string groupRefOf(const Bytes& groupId) {
    return crypto::base64UrlEncode(groupId);
}

// Reverses groupRefOf and throws when the text does not decode.
Bytes groupIdOf(std::string_view groupRef) {
    auto bytes = crypto::base64UrlDecode(groupRef);
    if (!bytes) throw jsonkit::FormatError("not a group reference: " + std::string(groupRef));
    return *bytes;
}

// A failure anywhere yields default features, dropping even a sequencer already read. The catch
// must cover everything, because an exception leaving a noexcept function ends the program.
GroupFeatures groupFeaturesOf(const Value& config) noexcept {
    try {
        const data::ClientConfig c = config;
        GroupFeatures out;
        out.sequencer = data::groupSequencer(c);
        out.enabled = data::groupConversationsEnabled(c);
        return out;
    } catch (...) {
        return {};
    }
}

}  // namespace velmarin::groups
