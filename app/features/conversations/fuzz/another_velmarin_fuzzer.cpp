// Typed addresses of any kind: the parser answers a refusal or an address
// that is its own normal form and holds only host-name characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/features/conversations/another_velmarin.h"

using namespace velmarin::conversations;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const VelmarinAddressParse parsed = parseVelmarinAddress(text);
    if (const auto* address = std::get_if<VelmarinAddress>(&parsed)) {
        const std::string& a = address->address;
        if (a.empty() || a.size() > 253) std::abort();
        for (char c : a)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
                std::abort();
        if (parseVelmarinAddress(a) != parsed) std::abort();
    }
    return 0;
}
