// What the clients API reads from the operator host's management endpoints,
// without HTTP: its result records, the client configuration's feature
// switches and the pairing-code mint body. A reader that rejects a body
// throws jsonkit::TypeError or FormatError, the operation's format error;
// one bad entry fails a whole list.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/api/groups_wire.h"
#include "app/models/uri.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

struct AccountBindingState {
    bool offered = false;
    bool signInBound = false;

    static AccountBindingState fromJson(const jsonkit::Value& map);
};

struct OwnPublication {
    bool published = false;
    bool blocked = false;
    std::optional<std::string> displayName;
    std::optional<std::string> avatarUrl;

    static OwnPublication fromJson(const jsonkit::Value& map);
    friend bool operator==(const OwnPublication&, const OwnPublication&) = default;
};

struct Enrollment {
    std::string id;
    std::string deviceLabel;
    std::string role;
    std::string keyCustody;
    std::string transportProfile;
    std::string createdAt;
    std::optional<std::string> expiresAt;
    std::optional<std::string> lastSeenAt;
    // Whether the answer named "last_seen_at" at all (null included).
    bool lastSeenKeyPresent = false;
    std::optional<std::string> principalId;
    std::string deviceClass = "human";
    std::optional<std::string> suspendedAt;
    std::optional<bool> delegationOnly;

    bool isHuman() const { return role == "human_held" && deviceClass != "agent"; }
    static Enrollment fromJson(const jsonkit::Value& map);
    friend bool operator==(const Enrollment&, const Enrollment&) = default;
};

struct SubUser {
    std::string id;
    std::string displayName;
    std::optional<std::string> revokedAt;
    bool signInBound = false;
    std::optional<std::string> withoutAccountChosenAt;

    static SubUser fromJson(const jsonkit::Value& map);
    friend bool operator==(const SubUser&, const SubUser&) = default;
};

struct MintedPairingCode {
    models::LinkUri pairUri;

    // "code" must be text and "expires_at" a time, though neither is kept.
    static MintedPairingCode fromJson(const jsonkit::Value& map);
};

// The pairing link of the share sheet, from the host's record ("getMe"):
// "velmarin-chat://pair?a=<address>&u=<operator base URL>&k=<root public
// key>", address and URL percent-encoded; absent members give empty text.
std::string shareLinkFrom(const jsonkit::Value& me);
// The share link only when it is one a device can open (an address, an https
// operator and the root key all in the answer); none otherwise.
std::optional<std::string> openableShareLinkFrom(const jsonkit::Value& me);

// The readers of the clients API's answers.
jsonkit::Value readJsonObject(std::string_view body, std::string_view what);
std::vector<Enrollment> readEnrollments(std::string_view body);
std::vector<SubUser> readSubUsers(std::string_view body);
// The top-level list, each entry an object.
std::vector<jsonkit::Value> readObjectList(std::string_view body, std::string_view what);
// The required text "key" of an answer object.
std::string readTextMember(std::string_view body, std::string_view key, std::string_view what);
// A required URI text "key" of an answer object.
models::LinkUri readUriMember(std::string_view body, std::string_view key, std::string_view what);

// The mint body of a pairing code for another person of the Velmarin.
jsonkit::Value namedPairingCodeRequest(const std::string& principalId, bool clientHeld);
// "error"."code" of an error body when it is text; none otherwise.
std::optional<std::string> errorCodeOf(std::string_view body);

// ---- Feature switches ------------------------------------------------------
// Each reads the client configuration (none: the request failed) on its own
// and falls back to its default for a missing or ill-typed "features" object
// or value. A switch is on only for the JSON value true.

using ClientConfig = std::optional<jsonkit::Value>;

bool mlsV2Cutover(const ClientConfig& config);
bool groupConversationsEnabled(const ClientConfig& config);
// None unless "group_sequencer" is an object; an object without text "fqdn"
// and "kid" throws jsonkit::TypeError, and then groups are off altogether.
std::optional<GroupSequencer> groupSequencer(const ClientConfig& config);
bool personMlsEnabled(const ClientConfig& config);
bool deliveryQuiet(const ClientConfig& config);
// The caller keeps the last known answer when a request fails.
bool locationEnabled(const ClientConfig& config);
enum class LocationSharingLevel { off, place, live, team };
LocationSharingLevel locationSharingLevel(const ClientConfig& config);
// Used only between 60 and 3600 s inclusive; 600 s otherwise.
std::chrono::seconds locationTrackHeartbeat(const ClientConfig& config);
bool pttEnabled(const ClientConfig& config);

}  // namespace velmarin::data
