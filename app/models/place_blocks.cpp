/*
 * Converts place, live-share, padding and audio-burst blocks to JSON and reads three of them back.
 * The place and live-share parsers are tolerant: small helpers throw a private Invalid on a
 * missing or mistyped required field, and tryParse turns that, or a coordinate out of range, into
 * nullopt. Thumbnails and optional texts are softer still and simply drop out of the block. The
 * audio-burst parser instead lets its exceptions reach the caller. Enum names sit in arrays
 * indexed by enumerator value, which the parsers search and wireOf indexes, so both directions
 * share one table.
 */
#include "app/models/place_blocks.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include "app/models/text.h"
#include "toolkit/json/base64.h"

namespace velmarin::models {
namespace {

using jsonkit::find;

// Order must match LiveStopReason, because the index is cast to the enum and back: "low_battery"
// at index 4 is lowBattery. Reordering one side alone silently changes the meaning of messages.
constexpr std::array<std::string_view, 10> kStopReasons = {
    "closed",       "expired",       "stopped",        "stopped_elsewhere",  "low_battery",
    "guard_closed", "grant_reduced", "device_removed", "membership_changed", "interrupted",
};

// Inclusive limit for width and height: 2048 is kept, 2049 drops the thumbnail.
constexpr int64_t kMaxThumbSide = 2048;
// Counts decoded bytes, not base64 text; 24576 bytes take 32768 base64 characters.
constexpr std::size_t kMaxThumbBytes = 24576;
// Counted in UTF-16 units, so a character outside the basic plane, such as most emoji, uses two.
// Also applied to the credit line.
constexpr std::size_t kMaxNameUnits = 200;
constexpr std::size_t kMaxAddressUnits = 400;
// A longer share id rejects the block instead of being cut, since shortened ids could make two
// shares look alike.
constexpr std::size_t kMaxShareIdUnits = 64;

// Any failure inside the tolerant parsers; caught at their entry.
struct Invalid {};

// Marked noreturn so that helpers such as byWire can end with this call and need no return value.
[[noreturn]] void invalid() {
    throw Invalid{};
}

// Uses a standard exception, not Invalid, because the public PlaceBlock constructor and
// LiveShareBlock::update throw it to outside callers too.
[[noreturn]] void outOfRange() {
    throw std::invalid_argument("coordinate out of range");
}

// A number written as a JSON string is invalid here; nothing is converted.
double number(const Value& map, std::string_view key) {
    const Value* v = find(map, key);
    if (v == nullptr || !v->is_number()) {
        invalid();
    }
    return v->get<double>();
}

// Drops the fraction, so 7.9 gives 7. A number that yields no integer rejects the block.
int64_t truncated(const Value& map, std::string_view key) {
    auto i = jsonkit::truncateToInt(number(map, key));
    if (!i) {
        invalid();
    }
    return *i;
}

// Same as truncated but to the nearest integer, so 12.6 gives 13; used for accuracies.
int64_t rounded(const Value& map, std::string_view key) {
    auto i = jsonkit::roundToInt(number(map, key));
    if (!i) {
        invalid();
    }
    return *i;
}

// Returns a reference into the map, not a copy, so the map must outlive its use.
const std::string& text(const Value& map, std::string_view key) {
    const Value* v = find(map, key);
    if (v == nullptr || !v->is_string()) {
        invalid();
    }
    return v->get_ref<const std::string&>();
}

DateTime utcTime(const Value& map, std::string_view key) {
    auto t = DateTime::parse(text(map, key));
    if (!t) {
        invalid();
    }
    return t->toUtc();
}

// The position found becomes the enumerator, so names must follow the enum's order: "pin" at index
// 1 of kOrigins gives PlaceOrigin::pin. The comparison is exact and case-sensitive, and an unknown
// name rejects the whole block.
template <typename E, std::size_t N>
E byWire(const std::string& value, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == value) {
            return static_cast<E>(i);
        }
    }
    invalid();
}

// These five tables are also indexed by enumerator value; a new enumerator needs its name at the
// same position.
constexpr std::array<std::string_view, 2> kPrecisions = {"precise", "approximate"};
constexpr std::array<std::string_view, 3> kOrigins = {"current", "pin", "search"};
constexpr std::array<std::string_view, 3> kPhases = {"start", "update", "stop"};
constexpr std::array<std::string_view, 2> kModes = {"while_open", "duration"};
constexpr std::array<std::string_view, 2> kAbsences = {"expired", "undelivered"};

// For texts the block can do without: an overlong one is cut, not refused, and an empty one counts
// as absent, so toJson later leaves the key out.
std::optional<std::string> cutText(const Value& map, std::string_view key, std::size_t maxUnits) {
    auto s = jsonkit::tolerantString(map, key);
    if (!s || s->empty()) {
        return std::nullopt;
    }
    return std::string(utf16Prefix(*s, maxUnits));
}

std::optional<PlaceThumb> thumbOf(const Value& map) {
    const Value* t = find(map, "thumb");
    return t == nullptr ? std::nullopt : PlaceThumb::tryParse(*t);
}

}  // namespace

// The wireOf overloads index without a bounds check, so the value must be a declared enumerator.
// The returned view points at a string literal and stays valid for the life of the program.
std::string_view wireOf(PlacePrecision v) {
    return kPrecisions[static_cast<std::size_t>(v)];
}
std::string_view wireOf(PlaceOrigin v) {
    return kOrigins[static_cast<std::size_t>(v)];
}
std::string_view wireOf(LivePhase v) {
    return kPhases[static_cast<std::size_t>(v)];
}
std::string_view wireOf(LiveMode v) {
    return kModes[static_cast<std::size_t>(v)];
}
std::string_view wireOf(LiveStopReason v) {
    return kStopReasons[static_cast<std::size_t>(v)];
}
std::string_view wireOf(AudioAbsence v) {
    return kAbsences[static_cast<std::size_t>(v)];
}

// Does its own search instead of calling byWire, which would throw: a stop with an unfamiliar
// reason must still be understood as a stop.
LiveStopReason liveStopReasonFromWire(const Value* value) {
    if (value != nullptr && value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        for (std::size_t i = 0; i < kStopReasons.size(); ++i) {
            if (kStopReasons[i] == s) {
                return static_cast<LiveStopReason>(i);
            }
        }
    }
    return LiveStopReason::interrupted;
}

// For example 52.123456 becomes 5212345.6, then 5212346, then 52.12346. Five decimals are about
// 1.1 metres of latitude. NaN passes through unchanged, so callers have to check the range
// themselves.
double roundCoordinate(double degrees) {
    return std::round(degrees * 100000.0) / 100000.0;
}

// ---- PlaceThumb ------------------------------------------------------------

std::optional<PlaceThumb> PlaceThumb::tryParse(const Value& value) {
    // Every shape of bad thumbnail is absent: it never costs the place block.
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto mime = jsonkit::tolerantString(value, "mime");
    auto w = jsonkit::tolerantInt(value, "w");
    auto h = jsonkit::tolerantInt(value, "h");
    auto data = jsonkit::tolerantString(value, "data");
    // Order matters: the tests for a missing w and h come before the dereferences, and
    // short-circuiting keeps an empty optional from being read.
    if (!mime || (*mime != "image/webp" && *mime != "image/jpeg") || !w || !h || *w < 1 ||
        *w > kMaxThumbSide || *h < 1 || *h > kMaxThumbSide || !data) {
        return std::nullopt;
    }
    auto bytes = jsonkit::base64DecodeAnyAlphabet(*data);
    // The size can be judged only after decoding. Empty image data counts as no thumbnail.
    if (!bytes || bytes->empty() || bytes->size() > kMaxThumbBytes) {
        return std::nullopt;
    }
    return PlaceThumb{*mime, *w, *h, std::move(*bytes)};
}

// Encodes afresh from the stored bytes, so the base64 text may differ from the received one if
// that used another alphabet.
Value PlaceThumb::toJson() const {
    Value out = Value::object();
    out["mime"] = mime;
    out["w"] = w;
    out["h"] = h;
    out["data"] = jsonkit::base64Encode(data);
    return out;
}

// ---- PlaceBlock ------------------------------------------------------------

PlaceBlock::PlaceBlock(double lat, double lon, PlacePrecision precision, PlaceOrigin origin,
                       DateTime at, Extras extras)
    : lat_(roundCoordinate(lat)),
      lon_(roundCoordinate(lon)),
      precision_(precision),
      origin_(origin),
      at_(at),
      extras_(std::move(extras)) {
    // Tests the raw arguments, not the rounded members: 90.000001 would round to 90 and slip
    // through. The negated form also refuses NaN, for which every comparison is false.
    if (!(lat >= -90.0 && lat <= 90.0) || !(lon >= -180.0 && lon <= 180.0)) {
        outOfRange();
    }
}

// Needs lat, lon, precision, origin and at; a fault in one of them rejects the block. The "type"
// and "v" keys are not looked at, so the choice of this parser is up to the caller.
std::optional<PlaceBlock> PlaceBlock::tryParse(const Value& map) {
    try {
        if (!map.is_object()) {
            return std::nullopt;
        }
        double lat = number(map, "lat");
        double lon = number(map, "lon");
        auto precision = byWire<PlacePrecision>(text(map, "precision"), kPrecisions);
        auto origin = byWire<PlaceOrigin>(text(map, "origin"), kOrigins);
        Extras extras;
        const Value* acc = find(map, "accuracy_m");
        // Missing or null accuracy is fine, but a value of another type makes rounded() throw and
        // costs the whole block, unlike a bad name or thumbnail.
        if (acc != nullptr && !acc->is_null()) {
            extras.accuracyM = rounded(map, "accuracy_m");
        }
        extras.name = cutText(map, "name", kMaxNameUnits);
        extras.address = cutText(map, "address", kMaxAddressUnits);
        extras.credit = cutText(map, "credit", kMaxNameUnits);
        extras.thumb = thumbOf(map);
        DateTime at = utcTime(map, "at");
        return PlaceBlock(lat, lon, precision, origin, at, std::move(extras));
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        // Raised by the constructor's range check, for example for a latitude of 95.
        return std::nullopt;
    }
}

// Works on a copy, so the original keeps its thumbnail.
PlaceBlock PlaceBlock::withoutThumb() const {
    PlaceBlock copy = *this;
    copy.extras_.thumb.reset();
    return copy;
}

// Absent extras are left out rather than written as null. Coordinates go out already rounded, as
// the constructor stored them.
Value PlaceBlock::toJson() const {
    Value out = Value::object();
    out["type"] = "place";
    out["v"] = 1;
    out["lat"] = lat_;
    out["lon"] = lon_;
    if (extras_.accuracyM) {
        out["accuracy_m"] = *extras_.accuracyM;
    }
    out["precision"] = std::string(wireOf(precision_));
    out["origin"] = std::string(wireOf(origin_));
    if (extras_.name) {
        out["name"] = *extras_.name;
    }
    if (extras_.address) {
        out["address"] = *extras_.address;
    }
    if (extras_.credit) {
        out["credit"] = *extras_.credit;
    }
    if (extras_.thumb) {
        out["thumb"] = extras_.thumb->toJson();
    }
    // Converted here because the constructor keeps the time as given, while the live-share
    // factories convert on entry.
    out["at"] = at_.toUtc().toIso8601();
    return out;
}

// ---- LiveShareBlock --------------------------------------------------------

LiveShareBlock LiveShareBlock::start(std::string shareId, LiveMode mode, DateTime endsAt,
                                     PlacePrecision precision, int64_t cadenceS,
                                     std::optional<PlaceThumb> thumb) {
    // The constructor is private, so outside code gets blocks through the three factories. Each
    // fills the fields of its own phase, which toJson relies on.
    LiveShareBlock b(LivePhase::start, std::move(shareId));
    b.mode_ = mode;
    b.endsAt_ = endsAt.toUtc();
    b.precision_ = precision;
    b.cadenceS_ = cadenceS;
    b.thumb_ = std::move(thumb);
    return b;
}

LiveShareBlock LiveShareBlock::update(std::string shareId, int64_t seq, double lat, double lon,
                                      int64_t accuracyM, DateTime sentAt, DateTime staleAt) {
    // Checked before rounding, so a value just past the limit cannot round back into range.
    // Written as a negation so that NaN is refused as well.
    if (!(std::fabs(lat) <= 90.0) || !(std::fabs(lon) <= 180.0)) {
        outOfRange();
    }
    LiveShareBlock b(LivePhase::update, std::move(shareId));
    b.seq_ = seq;
    b.lat_ = roundCoordinate(lat);
    b.lon_ = roundCoordinate(lon);
    b.accuracyM_ = accuracyM;
    b.sentAt_ = sentAt.toUtc();
    b.staleAt_ = staleAt.toUtc();
    return b;
}

LiveShareBlock LiveShareBlock::stop(std::string shareId, LiveStopReason reason) {
    LiveShareBlock b(LivePhase::stop, std::move(shareId));
    b.reason_ = reason;
    return b;
}

// Checks the share id first, then reads just the fields of the named phase; keys of another phase
// are ignored. An unknown phase gives nullopt.
std::optional<LiveShareBlock> LiveShareBlock::tryParse(const Value& map) {
    try {
        if (!map.is_object()) {
            return std::nullopt;
        }
        const std::string& shareId = text(map, "share_id");
        std::size_t units = utf16Length(shareId);
        // Between 1 and 64 units are accepted, both ends included.
        if (units < 1 || units > kMaxShareIdUnits) {
            return std::nullopt;
        }
        const std::string& phase = text(map, "phase");
        if (phase == "start") {
            auto mode = byWire<LiveMode>(text(map, "mode"), kModes);
            DateTime endsAt = utcTime(map, "ends_at");
            auto precision = byWire<PlacePrecision>(text(map, "precision"), kPrecisions);
            int64_t cadence = truncated(map, "cadence_s");
            // shareId still refers into the map; the by-value parameter makes the block's own
            // copy.
            return start(shareId, mode, endsAt, precision, cadence, thumbOf(map));
        }
        if (phase == "update") {
            // The sequence number is truncated while the accuracy below is rounded.
            int64_t seq = truncated(map, "seq");
            double lat = number(map, "lat");
            double lon = number(map, "lon");
            int64_t accuracy = rounded(map, "accuracy_m");
            DateTime sentAt = utcTime(map, "sent_at");
            DateTime staleAt = utcTime(map, "stale_at");
            return update(shareId, seq, lat, lon, accuracy, sentAt, staleAt);
        }
        if (phase == "stop") {
            // Passes the raw value, possibly null, because a missing reason is allowed and becomes
            // interrupted.
            return stop(shareId, liveStopReasonFromWire(find(map, "reason")));
        }
        return std::nullopt;
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

Value LiveShareBlock::toJson() const {
    Value out = Value::object();
    out["type"] = "live_share";
    out["v"] = 1;
    out["phase"] = std::string(wireOf(phase_));
    out["share_id"] = shareId_;
    // Dereferences optionals without testing them, which holds because the factory for each phase
    // sets them. The start thumbnail is the one field that may be empty. A field added to a phase
    // must be set in its factory too.
    switch (phase_) {
        case LivePhase::start:
            out["mode"] = std::string(wireOf(*mode_));
            out["ends_at"] = endsAt_->toIso8601();
            out["precision"] = std::string(wireOf(*precision_));
            out["cadence_s"] = *cadenceS_;
            if (thumb_) {
                out["thumb"] = thumb_->toJson();
            }
            break;
        case LivePhase::update:
            out["seq"] = *seq_;
            out["lat"] = *lat_;
            out["lon"] = *lon_;
            out["accuracy_m"] = *accuracyM_;
            out["sent_at"] = sentAt_->toIso8601();
            out["stale_at"] = staleAt_->toIso8601();
            break;
        case LivePhase::stop:
            out["reason"] = std::string(wireOf(*reason_));
            break;
    }
    return out;
}

// ---- PadBlock and AudioBurstBlock ----------------------------------------

Value PadBlock::toJson() const {
    Value out = Value::object();
    out["type"] = "pad";
    out["n"] = n;
    // Adds one character of message length per unit: zeros = 3 writes "000". A pad from received()
    // has zero here and writes an empty string.
    out["z"] = std::string(zeros, '0');
    return out;
}

// Stricter than the tryParse methods: a wrong container, a bad duration or a mistyped text throws.
// Just "audio_absence" is read tolerantly.
AudioBurstBlock AudioBurstBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "audio burst");
    AudioBurstBlock b;
    b.opus = jsonkit::optString(map, "opus").value_or("");
    // Fractions of a millisecond are dropped: 1500.9 is stored as 1500.
    auto duration = jsonkit::truncateToInt(jsonkit::requireNumber(map, "duration_ms"));
    if (!duration) {
        throw jsonkit::TypeError("key \"duration_ms\" is out of range");
    }
    b.durationMs = *duration;
    b.transcript = jsonkit::optString(map, "transcript");
    // Kept as received and not compared with a list of known priorities; a missing one becomes
    // "routine".
    b.priority = jsonkit::optString(map, "priority").value_or("routine");
    b.envelope = jsonkit::optString(map, "envelope");
    auto absence = jsonkit::tolerantString(map, "audio_absence");
    // Comparing an empty optional with a string gives false, so a missing or unknown value leaves
    // absence unset, and hasAudio() then depends on opus alone.
    if (absence == "expired") {
        b.absence = AudioAbsence::expired;
    } else if (absence == "undelivered") {
        b.absence = AudioAbsence::undelivered;
    }
    return b;
}

// opus is written even when empty, whereas transcript, absence and envelope appear only when set.
Value AudioBurstBlock::toJson() const {
    Value out = Value::object();
    out["type"] = "audio_burst";
    out["opus"] = opus;
    out["duration_ms"] = durationMs;
    if (transcript) {
        out["transcript"] = *transcript;
    }
    out["priority"] = priority;
    if (absence) {
        out["audio_absence"] = std::string(wireOf(*absence));
    }
    if (envelope) {
        out["envelope"] = *envelope;
    }
    return out;
}

}  // namespace velmarin::models
