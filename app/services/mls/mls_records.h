#pragma once

// The MLS side's readers of outside bytes that are not pins: its keyring
// records, the state lock's owner file and the two look-up answers. Each
// answers what it cannot read as the specified fallback, never a crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/root_pin_records.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/json/date_time.h"

namespace velmarin::crypto {

// "mls_identity.<name>": {"v":1,"seed","root_public_key","delegation"}, the
// keys in padded standard base64.
struct MlsIdentityRecord {
    SecureBytes seed;
    RootKey rootPublicKey{};
    std::string delegation;
};
// The record's text; holds the seed (the caller wipes it).
std::string encodeIdentityRecord(const MlsIdentityRecord& record);
// Throws jsonkit::FormatError: "unrecognized identity record" for anything
// but a version 1 object with text members, "identity record has wrong key
// lengths" for keys that are not 32 bytes.
MlsIdentityRecord decodeIdentityRecord(std::string_view text);

// "mls_revoked.v1.<storage key>": device ids in order, each once; the first
// element that is not a string ends the list; anything but an array is empty.
std::vector<std::string> decodeRevokedList(std::string_view text);

// A JSON array of texts (the group directory's index and deleted list);
// anything else is empty, other elements are skipped.
std::vector<std::string> decodeTextList(std::string_view text);

// "mls_pcs.v1.<v>|<scope>": {"c","a"}; an unreadable member or record is none.
struct PcsTimes {
    std::optional<jsonkit::DateTime> lastActivity;
    std::optional<jsonkit::DateTime> lastCommit;
};
PcsTimes decodePcsTimes(std::string_view text);

// The state lock's owner file while held: "<pid> <fd> <token>"; an empty
// file, "reclaimed" or anything else is none.
struct OwnerRecord {
    long long pid = 0;
    int fd = -1;
    std::string token;
};
std::optional<OwnerRecord> parseOwnerRecord(std::string_view text);

// A 200 answer of a root-key look-up: {"root_public_key", "person_id"?}.
struct RootKeyAnswer {
    enum class Kind { key, otherPerson, wrongLength };
    Kind kind = Kind::key;
    RootKey key{};
};
// `personId` is the person asked for (none for a velmarin's own root).
// Throws jsonkit::FormatError or TypeError for a body that is not a JSON
// object with a base64 "root_public_key".
RootKeyAnswer readRootKeyAnswer(std::string_view body, const std::optional<std::string>& personId);

// A revocation answer: true active, false revoked, none unless the status is
// 200 and the body an object naming `deviceId`, a known "kind" ("device",
// "agent_device", "operator_agent") and a boolean "revoked".
std::optional<bool> readRevocationAnswer(std::string_view deviceId, int status,
                                         std::string_view body);

}  // namespace velmarin::crypto
