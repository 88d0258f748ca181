/*
 * Runs the provider graph that decides whether a location capability is open, overriding the
 * clock, repository, profile, platform, build switch and stage while the operator's config comes
 * over HTTP from the loopback host. Tests set fields, consents and the OS grant, then ask for a
 * gate, which builds the container on first use. The cases cover which block wins, how config
 * values are read, damaged consent rows, and how a refusal or a withdrawn consent reaches the
 * store, the outbox and the host.
 */
#include <gtest/gtest.h>

#include "app/location/location_providers.h"
#include "app/location/tests/location_fixture.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using testing::fixAnswer;
using testing::LocationFixture;
using testing::Value;
using testing::ValueMap;
using C = LocationCapability;

using testing::SignedIn;

// The defaults satisfy the build, stage, role and operator checks, which leaves consents and the
// OS grant for each test to supply.
struct Wired : LocationFixture {
    bool inBuild = true;
    LocationStage stage = LocationStage::trackPrecise;
    std::optional<std::string> profileRole = "owner";
    std::optional<providers::MeRecord> me;
    // When set, meProvider keeps its real implementation and the record comes from GET /v1/me;
    // otherwise `me` stands in, empty by default.
    bool meFromHost = false;
    jsonkit::Value config = *jsonkit::parse(R"({"features":{"location_enabled":true}})");
    test::Reply configReply = test::Reply::status(500);
    bool scriptedConfig = false;
    std::unique_ptr<state::ProviderContainer> container;

    Wired() {
        // The reply is chosen per request, so `config`, `configReply` and `scriptedConfig` can
        // change after the container exists. `configReply` has no effect until `scriptedConfig` is
        // true.
        host.on("GET", "/v1/chat/clients/config", [this](const test::HandlerRequest&) {
            return scriptedConfig ? configReply : test::Reply::json(200, config);
        });
    }

    // Builds the container on the first call and returns the same one afterwards. The overrides
    // copy `inBuild`, `stage`, `profileRole` and `me` at that moment, so changing those fields
    // later does nothing.
    state::ProviderContainer& c() {
        if (container) return *container;
        profiles::ProfileEntry profile;
        profile.id = "p1";
        profile.role = profileRole;
        std::vector<state::Override> o = {
            startup::appClockProvider.overrideWithValue(clock),
            providers::accountRepositoryProvider.overrideWithValue(repository),
            providers::activeProfileProvider.overrideWithValue(profile),
            locationPlatformProvider.overrideWithValue(platform),
            providers::chatPairingProvider.overrideWith(
                [url = host.baseUrl()](state::Ref&) { return std::make_shared<SignedIn>(url); }),
            locationInBuildProvider.overrideWithValue(inBuild),
            locationStageProvider.overrideWithValue(stage),
        };
        if (!meFromHost) o.push_back(providers::meProvider.overrideWithValue(me));
        container = std::make_unique<state::ProviderContainer>(std::move(o));
        // Signed in before anything asks.
        waitFor(container->read(providers::chatPairingProvider.future()));
        return *container;
    }
    std::optional<LocationBlock> gate(C cap) {
        return waitFor(c().read(locationGateProvider(cap).future()));
    }
    // Turns the gate's outcome into one string, so tables can compare a block's name and "open"
    // alike.
    std::string gateName(C cap) {
        auto b = gate(cap);
        return b ? std::string(blockKindName(*b)) : "open";
    }
    // No capability means the "feature" subject. This writes straight to the repository, behind
    // the consents provider, so a test that has already read that provider must invalidate it to
    // see the new row.
    void consent(std::optional<C> cap, bool granted, int64_t copyVersion = 1) {
        waitFor(
            repository->saveLocationConsent(copyVersion, DateTime::fromUnixMicros(0), granted,
                                            cap ? std::string(capabilityName(*cap)) : "feature"));
    }
    void consentToAll() {
        consent(std::nullopt, true);
        for (auto cap : kAllCapabilities)
            consent(cap, true);
    }
    void grant(const char* level, const char* accuracy) {
        native.on("getAuthorization", Value(ValueMap{{"level", level}, {"accuracy", accuracy}}));
    }
    // Disposing in the destructor body ends the providers while the host, repository and platform
    // they use are still alive, because base members are destroyed afterwards.
    ~Wired() {
        if (container) container->dispose();
    }
};

// Consents and the widest OS grant are in place, so the build switch alone explains the result.
// The empty call and request lists at the end show that neither the platform nor the host was
// consulted on the way.
TEST(LocationSwitchOffTest, EverythingIsOffWithoutAsking) {
    Wired w;
    w.inBuild = false;
    w.consentToAll();
    w.grant("always", "full");
    for (auto cap : kAllCapabilities)
        EXPECT_EQ(w.gateName(cap), "LocationNotInBuild");
    EXPECT_EQ(waitFor(w.c().read(locationOsGrantProvider.future())), OsLocationGrant{});
    EXPECT_EQ(waitFor(w.c().read(locationOsStatusProvider.future())), OsLocationStatus{});
    EXPECT_FALSE(waitFor(w.c().read(locationOperatorEnabledProvider.future())));
    EXPECT_FALSE(waitFor(w.c().read(locationSettingsOfferedProvider.future())));
    EXPECT_TRUE(waitFor(w.c().read(locationActiveCapabilitiesProvider.future())).empty());
    EXPECT_TRUE(w.native.calls().empty());
    EXPECT_TRUE(w.host.requests().empty());
    // The build itself has the switch off at the stage "zones".
    state::ProviderContainer plain;
    EXPECT_FALSE(plain.read(locationInBuildProvider));
    EXPECT_EQ(plain.read(locationStageProvider), LocationStage::zones);
}

TEST(LocationGateTest, StagesAndOrderOfBlocks) {
    EXPECT_EQ(parseStage("zones"), LocationStage::zones);
    // An unknown stage name falls back to the narrowest stage instead of failing.
    EXPECT_EQ(parseStage("everything"), LocationStage::oneShot);
    {
        Wired w;
        w.stage = LocationStage::zones;
        w.consentToAll();
        w.grant("always", "full");
        EXPECT_EQ(w.gateName(C::zonesBackground), "LocationNotInBuild");
        EXPECT_EQ(w.gateName(C::continuousTrack), "LocationNotInBuild");
        EXPECT_EQ(w.gateName(C::liveShare), "LocationNotInBuild");
        EXPECT_EQ(w.gateName(C::zonesForeground), "open");
        EXPECT_EQ(waitFor(w.c().read(locationActiveCapabilitiesProvider.future())),
                  (std::vector<C>{C::oneShotApproximate, C::oneShotPrecise, C::zonesForeground}));
    }
    // Live sharing stays closed at each of these stages, which is why no row below expects it to
    // be open.
    for (auto s : {LocationStage::oneShot, LocationStage::zones, LocationStage::background,
                   LocationStage::track, LocationStage::trackPrecise})
        EXPECT_FALSE(stageAllows(s, C::liveShare));
    struct Case {
        const char* name;
        LocationStage stage;
        std::optional<std::string> role;
        std::optional<std::string> meRole;
        bool feature;
        int64_t copyVersion;
        const char* level;
        const char* accuracy;
        C cap;
        std::string expected;
    };
    // Each row passes the checks before the one it names and fails there. With "always" and
    // "reduced", for instance, the level suffices for a precise one-shot but the accuracy does
    // not, so the OS check blocks. In "host role wins" the profile says member and the host record
    // says owner, and the gate opens.
    const std::vector<Case> cases = {
        {"no role anywhere", LocationStage::track, std::nullopt, std::nullopt, true, 1, "always",
         "full", C::oneShotApproximate, "LocationNotOwner"},
        {"member", LocationStage::track, "member", std::nullopt, true, 1, "always", "full",
         C::oneShotApproximate, "LocationNotOwner"},
        {"host role wins", LocationStage::track, "member", "owner", true, 1, "always", "full",
         C::oneShotApproximate, "open"},
        {"no feature", LocationStage::track, "owner", std::nullopt, false, 1, "always", "full",
         C::oneShotApproximate, "LocationNoFeatureConsent"},
        {"copy version 0", LocationStage::track, "owner", std::nullopt, true, 0, "always", "full",
         C::oneShotPrecise, "LocationNoCapabilityConsent"},
        {"always reduced, precise", LocationStage::track, "owner", std::nullopt, true, 1, "always",
         "reduced", C::oneShotPrecise, "LocationOsDenied"},
        {"in use full, background zones", LocationStage::background, "owner", std::nullopt, true, 1,
         "whenInUse", "full", C::zonesBackground, "LocationOsDenied"},
        {"always full, track", LocationStage::track, "owner", std::nullopt, true, 1, "always",
         "full", C::continuousTrack, "open"},
        {"in use reduced, approximate", LocationStage::oneShot, "owner", std::nullopt, true, 1,
         "whenInUse", "reduced", C::oneShotApproximate, "open"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        Wired w;
        w.stage = t.stage;
        w.profileRole = t.role;
        if (t.meRole) w.me = providers::MeRecord{"u1", *t.meRole};
        // The feature consent keeps copy version 1 in each row, so in "copy version 0" it passes
        // and only the capability's own record falls short. Where the feature is missing, the
        // capabilities are still granted, which shows that those grants can't stand in for it.
        if (t.feature) w.consent(std::nullopt, true);
        for (auto cap : kAllCapabilities)
            w.consent(cap, true, t.copyVersion);
        w.grant(t.level, t.accuracy);
        EXPECT_EQ(w.gateName(t.cap), t.expected);
        if (t.expected == "LocationNotOwner") {
            // The block tells a missing role from a wrong one: roleUnknown is true for the row
            // without a role and false for "member".
            EXPECT_EQ(std::get<LocationNotOwner>(*w.gate(t.cap)).roleUnknown, !t.role);
        }
    }
    // (always, full) passes every capability a stage allows.
    for (auto cap : kAllCapabilities)
        EXPECT_EQ(
            evaluateLocationGate(cap,
                                 LocationConsents{}
                                     .withRecord({{}, true, 1, DateTime::fromUnixMicros(0)})
                                     .withRecord({{cap}, true, 1, DateTime::fromUnixMicros(0)}),
                                 true, {OsLocationLevel::always, OsLocationAccuracy::full}, "owner",
                                 LocationStage::background)
                .has_value(),
            !stageAllows(LocationStage::background, cap));
}

TEST(LocationGateTest, OperatorSwitchAndHeartbeat) {
    struct Case {
        const char* body;
        bool enabled;
        int64_t heartbeat;
    };
    // The switch counts only as a JSON boolean, so the string "true" reads as off. The heartbeat
    // must be a number from 60 to 3600 inclusive, with fractions cut off: 90.7 gives 90, while 59,
    // 3601 and the string "90" all give the default of 600. A `features` that isn't an object
    // gives both defaults.
    const std::vector<Case> cases = {
        {R"({"features":{"location_enabled":true,"location_track_heartbeat_seconds":59}})", true,
         600},
        {R"({"features":{"location_enabled":"true","location_track_heartbeat_seconds":60}})", false,
         60},
        {R"({"features":{"location_track_heartbeat_seconds":3600}})", false, 3600},
        {R"({"features":{"location_track_heartbeat_seconds":3601}})", false, 600},
        {R"({"features":{"location_track_heartbeat_seconds":90.7}})", false, 90},
        {R"({"features":{"location_track_heartbeat_seconds":"90"}})", false, 600},
        {R"({"features":[]})", false, 600},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.body);
        Wired w;
        w.config = *jsonkit::parse(t.body);
        EXPECT_EQ(waitFor(w.c().read(locationOperatorEnabledProvider.future())), t.enabled);
        EXPECT_EQ(waitFor(w.c().read(locationTrackHeartbeatProvider.future())),
                  std::chrono::seconds(t.heartbeat));
    }
    // A host slower than 8 s: the stored answer, which is never "true" in practice.
    Wired w;
    w.scriptedConfig = true;
    w.configReply = test::Reply::hang();
    auto enabled = w.c().read(locationOperatorEnabledProvider.future());
    auto heartbeat = w.c().read(locationTrackHeartbeatProvider.future());
    // The switch and the heartbeat each send their own request. Both must be hanging before the
    // clock moves, or a timeout armed after the advance would start from the later time and the
    // waits below would not end.
    test::spinUntil([&] { return w.host.hungCount() == 2; });
    w.clock->advance(8s);
    // Nothing has been stored yet, so the timed-out switch reads as off and the heartbeat takes
    // its default.
    EXPECT_FALSE(waitFor(enabled));
    EXPECT_EQ(waitFor(heartbeat), 600s);
    w.host.release();
    // Writing "true" by hand and then failing the probe leaves the stored value as the only
    // possible source of a true answer. The invalidation is needed to drop the earlier false.
    waitFor(w.store->writeState("operator_enabled", "true"));
    w.c().invalidate(locationOperatorEnabledProvider);
    w.configReply = test::Reply::status(500);
    EXPECT_TRUE(waitFor(w.c().read(locationOperatorEnabledProvider.future())));
}

// Two kinds of odd row are told apart: a subject nobody knows is ignored, while an unreadable
// value under a known subject fails the whole read.
TEST(LocationGateTest, ABadConsentRowFailsTheGateClosed) {
    Wired w;
    w.consentToAll();
    w.grant("always", "full");
    w.db().exec("INSERT INTO location_consents VALUES ('zones', 1, 1, 0)");
    EXPECT_EQ(w.gateName(C::oneShotApproximate), "open");  // an unknown subject is skipped
    Wired bad;
    bad.consentToAll();
    // Text where a number belongs makes the gate's future end in an error, so a caller gets
    // neither "open" nor a block it could mistake for a decision.
    bad.db().exec("UPDATE location_consents SET copy_version = 'one' WHERE subject = 'feature'");
    EXPECT_ANY_THROW(bad.gate(C::oneShotApproximate));
}

TEST(LocationConsentTest, RecordsAndTheirReading) {
    Wired w;
    // Waits for the provider to settle first, because value() is then read from its current state.
    auto consents = [&] {
        waitFor(w.c().read(locationConsentsProvider.future()));
        return w.c().read(locationConsentsProvider).value();
    };
    EXPECT_FALSE(consents().feature());
    for (auto cap : kAllCapabilities)
        EXPECT_FALSE(consents().allows(cap));
    w.consent(std::nullopt, true, 0);
    // The values are subject, copy version, granted and decision time. Version 2 with granted 0
    // must still refuse, so a recent copy version alone is not consent.
    w.db().exec("INSERT INTO location_consents VALUES ('oneShotPrecise', 2, 0, 5)");
    w.db().exec("INSERT INTO location_consents VALUES ('zonesForeground', 2, 1, 5)");
    // The rows went in behind the provider, which still holds the empty set it read above.
    w.c().invalidate(locationConsentsProvider);
    EXPECT_TRUE(consents().feature());
    EXPECT_FALSE(consents().allows(C::oneShotPrecise));
    EXPECT_TRUE(consents().allows(C::zonesForeground));

    auto notifier = w.c().read(locationConsentsProvider.notifier());
    // No invalidation follows here: recording through the notifier updates the provider's state as
    // well as the table.
    waitFor(notifier->record(LocationConsentSubject::of(C::zonesForeground), false));
    EXPECT_FALSE(consents().allows(C::zonesForeground));
    waitFor(notifier->record(LocationConsentSubject::feature(), false));
    EXPECT_FALSE(consents().feature());
    // Five writes over three subjects leave three rows, so a new decision replaces the earlier one
    // for its subject.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM location_consents"), 3);
    EXPECT_EQ(w.count("SELECT granted FROM location_consents WHERE subject = 'zonesForeground'"),
              0);
    // The notifier stamps decisions in milliseconds from the injected clock, so the time is exact
    // here.
    EXPECT_EQ(w.count("SELECT decided_at FROM location_consents WHERE subject = 'feature'"),
              testing::millisOf(w.clock->now()));
    EXPECT_EQ(LocationConsentSubject::fromKey("liveShare")->key(), "liveShare");
    // Keys are full capability names or "feature"; a stage name such as "zones" yields nothing.
    EXPECT_FALSE(LocationConsentSubject::fromKey("zones"));
}

// Follows a 410 from the host all the way round: the service reports the refusal, the wiring
// stores the switch as "false", and the gate, open until then, asks the host again and closes.
TEST(LocationWiringTest, ARefusalRecordsTheOperatorSwitchAndAsksItAgain) {
    Wired w;
    w.consentToAll();
    w.grant("always", "full");
    w.native.on("clearZones", Value());
    w.native.on("currentFix", fixAnswer(1, 2, 3.0, w.nowMs()));
    w.operatorHost.postReplies.push_back(test::Reply::status(410));
    auto service = w.c().read(locationServiceProvider);
    // The listener keeps the gate in use across the refusal, so the test covers a gate that is
    // being watched and not one built afresh for the second question.
    auto listened =
        w.c().listen(locationGateProvider(C::oneShotApproximate), [](const auto*, const auto&) {});
    EXPECT_EQ(w.gateName(C::oneShotApproximate), "open");
    auto r = waitFor(service->sendOneShot(false));
    // The one-shot still reports itself as queued, but undelivered, and the outbox is empty
    // afterwards: a 410 drops the event where a 503 or 500 keeps it for a retry.
    EXPECT_FALSE(std::get<OneShotQueued>(r).delivered);
    EXPECT_EQ(w.outboxSize(), 0);
    EXPECT_EQ(waitFor(w.store->readState("operator_enabled")), "false");
    // Asked again: a failing probe now falls back to the stored "false".
    w.scriptedConfig = true;
    EXPECT_EQ(w.gateName(C::oneShotApproximate), "LocationOperatorDisabled");
    // One request opened the gate and at least one more followed the refusal; a cached answer
    // would have left it open.
    EXPECT_GE(w.host.requests("GET", "/v1/chat/clients/config").size(), 2u);
}

// A fix still waiting in the outbox must not go out once the feature consent is withdrawn, yet the
// host must still learn of the withdrawal.
TEST(LocationWiringTest, WithdrawingTheFeaturePurgesAndReports) {
    Wired w;
    w.consentToAll();
    w.grant("always", "full");
    // The native side serves no zone removal.
    w.operatorHost.postReplies.push_back(test::Reply::status(503));
    w.native.on("currentFix", fixAnswer(1, 2, 3.0, w.nowMs()));
    auto service = w.c().read(locationServiceProvider);
    waitFor(service->sendOneShot(true));
    // The 503 left the fix queued, so the purge below has something to remove.
    EXPECT_EQ(w.outboxSize(), 1);
    waitFor(recordLocationConsent(w.c(), LocationConsentSubject::feature(), false));
    EXPECT_EQ(w.outboxSize(), 0);
    // The host recorded two events, the withdrawal first and the paused state second. The fix
    // answered with 503 is not among them.
    ASSERT_EQ(w.operatorHost.events.size(), 2u);
    EXPECT_EQ(jsonkit::write(w.operatorHost.events[0]["state"]),
              R"({"consent":{"capability":"feature","granted":false,"copy_version":1}})");
    EXPECT_EQ(w.operatorHost.events[1]["state"]["sharing"], "paused");
    EXPECT_TRUE(w.operatorHost.ofKind("fix").empty());
    EXPECT_EQ(w.gateName(C::oneShotApproximate), "LocationNoFeatureConsent");
    EXPECT_TRUE(std::holds_alternative<OneShotBlocked>(waitFor(service->sendOneShot(false))));
    // An hour on the fake clock and an explicit flush give a leftover fix its chance to be
    // retried. None appears, so it was purged and not merely delayed.
    w.clock->advance(3600s);
    waitFor(service->flush());
    EXPECT_TRUE(w.operatorHost.ofKind("fix").empty());

    // Granting queues first, so the event survives a failed delivery.
    w.operatorHost.postReplies.push_back(test::Reply::status(500));
    waitFor(recordLocationConsent(w.c(), LocationConsentSubject::of(C::zonesForeground), true));
    EXPECT_EQ(w.outboxSize(), 1);
    auto log = waitFor(w.c().read(locationSentLogProvider.future()));
    ASSERT_FALSE(log.empty());
    // The sent log lists the grant even though the host answered 500 and the event is still in the
    // outbox.
    EXPECT_EQ(log[0].summary, "consent zonesForeground granted");
}

// Checks when the settings entry is offered, and which role counts when the host's record is
// missing, contrary or malformed.
TEST(LocationWiringTest, OfferedAndTheMeStandIn) {
    {
        Wired w;
        w.meFromHost = true;
        w.host.on("GET", "/v1/me",
                  test::Reply::json(200, *jsonkit::parse(R"({"id":"u1","role":"member"})")));
        // The profile says owner, but the host's "member" overrides it.
        EXPECT_FALSE(waitFor(w.c().read(locationSettingsOfferedProvider.future())));
        // The token comes from the pairing state, which shows that the request ran signed in.
        EXPECT_EQ(*w.host.requests("GET", "/v1/me")[0].header("Authorization"), "Bearer tok");
    }
    {
        Wired w;
        w.meFromHost = true;
        w.host.on("GET", "/v1/me",
                  test::Reply::json(200, *jsonkit::parse(R"({"id":"u1","role":7})")));
        // A role of 7 is not a string, so the host's record can't supply one and the profile's
        // "owner" decides.
        EXPECT_TRUE(waitFor(w.c().read(locationSettingsOfferedProvider.future())));
    }
    Wired w;
    w.config = *jsonkit::parse(R"({"features":{}})");
    // An owner with neither the operator switch nor a consent is offered nothing. Once the feature
    // consent is recorded, settings are offered although the switch is still absent.
    EXPECT_FALSE(waitFor(w.c().read(locationSettingsOfferedProvider.future())));
    w.consent(std::nullopt, true);
    w.c().invalidate(locationConsentsProvider);
    EXPECT_TRUE(waitFor(w.c().read(locationSettingsOfferedProvider.future())));
}

}  // namespace
}  // namespace velmarin::location
