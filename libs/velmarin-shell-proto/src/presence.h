// Presence statements and device-key statements.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.h"
#include "json_core/json.h"
#include "messages.h"

namespace velmarin::shell {

// "velmarin.shell.presence.v1" 0x00 hash action; open or attach only.
Bytes presenceStatement(const uint8_t hash[32], PrologueAction action);
// Throws ShellError: kind 6 for a malformed key or signature or a failed
// check, kind 11 for a resume.
void verifyPresence(const Bytes& key, const uint8_t hash[32], PrologueAction action,
                    const Bytes& sig);

struct DeviceKeys {
    std::string device;
    std::string principal;
    std::array<uint8_t, 32> identityPublic{};
    std::array<uint8_t, 32> dhPublic{};
    PresenceAlg presenceAlg = PresenceAlg::None;
    std::optional<Bytes> presencePublic;
};

// Throws Refused.
DeviceKeys readDeviceKeysValue(const Json& v);
// Strict text (repeated names refused); throws ShellError kind 11.
DeviceKeys readDeviceKeysJson(std::string_view text);
std::array<uint8_t, 16> deriveDeviceId(std::string_view device);
Bytes buildDeviceKeysStatement(const DeviceKeys& k);
// Throws ShellError kind 7.
void verifyDeviceKeys(const DeviceKeys& k, const Bytes& sig);

// Decodes a SEC1 P-256 presence key (02/03, 04 or the compact 05 form) into
// the candidate points it may stand for, each as an uncompressed encoding.
// Empty when malformed.
std::vector<Bytes> presenceKeyPoints(const Bytes& key);

}  // namespace velmarin::shell
