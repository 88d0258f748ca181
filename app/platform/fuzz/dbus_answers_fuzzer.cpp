// Feeds arbitrary D-Bus values through the readers of what desktop services
// answer (notification capabilities and taps, GeoClue's timestamp, UPower's
// battery, logind's session and lock hint, polkit's verdict) and of what a
// UnifiedPush distributor sends. Input: a selector byte, a GVariant type
// string ended by NUL (empty: the type the reader is called with), then the
// value in GVariant's serialised form, read as untrusted. A reader meets
// values of every type, since each checks the type itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/platform/dbus_answers.h"
#include "app/platform/unified_push_wire.h"

namespace {

using namespace velmarin::platform;

struct Reader {
    const char* type;  // what GDBus hands the reader
    void (*read)(GVariant*);
};

const Reader kReaders[] = {
    {"(as)", [](GVariant* v) { (void)capabilitiesOfferBodyMarkup(v); }},
    {"s", [](GVariant* v) { (void)notificationTapPayload(v); }},
    {"(tt)",
     [](GVariant* v) {
         if (auto at = geoclueTimestampMillis(v); at && *at <= 0) std::abort();
     }},
    {"a{sv}",
     [](GVariant* v) {
         if (auto p = batteryPercentOf(v); p && (*p < 0 || *p > 100)) std::abort();
     }},
    {"(o)", [](GVariant* v) { (void)logindSessionPath(v); }},
    {"(v)", [](GVariant* v) { (void)lockedHintOf(v); }},
    {"(sa{sv}as)", [](GVariant* v) { (void)lockedHintChange(v); }},
    {"((bba{ss}))", [](GVariant* v) { (void)polkitAnswerOf(v); }},
    {"a{sv}", [](GVariant* v) { (void)readDistributorCall(v); }},
    {"(as)",
     [](GVariant* v) {
         std::vector<std::string> names;
         addDistributorNames(v, names);
         addDistributorNames(v, names);  // a second answer adds no name twice
         for (const auto& n : names)
             if (n.rfind(kDistributorPrefix, 0) != 0) std::abort();
     }},
    {"(a{sv})", [](GVariant* v) { (void)registrationSucceeded(v); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Reader& reader = kReaders[data[0] % (sizeof kReaders / sizeof kReaders[0])];
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restSize = size - 1;
    const void* nul = std::memchr(rest, '\0', restSize);
    if (nul == nullptr) return 0;
    const size_t typeSize = static_cast<const char*>(nul) - rest;
    std::string typeText = typeSize == 0 ? reader.type : std::string(rest, typeSize);
    // A value has one definite type; "*", "?" and the like only match.
    if (!g_variant_type_string_is_valid(typeText.c_str()) ||
        !g_variant_type_is_definite(G_VARIANT_TYPE(typeText.c_str())))
        return 0;
    const size_t offset = typeSize + 1;
    GBytes* bytes = g_bytes_new(rest + offset, restSize - offset);
    GVariant* value = g_variant_ref_sink(
        g_variant_new_from_bytes(G_VARIANT_TYPE(typeText.c_str()), bytes, FALSE));
    g_bytes_unref(bytes);
    reader.read(value);
    g_variant_unref(value);
    return 0;
}
