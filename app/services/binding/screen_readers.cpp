/*
 * Reduces a probe reply and a batch of scanned texts to small results, returning at the first
 * check that settles the matter. In the probe, a missing or null key means an answer without
 * enrollment, while a value of the wrong type counts as silence. In the scan, an unusable text is
 * skipped and the next one tried.
 */
#include "app/services/binding/screen_readers.h"

#include <glib.h>

#include "json_core/json.h"

namespace velmarin::binding {

ProbeResult readProbeAnswer(int status, const std::string& body) {
    // A 404 still shows that a host answered, while a 503 or a status of 0 counts as silence.
    if (status >= 500 || status < 100) return {Probe::silent, false};
    if (status != 200) return {Probe::answered, false};
    auto parsed = json::parse(body);
    if (!parsed.ok() || !parsed->is_object()) return {Probe::silent, false};
    const json::Value* features = json::find(*parsed, "features");
    if (features == nullptr || features->is_null()) return {Probe::answered, false};
    if (!features->is_object()) return {Probe::silent, false};
    const json::Value* hub = json::find(*features, "hub_enrollment");
    if (hub == nullptr || hub->is_null()) return {Probe::answered, false};
    if (!hub->is_boolean()) return {Probe::silent, false};
    return {Probe::answered, hub->get<bool>()};
}

std::optional<models::PairingCredential> credentialFromDetections(
    const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) {
        if (!text || text->empty()) continue;
        GUri* uri = g_uri_parse(text->c_str(), G_URI_FLAGS_NONE, nullptr);
        if (uri == nullptr) continue;
        // Copied because the unref on the next line releases the URI that owns the string.
        std::string scheme = g_uri_get_scheme(uri);
        g_uri_unref(uri);
        for (char& ch : scheme)
            ch = static_cast<char>(g_ascii_tolower(ch));
        if (scheme != "velmarin-pair" && scheme != "velmarin-chat") continue;
        if (auto credential = models::PairingUri::parse(*text)) return credential;
    }
    return std::nullopt;
}

}  // namespace velmarin::binding
