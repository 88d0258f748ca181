// The one check an address passes before this device builds a file path or
// a URL host from it: addresses come from sessions, credentials and rosters.
#pragma once

#include <string_view>

namespace velmarin::crypto {

// A host name (models::isHostName): letters, digits and '-' in labels of
// at most 63 that neither start nor end with '-', no empty label, at most
// 253 characters ("self.local" passes; "a/b", "..", "-a.test" and "" do not).
bool isVelmarinHost(std::string_view text);

}  // namespace velmarin::crypto
