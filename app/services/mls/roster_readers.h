// Readers of what the engine hands back about a group's members (its roster
// JSON, made from the members' own credentials) and of the stored device
// delegation. Both come from other parties in the end, so each reader takes
// any text: what it cannot read is skipped or a clear error, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/clock.h"

namespace velmarin::crypto {

// One leaf of the roster: its index, whose it is, and its device when named.
struct RosterLeaf {
    uint32_t index = 0;
    std::string velmarin;
    std::optional<std::string> deviceId;
};

// The leaves of a roster list; entries without a whole index in 0..2^32-1
// or a string "velmarin" are skipped, as is anything that is not a list.
std::vector<RosterLeaf> readRosterLeaves(const std::string& json);

// The subject whose root key pins a leaf, with the leaf's device.
struct LeafSubject {
    std::string subject;
    std::optional<std::string> deviceId;
};

// Each entry's "pin_subject" (entries without one are skipped). Throws
// jsonkit::FormatError when the roster is not a list, and jsonkit::TypeError
// for a "device_id" that is not a string.
std::vector<LeafSubject> readRosterSubjects(const std::string& json);

// True unless the delegation is an object whose "expires_at" is a time more
// than `within` after `now`.
bool delegationExpiresWithin(const std::string& delegationJson, async::WallTime now,
                             std::chrono::seconds within);

}  // namespace velmarin::crypto
