// The owner-location engine of one profile: asks the gate, takes fixes and
// zone transitions from the platform, queues events and delivers the outbox;
// keeps zones registered with the OS, runs tracks, and tears everything down
// when the operator refuses or the user withdraws consent.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/data/api/location_api.h"
#include "app/location/location_gate.h"
#include "app/location/location_platform.h"
#include "app/location/location_store.h"
#include "app/location/track_records.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"

namespace velmarin::location {

struct OneShotBlocked {
    LocationBlock block;
};
struct OneShotFailed {};
struct OneShotQueued {
    bool delivered = false;
};
using OneShotResult = std::variant<OneShotBlocked, OneShotFailed, OneShotQueued>;

struct TrackStarted {};
struct TrackBlocked {
    LocationBlock block;
};
struct TrackRefused {};
using TrackStartResult = std::variant<TrackStarted, TrackBlocked, TrackRefused>;

// Rounds to 5 decimals, halves away from zero.
double roundTo5(double v);

class LocationService : public std::enable_shared_from_this<LocationService> {
public:
    using GateFn = std::function<async::Future<std::optional<LocationBlock>>(LocationCapability)>;
    using ApiFn = std::function<std::shared_ptr<data::LocationApi>()>;
    using RefusedFn = std::function<async::Future<void>(LocationRefusal)>;

    struct Deps {
        std::shared_ptr<LocationPlatform> platform;
        std::shared_ptr<LocationStore> store;
        GateFn gate;
        ApiFn api;
        RefusedFn onRefused;
        std::shared_ptr<async::Clock> clock = async::Clock::system();
        // Called after a permission request and after a one-shot, so the
        // gate reads the grant again.
        std::function<void()> grantChanged;
    };

    explicit LocationService(Deps deps);

    async::Future<OneShotResult> sendOneShot(bool precise);
    async::Future<int> flush();
    async::Future<void> report(LocationEvent event);
    async::Future<int> syncZones();
    async::Future<int> evaluateForeground();
    async::Future<int> drainPending();
    async::Future<void> teardown(PauseReason reason, bool reportToOperator = true);

    async::Future<std::optional<RunningTrack>> runningTrack();
    async::Future<TrackStartResult> startTrack(DateTime endsAt, async::Duration heartbeat,
                                               TrackNotification notification, bool precise);
    async::Future<void> stopTrack();
    async::Future<int> drainTrack();
    async::Future<std::optional<TrackEndReason>> settleTrack();
    async::Future<void> trackHeartbeat();
    async::Future<std::vector<std::string>> reportLimits();

    LocationPlatform& platform() const { return *deps_.platform; }
    LocationStore& store() const { return *deps_.store; }

private:
    async::Future<RawFix> takeFix(bool precise, async::Duration timeout);
    async::Future<int> foregroundOnChain(RawFix fix);
    async::Future<int> pendingOnChain(std::vector<PendingTransition> transitions);
    async::Future<int> trackOnChain(RunningTrack track, std::vector<TrackFix> fixes);
    async::Future<std::optional<TrackEndReason>> settleOnce();
    async::Future<void> endTrack(RunningTrack track, TrackEndReason reason, DateTime at);
    DateTime now() const;

    Deps deps_;
    std::map<std::string, DateTime> osTransitionAt_;
    async::SerialChain chain_;
    async::SingleFlight<std::optional<TrackEndReason>> settling_;
};

}  // namespace velmarin::location
