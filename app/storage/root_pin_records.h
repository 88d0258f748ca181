#pragma once

// The keyring records of root pins: one pin per subject ("root_pin.<storage
// key>") and the pending changes of all subjects ("root_pin_changes.v1").
// Values read from the keyring are outside bytes: every reader here answers
// none (or nothing) for what it cannot read, and never throws for them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

using RootKey = std::array<uint8_t, 32>;
using jsonkit::DateTime;

enum class RootPinSource { pairingUri, firstUse, local, acknowledged };
// "pairing_uri", "first_use", "local", "acknowledged".
std::string_view toWire(RootPinSource source);
// Any other text, or none, gives firstUse.
RootPinSource rootPinSourceFromWire(std::optional<std::string_view> text);

struct RootPin {
    RootKey key{};
    DateTime firstSeen = DateTime::fromUnixMicros(0);
    DateTime lastSeen = DateTime::fromUnixMicros(0);
    std::optional<DateTime> acknowledged;
    RootPinSource source = RootPinSource::firstUse;

    RootPin seenAt(DateTime time) const;
    // {"v":1,"k","first_seen","last_seen","acknowledged"?,"source"}
    jsonkit::Value toJson() const;
    // None without a 32-byte "k" or when a member has another type than text.
    static std::optional<RootPin> fromJson(const jsonkit::Value& map);
};

struct RootPinChange {
    std::string subject;
    RootKey pinned{};
    RootKey offered{};
    DateTime detected = DateTime::fromUnixMicros(0);
    DateTime pinnedSince = DateTime::fromUnixMicros(0);
    RootPinSource pinnedSource = RootPinSource::firstUse;
    std::optional<std::string> detectedBy;

    friend bool operator==(const RootPinChange&, const RootPinChange&) = default;

    // {"detected_by"?,"pinned","offered","detected","pinned_since","pinned_source"}
    jsonkit::Value toJson() const;
    // None when a key does not decode to 32 bytes; throws jsonkit::TypeError
    // when a member has another type than text.
    static std::optional<RootPinChange> fromJson(std::string subject, const jsonkit::Value& map);
};

struct RootPinAccepted {
    RootKey key;
};
struct RootPinRejected {
    RootPinChange change;
};
using RootPinOutcome = std::variant<RootPinAccepted, RootPinRejected>;

// A stored pin value: the JSON form, or the bare standard base64 key of
// older installations (a pin from a pairing link, first seen at the epoch).
std::optional<RootPin> decodePinValue(std::string_view text);
// The stored pending changes in their stored order; entries whose keys do
// not decode are dropped, and a record that is not an object of objects of
// texts reads as no changes at all.
std::vector<RootPinChange> decodePinChanges(std::string_view text);

}  // namespace velmarin::crypto
