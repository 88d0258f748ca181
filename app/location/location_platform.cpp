/*
 * Turns calls on the location platform into method channel messages and turns the loosely typed
 * answers back into checked values. A method of ChannelLocationPlatform packs its arguments into a
 * ValueMap and starts a coroutine, which awaits the channel and hands the answer to a reader in
 * the answers namespace. The coroutines differ mainly in which failures they translate, swallow or
 * let through, so the choice of helper is part of a method's contract. The readers keep no state,
 * and neither does the class beyond its channel reference. Events go the other way: signals()
 * subscribes to the event channel and maps each event to a PlatformSignal.
 */
#include "app/location/location_platform.h"

#include <cmath>

namespace velmarin::location {

using channels::MissingPluginException;
using channels::PlatformException;
using channels::Value;
using channels::ValueList;
using channels::ValueMap;

// The word ends up in the message of LocationFixException. There is no default case, so a compiler
// can warn when an enumerator is added; a value outside the enum gives an empty view.
std::string_view failureName(FixFailure f) {
    switch (f) {
        case FixFailure::timeout:
            return "timeout";
        case FixFailure::denied:
            return "denied";
        case FixFailure::unavailable:
            return "unavailable";
    }
    return "";
}

// These words are also the wire format: launchReason() finds a reason by comparing the answer with
// them, so changing one here changes what is accepted from the native side.
std::string_view launchReasonName(LaunchReason r) {
    switch (r) {
        case LaunchReason::transition:
            return "transition";
        case LaunchReason::boot:
            return "boot";
        case LaunchReason::track:
            return "track";
    }
    return "";
}

std::string OsLocationGrant::toString() const {
    const char* l = level == OsLocationLevel::always      ? "always"
                    : level == OsLocationLevel::whenInUse ? "whenInUse"
                                                          : "none";
    return std::string("OsLocationGrant(") + l + ", " +
           (accuracy == OsLocationAccuracy::full ? "full" : "reduced") + ")";
}

namespace answers {

namespace {

// The result is never null. A null answer maps to a static empty map, which stays valid after the
// return; otherwise the pointer refers into answer and must not outlive it.
const ValueMap* mapOrEmpty(const Value& answer, const char* what) {
    static const ValueMap empty;
    if (answer.isNull()) return &empty;
    if (const auto* m = answer.get<ValueMap>()) return m;
    throw MalformedAnswer(std::string(what) + ": not a map");
}

const Value* entry(const ValueMap& m, const char* key) {
    auto it = m.find(key);
    // A key with a null value counts as missing, so callers need a single test. The end check
    // comes first because the end iterator must not be dereferenced.
    return it == m.end() || it->second.isNull() ? nullptr : &it->second;
}

// Whole numbers may arrive as integers, so both kinds are accepted: 52 and 52.0 both give 52.0.
// Other kinds give nothing, and the caller decides whether that is an error.
std::optional<double> number(const Value* v) {
    if (!v) return std::nullopt;
    if (const auto* i = v->get<int64_t>()) return static_cast<double>(*i);
    if (const auto* d = v->get<double>()) return *d;
    return std::nullopt;
}

double requireNumber(const ValueMap& m, const char* key) {
    auto n = number(entry(m, key));
    if (!n) throw MalformedAnswer(std::string("\"") + key + "\" is not a number");
    return *n;
}

// An empty text passes, as only the presence and the kind are checked.
std::string requireText(const ValueMap& m, const char* key) {
    const Value* v = entry(m, key);
    if (!v || !v->is<std::string>())
        throw MalformedAnswer(std::string("\"") + key + "\" is not a text");
    return *v->get<std::string>();
}

// Epoch milliseconds within the range of times.
DateTime timeOf(double ms) {
    constexpr double kLimit = 8.64e15;  // 275760 years around the epoch
    // This must come before the cast, since converting NaN or a value too large for int64_t is
    // undefined. The limit also keeps the multiplication in range: 8.64e15 * 1000 is 8.64e18,
    // below the int64_t maximum of about 9.22e18.
    if (!std::isfinite(ms) || std::fabs(ms) > kLimit)
        throw MalformedAnswer("\"at\" is out of range");
    // The cast drops fractions of a millisecond, so 1500.7 becomes 1500 and then 1500000
    // microseconds.
    return DateTime::fromUnixMicros(static_cast<int64_t>(ms) * 1000);
}

RawFix fixOf(const ValueMap& m) {
    RawFix f;
    f.lat = requireNumber(m, "lat");
    f.lon = requireNumber(m, "lon");
    // The accuracy may be missing or null and then stays empty, but an entry of another kind makes
    // the whole fix malformed instead of being taken as unknown.
    if (const Value* a = entry(m, "accuracyM")) {
        f.accuracyM = number(a);
        if (!f.accuracyM) throw MalformedAnswer("\"accuracyM\" is not a number");
    }
    f.at = timeOf(requireNumber(m, "at"));
    return f;
}

// Separates "not reported" from "reported wrongly": a missing or null entry gives nothing, while
// one that is not a T throws.
template <class T>
std::optional<T> optionalOf(const ValueMap& m, const char* key) {
    const Value* v = entry(m, key);
    if (!v) return std::nullopt;
    if (const auto* t = v->get<T>()) return *t;
    throw MalformedAnswer(std::string("\"") + key + "\" has the wrong kind");
}

}  // namespace

OsLocationGrant grant(const Value& answer) {
    const ValueMap& m = *mapOrEmpty(answer, "grant");
    OsLocationGrant g;
    // With the service off, the level and accuracy are not even read, and the default grant of
    // none and reduced is returned. Only an explicit false does this; a missing entry counts as
    // on.
    if (const Value* s = entry(m, "serviceEnabled"); s && *s == Value(false)) return g;
    // An unknown word leaves the defaults in place, so an answer this code does not understand can
    // never widen the grant.
    if (const Value* l = entry(m, "level")) {
        if (*l == Value("always"))
            g.level = OsLocationLevel::always;
        else if (*l == Value("whenInUse"))
            g.level = OsLocationLevel::whenInUse;
    }
    if (const Value* a = entry(m, "accuracy"); a && *a == Value("full"))
        g.accuracy = OsLocationAccuracy::full;
    return g;
}

OsLocationStatus status(const Value& answer) {
    const ValueMap& m = *mapOrEmpty(answer, "status");
    OsLocationStatus s;
    // The same answer carries the grant, and reading it through grant() keeps getStatus and
    // getAuthorization in agreement about it.
    s.grant = grant(answer);
    if (const Value* v = entry(m, "autoRevokeExempt"); v && v->is<bool>())
        s.autoRevokeExempt = *v->get<bool>();
    // Three outcomes: true, false, or empty when the entry is missing or holds another word.
    if (const Value* v = entry(m, "monitoring")) {
        if (*v == Value("available")) s.monitoring = true;
        if (*v == Value("unavailable")) s.monitoring = false;
    }
    // Read again because grant() folds a switched-off service into the level none. With
    // serviceEnabled false and level "always", the grant says none and this flag tells why.
    const Value* enabled = entry(m, "serviceEnabled");
    s.serviceEnabled = !(enabled && *enabled == Value(false));
    // Unlike autoRevokeExempt above, which ignores an entry of the wrong kind, these three throw
    // on one.
    s.powerSaveLocation = optionalOf<std::string>(m, "powerSaveLocation");
    s.standbyBucket = optionalOf<std::string>(m, "standbyBucket");
    s.backgroundRestricted = optionalOf<bool>(m, "backgroundRestricted");
    return s;
}

// A fix has no neutral value, so there is no branch for a null answer as in the other readers:
// whatever is not a map is malformed.
RawFix fix(const Value& answer) {
    const auto* m = answer.get<ValueMap>();
    if (!m) throw MalformedAnswer("fix: not a map");
    return fixOf(*m);
}

std::optional<TrackStatus> trackStatus(const Value& answer) {
    if (answer.isNull()) return std::nullopt;
    const auto* m = answer.get<ValueMap>();
    if (!m) throw MalformedAnswer("track status: not a map");
    const Value* running = entry(*m, "running");
    // Tested before the rest, so an answer that says nothing is running needs no other entries.
    if (!running || *running != Value(true)) return std::nullopt;
    TrackStatus s{requireText(*m, "trackId")};
    // Only checked, not kept: a running track must come with a numeric end time, or the answer is
    // malformed.
    requireNumber(*m, "endsAtMs");
    return s;
}

std::vector<TrackFix> trackFixes(const Value& answer) {
    std::vector<TrackFix> out;
    if (answer.isNull()) return out;
    const auto* list = answer.get<ValueList>();
    if (!list) throw MalformedAnswer("track fixes: not a list");
    for (const Value& v : *list) {
        const auto* m = v.get<ValueMap>();
        // An element that is not a map is skipped, but a map without a required entry throws, and
        // then none of the list is returned.
        if (!m) continue;
        out.push_back({requireText(*m, "trackId"), fixOf(*m)});
    }
    return out;
}

std::optional<TrackEnded> trackEnded(const Value& answer) {
    if (answer.isNull()) return std::nullopt;
    const auto* m = answer.get<ValueMap>();
    if (!m) throw MalformedAnswer("track ended: not a map");
    return TrackEnded{requireText(*m, "trackId"), requireText(*m, "reason"),
                      timeOf(requireNumber(*m, "at"))};
}

bool trackAlive(const Value& answer) {
    if (answer.isNull()) return false;
    if (const auto* b = answer.get<bool>()) return *b;
    throw MalformedAnswer("track alive: not a truth value");
}

std::vector<PendingTransition> pendingEvents(const Value& answer) {
    std::vector<PendingTransition> out;
    if (answer.isNull()) return out;
    const auto* list = answer.get<ValueList>();
    if (!list) throw MalformedAnswer("pending events: not a list");
    for (const Value& v : *list) {
        const auto* m = v.get<ValueMap>();
        if (!m) continue;
        const Value* id = entry(*m, "id");
        auto at = number(entry(*m, "at"));
        // An event without a text id or a numeric time is skipped, so the others still get
        // through. A numeric time that is out of range does throw, in timeOf below.
        if (!id || !id->is<std::string>() || !at) continue;
        // Only "exited" gives an exit; a missing or unknown word is read as an entry.
        const Value* t = entry(*m, "transition");
        out.push_back(
            {*id->get<std::string>(),
             t && *t == Value("exited") ? ZoneTransition::exited : ZoneTransition::entered,
             timeOf(*at)});
    }
    return out;
}

std::optional<std::string> lastExit(const Value& answer) {
    if (answer.isNull()) return std::nullopt;
    const auto* m = answer.get<ValueMap>();
    if (!m) throw MalformedAnswer("last exit: not a map");
    return optionalOf<std::string>(*m, "reason");
}

// Does not throw: an answer that is not a text, or is an unknown word, gives nothing. A new
// LaunchReason must also be added to the list in this loop, or it will never be recognised.
std::optional<LaunchReason> launchReason(const Value& answer) {
    const auto* text = answer.get<std::string>();
    if (!text) return std::nullopt;
    for (auto r : {LaunchReason::transition, LaunchReason::boot, LaunchReason::track})
        if (launchReasonName(r) == *text) return r;
    return std::nullopt;
}

int zonesRegistered(const Value& answer) {
    if (answer.isNull()) return 0;
    if (const auto* i = answer.get<int64_t>()) {
        // Checked on the 64-bit value, before the cast to int could change it. Both 0 and 1000000
        // are accepted, while a count sent as a double such as 3.0 falls through to the error.
        if (*i < 0 || *i > 1'000'000) throw MalformedAnswer("zone count out of range");
        return static_cast<int>(*i);
    }
    throw MalformedAnswer("zone count: not an integer");
}

// Every event maps to some signal: one without a map, without a type or with an unknown type
// becomes pending, so listeners are still told that something happened.
PlatformSignal signal(const Value& event) {
    const auto* m = event.get<ValueMap>();
    if (!m) return PlatformSignal::pending;
    const Value* type = entry(*m, "type");
    if (!type) return PlatformSignal::pending;
    if (*type == Value("authChanged")) return PlatformSignal::authChanged;
    if (*type == Value("trackFix")) return PlatformSignal::trackFix;
    if (*type == Value("trackEnded")) return PlatformSignal::trackEnded;
    if (*type == Value("trackAlive")) return PlatformSignal::trackAlive;
    return PlatformSignal::pending;
}

}  // namespace answers

namespace {

// A reported error becomes LocationPlatformException; a missing handler passes.
async::Future<Value> invoke(channels::Channels* ch, std::string method, Value args = {}) {
    try {
        // The co_await has to be inside the try, or the error would surface only in the caller's
        // await and escape translation. The method name is not moved, because the handler still
        // needs it.
        co_return co_await ch->invokeMethod(kLocationChannel, method, std::move(args));
    } catch (const PlatformException& e) {
        throw LocationPlatformException(method, e.code());
    }
}

// As invoke, but a missing handler or the code "unavailable" give nothing.
async::Future<std::optional<Value>> quiet(channels::Channels* ch, std::string method) {
    try {
        co_return co_await invoke(ch, method);
    } catch (const MissingPluginException&) {
        co_return std::nullopt;
    } catch (const LocationPlatformException& e) {
        // Other codes are real failures and go on to the caller. The test sees
        // LocationPlatformException because invoke has already translated the channel's own
        // exception.
        if (e.code() != "unavailable") throw;
        co_return std::nullopt;
    }
}

// Calls the channel directly rather than through invoke, because a failed fix has its own
// exception type. Codes other than "timeout" and "denied" all become unavailable; a missing
// handler is not translated.
async::Future<RawFix> fixCall(channels::Channels* ch, ValueMap args) {
    Value answer;
    try {
        answer = co_await ch->invokeMethod(kLocationChannel, "currentFix", Value(std::move(args)));
    } catch (const PlatformException& e) {
        throw LocationFixException(e.code() == "timeout"  ? FixFailure::timeout
                                   : e.code() == "denied" ? FixFailure::denied
                                                          : FixFailure::unavailable);
    }
    co_return answers::fix(answer);
}

async::Future<OsLocationGrant> grantCall(channels::Channels* ch, std::string method,
                                         Value args = {}) {
    auto calling = invoke(ch, std::move(method), std::move(args));
    const auto answer = co_await calling;
    co_return answers::grant(answer);
}

async::Future<OsLocationStatus> statusCall(channels::Channels* ch) {
    // This is the same native method that getAuthorization calls, read for more entries. It does
    // not go through invoke, so a reported error arrives as PlatformException.
    auto calling = ch->invokeMethod(kLocationChannel, "getAuthorization");
    const auto answer = co_await calling;
    co_return answers::status(answer);
}

async::Future<int> setZonesCall(channels::Channels* ch, ValueMap args) {
    auto calling = invoke(ch, "setZones", Value(std::move(args)));
    const auto answer = co_await calling;
    co_return answers::zonesRegistered(answer);
}

async::Future<void> voidCall(channels::Channels* ch, std::string method, Value args = {}) {
    co_await invoke(ch, std::move(method), std::move(args));
}

// A track that cannot start must not go unnoticed, so a missing handler becomes the code
// "unavailable" and callers have one exception type to handle for both cases.
async::Future<void> startTrackCall(channels::Channels* ch, ValueMap args) {
    try {
        co_await invoke(ch, "startTrack", Value(std::move(args)));
    } catch (const MissingPluginException&) {
        throw LocationPlatformException("startTrack", "unavailable");
    }
}

// The counterpart of startTrackCall: where tracking is unavailable there is nothing to stop, so
// both forms of that count as success. Other codes still throw.
async::Future<void> stopTrackCall(channels::Channels* ch, ValueMap args) {
    try {
        co_await invoke(ch, "stopTrack", Value(std::move(args)));
    } catch (const MissingPluginException&) {
    } catch (const LocationPlatformException& e) {
        if (e.code() != "unavailable") throw;
    }
}

// The neutral value stands in only when quiet gives nothing. A null answer from a present handler
// still goes to read, which has its own rule for null, and a malformed one throws.
template <class T, class Read>
async::Future<T> quietRead(channels::Channels* ch, std::string method, T neutral, Read read) {
    auto answer = co_await quiet(ch, std::move(method));
    if (!answer) co_return neutral;
    co_return read(*answer);
}

// A missing handler gives nothing; every other error passes.
async::Future<Value> ownCall(channels::Channels* ch, std::string method) {
    try {
        // Reported errors keep the type PlatformException here, as they do not pass through
        // invoke.
        co_return co_await ch->invokeMethod(kLocationChannel, method);
    } catch (const MissingPluginException&) {
        co_return Value();
    }
}

async::Future<std::optional<std::string>> lastExitCall(channels::Channels* ch) {
    auto calling = ownCall(ch, "takeLastExit");
    const auto answer = co_await calling;
    co_return answers::lastExit(answer);
}

async::Future<std::optional<LaunchReason>> launchReasonCall(channels::Channels* ch) {
    auto calling = ownCall(ch, "getLaunchReason");
    const auto answer = co_await calling;
    co_return answers::launchReason(answer);
}

async::Future<void> finishCall(channels::Channels* ch) {
    co_await ownCall(ch, "finish");
}

async::Future<void> settingsWithFallback(channels::Channels* ch, std::string method) {
    // The flag is needed because C++ forbids co_await inside a catch handler; the second call has
    // to wait until the handler is left.
    bool fallback = false;
    try {
        co_await ch->invokeMethod(kLocationChannel, method);
    } catch (const MissingPluginException&) {
        fallback = true;
    }
    // Only a missing handler leads to the general settings. An error reported by the specific page
    // has already left the coroutine.
    if (fallback) co_await invoke(ch, "openSettings");
}

}  // namespace

async::Future<RawFix> ChannelLocationPlatform::currentFix(bool precise, async::Duration timeout) {
    ValueMap args;
    // The cast truncates, so a part of the timeout below one millisecond is dropped.
    args["timeoutMs"] = Value(static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
    args["precise"] = Value(precise);
    return fixCall(&channels_, std::move(args));
}

async::Future<OsLocationGrant> ChannelLocationPlatform::getAuthorization() {
    return grantCall(&channels_, "getAuthorization");
}
async::Future<OsLocationGrant> ChannelLocationPlatform::requestWhenInUse() {
    return grantCall(&channels_, "requestWhenInUse");
}
async::Future<OsLocationGrant> ChannelLocationPlatform::requestBackground() {
    return grantCall(&channels_, "requestBackground");
}
async::Future<OsLocationGrant> ChannelLocationPlatform::requestTemporaryPrecise(
    std::string purposeKey) {
    ValueMap args;
    args["purposeKey"] = Value(std::move(purposeKey));
    return grantCall(&channels_, "requestTemporaryPrecise", Value(std::move(args)));
}
async::Future<OsLocationStatus> ChannelLocationPlatform::getStatus() {
    return statusCall(&channels_);
}

async::Future<int> ChannelLocationPlatform::setZones(std::vector<PlatformZone> zones,
                                                     bool background) {
    ValueList list;
    // Zones go out in one call, in the given order. An empty vector still makes the call, with an
    // empty list.
    for (const auto& z : zones) {
        ValueMap m;
        m["id"] = Value(z.id);
        m["lat"] = Value(z.lat);
        m["lon"] = Value(z.lon);
        m["radiusM"] = Value(z.radiusM);
        list.emplace_back(std::move(m));
    }
    ValueMap args;
    args["zones"] = Value(std::move(list));
    args["background"] = Value(background);
    return setZonesCall(&channels_, std::move(args));
}

async::Future<void> ChannelLocationPlatform::clearZones() {
    return voidCall(&channels_, "clearZones");
}

async::Future<void> ChannelLocationPlatform::startTrack(std::string trackId, DateTime endsAt,
                                                        bool precise, async::Duration heartbeat,
                                                        TrackNotification notification) {
    ValueMap args;
    args["trackId"] = Value(std::move(trackId));
    const int64_t us = endsAt.unixMicros();
    // Rounds down on both sides of the epoch, where plain division would round negative values up
    // towards zero. 1500 gives 1, -1500 gives -(2499 / 1000) = -2, and -2000 gives -(2999 / 1000)
    // = -2.
    args["endsAtMs"] = Value(us >= 0 ? us / 1000 : -((-us + 999) / 1000));
    args["precise"] = Value(precise);
    // The interval of one minute, the distance and the battery limit are the same for every track;
    // of the tuning values, only the heartbeat comes from the caller.
    args["intervalMs"] = Value(60000);
    args["minDistanceM"] = Value(50.0);
    args["lowBatteryPct"] = Value(15);
    args["heartbeatMs"] = Value(static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(heartbeat).count()));
    args["notificationTitle"] = Value(std::move(notification.notificationTitle));
    args["notificationText"] = Value(std::move(notification.notificationText));
    args["stopLabel"] = Value(std::move(notification.stopLabel));
    return startTrackCall(&channels_, std::move(args));
}

async::Future<void> ChannelLocationPlatform::stopTrack(std::string trackId, std::string reason) {
    ValueMap args;
    args["trackId"] = Value(std::move(trackId));
    args["reason"] = Value(std::move(reason));
    return stopTrackCall(&channels_, std::move(args));
}

async::Future<std::optional<TrackStatus>> ChannelLocationPlatform::trackStatus() {
    return quietRead<std::optional<TrackStatus>>(&channels_, "trackStatus", std::nullopt,
                                                 answers::trackStatus);
}
async::Future<std::vector<TrackFix>> ChannelLocationPlatform::takeTrackFixes() {
    return quietRead<std::vector<TrackFix>>(&channels_, "takeTrackFixes", {}, answers::trackFixes);
}
async::Future<std::optional<TrackEnded>> ChannelLocationPlatform::takeTrackEnded() {
    return quietRead<std::optional<TrackEnded>>(&channels_, "takeTrackEnded", std::nullopt,
                                                answers::trackEnded);
}
async::Future<bool> ChannelLocationPlatform::takeTrackAlive() {
    return quietRead<bool>(&channels_, "takeTrackAlive", false, answers::trackAlive);
}

namespace {
// Uses invoke rather than quiet, so a missing handler raises an error here instead of looking like
// an empty list, as it does for takeTrackFixes.
async::Future<std::vector<PendingTransition>> pendingCall(channels::Channels* ch) {
    auto calling = invoke(ch, "takePendingEvents");
    const auto answer = co_await calling;
    co_return answers::pendingEvents(answer);
}
}  // namespace

async::Future<std::vector<PendingTransition>> ChannelLocationPlatform::takePendingEvents() {
    return pendingCall(&channels_);
}
async::Future<std::optional<std::string>> ChannelLocationPlatform::takeLastExit() {
    return lastExitCall(&channels_);
}
async::Future<std::optional<LaunchReason>> ChannelLocationPlatform::getLaunchReason() {
    return launchReasonCall(&channels_);
}
async::Future<void> ChannelLocationPlatform::finish() {
    return finishCall(&channels_);
}
async::Future<void> ChannelLocationPlatform::openSettings() {
    return voidCall(&channels_, "openSettings");
}
async::Future<void> ChannelLocationPlatform::openAutoRevokeSettings() {
    return settingsWithFallback(&channels_, "openAutoRevokeSettings");
}
async::Future<void> ChannelLocationPlatform::openPowerSaveSettings() {
    return settingsWithFallback(&channels_, "openPowerSaveSettings");
}

async::Stream<PlatformSignal> ChannelLocationPlatform::signals() {
    auto controller = async::StreamController<PlatformSignal>::broadcast();
    // Shared by the two callbacks below, so that cancelling reaches the subscription made on
    // listening. The shared pointer keeps it alive after this method has returned.
    auto holder = std::make_shared<async::Subscription>();
    auto events = channels_.events(kLocationEventsChannel);
    // The native events are subscribed to only once somebody listens. Errors of the event channel
    // are passed on to the listeners as errors, not turned into a signal.
    controller.setOnListenWith([holder, events](async::StreamController<PlatformSignal> c) {
        *holder = events.listen([c](const Value& v) mutable { c.add(answers::signal(v)); },
                                [c](std::exception_ptr e) mutable { c.addError(e); });
    });
    controller.setOnCancel([holder] { holder->cancel(); });
    return controller.stream();
}

}  // namespace velmarin::location
