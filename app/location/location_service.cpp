/*
 * Takes position fixes, zone crossings and tracks from the platform, turns them into events in the
 * store's outbox and delivers them to the operator. Most paths share one shape: ask the gate,
 * collect from the platform, change stored state and queue events, then flush. Zone changes and
 * track fixes are processed through chain_, and flushing starts once that work has finished. The
 * running track lives in the store under "track_running", so it can be settled by a later service
 * instance. Teardown undoes all this and reports directly, past the outbox it has just purged.
 */
#include "app/location/location_service.h"

#include <algorithm>
#include <cmath>

#include "toolkit/async/combinators.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {

namespace {

using namespace std::chrono_literals;
using Block = std::optional<LocationBlock>;

const log::Logger kLog("velmarin.location.service");

std::string gateText(const Block& b) {
    return b ? std::string(blockKindName(*b)) : "open";
}

// A step started at once; a synchronous throw becomes its failure.
template <class F>
async::Future<void> started(F&& step) {
    try {
        return step();
    } catch (...) {
        return async::Future<void>::failed(std::current_exception());
    }
}

// One step of a teardown: a failure is logged and the next step runs.
async::Future<void> guardedStep(std::string what, async::Future<void> step) {
    std::exception_ptr failure;
    try {
        co_await step;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) kLog.warning("teardown: " + what + " failed: " + log::describeException(failure));
}

std::string join(const std::vector<std::string>& names, const std::string& separator) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : separator) + n;
    return out;
}

}  // namespace

// Keeps five decimals, about a metre of latitude: 48.8583701 becomes 4885837.01, is rounded to
// 4885837 and ends as 48.85837.
double roundTo5(double v) {
    return std::round(v * 100000.0) / 100000.0;
}

// ---- Service -----------------------------------------------------------------

LocationService::LocationService(Deps deps) : deps_(std::move(deps)) {}

DateTime LocationService::now() const {
    return DateTime::fromSystemTime(deps_.clock->now());
}

// The platform gets the timeout itself and the outer wait adds five seconds, so a platform that
// keeps its own limit answers first and the outer one catches a call that never returns. A 20 s
// request is given up after 25 s. Both the outer timeout and a fix failure reach the caller as
// LocationFixException.
async::Future<RawFix> LocationService::takeFix(bool precise, async::Duration timeout) {
    // Holds a reference for the life of the coroutine, so the service is not destroyed while an
    // await is pending. It requires that the service is owned by a shared_ptr, as its provider
    // does.
    auto self = shared_from_this();
    auto fixing = deps_.platform->currentFix(precise, timeout);
    bool timedOut = false;
    std::optional<RawFix> fix;
    try {
        fix = co_await async::withTimeout(*deps_.clock, fixing, timeout + 5s);
    } catch (const async::TimeoutError&) {
        timedOut = true;
    }
    if (timedOut) throw LocationFixException(FixFailure::timeout);
    co_return *fix;
}

// Only a denial by the OS leads to a permission request; another block is returned as it is. The
// gate then decides a second time, so a user who declines still ends in OneShotBlocked. Once the
// fix is taken, the event is stored before delivery is tried, and without a connection the result
// is queued with delivered=false.
async::Future<OneShotResult> LocationService::sendOneShot(bool precise) {
    auto self = shared_from_this();
    const auto capability =
        precise ? LocationCapability::oneShotPrecise : LocationCapability::oneShotApproximate;
    Block block = co_await deps_.gate(capability);
    kLog.info("one-shot: gate " + gateText(block));
    if (block && std::holds_alternative<LocationOsDenied>(*block)) {
        co_await deps_.platform->requestWhenInUse();
        if (precise) co_await deps_.platform->requestTemporaryPrecise("oneShot");
        // The cached grant has to be dropped before the gate is asked again, or the second answer
        // could rest on the grant from before the request.
        if (deps_.grantChanged) deps_.grantChanged();
        block = co_await deps_.gate(capability);
    }
    if (block) co_return OneShotBlocked{*block};
    std::optional<RawFix> fix;
    std::optional<FixFailure> failure;
    try {
        fix = co_await takeFix(precise, 20s);
    } catch (const LocationFixException& e) {
        failure = e.failure();
    }
    if (deps_.grantChanged) deps_.grantChanged();
    if (failure) {
        kLog.info("one-shot: no fix (" + std::string(failureName(*failure)) + ")");
        co_return OneShotFailed{};
    }
    kLog.info("one-shot: fix taken");
    // A precise event carries the rounded position, with 0 standing for an unknown accuracy. An
    // approximate one carries only the cell's position and accuracy, so the measured coordinates
    // do not enter the outbox.
    LocationEvent event = [&] {
        if (precise)
            return LocationEvent::fix(fix->at, LocationOrigin::oneShot, FixPrecision::precise,
                                      fix->accuracyM.value_or(0), roundTo5(fix->lat),
                                      roundTo5(fix->lon));
        const CoarseCell cell = LocationCoarsener::cellOf(fix->lat, fix->lon);
        return LocationEvent::fix(fix->at, LocationOrigin::oneShot, FixPrecision::approximate,
                                  cell.accuracyM, cell.lat, cell.lon);
    }();
    co_await deps_.store->enqueue(event);
    auto flushing = flush();
    const bool delivered = (co_await flushing) > 0;
    kLog.info(std::string("one-shot: queued, delivered=") + (delivered ? "true" : "false"));
    co_return OneShotQueued{delivered};
}

// Sends due events batch by batch and returns how many the operator accepted. Without an API it
// returns 0 and leaves the outbox alone. A refusal or a transient failure ends the loop with the
// total of the batches before it; other exceptions pass to the caller, with the current batch
// marked neither failed nor delivered.
async::Future<int> LocationService::flush() {
    auto self = shared_from_this();
    auto api = deps_.api ? deps_.api() : nullptr;
    if (!api) co_return 0;
    int total = 0;
    while (true) {
        const auto batch = co_await deps_.store->due(deps_.clock->now());
        if (batch.empty()) co_return total;
        std::vector<std::string> ids;
        for (const auto& e : batch)
            ids.push_back(e.id);
        // A catch handler may not contain co_await, so the handlers only note the outcome and the
        // awaiting work follows below. Other methods here use the same pattern.
        std::optional<LocationRefusal> refused;
        std::optional<std::string> deferred;
        long long accepted = 0;
        try {
            accepted = co_await api->post(batch);
        } catch (const LocationRefusedException& e) {
            refused = e.refusal();
        } catch (const LocationTransientException& e) {
            deferred = e.message();
        }
        if (refused) {
            kLog.warning("operator refused location: " + std::string(refusalName(*refused)));
            // The operator has just refused, so the teardown is told not to report back to it. It
            // also purges the outbox, which keeps the refused batch from being sent again.
            co_await teardown(PauseReason::consentWithdrawn, false);
            if (deps_.onRefused) co_await deps_.onRefused(*refused);
            co_return total;
        }
        if (deferred) {
            kLog.info("location delivery deferred: " + *deferred);
            co_await deps_.store->failed(ids, deps_.clock->now());
            co_return total;
        }
        // The count comes from the other side, so it is bounded before it is narrowed to int: -3
        // adds 0 and 5,000,000 adds 1,000,000. The whole batch is marked delivered whatever the
        // count says.
        total += static_cast<int>(std::clamp<long long>(accepted, 0, 1'000'000));
        co_await deps_.store->delivered(ids);
        // A short batch means nothing more was due when it was read. A full one may have more
        // behind it, so the loop asks again.
        if (batch.size() < static_cast<std::size_t>(LocationStore::kBatch)) co_return total;
    }
}

// Posts one event past the outbox, for news that must survive a purge or must not be left behind
// after one. It is a single attempt: a failure, a refusal included, is logged and dropped, so
// callers can go on with their own steps.
async::Future<void> LocationService::report(LocationEvent event) {
    auto self = shared_from_this();
    auto api = deps_.api ? deps_.api() : nullptr;
    if (!api) co_return;
    std::exception_ptr failure;
    try {
        std::vector<LocationEvent> one;
        one.push_back(event);
        co_await api->post(std::move(one));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) kLog.fine("state report not delivered: " + log::describeException(failure));
}

// Brings the zones held by the OS in line with the gate and the store, and returns how many the OS
// took. Zero therefore covers several cases: no zones, a closed gate, a refusal by the OS, or a
// registration left untouched because the answer is not final yet.
async::Future<int> LocationService::syncZones() {
    auto self = shared_from_this();
    const Block block = co_await deps_.gate(LocationCapability::zonesBackground);
    // A transient block says nothing lasting about consent or permission. Clearing the zones for
    // it would lose crossings until the next sync.
    if (block && isTransient(*block)) {
        kLog.info("zones: left as they are (" + std::string(blockKindName(*block)) +
                  ", transient)");
        co_return 0;
    }
    if (!block) {
        const auto zones = co_await deps_.store->zonesIfReadable();
        // No value means the store could not be read, which differs from an empty list. An empty
        // list goes on to setZones and replaces what was registered; an unreadable store must not
        // have that effect.
        if (!zones) {
            kLog.info("zones: left as they are (the account store is not open yet)");
            co_return 0;
        }
        std::vector<PlatformZone> list;
        for (const auto& z : *zones)
            list.push_back({z.id, z.lat, z.lon, z.radiusM});
        int registered = 0;
        std::exception_ptr failure;
        try {
            registered = co_await deps_.platform->setZones(list, true);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            kLog.info("zones: the OS refused them (" + log::describeException(failure) + ")");
            co_return 0;
        }
        kLog.info("zones: " + std::to_string(registered) + " of " + std::to_string(zones->size()) +
                  " registered with the OS");
        co_return registered;
    }
    // A platform that cannot remove zones must not stop the caller's later
    // steps (a withdrawn consent still purges and reports).
    std::exception_ptr failure;
    try {
        co_await deps_.platform->clearZones();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        kLog.warning("zones: removing them from the OS failed: " + log::describeException(failure));
    kLog.info("zones: none with the OS (" + std::string(blockKindName(*block)) + ")");
    co_return 0;
}

// The gate and the zone list are checked first so that no fix is requested without a use for it.
// The fix can take up to 20 s, therefore foregroundOnChain reads the zones afresh instead of
// receiving the list read here. A failed fix counts as no change.
async::Future<int> LocationService::evaluateForeground() {
    auto self = shared_from_this();
    const Block block = co_await deps_.gate(LocationCapability::zonesForeground);
    if (block) co_return 0;
    auto reading = deps_.store->zones();
    const auto zones = co_await reading;
    if (zones.empty()) co_return 0;
    std::optional<RawFix> fix;
    try {
        fix = co_await takeFix(false, 15s);
    } catch (const LocationFixException&) {
    }
    if (!fix) co_return 0;
    auto evaluating = chain_.run([self, f = *fix] { return self->foregroundOnChain(f); });
    const int count = co_await evaluating;
    if (count > 0) co_await flush();
    co_return count;
}

// Compares one fix with the stored zone states and returns the number of announced changes. A
// change without announcement still updates the stored state, but queues nothing and is not
// counted.
async::Future<int> LocationService::foregroundOnChain(RawFix fix) {
    auto self = shared_from_this();
    const auto zones = co_await deps_.store->zones();
    int count = 0;
    for (const auto& change : evaluateZones(zones, fix.lat, fix.lon)) {
        auto it = osTransitionAt_.find(change.zone.id);
        // An OS transition at the same time as the fix or later wins over it. With an OS exit at
        // 10:00:05, a fix from 10:00:03 is skipped for that zone, while one from 10:00:07 may
        // change it.
        if (it != osTransitionAt_.end() && !(it->second < fix.at)) continue;
        co_await deps_.store->setInside(change.zone.id, change.inside);
        if (!change.announce) continue;
        co_await deps_.store->enqueue(LocationEvent::zone(fix.at, change.inside, change.zone.label,
                                                          LocationOrigin::zoneForeground,
                                                          change.zone.id));
        ++count;
    }
    co_return count;
}

// The gate is asked before the transitions are taken, because taking them hands them over to this
// call. With the gate closed they stay buffered in the platform for a later drain.
async::Future<int> LocationService::drainPending() {
    auto self = shared_from_this();
    const Block block = co_await deps_.gate(LocationCapability::zonesBackground);
    if (block) {
        kLog.info("zones: buffered transitions left for later: gate closed (" +
                  std::string(blockKindName(*block)) + (isTransient(*block) ? ", transient" : "") +
                  ")");
        co_return 0;
    }
    auto transitions = co_await deps_.platform->takePendingEvents();
    if (transitions.empty()) co_return 0;
    kLog.info("zones: " + std::to_string(transitions.size()) + " transition(s) from the OS");
    auto draining =
        chain_.run([self, t = std::move(transitions)] { return self->pendingOnChain(t); });
    const int count = co_await draining;
    if (count > 0) co_await flush();
    co_return count;
}

// Applies the transitions in the order given and drops those that match the known state or name an
// unknown zone. For a zone that starts outside, the list entered, entered, exited queues the first
// and the third and returns 2.
async::Future<int> LocationService::pendingOnChain(std::vector<PendingTransition> transitions) {
    auto self = shared_from_this();
    std::map<std::string, LocationZone> zones;
    for (auto& z : co_await deps_.store->zones())
        zones.emplace(z.id, z);
    int count = 0;
    for (const auto& t : transitions) {
        auto it = zones.find(t.id);
        if (it == zones.end()) continue;
        const bool inside = t.transition == ZoneTransition::entered;
        if (it->second.inside == inside) {
            kLog.info("zones: OS transition already announced, dropped");
            continue;
        }
        co_await deps_.store->setInside(t.id, inside);
        // The local copy must follow the store, since later transitions in the same list are
        // compared with it.
        it->second.inside = inside;
        // Keeps the latest OS time per zone for the check in foregroundOnChain. An older
        // transition arriving late must not move it back.
        auto at = osTransitionAt_.find(t.id);
        if (at == osTransitionAt_.end())
            osTransitionAt_.emplace(t.id, t.at);
        else if (at->second < t.at)
            at->second = t.at;
        co_await deps_.store->enqueue(LocationEvent::zone(t.at, inside, it->second.label,
                                                          LocationOrigin::zoneBackground, t.id));
        ++count;
    }
    co_return count;
}

// Zones and track are stopped before the outbox is purged, so these sources are told to stop
// before the queue is emptied. A platform or store failure in one step is logged and the next one
// still runs. A caller whose operator must not be contacted passes false for the report.
async::Future<void> LocationService::teardown(PauseReason reason, bool reportToOperator) {
    auto self = shared_from_this();
    LocationPlatform& platform = *deps_.platform;
    LocationStore& store = *deps_.store;
    auto clearing = started([&] { return platform.clearZones(); });
    co_await guardedStep("removing the zones", clearing);
    std::optional<RunningTrack> track;
    try {
        track = co_await runningTrack();
    } catch (const std::exception& e) {
        kLog.warning(std::string("teardown: reading the track failed: ") + e.what());
    }
    if (track) {
        const std::string id = track->id;
        auto stopping = started([&] { return platform.stopTrack(id, "guard_closed"); });
        co_await guardedStep("stopping the track", stopping);
        std::exception_ptr failure;
        try {
            // The platform's own end record is taken and discarded here, because the end is
            // reported below with the reason guardClosed.
            co_await platform.takeTrackEnded();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            kLog.warning("teardown: taking the track end failed: " +
                         log::describeException(failure));
        auto forgetting = started([&] { return store.deleteState("track_running"); });
        co_await guardedStep("forgetting the track", forgetting);
        auto forgettingCell = started([&] { return store.deleteState("track_last_cell"); });
        co_await guardedStep("forgetting the track cell", forgettingCell);
    }
    int purged = 0;
    std::exception_ptr purgeFailure;
    try {
        purged = co_await store.purgeOutbox();
    } catch (...) {
        purgeFailure = std::current_exception();
    }
    if (purgeFailure)
        kLog.warning("teardown: purging the outbox failed: " +
                     log::describeException(purgeFailure));
    kLog.info("location torn down (purged " + std::to_string(purged) + ")");
    if (!reportToOperator) co_return;
    // The track's end goes out before the sharing state. Both use report, as queuing them would
    // put new events into the outbox just purged.
    if (track)
        co_await report(LocationEvent::track(now(), track->precision(), false, track->id,
                                             std::nullopt, TrackEndReason::guardClosed));
    co_await report(LocationEvent::sharing(now(), reason));
}

// ---- Tracks ------------------------------------------------------------------

async::Future<std::optional<RunningTrack>> LocationService::runningTrack() {
    auto self = shared_from_this();
    auto reading = deps_.store->readState("track_running");
    const auto stored = co_await reading;
    co_return RunningTrack::decode(stored);
}

// A precise track needs two open gates, the one for tracks and the one for precise fixes. Only one
// track can be running, so a second start is refused. State is written after the platform has
// accepted, which means a platform refusal leaves no "track_running" behind for settleTrack to
// find.
async::Future<TrackStartResult> LocationService::startTrack(DateTime endsAt,
                                                            async::Duration heartbeat,
                                                            TrackNotification notification,
                                                            bool precise) {
    auto self = shared_from_this();
    Block block = co_await deps_.gate(LocationCapability::continuousTrack);
    if (!block && precise) block = co_await deps_.gate(LocationCapability::oneShotPrecise);
    kLog.info("track: gate " + gateText(block));
    if (block) co_return TrackBlocked{*block};
    if (co_await runningTrack()) co_return TrackRefused{};
    const DateTime startedAt = now();
    // Caps a track at 24 hours, counted in microseconds, which needs 64 bits: 86,400 s are
    // 86,400,000,000. A start at 10:00 with an end 30 hours later is cut to 10:00 the next day; an
    // end two hours later stays as requested.
    const int64_t limit = startedAt.unixMicros() + int64_t{86'400} * 1'000'000;
    const DateTime ends =
        endsAt.unixMicros() > limit ? DateTime::fromUnixMicros(limit) : endsAt.toUtc();
    const std::string id = LocationStore::newTrackId();
    std::optional<std::string> notStarted;
    try {
        co_await deps_.platform->startTrack(id, ends, precise, heartbeat, notification);
    } catch (const LocationPlatformException& e) {
        notStarted = e.code();
    }
    if (notStarted) {
        kLog.info("track: not started (" + *notStarted + ")");
        co_return TrackRefused{};
    }
    const RunningTrack track{id, startedAt, ends, precise};
    co_await deps_.store->writeState("track_running", track.encode());
    // The cell and the counts belong to the previous track. A leftover cell would be restored by
    // trackOnChain and could make the first fix of this track look like no movement.
    co_await deps_.store->deleteState("track_last_cell");
    co_await deps_.store->deleteState("track_counts");
    co_await deps_.store->enqueue(
        LocationEvent::track(startedAt, track.precision(), true, id, ends));
    kLog.info("track: started");
    co_await flush();
    co_return TrackStarted{};
}

// The order matters. The platform stops first, its end record is discarded because the end is
// written here as stopped, and the last fixes are drained while "track_running" still exists,
// since drainTrack does nothing without it. Only then is the track ended, so its end event is
// queued behind its fixes.
async::Future<void> LocationService::stopTrack() {
    auto self = shared_from_this();
    const auto track = co_await runningTrack();
    if (!track) co_return;
    co_await deps_.platform->stopTrack(track->id, "stopped");
    co_await deps_.platform->takeTrackEnded();
    co_await drainTrack();
    co_await endTrack(*track, TrackEndReason::stopped, now());
    co_await flush();
}

// Callers drain the fixes first, because this removes the keys draining depends on, and flush
// afterwards, because this only queues the end event. The id is kept under "track_last_id", which
// is what locationLastTrackIdProvider reads.
async::Future<void> LocationService::endTrack(RunningTrack track, TrackEndReason reason,
                                              DateTime at) {
    auto self = shared_from_this();
    co_await deps_.store->deleteState("track_running");
    co_await deps_.store->deleteState("track_last_cell");
    co_await deps_.store->writeState("track_last_id", track.id);
    co_await deps_.store->enqueue(
        LocationEvent::track(at, track.precision(), false, track.id, std::nullopt, reason));
    kLog.info("track: ended (" + std::string(wireName(reason)) + ")");
}

async::Future<int> LocationService::drainTrack() {
    auto self = shared_from_this();
    const auto track = co_await runningTrack();
    if (!track) co_return 0;
    auto fixes = co_await deps_.platform->takeTrackFixes();
    if (fixes.empty()) co_return 0;
    if (co_await deps_.gate(LocationCapability::continuousTrack)) co_return 0;
    auto draining =
        chain_.run([self, t = *track, f = std::move(fixes)] { return self->trackOnChain(t, f); });
    const int queued = co_await draining;
    if (queued > 0) co_await flush();
    co_return queued;
}

// Turns fixes into events and returns how many were queued. A precise track queues each of its own
// fixes; an approximate one queues a fix only when the coarsener yields a cell. If it yields
// nothing for two fixes and a cell for the third, queued is 1 and same is 2. Fixes of another
// track are skipped uncounted.
async::Future<int> LocationService::trackOnChain(RunningTrack track, std::vector<TrackFix> fixes) {
    auto self = shared_from_this();
    LocationCoarsener coarsener;
    // Continues from the cell saved by the previous drain, so a device that has not moved is not
    // announced again with each new batch.
    if (auto last = co_await deps_.store->readState("track_last_cell")) coarsener.restore(*last);
    int queued = 0, same = 0;
    for (const auto& f : fixes) {
        if (f.trackId != track.id) continue;
        if (track.precise) {
            co_await deps_.store->enqueue(LocationEvent::fix(
                f.fix.at, LocationOrigin::track, FixPrecision::precise, f.fix.accuracyM.value_or(0),
                roundTo5(f.fix.lat), roundTo5(f.fix.lon), track.id));
            ++queued;
            continue;
        }
        const auto cell = coarsener.step(f.fix.lat, f.fix.lon);
        if (!cell) {
            ++same;
            continue;
        }
        co_await deps_.store->enqueue(LocationEvent::fix(f.fix.at, LocationOrigin::track,
                                                         FixPrecision::approximate, cell->accuracyM,
                                                         cell->lat, cell->lon, track.id));
        ++queued;
    }
    // Saved as two cell indices with a comma, for example "812,-45", the text that restore
    // receives on the next drain.
    if (const auto& c = coarsener.current())
        co_await deps_.store->writeState(
            "track_last_cell", std::to_string(c->latIndex) + "," + std::to_string(c->lonIndex));
    auto reading = deps_.store->readState("track_counts");
    const auto stored = co_await reading;
    // The counts run over the whole track, not one drain: stored totals of 5 queued and 7 in the
    // same cell become 6 and 9 after a drain with 1 and 2.
    const TrackCounts totals = TrackCounts::decode(stored).add(queued, same);
    co_await deps_.store->writeState("track_counts", totals.encode());
    kLog.info("track: " + std::to_string(fixes.size()) + " fix(es) in, " + std::to_string(queued) +
              " queued, " + std::to_string(same) + " same cell (totals " +
              std::to_string(totals.queued) + " queued, " + std::to_string(totals.sameCell) +
              " same cell)");
    co_return queued;
}

// Uses settling_ and not chain_, because settleOnce waits for drainTrack, which puts its own work
// on chain_.
async::Future<std::optional<TrackEndReason>> LocationService::settleTrack() {
    auto self = shared_from_this();
    return settling_.run([self] { return self->settleOnce(); });
}

// Finds out whether the stored track has ended, and returns nothing if none is stored or the
// platform still runs it. A matching end record supplies reason and time. Without one, and with
// the platform not running this track, it counts as interrupted at the time noted here.
async::Future<std::optional<TrackEndReason>> LocationService::settleOnce() {
    auto self = shared_from_this();
    const auto track = co_await runningTrack();
    if (!track) co_return std::nullopt;
    const auto ended = co_await deps_.platform->takeTrackEnded();
    // Taken before the drain, which may wait for deliveries, so that waiting does not shift the
    // end time of an interrupted track.
    const DateTime noted = now();
    TrackEndReason reason = TrackEndReason::interrupted;
    DateTime at = noted;
    if (!ended || ended->trackId != track->id) {
        const auto status = co_await deps_.platform->trackStatus();
        if (status && status->trackId == track->id) co_return std::nullopt;
    } else {
        reason = parseTrackEndReason(ended->reason);
        at = ended->at;
    }
    co_await drainTrack();
    co_await endTrack(*track, reason, at);
    if (reason == TrackEndReason::interrupted) {
        // The last exit is asked for only after an interruption, where it can tell why the track
        // broke off. It is queued as a limit event with the prefix "exit_" and leaves with the
        // flush below.
        if (auto exit = co_await deps_.platform->takeLastExit())
            co_await deps_.store->enqueue(LocationEvent::limit(now(), true, "exit_" + *exit));
    }
    co_await flush();
    co_return reason;
}

// Nothing is sent unless a track is stored and the platform reports a sign of life. The alive
// event and changed limits are both queued before the single flush, so they can travel together.
async::Future<void> LocationService::trackHeartbeat() {
    auto self = shared_from_this();
    const auto track = co_await runningTrack();
    if (!track) co_return;
    if (!(co_await deps_.platform->takeTrackAlive())) co_return;
    co_await deps_.store->enqueue(LocationEvent::trackAlive(now(), track->precision(), track->id));
    co_await reportLimits();
    co_await flush();
}

// Queues only the differences from the limits reported last and returns the current ones; flushing
// is left to the caller. With neither a track nor an open background gate the platform is not
// asked and the current list stays empty, which lifts the limits reported before.
async::Future<std::vector<std::string>> LocationService::reportLimits() {
    auto self = shared_from_this();
    const auto track = co_await runningTrack();
    const bool background = !(co_await deps_.gate(LocationCapability::zonesBackground));
    std::vector<std::string> previous;
    if (auto stored = co_await deps_.store->readState("reported_limits")) {
        std::size_t start = 0;
        // Splits at commas and skips empty parts. The last name has no comma after it, so the end
        // of the text takes its place, and start then passes the size and ends the loop. An empty
        // text yields no names.
        while (start <= stored->size()) {
            auto comma = stored->find(',', start);
            if (comma == std::string::npos) comma = stored->size();
            if (comma > start) previous.push_back(stored->substr(start, comma - start));
            start = comma + 1;
        }
    }
    std::vector<std::string> current;
    if (track || background) {
        const OsLocationStatus status = co_await deps_.platform->getStatus();
        // The power saving mode "gps_screen_off" counts as a limit for a precise track and when
        // there is no track, but not for an approximate one.
        const bool precise = track ? track->precise : true;
        if (status.powerSaveLocation && *status.powerSaveLocation != "none" &&
            (*status.powerSaveLocation != "gps_screen_off" || precise))
            current.push_back("battery_saver");
        if (status.backgroundRestricted == true) current.push_back("background_restricted");
        if (status.appSleeping()) current.push_back("app_sleeping");
    }
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
    };
    // Order and duplicates do not count as a change, so equal sets queue no events and leave the
    // stored text alone.
    if (sorted(current) == sorted(previous)) co_return current;
    auto has = [](const std::vector<std::string>& v, const std::string& n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    // With battery_saver and app_sleeping reported before and app_sleeping and
    // background_restricted now, this queues background_restricted as true and battery_saver as
    // false. Nothing is sent for app_sleeping.
    for (const auto& n : current)
        if (!has(previous, n)) co_await deps_.store->enqueue(LocationEvent::limit(now(), true, n));
    for (const auto& n : previous)
        if (!has(current, n)) co_await deps_.store->enqueue(LocationEvent::limit(now(), false, n));
    // Written after the events are queued: if queuing fails, the old list remains and the next
    // call finds the difference again.
    co_await deps_.store->writeState("reported_limits", join(current, ","));
    kLog.info("limits: " + (current.empty() ? std::string("none") : join(current, ", ")));
    co_return current;
}

}  // namespace velmarin::location
