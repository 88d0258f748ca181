// The engine's name of a member, apart from the binding so that its reader
// can be fuzzed without the library.
#include <algorithm>

#include "app/ffi/mls_bindings.h"
#include "json_core/json.h"
#include "toolkit/json/value.h"

namespace velmarin::ffi {

namespace {

std::string utf8OrThrow(ByteSpan bytes) {
    std::string text(bytes.begin(), bytes.end());
    if (!json::isValidUtf8(text)) throw jsonkit::FormatError("member identity is not valid UTF-8");
    return text;
}

}  // namespace

MlsMemberIdentity MlsMemberIdentity::parse(ByteSpan bytes) {
    const auto sep = std::find(bytes.begin(), bytes.end(), uint8_t{0x1F});
    MlsMemberIdentity id;
    if (sep == bytes.end()) {
        id.velmarin = utf8OrThrow(bytes);
        return id;
    }
    const auto at = static_cast<size_t>(sep - bytes.begin());
    id.velmarin = utf8OrThrow(bytes.first(at));
    id.deviceId = utf8OrThrow(bytes.subspan(at + 1));
    return id;
}

std::string MlsMemberIdentity::toString() const {
    return deviceId ? velmarin + "/" + *deviceId : velmarin;
}

}  // namespace velmarin::ffi
