/*
 * Reads the JSON answers of the management endpoints, builds one request body, and answers
 * questions about the client configuration. An answer goes through readAnswerJson, a check of its
 * outer shape, and then the fromJson of its type, which throws when a required member is missing
 * or ill-typed. The feature switches are lenient instead: they look a member up through feature
 * and read an absent or ill-typed one as off or as a default. The share link is built from the
 * client's own record, also leniently, and checked in a separate step.
 */
#include "app/data/api/clients_wire.h"

#include "app/data/api/chat_wire.h"
#include "app/models/pairing.h"
#include "toolkit/json/date_time.h"
#include "toolkit/router/location.h"

namespace velmarin::data {

using jsonkit::optString;
using jsonkit::requireString;
using jsonkit::Value;

namespace {

// Only a JSON true counts. Absent, null, 1 and the text "true" all read as false, without an
// error.
bool isTrue(const Value& o, std::string_view key) {
    const Value* v = jsonkit::find(o, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// A missing or non-text member fails in requireString; text that does not parse fails here, with a
// FormatError that names the key.
models::LinkUri uriAt(const Value& o, std::string_view key) {
    auto uri = models::LinkUri::parse(requireString(o, key));
    if (!uri) throw jsonkit::FormatError("key \"" + std::string(key) + "\" is not a URI");
    return std::move(*uri);
}

// All or nothing: an exception from one entry discards those already read. An empty array gives an
// empty vector. `read` is handed objects only, since an entry such as 3 is refused first.
template <class T, class Read>
std::vector<T> listOf(const Value& list, std::string_view what, Read read) {
    if (!list.is_array()) throw jsonkit::TypeError(std::string(what) + " is not a list");
    std::vector<T> out;
    out.reserve(list.size());
    for (const Value& entry : list)
        out.push_back(read(jsonkit::requireObject(entry, "an entry of " + std::string(what))));
    return out;
}

// The member `key` of the "features" object, or null.
const Value* feature(const ClientConfig& config, std::string_view key) {
    if (!config) return nullptr;
    const Value* features = jsonkit::find(*config, "features");
    if (features == nullptr || !features->is_object()) return nullptr;
    // The result points into the configuration's own JSON, so use it only while that configuration
    // is alive and unchanged.
    return jsonkit::find(*features, key);
}

bool switchOn(const ClientConfig& config, std::string_view key) {
    const Value* v = feature(config, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

}  // namespace

AccountBindingState AccountBindingState::fromJson(const Value& map) {
    // The expiry read next is not kept, but one of the wrong type still fails the answer.
    jsonkit::requireObject(map, "account binding");
    (void)optString(map, "expires_at");
    // Filled by position: both members are bool, so reordering them would compile and swap their
    // meanings.
    return {isTrue(map, "offered"), isTrue(map, "sign_in_bound")};
}

OwnPublication OwnPublication::fromJson(const Value& map) {
    jsonkit::requireObject(map, "publication");
    OwnPublication p;
    p.published = jsonkit::optBool(map, "published").value_or(false);
    p.blocked = jsonkit::optBool(map, "blocked").value_or(false);
    p.displayName = optString(map, "display_name");
    p.avatarUrl = optString(map, "avatar_url");
    return p;
}

Enrollment Enrollment::fromJson(const Value& map) {
    jsonkit::requireObject(map, "enrollment");
    Enrollment e;
    e.id = requireString(map, "id");
    e.deviceLabel = requireString(map, "device_label");
    e.role = requireString(map, "role");
    e.keyCustody = requireString(map, "key_custody");
    e.transportProfile = requireString(map, "transport_profile");
    e.createdAt = requireString(map, "created_at");
    e.expiresAt = optString(map, "expires_at");
    e.lastSeenAt = optString(map, "last_seen_at");
    // Records that the key was in the object, whatever its value, because an empty lastSeenAt does
    // not say why it is empty.
    e.lastSeenKeyPresent = map.contains("last_seen_at");
    e.principalId = optString(map, "principal_id");
    e.deviceClass = optString(map, "device_class").value_or("human");
    e.suspendedAt = optString(map, "suspended_at");
    // Stays optional, so absent remains distinct from false, unlike OwnPublication's flags.
    e.delegationOnly = jsonkit::optBool(map, "delegation_only");
    (void)optString(map, "device_id");
    (void)optString(map, "harness");
    return e;
}

SubUser SubUser::fromJson(const Value& map) {
    jsonkit::requireObject(map, "sub-user");
    SubUser u;
    u.id = requireString(map, "id");
    u.displayName = requireString(map, "display_name");
    (void)requireString(map, "created_at");
    u.revokedAt = optString(map, "revoked_at");
    u.withoutAccountChosenAt = optString(map, "without_account_chosen_at");
    (void)optString(map, "last_used_at");
    u.signInBound = isTrue(map, "sign_in_bound");
    return u;
}

MintedPairingCode MintedPairingCode::fromJson(const Value& map) {
    jsonkit::requireObject(map, "minted pairing code");
    // Only the URI is kept. The code must still be text and the expiry a valid date and time, or
    // the whole answer is rejected.
    MintedPairingCode m{uriAt(map, "pair_uri")};
    (void)requireString(map, "code");
    (void)jsonkit::DateTime::parseOrThrow(requireString(map, "expires_at"), "expires_at");
    return m;
}

Value readJsonObject(std::string_view body, std::string_view what) {
    // Two separate refusals: text that is not JSON fails here, and valid JSON of another kind,
    // such as an array, fails in the check below.
    Value object = readAnswerJson(body, what);
    jsonkit::requireObject(object, what);
    return object;
}

std::vector<Enrollment> readEnrollments(std::string_view body) {
    // Held in a local because listOf walks an array taken from inside it. The list sits under a
    // key here, while readSubUsers expects the array as the whole body.
    const Value answer = readJsonObject(body, "the enrollment list");
    return listOf<Enrollment>(jsonkit::requireArrayAt(answer, "enrollments"), "the enrollment list",
                              Enrollment::fromJson);
}

std::vector<SubUser> readSubUsers(std::string_view body) {
    return listOf<SubUser>(readAnswerJson(body, "the sub-user list"), "the sub-user list",
                           SubUser::fromJson);
}

std::vector<Value> readObjectList(std::string_view body, std::string_view what) {
    return listOf<Value>(readAnswerJson(body, what), what, [](const Value& v) { return v; });
}

std::string readTextMember(std::string_view body, std::string_view key, std::string_view what) {
    return requireString(readJsonObject(body, what), key);
}

models::LinkUri readUriMember(std::string_view body, std::string_view key, std::string_view what) {
    return uriAt(readJsonObject(body, what), key);
}

// Only the custody and the principal vary between requests; the code's lifetime is fixed at 300
// seconds, five minutes.
Value namedPairingCodeRequest(const std::string& principalId, bool clientHeld) {
    Value body = Value::object();
    body["role"] = "human_held";
    body["key_custody"] = clientHeld ? "client_held" : "operator_held";
    body["transport_profile"] = "qr";
    body["ttl_seconds"] = 300;
    body["principal_id"] = principalId;
    return body;
}

// Meant for failure answers, whose body can be anything, so each level that does not fit gives
// none. {"error": {"code": "x"}} gives "x", while {"error": "x"} gives none.
std::optional<std::string> errorCodeOf(std::string_view body) {
    auto parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Value* error = jsonkit::find(*parsed, "error");
    if (error == nullptr || !error->is_object()) return std::nullopt;
    return jsonkit::tolerantString(*error, "code");
}

// ---- Feature switches ------------------------------------------------------

bool mlsV2Cutover(const ClientConfig& config) {
    return switchOn(config, "mls_v2_cutover");
}

bool groupConversationsEnabled(const ClientConfig& config) {
    return switchOn(config, "group_conversations");
}

std::optional<GroupSequencer> groupSequencer(const ClientConfig& config) {
    const Value* v = feature(config, "group_sequencer");
    if (v == nullptr || !v->is_object()) return std::nullopt;
    // Stricter than the other features: once the object is there, a missing "fqdn" or "kid" throws
    // instead of reading as none.
    return GroupSequencer{jsonkit::requireString(*v, "fqdn"), jsonkit::requireString(*v, "kid")};
}

bool personMlsEnabled(const ClientConfig& config) {
    return switchOn(config, "person_mls");
}

bool deliveryQuiet(const ClientConfig& config) {
    return switchOn(config, "delivery_quiet");
}

bool locationEnabled(const ClientConfig& config) {
    return switchOn(config, "location_enabled");
}

LocationSharingLevel locationSharingLevel(const ClientConfig& config) {
    const Value* v = feature(config, "location_sharing_level");
    if (v == nullptr || !v->is_string()) return LocationSharingLevel::off;
    const auto& level = v->get_ref<const std::string&>();
    if (level == "place") return LocationSharingLevel::place;
    if (level == "live") return LocationSharingLevel::live;
    if (level == "team") return LocationSharingLevel::team;
    // A level this code does not know shares nothing, instead of being taken for a known one.
    return LocationSharingLevel::off;
}

std::chrono::seconds locationTrackHeartbeat(const ClientConfig& config) {
    constexpr std::chrono::seconds fallback{600};
    const Value* v = feature(config, "location_track_heartbeat_seconds");
    if (v == nullptr || !v->is_number()) return fallback;
    const double seconds = v->get<double>();
    // A value out of range is replaced, not clamped: 60 and 3600 are kept, 59 and 3601 both give
    // 600. The check comes before the cast because a double too large for int64 has no defined
    // conversion. Fractions are cut, so 90.9 gives 90.
    if (!(seconds >= 60 && seconds <= 3600)) return fallback;
    return std::chrono::seconds(static_cast<int64_t>(seconds));
}

bool pttEnabled(const ClientConfig& config) {
    return switchOn(config, "ptt_enabled");
}

namespace {

std::string textAt(const Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    return jsonkit::tolerantString(object, key).value_or("");
}

}  // namespace

// Does not fail on an incomplete record: a missing or non-text member leaves its parameter empty,
// and a record that is no object leaves all three empty. Use openableShareLinkFrom where the link
// has to work.
std::string shareLinkFrom(const Value& me) {
    std::string key;
    if (me.is_object()) {
        if (const auto it = me.find("velmarin_root_public_key"); it != me.end()) {
            key = textAt(*it, "public_key");
        }
    }
    return "velmarin-chat://pair?a=" + router::encodeComponent(textAt(me, "velmarin")) +
           "&u=" + router::encodeComponent(textAt(me, "operator_base_url")) + "&k=" + key;
}

std::optional<std::string> openableShareLinkFrom(const Value& me) {
    std::string link = shareLinkFrom(me);
    // Runs the finished link through the pairing parser, so what counts as complete is decided
    // there and not repeated here.
    if (!models::PairingUri::parse(link)) return std::nullopt;
    return link;
}

}  // namespace velmarin::data
