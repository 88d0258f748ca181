// One owner-location report. Its JSON form is the wire form and also what
// the outbox stores.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/data/api/location_capability.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::location {

using jsonkit::DateTime;

// A new kind needs a text in wireName and an entry in the list in fromJson; if its details use a
// new payload key, that key has to join the list there too.
enum class LocationEventKind { fix, zone, state, track };
// A new origin must also be added to the list in fromJson, or reading an event that carries it
// throws.
enum class LocationOrigin { oneShot, live, zoneForeground, zoneBackground, track };
enum class FixPrecision { approximate, precise };
enum class PauseReason { consentWithdrawn };
// A new reason must also join the list in parseTrackEndReason, or its text reads back as
// interrupted.
enum class TrackEndReason {
    expired,
    stopped,
    appRemoved,
    lowBattery,
    grantReduced,
    guardClosed,
    interrupted
};
enum class LocationRefusal { enrollmentRevoked, notOwner, disabled };

std::string_view wireName(LocationEventKind k);
std::string_view wireName(LocationOrigin o);
std::string_view wireName(FixPrecision p);
std::string_view wireName(PauseReason r);
std::string_view wireName(TrackEndReason r);
std::string_view refusalName(LocationRefusal r);
// The member whose wire text is `text`; interrupted for any other text.
TrackEndReason parseTrackEndReason(std::string_view text);

// "at" as the wire writes it: UTC, three fraction digits, six when the
// microseconds are not zero, then "Z".
std::string wireTime(const DateTime& t);

// The host's refusal as a type of its own, so that callers can branch on refusal() instead of
// parsing text.
class LocationRefusedException : public std::runtime_error {
public:
    explicit LocationRefusedException(LocationRefusal refusal)
        : std::runtime_error("LocationRefusedException(" + std::string(refusalName(refusal)) + ")"),
          refusal_(refusal) {}
    LocationRefusal refusal() const { return refusal_; }

private:
    LocationRefusal refusal_;
};

// what() wraps the text in the class name, while message() gives it bare: "HTTP 503" against
// "LocationTransientException(HTTP 503)".
class LocationTransientException : public std::runtime_error {
public:
    explicit LocationTransientException(const std::string& message)
        : std::runtime_error("LocationTransientException(" + message + ")"), message_(message) {}
    // The reference is valid only as long as the exception object lives.
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// Plain data with public fields. A default-constructed event has an empty id, the Unix epoch as
// its time and the kind state, so new events should come from the factories.
class LocationEvent {
public:
    std::string id;
    DateTime at = DateTime::fromUnixMicros(0);
    LocationEventKind kind = LocationEventKind::state;
    // Among the factories, only fix and zone set it; toJson leaves the key out when it is unset.
    std::optional<LocationOrigin> origin;
    // Set by fix alone, and only when the caller passes an id; track and trackAlive keep theirs in
    // the payload.
    std::optional<std::string> trackId;
    // Has to stay a JSON object, since toJson iterates over its keys.
    jsonkit::Value payload = jsonkit::Value::object();

    static LocationEvent fix(DateTime at, LocationOrigin origin, FixPrecision precision,
                             double accuracyM, double lat, double lon,
                             std::optional<std::string> trackId = std::nullopt);
    static LocationEvent zone(DateTime at, bool inside, const std::string& label,
                              LocationOrigin origin, const std::string& zoneId);
    static LocationEvent sharing(DateTime at, PauseReason reason);
    static LocationEvent consent(DateTime at, std::optional<LocationCapability> capability,
                                 bool granted);
    static LocationEvent limit(DateTime at, bool paused, const std::string& reason);
    static LocationEvent track(DateTime at, FixPrecision precision, bool started,
                               const std::string& trackId,
                               std::optional<DateTime> endsAt = std::nullopt,
                               std::optional<TrackEndReason> reason = std::nullopt);
    static LocationEvent trackAlive(DateTime at, FixPrecision precision,
                                    const std::string& trackId);

    jsonkit::Value toJson() const;
    // Throws jsonkit::TypeError / FormatError on a missing field, an unknown
    // kind or an unknown origin.
    static LocationEvent fromJson(const jsonkit::Value& json);
    std::string summary() const;

private:
    static LocationEvent make(DateTime at, LocationEventKind kind);
};

}  // namespace velmarin::location
