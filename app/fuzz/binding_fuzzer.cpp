// The connect screen's readers of outside bytes: the operator's client
// configuration, scanned QR texts, typed pairing codes and operator
// addresses.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/services/binding/eyeball_codec.h"
#include "app/services/binding/screen_readers.h"
#include "json_core/json.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)binding::readProbeAnswer(200, text);
    (void)binding::readProbeAnswer(size % 600, text);
    const auto cut = text.find('\n');
    std::vector<std::optional<std::string>> codes{text};
    if (cut != std::string::npos) codes = {text.substr(0, cut), text.substr(cut + 1)};
    (void)binding::credentialFromDetections(codes);
    (void)binding::EyeballCodec::normalize(text);
    (void)binding::resolvePairingCode(text);
    (void)binding::readOperatorAddress(text);
    return 0;
}
