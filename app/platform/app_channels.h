// The process's one channel registry, shared by the runner bridge and every
// caller of a platform channel.
#pragma once

#include "toolkit/channels/channels.h"

namespace velmarin::platform {

channels::Channels& appChannels();

inline constexpr const char* kKeyringChannel = "co.velmarin.chat/keyring";

}  // namespace velmarin::platform
