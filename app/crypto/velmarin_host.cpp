/*
 * Accepts dot-separated, non-empty labels of ASCII letters, digits and hyphens, up to 253
 * characters in all.
 */
#include "app/crypto/velmarin_host.h"

namespace velmarin::crypto {

bool isVelmarinHost(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    // Starts true, so a leading dot fails; in "a..b" the second dot does.
    bool labelEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (labelEmpty) return false;
            labelEmpty = true;
            continue;
        }
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
        labelEmpty = false;
    }
    return !labelEmpty;
}

}  // namespace velmarin::crypto
