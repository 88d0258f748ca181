// The keyring values of a group's thread: its member names and who invited
// this device, read back from text.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velmarin::groups {

// The names object of `groupRef`: member id to name. Throws
// jsonkit::TypeError when it is not an object of texts.
std::map<std::string, std::string> decodeGroupNames(const std::string& text,
                                                    const std::string& groupRef);
// The inviter in an invitation record; none when it is not an object with
// a text "by".
std::optional<std::string> decodeInviter(const std::string& text);

}  // namespace velmarin::groups
