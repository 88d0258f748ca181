/*
 * Converts root pins and pending root changes to and from their stored JSON. Reading is lenient
 * about details and strict about keys: a missing or unreadable first, last or detection time
 * becomes the epoch and an unknown source becomes first use, but a key that does not decode to 32
 * bytes discards its record. A member of the wrong type raises TypeError, which costs a single pin
 * or, for changes, the whole list.
 */
#include "app/storage/root_pin_records.h"

#include <algorithm>

#include "toolkit/json/base64.h"

namespace velmarin::crypto {

namespace {

// Accepts either base64 alphabet, though encodeKey writes only the URL-safe one. The size check
// has to precede the copy, which does not check the room in `key`.
std::optional<RootKey> decodeKey(std::string_view text) {
    auto bytes = jsonkit::base64DecodeAnyAlphabet(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    RootKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string encodeKey(const RootKey& key) {
    return jsonkit::base64UrlEncode(jsonkit::Bytes(key.begin(), key.end()));
}

std::string isoUtc(const DateTime& t) {
    return t.toUtc().toIso8601();
}

const DateTime kEpoch = DateTime::fromUnixMicros(0);

// A member that must be text when present: another type throws TypeError.
std::optional<std::string> textMember(const jsonkit::Value& map, std::string_view key) {
    const auto* v = jsonkit::find(map, key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not text");
    return v->get<std::string>();
}

DateTime timeOr(const std::optional<std::string>& text, DateTime fallback) {
    if (!text) return fallback;
    auto t = DateTime::parse(*text);
    return t ? *t : fallback;
}

}  // namespace

std::string_view toWire(RootPinSource source) {
    switch (source) {
        case RootPinSource::pairingUri:
            return "pairing_uri";
        case RootPinSource::firstUse:
            return "first_use";
        case RootPinSource::local:
            return "local";
        case RootPinSource::acknowledged:
            return "acknowledged";
    }
    // Reached only for a value outside the enumerators.
    return "first_use";
}

// Matching goes through toWire, so each spelling exists once. A new source must be added to that
// switch and to the list here; missing from the list, it would be written under its own name but
// read back as first use.
RootPinSource rootPinSourceFromWire(std::optional<std::string_view> text) {
    if (!text) return RootPinSource::firstUse;
    for (auto s : {RootPinSource::pairingUri, RootPinSource::firstUse, RootPinSource::local,
                   RootPinSource::acknowledged}) {
        if (toWire(s) == *text) return s;
    }
    return RootPinSource::firstUse;
}

RootPin RootPin::seenAt(DateTime time) const {
    RootPin copy = *this;
    copy.lastSeen = time;
    return copy;
}

jsonkit::Value RootPin::toJson() const {
    jsonkit::Value v = jsonkit::Value::object();
    v["v"] = 1;
    v["k"] = encodeKey(key);
    v["first_seen"] = isoUtc(firstSeen);
    v["last_seen"] = isoUtc(lastSeen);
    if (acknowledged) v["acknowledged"] = isoUtc(*acknowledged);
    v["source"] = std::string(toWire(source));
    return v;
}

std::optional<RootPin> RootPin::fromJson(const jsonkit::Value& map) {
    try {
        if (!map.is_object()) return std::nullopt;
        auto key = decodeKey(textMember(map, "k").value_or(""));
        if (!key) return std::nullopt;
        RootPin pin;
        pin.key = *key;
        pin.firstSeen = timeOr(textMember(map, "first_seen"), kEpoch);
        pin.lastSeen = timeOr(textMember(map, "last_seen"), kEpoch);
        // Unparsable text gives no acknowledgement here; falling back to the epoch, as above,
        // would make the pin look acknowledged.
        if (auto ack = textMember(map, "acknowledged")) pin.acknowledged = DateTime::parse(*ack);
        pin.source = rootPinSourceFromWire(textMember(map, "source"));
        return pin;
    } catch (const jsonkit::TypeError&) {
        return std::nullopt;
    }
}

// The subject is not among the members: it is the name of the change in the stored object, and
// fromJson gets it back as an argument.
jsonkit::Value RootPinChange::toJson() const {
    jsonkit::Value v = jsonkit::Value::object();
    if (detectedBy) v["detected_by"] = *detectedBy;
    v["pinned"] = encodeKey(pinned);
    v["offered"] = encodeKey(offered);
    v["detected"] = isoUtc(detected);
    v["pinned_since"] = isoUtc(pinnedSince);
    v["pinned_source"] = std::string(toWire(pinnedSource));
    return v;
}

std::optional<RootPinChange> RootPinChange::fromJson(std::string subject,
                                                     const jsonkit::Value& map) {
    if (!map.is_object()) throw jsonkit::TypeError("a pending change is not an object");
    // Every member is read before a key is decoded, so a wrong type throws even in a change that
    // would otherwise just be skipped for a bad key.
    auto detectedBy = textMember(map, "detected_by");
    auto pinnedText = textMember(map, "pinned");
    auto offeredText = textMember(map, "offered");
    auto detected = textMember(map, "detected");
    auto since = textMember(map, "pinned_since");
    auto source = textMember(map, "pinned_source");
    auto pinned = decodeKey(pinnedText.value_or(""));
    auto offered = decodeKey(offeredText.value_or(""));
    if (!pinned || !offered) return std::nullopt;
    RootPinChange c;
    c.subject = std::move(subject);
    c.pinned = *pinned;
    c.offered = *offered;
    c.detected = timeOr(detected, kEpoch);
    c.pinnedSince = timeOr(since, kEpoch);
    c.pinnedSource = rootPinSourceFromWire(source);
    c.detectedBy = std::move(detectedBy);
    return c;
}

// Text that does not start with '{' is taken as a bare base64 key and becomes a pin with epoch
// times and the pairing source. Base64 has no '{', so the two forms cannot be confused. The empty
// check comes first because front() on empty text is undefined.
std::optional<RootPin> decodePinValue(std::string_view text) {
    if (text.empty() || text.front() != '{') {
        auto key = decodeKey(text);
        if (!key) return std::nullopt;
        return RootPin{*key, kEpoch, kEpoch, std::nullopt, RootPinSource::pairingUri};
    }
    auto value = jsonkit::parse(text);
    if (!value) return std::nullopt;
    return RootPin::fromJson(*value);
}

// Of three stored changes, one with a 31-byte key is skipped and the other two remain; one whose
// "detected" is a number empties the result, including changes already decoded.
std::vector<RootPinChange> decodePinChanges(std::string_view text) {
    std::vector<RootPinChange> out;
    try {
        auto value = jsonkit::parse(text);
        if (!value || !value->is_object()) return {};
        for (auto it = value->begin(); it != value->end(); ++it) {
            auto change = RootPinChange::fromJson(it.key(), it.value());
            if (change) out.push_back(std::move(*change));
        }
    } catch (const jsonkit::TypeError&) {
        return {};
    }
    return out;
}

}  // namespace velmarin::crypto
