// All access to the operating system's location services: the interface
// the engine uses, and its one implementation over the method channel
// "co.velmarin.chat/location" with the events on ".../location/events".
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/location/coarsener.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/channels.h"

namespace velmarin::location {

// Calls all go to this one channel and are told apart by method name, so the name must match the
// one the native side answers on.
inline constexpr const char* kLocationChannel = "co.velmarin.chat/location";
inline constexpr const char* kLocationEventsChannel = "co.velmarin.chat/location/events";

// One position as the native side reported it. An empty accuracyM means that no accuracy was
// given, which is not the same as an accuracy of 0.
struct RawFix {
    double lat = 0;
    double lon = 0;
    std::optional<double> accuracyM;
    DateTime at = DateTime::fromUnixMicros(0);
};

struct TrackFix {
    std::string trackId;
    RawFix fix;
};

struct PlatformZone {
    std::string id;
    double lat = 0;
    double lon = 0;
    double radiusM = 0;
};

// Listed from the least to the most access, with the least as the default in OsLocationGrant.
enum class OsLocationLevel { none, whenInUse, always };
enum class OsLocationAccuracy { reduced, full };

// A default grant allows nothing. The reader starts from it and raises a field only on a word it
// knows, so the defaults decide what an incomplete answer means.
struct OsLocationGrant {
    OsLocationLevel level = OsLocationLevel::none;
    OsLocationAccuracy accuracy = OsLocationAccuracy::reduced;
    friend bool operator==(const OsLocationGrant&, const OsLocationGrant&) = default;
    std::string toString() const;
};

// An empty optional means the platform did not report the value, so it must not be treated as
// false. serviceEnabled is a plain bool because a missing entry counts as on.
struct OsLocationStatus {
    OsLocationGrant grant;
    std::optional<bool> autoRevokeExempt;
    std::optional<bool> monitoring;
    bool serviceEnabled = true;
    std::optional<std::string> powerSaveLocation;
    std::optional<bool> backgroundRestricted;
    std::optional<std::string> standbyBucket;

    // An empty optional compares unequal to both words, so an unreported bucket counts as not
    // sleeping.
    bool appSleeping() const { return standbyBucket == "rare" || standbyBucket == "restricted"; }
    friend bool operator==(const OsLocationStatus&, const OsLocationStatus&) = default;
};

struct TrackNotification {
    std::string notificationTitle;
    std::string notificationText;
    std::string stopLabel;
};

// Exists only for a running track; that none is running is expressed by an empty optional around
// it.
struct TrackStatus {
    std::string trackId;
};

// The reason is the native side's text, passed on without being checked against a list.
struct TrackEnded {
    std::string trackId;
    std::string reason;
    DateTime at = DateTime::fromUnixMicros(0);
};

// The default transition matches the reader, which takes whatever is not "exited" as entered.
struct PendingTransition {
    std::string id;
    ZoneTransition transition = ZoneTransition::entered;
    DateTime at = DateTime::fromUnixMicros(0);
};

// unavailable also collects the error codes that have no value of their own.
enum class FixFailure { timeout, denied, unavailable };
enum class LaunchReason { transition, boot, track };
// pending doubles as the fallback for events that are not recognised, so a listener cannot
// conclude from it what exactly happened.
enum class PlatformSignal { authChanged, trackFix, trackEnded, trackAlive, pending };

std::string_view failureName(FixFailure f);
std::string_view launchReasonName(LaunchReason r);

// Thrown by currentFix when the native side reports an error. Callers should branch on failure(),
// as the text is only for reading.
class LocationFixException : public std::runtime_error {
public:
    explicit LocationFixException(FixFailure failure)
        : std::runtime_error("LocationFixException(" + std::string(failureName(failure)) + ")"),
          failure_(failure) {}
    FixFailure failure() const { return failure_; }

private:
    FixFailure failure_;
};

class LocationPlatformException : public std::runtime_error {
public:
    // The base class is initialised before the members, so the message is built from both strings
    // before they are moved from. The code stays as reported, since helpers compare it with
    // "unavailable".
    LocationPlatformException(std::string method, std::string code)
        : std::runtime_error("LocationPlatformException(" + method + ", " + code + ")"),
          method_(std::move(method)),
          code_(std::move(code)) {}
    const std::string& method() const { return method_; }
    const std::string& code() const { return code_; }

private:
    std::string method_, code_;
};

// An answer of the native side that lacks a required entry or holds one of
// the wrong kind.
class MalformedAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The engine depends on this interface alone, so another implementation can take the channel's
// place. Strings and vectors are passed by value, which lets an implementation move them into work
// that outlives the call.
class LocationPlatform {
public:
    virtual ~LocationPlatform() = default;
    virtual async::Future<RawFix> currentFix(bool precise, async::Duration timeout) = 0;
    virtual async::Future<OsLocationGrant> getAuthorization() = 0;
    virtual async::Future<OsLocationGrant> requestWhenInUse() = 0;
    virtual async::Future<OsLocationGrant> requestBackground() = 0;
    virtual async::Future<OsLocationGrant> requestTemporaryPrecise(std::string purposeKey) = 0;
    // Carries the same grant as getAuthorization, with the service state and the background limits
    // beside it.
    virtual async::Future<OsLocationStatus> getStatus() = 0;
    // The result is the count the native side reports, which need not equal the number of zones
    // passed in.
    virtual async::Future<int> setZones(std::vector<PlatformZone> zones, bool background) = 0;
    virtual async::Future<void> clearZones() = 0;
    virtual async::Future<void> startTrack(std::string trackId, DateTime endsAt, bool precise,
                                           async::Duration heartbeat,
                                           TrackNotification notification) = 0;
    virtual async::Future<void> stopTrack(std::string trackId, std::string reason) = 0;
    // Empty when no track is running and also when tracking is unavailable on this platform; the
    // two cannot be told apart here.
    virtual async::Future<std::optional<TrackStatus>> trackStatus() = 0;
    virtual async::Future<std::vector<TrackFix>> takeTrackFixes() = 0;
    virtual async::Future<std::optional<TrackEnded>> takeTrackEnded() = 0;
    virtual async::Future<bool> takeTrackAlive() = 0;
    virtual async::Future<std::vector<PendingTransition>> takePendingEvents() = 0;
    // Empty both when there is no record and when a record carries no reason.
    virtual async::Future<std::optional<std::string>> takeLastExit() = 0;
    virtual async::Future<std::optional<LaunchReason>> getLaunchReason() = 0;
    virtual async::Future<void> finish() = 0;
    virtual async::Future<void> openSettings() = 0;
    virtual async::Future<void> openAutoRevokeSettings() = 0;
    virtual async::Future<void> openPowerSaveSettings() = 0;
    virtual async::Stream<PlatformSignal> signals() = 0;
};

// Readers of the native side's answers; each throws MalformedAnswer.
namespace answers {
OsLocationGrant grant(const channels::Value& answer);
OsLocationStatus status(const channels::Value& answer);
RawFix fix(const channels::Value& answer);
std::optional<TrackStatus> trackStatus(const channels::Value& answer);
// For this reader, as for pendingEvents, a null answer is an empty list, while another kind than a
// list is malformed.
std::vector<TrackFix> trackFixes(const channels::Value& answer);
std::optional<TrackEnded> trackEnded(const channels::Value& answer);
bool trackAlive(const channels::Value& answer);
std::vector<PendingTransition> pendingEvents(const channels::Value& answer);
std::optional<std::string> lastExit(const channels::Value& answer);
// This one and signal() answer unknown input with a value rather than an exception.
std::optional<LaunchReason> launchReason(const channels::Value& answer);
int zonesRegistered(const channels::Value& answer);
PlatformSignal signal(const channels::Value& event);
}  // namespace answers

// Holds no state of its own. The coroutines it starts get a pointer to the Channels object rather
// than to this one, so a call in progress does not depend on this object staying alive.
class ChannelLocationPlatform : public LocationPlatform {
public:
    // Only a reference is kept, so the Channels object must outlive this one and the calls still
    // in progress.
    explicit ChannelLocationPlatform(channels::Channels& channels) : channels_(channels) {}

    async::Future<RawFix> currentFix(bool precise, async::Duration timeout) override;
    async::Future<OsLocationGrant> getAuthorization() override;
    async::Future<OsLocationGrant> requestWhenInUse() override;
    async::Future<OsLocationGrant> requestBackground() override;
    async::Future<OsLocationGrant> requestTemporaryPrecise(std::string purposeKey) override;
    async::Future<OsLocationStatus> getStatus() override;
    async::Future<int> setZones(std::vector<PlatformZone> zones, bool background) override;
    async::Future<void> clearZones() override;
    async::Future<void> startTrack(std::string trackId, DateTime endsAt, bool precise,
                                   async::Duration heartbeat,
                                   TrackNotification notification) override;
    async::Future<void> stopTrack(std::string trackId, std::string reason) override;
    async::Future<std::optional<TrackStatus>> trackStatus() override;
    async::Future<std::vector<TrackFix>> takeTrackFixes() override;
    async::Future<std::optional<TrackEnded>> takeTrackEnded() override;
    async::Future<bool> takeTrackAlive() override;
    async::Future<std::vector<PendingTransition>> takePendingEvents() override;
    async::Future<std::optional<std::string>> takeLastExit() override;
    async::Future<std::optional<LaunchReason>> getLaunchReason() override;
    async::Future<void> finish() override;
    async::Future<void> openSettings() override;
    async::Future<void> openAutoRevokeSettings() override;
    async::Future<void> openPowerSaveSettings() override;
    async::Stream<PlatformSignal> signals() override;

private:
    channels::Channels& channels_;
};

}  // namespace velmarin::location
