// The name this device proposes when it enrolls with a personal host.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/state/providers.h"

namespace velmarin::services {

// Trimmed; none when empty or "unknown"; at most 60 UTF-16 units, cut at a
// character boundary.
std::optional<std::string> cleanDeviceLabel(std::string_view text);

// From the OS release file's PRETTY_NAME, else the LSB release file's
// DISTRIB_DESCRIPTION, else "Linux"; "Linux computer" when that cleans to
// nothing; "My device" when a file exists but cannot be read.
std::string defaultDeviceLabel(const std::filesystem::path& osRelease = "/etc/os-release",
                               const std::filesystem::path& lsbRelease = "/etc/lsb-release");

extern const state::FutureProvider<std::string> defaultDeviceLabelProvider;

}  // namespace velmarin::services
