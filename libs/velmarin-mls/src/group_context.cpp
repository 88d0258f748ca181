/*
 * Turns the four settings of a group into MLS extension payloads or one combined JSON object and
 * back, and works out which roles a given membership forces. Reading has two stages: a strict
 * reader per payload checks keys and types, then validate judges the values. from_list runs both
 * stages and to_list validates before it writes, while from_json runs just the first, so its
 * result has yet to pass validate. Failures come back as text, with the name of the payload put in
 * front. canonical_join_order and forced_roles use no JSON and work on plain lists of names.
 */
#include "group_context.h"

#include <algorithm>
#include <initializer_list>

#include "json_core/json.h"
#include "utf8.h"

namespace velmarin::mls::service {

namespace {

namespace js = velmarin::json;
using J = js::Value;  // members in declaration order

// A json-core result as ours.
template <class T>
Result<T, std::string> lift(js::Result<T> r) {
    if (!r) return Err{r.error().message};
    return std::move(r.value());
}

// A key outside the allowed list fails the whole payload instead of being skipped. A new field
// therefore has to be added to this list, to the reader and to the writer together.
Status<std::string> check_keys(const J& obj, std::initializer_list<std::string_view> allowed) {
    auto keys = js::requireOnlyKeys(obj, allowed);
    if (!keys) return Err{keys.error().message};
    return {};
}

// The range check makes the narrowing cast lossless. Any version from 0 to 255 reads successfully,
// so a payload with version 2 gets as far as validate, which refuses it by name.
Result<uint8_t, std::string> read_version(const J& obj) {
    auto v = lift(js::requireIntInRange(obj, "v", 0, 255));
    if (!v) return Err{v.error()};
    return static_cast<uint8_t>(*v);
}

Result<std::string, std::string> read_string(const J& obj, std::string_view key) {
    return lift(js::requireString(obj, key));
}

Result<bool, std::string> read_bool(const J& obj, std::string_view key) {
    return lift(js::requireBool(obj, key));
}

// One element that is not a string fails the whole list, so no partial list gets out. An empty
// array is accepted here; validate is what insists on at least one admin.
Result<std::vector<std::string>, std::string> read_strings(const J& obj, std::string_view key) {
    auto array = lift(js::requireArray(obj, key));
    if (!array) return Err{array.error()};
    std::vector<std::string> out;
    for (const J& e : **array) {
        if (!e.is_string())
            return Err{"key \"" + std::string(key) + "\" is not an array of strings"};
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Assigns the value of a Result or returns its error from the enclosing function, so it fits just
// functions whose return type can be built from Err. The do/while makes it a single statement, and
// r_ gets its own scope at each use. The target need not have the same type as the value: a string
// can be assigned to an optional string.
#define TRY_ASSIGN(lhs, expr)            \
    do {                                 \
        auto r_ = (expr);                \
        if (!r_) return Err{r_.error()}; \
        lhs = std::move(r_.value());     \
    } while (0)

Result<GroupProfile, std::string> profile_of(const J& o) {
    auto keys = check_keys(o, {"v", "title", "avatar_sha256"});
    if (!keys) return Err{keys.error()};
    GroupProfile p;
    TRY_ASSIGN(p.v, read_version(o));
    TRY_ASSIGN(p.title, read_string(o, "title"));
    // An absent key and an explicit null both mean no avatar. Any other value has to be a string,
    // which read_string enforces. Writing omits the key, so a null that was read is not written
    // back.
    if (const J* avatar = js::find(o, "avatar_sha256"); avatar && !avatar->is_null()) {
        TRY_ASSIGN(p.avatar_sha256, read_string(o, "avatar_sha256"));
    }
    return p;
}

Result<GroupRoles, std::string> roles_of(const J& o) {
    auto keys = check_keys(o, {"v", "admins", "join_order"});
    if (!keys) return Err{keys.error()};
    GroupRoles r;
    TRY_ASSIGN(r.v, read_version(o));
    TRY_ASSIGN(r.admins, read_strings(o, "admins"));
    TRY_ASSIGN(r.join_order, read_strings(o, "join_order"));
    return r;
}

// Both flags must be present. The false defaults in the struct do not stand in for a missing key.
Result<GroupPolicy, std::string> policy_of(const J& o) {
    auto keys = check_keys(o, {"v", "members_may_add", "members_may_edit_profile"});
    if (!keys) return Err{keys.error()};
    GroupPolicy p;
    TRY_ASSIGN(p.v, read_version(o));
    TRY_ASSIGN(p.members_may_add, read_bool(o, "members_may_add"));
    TRY_ASSIGN(p.members_may_edit_profile, read_bool(o, "members_may_edit_profile"));
    return p;
}

Result<GroupSequencer, std::string> sequencer_of(const J& o) {
    auto keys = check_keys(o, {"v", "operator_fqdn", "kid"});
    if (!keys) return Err{keys.error()};
    GroupSequencer s;
    TRY_ASSIGN(s.v, read_version(o));
    TRY_ASSIGN(s.operator_fqdn, read_string(o, "operator_fqdn"));
    TRY_ASSIGN(s.kid, read_string(o, "kid"));
    return s;
}

// Members are written in the order they are assigned here, so moving these lines changes the
// encoded bytes. The same holds for the three writers below.
J profile_json(const GroupProfile& p) {
    J o = J::object();
    o["v"] = p.v;
    o["title"] = p.title;
    if (p.avatar_sha256) o["avatar_sha256"] = *p.avatar_sha256;
    return o;
}
J roles_json(const GroupRoles& r) {
    J o = J::object();
    o["v"] = r.v;
    o["admins"] = r.admins;
    o["join_order"] = r.join_order;
    return o;
}
J policy_json(const GroupPolicy& p) {
    J o = J::object();
    o["v"] = p.v;
    o["members_may_add"] = p.members_may_add;
    o["members_may_edit_profile"] = p.members_may_edit_profile;
    return o;
}
J sequencer_json(const GroupSequencer& s) {
    J o = J::object();
    o["v"] = s.v;
    o["operator_fqdn"] = s.operator_fqdn;
    o["kid"] = s.kid;
    return o;
}

// Texts that are not well-formed UTF-8 are written with replacement
// characters rather than failing: a parsed value never holds one.
std::string dump(const J& j) {
    return js::write(j);
}

// T appears just in the return type and cannot be deduced, so callers name it. The reader runs
// only if the text parsed, and a syntax error and a wrong key get the same prefix, for example
// "group roles does not parse: " followed by the reason.
template <class T, class F>
Result<T, std::string> decode_with(ByteView data, std::string_view name, F of) {
    auto parsed = js::parse(data);
    Result<T, std::string> r =
        parsed ? of(*parsed) : Result<T, std::string>(Err{parsed.error().message});
    if (!r) return Err{"group " + std::string(name) + " does not parse: " + r.error()};
    return r;
}

// Compares each pair by exact bytes. The cost grows with the square of the length, but the list
// needs neither copying nor sorting.
bool has_duplicate(const std::vector<std::string>& v) {
    for (size_t i = 0; i < v.size(); ++i)
        for (size_t k = i + 1; k < v.size(); ++k)
            if (v[i] == v[k]) return true;
    return false;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

Result<GroupProfile, std::string> decode_group_profile(ByteView data) {
    return decode_with<GroupProfile>(data, "profile", profile_of);
}
Result<GroupRoles, std::string> decode_group_roles(ByteView data) {
    return decode_with<GroupRoles>(data, "roles", roles_of);
}
Result<GroupPolicy, std::string> decode_group_policy(ByteView data) {
    return decode_with<GroupPolicy>(data, "policy", policy_of);
}
Result<GroupSequencer, std::string> decode_group_sequencer(ByteView data) {
    return decode_with<GroupSequencer>(data, "sequencer", sequencer_of);
}

std::string encode_group_profile(const GroupProfile& p) {
    return dump(profile_json(p));
}
std::string encode_group_roles(const GroupRoles& r) {
    return dump(roles_json(r));
}
std::string encode_group_policy(const GroupPolicy& p) {
    return dump(policy_json(p));
}
std::string encode_group_sequencer(const GroupSequencer& s) {
    return dump(sequencer_json(s));
}

// Returns the first failure found, versions before contents, because the later checks assume the
// version 1 meaning of the fields. It does not compare admins with join_order or with the actual
// members; that needs a roster and is done by the group rules.
Status<std::string> GroupExtensions::validate() const {
    auto version = [](std::string_view name, uint8_t v) -> Status<std::string> {
        if (v != 1)
            return Err{"group " + std::string(name) + " has unsupported version " +
                       std::to_string(v)};
        return {};
    };
    if (auto s = version("profile", profile.v); !s) return s;
    if (auto s = version("roles", roles.v); !s) return s;
    if (auto s = version("policy", policy.v); !s) return s;
    if (auto s = version("sequencer", sequencer.v); !s) return s;
    // The limit counts Unicode scalar values, not bytes: a title of 60 two-byte letters is 120
    // bytes long and still passes. A title that decode_utf8 rejects is refused too, and an empty
    // one is accepted.
    auto scalars = decode_utf8(profile.title);
    if (!scalars || scalars->size() > 100)
        return Err{std::string("group title is longer than 100 characters")};
    if (profile.avatar_sha256) {
        const std::string& a = *profile.avatar_sha256;
        // Uppercase digits are refused. Profiles are compared as plain strings, so a digest needs
        // a single spelling or the same picture would look like a change.
        bool ok = a.size() == 64 && std::all_of(a.begin(), a.end(), [](char c) {
                      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                  });
        if (!ok) return Err{std::string("group avatar_sha256 must be 64 lowercase hex characters")};
    }
    if (roles.admins.empty()) return Err{std::string("a group needs at least one admin")};
    // Each list is checked on its own. A person in both admins and join_order is the normal case.
    if (has_duplicate(roles.admins) || has_duplicate(roles.join_order))
        return Err{std::string("group roles name a person twice")};
    if (sequencer.operator_fqdn.empty() || sequencer.kid.empty())
        return Err{std::string("group sequencer needs an operator_fqdn and a kid")};
    return {};
}

// Validating first means that a value from_list would refuse for its contents is not encoded at
// all.
Result<ExtensionList, std::string> GroupExtensions::to_list() const {
    if (auto s = validate(); !s) return Err{s.error()};
    auto ext = [](uint16_t type, const std::string& json) {
        ByteView b = as_bytes(json);
        // The payload is copied because json refers to a temporary string that is gone once the
        // list has been built.
        return Extension{type, Bytes(b.begin(), b.end())};
    };
    return ExtensionList{ext(kGroupProfileType, encode_group_profile(profile)),
                         ext(kGroupRolesType, encode_group_roles(roles)),
                         ext(kGroupPolicyType, encode_group_policy(policy)),
                         ext(kGroupSequencerType, encode_group_sequencer(sequencer))};
}

Result<std::optional<GroupExtensions>, std::string> GroupExtensions::from_list(
    const ExtensionList& list) {
    auto find = [&](uint16_t type) -> const Extension* {
        for (const Extension& e : list)
            if (e.type == type) return &e;
        return nullptr;
    };
    const Extension* p = find(kGroupProfileType);
    const Extension* r = find(kGroupRolesType);
    const Extension* o = find(kGroupPolicyType);
    const Extension* s = find(kGroupSequencerType);
    // Zero present is a successful empty result, one to three is an error, and four goes on to
    // decoding. Past these two checks all four pointers are non-null, which the dereferences below
    // rely on.
    int present = (p != nullptr) + (r != nullptr) + (o != nullptr) + (s != nullptr);
    if (present == 0) return std::optional<GroupExtensions>();
    if (present != 4)
        return Err{std::string("a group context carries some of the group extensions but not all")};
    GroupExtensions g;
    TRY_ASSIGN(g.profile, decode_group_profile(p->data));
    TRY_ASSIGN(g.roles, decode_group_roles(r->data));
    TRY_ASSIGN(g.policy, decode_group_policy(o->data));
    TRY_ASSIGN(g.sequencer, decode_group_sequencer(s->data));
    // The decoders check shape alone. Without this call a group with no admins or an unknown
    // version would be returned as valid.
    if (auto v = g.validate(); !v) return Err{v.error()};
    return std::optional<GroupExtensions>(std::move(g));
}

// Does not call validate: a version of 2 or an empty admin list is returned as a value, and is
// refused once validate or to_list is called on it.
Result<GroupExtensions, std::string> GroupExtensions::from_json(std::string_view text) {
    auto parsed = js::parse(text);
    if (!parsed) return Err{parsed.error().message};
    const J& o = *parsed;
    auto keys = check_keys(o, {"profile", "roles", "policy", "sequencer"});
    if (!keys) return Err{keys.error()};
    // Checked up front so that the at() calls below find their keys and a missing part is reported
    // by name.
    for (std::string_view part : {"profile", "roles", "policy", "sequencer"}) {
        if (!js::find(o, part)) return Err{"missing key \"" + std::string(part) + "\""};
    }
    GroupExtensions g;
    // Puts the part's name before an inner error, as in "roles: " and the reason. It takes r as
    // auto because the four parts have different Result types.
    auto part = [](std::string_view name, auto r) -> decltype(r) {
        if (!r) return Err{std::string(name) + ": " + r.error()};
        return r;
    };
    TRY_ASSIGN(g.profile, part("profile", profile_of(o.at("profile"))));
    TRY_ASSIGN(g.roles, part("roles", roles_of(o.at("roles"))));
    TRY_ASSIGN(g.policy, part("policy", policy_of(o.at("policy"))));
    TRY_ASSIGN(g.sequencer, part("sequencer", sequencer_of(o.at("sequencer"))));
    return g;
}

// Writes the current values without validating them, using the same per-part writers as the
// extension payloads.
std::string GroupExtensions::to_json() const {
    J o = J::object();
    o["profile"] = profile_json(profile);
    o["roles"] = roles_json(roles);
    o["policy"] = policy_json(policy);
    o["sequencer"] = sequencer_json(sequencer);
    return dump(o);
}

// Two passes over one filter: known joiners first, then members the old order lacks. With
// join_order [b, x, a, b] and members [a, c, b], the first pass keeps b and a, dropping x as a
// non-member and the second b as a repeat. The second pass adds just c, giving [b, a, c].
// Duplicates in either list collapse to their first appearance.
std::vector<std::string> canonical_join_order(const std::vector<std::string>& join_order,
                                              const std::vector<std::string>& members) {
    std::vector<std::string> out;
    if (members.empty()) return out;
    for (const auto* list : {&join_order, &members}) {
        for (const std::string& p : *list) {
            if (contains(members, p) && !contains(out, p)) out.push_back(p);
        }
    }
    return out;
}

// Depends on nothing but its arguments, so two sides with the same roles and the same order of
// members reach the same result. The group rules rely on that when they compare proposed roles
// with forced ones.
GroupRoles forced_roles(const GroupRoles& roles, const std::vector<std::string>& members) {
    GroupRoles out;
    out.v = 1;
    out.join_order = canonical_join_order(roles.join_order, members);
    for (const std::string& a : roles.admins) {
        if (contains(members, a)) out.admins.push_back(a);
    }
    // If no admin remains, the longest-standing member is promoted. With admins [x], join_order
    // [x, b] and members [c, b], the new order is [b, c] and b becomes the admin. With no members
    // both lists stay empty, and it is up to the caller to refuse that.
    if (out.admins.empty() && !out.join_order.empty()) out.admins.push_back(out.join_order.front());
    return out;
}

}  // namespace velmarin::mls::service
