/*
 * Holds the logic behind the track section, free of widgets. Starting runs from the dialog's
 * answer through the system permission requests to the location service, and then reports the
 * result. Starting, stopping and erasing finish by invalidating the providers they affect, which
 * is how a page that follows them learns of the change. The dialog, the message and the clock
 * format come in as functions from the caller.
 */
#include "app/features/location/location_track_section.h"

#include "app/features/location/location_time.h"

#include "app/providers/version_providers.h"

namespace velmarin::location {

// These names go into the widget names of the dialog's span buttons, so they stay the same in all
// languages, unlike trackSpanText.
std::string_view trackSpanName(TrackSpan s) {
    switch (s) {
        case TrackSpan::h1:
            return "h1";
        case TrackSpan::h4:
            return "h4";
        case TrackSpan::h12:
            return "h12";
        case TrackSpan::h24:
            return "h24";
        case TrackSpan::midnight:
            return "midnight";
    }
    return "";
}

std::string trackSpanText(TrackSpan s, const l10n::AppLocalizations& t) {
    switch (s) {
        case TrackSpan::h1:
            return t.locationTrackSpanH1();
        case TrackSpan::h4:
            return t.locationTrackSpanH4();
        case TrackSpan::h12:
            return t.locationTrackSpanH12();
        case TrackSpan::h24:
            return t.locationTrackSpanH24();
        case TrackSpan::midnight:
            return t.locationTrackSpanMidnight();
    }
    return "";
}

jsonkit::DateTime TrackChoice::endsAt(const jsonkit::DateTime& now) const {
    // Adds elapsed time, not calendar time: h4 adds 14400 seconds, which is 14400000000
    // microseconds. Across a clock change, h24 therefore ends at a different hour of the day than
    // it began.
    const auto after = [&now](int64_t seconds) {
        return jsonkit::DateTime::fromUnixMicros(now.unixMicros() + seconds * 1000000,
                                                 jsonkit::DateTime::Zone::Local);
    };
    switch (span) {
        case TrackSpan::h1:
            return after(3600);
        case TrackSpan::h4:
            return after(14400);
        case TrackSpan::h12:
            return after(43200);
        case TrackSpan::h24:
            return after(86400);
        case TrackSpan::midnight:
            break;
    }
    // Midnight chosen at 23:50 gives a track of ten minutes, and chosen at exactly 00:00 it runs
    // to the end of that day.
    return nextLocalMidnight(now);
}

std::string trackStartMessage(const TrackStartResult& result, const l10n::AppLocalizations& t) {
    if (std::holds_alternative<TrackStarted>(result)) return t.locationTrackStarted();
    // Two kinds of block have their own text. Other blocks and other failures fall through to the
    // general message.
    if (const auto* blocked = std::get_if<TrackBlocked>(&result)) {
        if (std::holds_alternative<LocationOsDenied>(blocked->block)) return t.locationOsDenied();
        if (std::holds_alternative<LocationOperatorDisabled>(blocked->block))
            return t.locationOperatorOff();
    }
    return t.locationTrackNotStarted();
}

// The parameters are taken by value because the coroutine goes on after the caller has returned,
// and references could dangle by then.
async::Future<void> startLocationTrack(std::shared_ptr<state::ProviderContainer> container,
                                       l10n::AppLocalizations texts, TrackHooks hooks) {
    const std::string name = velmarinName(*container);
    const auto consents = container->read(locationConsentsProvider);
    // Consents that are missing or in error count as no permission for precise positions.
    const bool preciseAllowed = consents.valueOrNull() != nullptr && !consents.hasError() &&
                                consents.valueOrNull()->allows(LocationCapability::oneShotPrecise);
    auto asking = hooks.ask(name, preciseAllowed);
    const std::optional<TrackChoice> choice = co_await asking;
    // The last point at which a closed page stops the start. From here on the track is started
    // even if the page goes away.
    if (!choice || !hooks.shown()) co_return;
    const auto clock = container->read(startup::appClockProvider);
    // Worked out after the answer, so time spent in the dialog does not shorten the track.
    const jsonkit::DateTime endsAt =
        choice->endsAt(jsonkit::DateTime::fromSystemTime(clock->now()));
    const std::string until = hooks.clock(endsAt);
    auto platform = container->read(locationPlatformProvider);
    // The system is asked once the user has confirmed. The answer is not examined here; the grant
    // is invalidated below so that it is read anew, and startTrack reports whether tracking began.
    co_await platform->requestWhenInUse();
    if (choice->precise) co_await platform->requestTemporaryPrecise("track");
    container->invalidate(locationOsGrantProvider);
    auto heartbeat = container->read(locationTrackHeartbeatProvider.future());
    const async::Duration period = co_await heartbeat;
    TrackNotification notification{texts.locationTrackNotificationTitle(name),
                                   texts.locationTrackNotificationText(until),
                                   texts.locationTrackStop()};
    auto service = container->read(locationServiceProvider);
    auto starting = service->startTrack(endsAt, period, notification, choice->precise);
    const TrackStartResult result = co_await starting;
    // Refreshed whatever the result, before the message is shown.
    container->invalidate(locationTrackProvider);
    container->invalidate(locationSentLogProvider);
    hooks.message(trackStartMessage(result, texts));
}

// The providers are invalidated after the service has stopped, so that they do not read the state
// of a track still running. If stopTrack throws, none of them is touched.
async::Future<void> stopLocationTrack(std::shared_ptr<state::ProviderContainer> container) {
    auto service = container->read(locationServiceProvider);
    co_await service->stopTrack();
    container->invalidate(locationTrackProvider);
    container->invalidate(locationLastTrackIdProvider);
    container->invalidate(locationSentLogProvider);
}

async::Future<void> eraseLastTrack(std::shared_ptr<state::ProviderContainer> container,
                                   l10n::AppLocalizations texts, std::string trackId,
                                   std::function<void(std::string)> message) {
    auto api = container->read(locationApiProvider);
    // Without an API object nothing is erased and no message appears.
    if (!api) co_return;
    std::string text;
    try {
        auto erasing = api->erase(false, trackId);
        const long long n = co_await erasing;
        auto store = container->read(locationStoreProvider);
        // The stored id is dropped after the erase has succeeded. If the erase throws, the id
        // stays and the page can offer the deletion again.
        co_await store->deleteState("track_last_id");
        container->invalidate(locationLastTrackIdProvider);
        text = texts.locationErased(std::to_string(n));
    } catch (...) {
        text = texts.locationOperatorOff();
    }
    message(text);
}

}  // namespace velmarin::location
