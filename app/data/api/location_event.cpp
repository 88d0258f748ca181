/*
 * Builds location events, converts them to JSON and back, and renders them as log lines. The
 * factories start from make, which sets id, time and kind, and then put the details into the
 * payload under the key named after the kind. toJson lays that payload beside the common fields,
 * and fromJson picks the same keys out again, so a factory-made event survives the round trip.
 * Reading compares against the wireName texts used for writing, which keeps each spelling in one
 * place.
 */
#include "app/data/api/location_event.h"

#include <cmath>

#include <fmt/format.h>

#include "app/storage/device_id_store.h"

namespace velmarin::location {

using jsonkit::Value;

// fromJson matches against these strings, so changing one makes events already stored under the
// old text throw on reading.
std::string_view wireName(LocationEventKind k) {
    switch (k) {
        case LocationEventKind::fix:
            return "fix";
        case LocationEventKind::zone:
            return "zone";
        case LocationEventKind::state:
            return "state";
        case LocationEventKind::track:
            return "track";
    }
    return "";
}

std::string_view wireName(LocationOrigin o) {
    switch (o) {
        case LocationOrigin::oneShot:
            return "one_shot";
        case LocationOrigin::live:
            return "live";
        case LocationOrigin::zoneForeground:
            return "zone_foreground";
        case LocationOrigin::zoneBackground:
            return "zone_background";
        case LocationOrigin::track:
            return "track";
    }
    return "";
}

std::string_view wireName(FixPrecision p) {
    return p == FixPrecision::precise ? "precise" : "approximate";
}

// The parameter is ignored because the enumeration has a single value; a second reason would need
// a switch here.
std::string_view wireName(PauseReason) {
    return "consent_withdrawn";
}

std::string_view wireName(TrackEndReason r) {
    switch (r) {
        case TrackEndReason::expired:
            return "expired";
        case TrackEndReason::stopped:
            return "stopped";
        case TrackEndReason::appRemoved:
            return "app_removed";
        case TrackEndReason::lowBattery:
            return "low_battery";
        case TrackEndReason::grantReduced:
            return "grant_reduced";
        case TrackEndReason::guardClosed:
            return "guard_closed";
        case TrackEndReason::interrupted:
            return "interrupted";
    }
    return "";
}

// These names go into the exception text, not onto the wire, hence the different style from
// wireName.
std::string_view refusalName(LocationRefusal r) {
    switch (r) {
        case LocationRefusal::enrollmentRevoked:
            return "enrollmentRevoked";
        case LocationRefusal::notOwner:
            return "notOwner";
        case LocationRefusal::disabled:
            return "disabled";
    }
    return "";
}

TrackEndReason parseTrackEndReason(std::string_view text) {
    // The list omits interrupted because the fallback below returns it anyway: both "interrupted"
    // and an unknown text end there.
    for (auto r :
         {TrackEndReason::expired, TrackEndReason::stopped, TrackEndReason::appRemoved,
          TrackEndReason::lowBattery, TrackEndReason::grantReduced, TrackEndReason::guardClosed})
        if (wireName(r) == text) return r;
    return TrackEndReason::interrupted;
}

std::string wireTime(const DateTime& t) {
    return t.toUtc().toIso8601();
}

// Each call draws a new id, so two events made from equal arguments stay distinct. The time is
// normalised to UTC here, before a factory adds its details.
LocationEvent LocationEvent::make(DateTime at, LocationEventKind kind) {
    LocationEvent e;
    e.at = at.toUtc();
    e.id = crypto::randomUuidV7();
    e.kind = kind;
    return e;
}

// Accuracy comes before latitude and longitude. All three are doubles, so the compiler does not
// notice a swapped call. Origin and trackId become fields beside the payload, not entries in
// "fix".
LocationEvent LocationEvent::fix(DateTime at, LocationOrigin origin, FixPrecision precision,
                                 double accuracyM, double lat, double lon,
                                 std::optional<std::string> trackId) {
    auto e = make(at, LocationEventKind::fix);
    e.origin = origin;
    e.trackId = std::move(trackId);
    Value fix = Value::object();
    fix["lat"] = lat;
    fix["lon"] = lon;
    fix["accuracy_m"] = accuracyM;
    fix["precision"] = wireName(precision);
    e.payload["fix"] = std::move(fix);
    return e;
}

LocationEvent LocationEvent::zone(DateTime at, bool inside, const std::string& label,
                                  LocationOrigin origin, const std::string& zoneId) {
    auto e = make(at, LocationEventKind::zone);
    e.origin = origin;
    Value z = Value::object();
    z["id"] = zoneId;
    z["label"] = label;
    z["transition"] = inside ? "entered" : "exited";
    e.payload["zone"] = std::move(z);
    return e;
}

// Reports only a pause, with a reason from the enumeration; limit writes the same two keys but
// takes free text and can also report a resumption.
LocationEvent LocationEvent::sharing(DateTime at, PauseReason reason) {
    auto e = make(at, LocationEventKind::state);
    Value s = Value::object();
    s["sharing"] = "paused";
    s["reason"] = wireName(reason);
    e.payload["state"] = std::move(s);
    return e;
}

// No capability means the feature as a whole, written as "feature". Withdrawing liveShare, for
// example, gives a "consent" object with capability "liveShare" and granted false, nested inside
// "state".
LocationEvent LocationEvent::consent(DateTime at, std::optional<LocationCapability> capability,
                                     bool granted) {
    auto e = make(at, LocationEventKind::state);
    Value c = Value::object();
    c["capability"] = capability ? std::string(capabilityName(*capability)) : "feature";
    c["granted"] = granted;
    c["copy_version"] = 1;
    Value s = Value::object();
    s["consent"] = std::move(c);
    e.payload["state"] = std::move(s);
    return e;
}

LocationEvent LocationEvent::limit(DateTime at, bool paused, const std::string& reason) {
    auto e = make(at, LocationEventKind::state);
    Value s = Value::object();
    s["sharing"] = paused ? "paused" : "resumed";
    s["reason"] = reason;
    e.payload["state"] = std::move(s);
    return e;
}

// Nothing here ties endsAt to a start or reason to an end, so the caller has to pass the fitting
// one. An absent value leaves its key out instead of writing null.
LocationEvent LocationEvent::track(DateTime at, FixPrecision precision, bool started,
                                   const std::string& trackId, std::optional<DateTime> endsAt,
                                   std::optional<TrackEndReason> reason) {
    auto e = make(at, LocationEventKind::track);
    Value t = Value::object();
    // The id goes into the payload only; the event's own trackId stays unset, unlike a fix that
    // belongs to a track.
    t["id"] = trackId;
    t["phase"] = started ? "started" : "ended";
    t["precision"] = wireName(precision);
    if (endsAt) t["ends_at"] = wireTime(*endsAt);
    if (reason) t["reason"] = wireName(*reason);
    e.payload["track"] = std::move(t);
    return e;
}

// A third phase that the started flag of track cannot express. It carries neither an end time nor
// a reason.
LocationEvent LocationEvent::trackAlive(DateTime at, FixPrecision precision,
                                        const std::string& trackId) {
    auto e = make(at, LocationEventKind::track);
    Value t = Value::object();
    t["id"] = trackId;
    t["phase"] = "alive";
    t["precision"] = wireName(precision);
    e.payload["track"] = std::move(t);
    return e;
}

Value LocationEvent::toJson() const {
    Value v = Value::object();
    v["id"] = id;
    v["at"] = wireTime(at);
    v["kind"] = wireName(kind);
    if (origin) v["origin"] = wireName(*origin);
    if (trackId) v["track_id"] = *trackId;
    // Payload keys land at the top level, so a live fix reads {"id", "at", "kind": "fix",
    // "origin": "live", "fix": {...}}. They are copied last, so a payload key named like a common
    // field would replace it; the factories use only fix, zone, state and track.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        v[it.key()] = it.value();
    return v;
}

LocationEvent LocationEvent::fromJson(const Value& json) {
    jsonkit::requireObject(json, "location event");
    LocationEvent e;
    e.id = jsonkit::requireString(json, "id");
    e.at = DateTime::parseOrThrow(jsonkit::requireString(json, "at"), "at").toUtc();
    const std::string kind = jsonkit::requireString(json, "kind");
    // A flag is needed because kind already defaults to state; without it an unknown text would
    // pass as a state event.
    bool known = false;
    for (auto k : {LocationEventKind::fix, LocationEventKind::zone, LocationEventKind::state,
                   LocationEventKind::track})
        if (wireName(k) == kind) {
            e.kind = k;
            known = true;
        }
    if (!known) throw jsonkit::FormatError("unknown location event kind: " + kind);
    // A missing or non-string origin leaves the field unset; only a string that matches no origin
    // throws.
    if (const Value* o = jsonkit::find(json, "origin"); o && o->is_string()) {
        const auto text = o->get<std::string>();
        bool found = false;
        for (auto origin :
             {LocationOrigin::oneShot, LocationOrigin::live, LocationOrigin::zoneForeground,
              LocationOrigin::zoneBackground, LocationOrigin::track})
            if (wireName(origin) == text) {
                e.origin = origin;
                found = true;
            }
        if (!found) throw jsonkit::FormatError("unknown location origin: " + text);
    }
    e.trackId = jsonkit::optString(json, "track_id");
    // Other keys are dropped, and null counts as missing. The keys are not compared with kind, so
    // summary cannot assume that the matching detail exists.
    for (const char* key : {"fix", "zone", "state", "track"})
        if (const Value* p = jsonkit::find(json, key); p && !p->is_null()) e.payload[key] = *p;
    return e;
}

namespace {

// A point whatever the locale: the summary is log text.
std::string threeDecimals(double v) {
    // 52.52437 becomes "52.524"; a step of 0.001 degrees of latitude is about 111 metres.
    return fmt::format("{:.3f}", v);
}

// Strings come out without quotes and other values as JSON text, so an unexpected type still gives
// a readable line.
std::string textOf(const Value& v) {
    return v.is_string() ? v.get<std::string>() : jsonkit::write(v);
}

}  // namespace

// Tries zone, fix, track and state in that order and falls back to the kind's name. Payloads read
// by fromJson can have any inner shape, so each branch checks what it needs and falls through when
// something is absent. Results look like "entered Home", "approximate 52.524, 13.405" or "track
// ended, precise (low_battery)".
std::string LocationEvent::summary() const {
    const Value* zone = jsonkit::find(payload, "zone");
    if (zone && zone->is_object()) {
        const Value* label = jsonkit::find(*zone, "label");
        const Value* transition = jsonkit::find(*zone, "transition");
        if (label && label->is_string() && transition)
            return textOf(*transition) + " " + label->get<std::string>();
    }
    const Value* fix = jsonkit::find(payload, "fix");
    if (fix && fix->is_object()) {
        const Value* lat = jsonkit::find(*fix, "lat");
        const Value* lon = jsonkit::find(*fix, "lon");
        const Value* precision = jsonkit::find(*fix, "precision");
        // The "track " prefix comes from the origin, not from trackId, so a fix with a track id
        // but another origin is shown without it.
        if (lat && lat->is_number() && lon && lon->is_number() && precision)
            return std::string(origin == LocationOrigin::track ? "track " : "") +
                   textOf(*precision) + " " + threeDecimals(lat->get<double>()) + ", " +
                   threeDecimals(lon->get<double>());
    }
    const Value* track = jsonkit::find(payload, "track");
    if (track && track->is_object()) {
        const Value* phase = jsonkit::find(*track, "phase");
        const Value* precision = jsonkit::find(*track, "precision");
        if (phase && precision) {
            std::string s = "track " + textOf(*phase) + ", " + textOf(*precision);
            if (const Value* r = jsonkit::find(*track, "reason"); r && r->is_string())
                s += " (" + r->get<std::string>() + ")";
            return s;
        }
    }
    const Value* state = jsonkit::find(payload, "state");
    if (state && state->is_object()) {
        // Sharing is looked up before consent, so a state holding both is summarised by its
        // sharing value. The reason is not shown.
        if (const Value* sharing = jsonkit::find(*state, "sharing"))
            return "sharing " + textOf(*sharing);
        const Value* consent = jsonkit::find(*state, "consent");
        if (consent && consent->is_object()) {
            const Value* capability = jsonkit::find(*consent, "capability");
            const Value* granted = jsonkit::find(*consent, "granted");
            // Anything but a boolean true reads as withdrawn, so a malformed value is not logged
            // as a grant.
            if (capability && granted)
                return "consent " + textOf(*capability) + " " +
                       (granted->is_boolean() && granted->get<bool>() ? "granted" : "withdrawn");
        }
    }
    return std::string(wireName(kind));
}

}  // namespace velmarin::location
