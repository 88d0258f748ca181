// Reading what desktop services answer over D-Bus: notification server
// capabilities and taps, GeoClue's timestamp, UPower's battery, logind's
// session and lock hint, polkit's verdict. Each reader checks the type
// itself, so a value of another shape reads as nothing.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmarin::platform {

// A GetCapabilities answer, (as), lists "body-markup".
bool capabilitiesOfferBodyMarkup(GVariant* reply);
// The text target of a notification's action; none for other types.
std::optional<std::string> notificationTapPayload(GVariant* parameter);
// GeoClue's (tt) timestamp in Unix milliseconds; none when it is absent,
// zero or beyond year 250,000.
std::optional<int64_t> geoclueTimestampMillis(GVariant* stamp);
// The battery's percentage from UPower's a{sv} properties: a present
// battery (or a device of no stated type) with a finite 0-100 value.
std::optional<int64_t> batteryPercentOf(GVariant* properties);
// logind's (o) answer to GetSessionByPID.
std::optional<std::string> logindSessionPath(GVariant* reply);
// A (v) answer to Get of "LockedHint" holding a boolean.
std::optional<bool> lockedHintOf(GVariant* reply);
// "LockedHint" in a (sa{sv}as) PropertiesChanged signal.
std::optional<bool> lockedHintChange(GVariant* parameters);

struct PolkitAnswer {
    bool authorized = false;
    bool challenge = false;
    std::map<std::string, std::string> details;
};
// polkit's ((bba{ss})) answer to CheckAuthorization.
std::optional<PolkitAnswer> polkitAnswerOf(GVariant* reply);

}  // namespace velmarin::platform
