#include <gtest/gtest.h>

#include "app/data/local/tests/store_fixture.h"
#include "app/features/location_sharing/display_title.h"
#include "app/features/location_sharing/sharing_gate.h"
#include "app/features/map/map_session_notifier.h"
#include "app/location/location_gate.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/database_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"

namespace velmarin::sharing {
namespace {

using async::waitFor;
using map::LocationSharingLevel;
using L = LocationSharingLevel;
using T = ShareTier;

std::string nameOf(const std::optional<SharingBlock>& b) {
    return b ? std::string(blockName(*b)) : "allowed";
}

SharingConsents consentTo(std::initializer_list<ShareTier> tiers) {
    SharingConsents c;
    for (auto t : tiers)
        c = c.withRecord({t, true, 1, jsonkit::DateTime::fromUnixMicros(0)});
    return c;
}

TEST(SharingGate, FirstMatchWinsInOrder) {
    const LaneFacts self{"self", false, true, true};
    const LaneFacts contact{"velmarin", false, true, true};
    struct Case {
        const char* what;
        LaneFacts lane;
        L level;
        bool map;
        SharingConsents consents;
        bool osGranted;
        T tier;
        const char* expected;
    };
    const SharingConsents all = consentTo({T::place, T::live, T::team});
    const std::vector<Case> cases = {
        {"level off", self, L::off, true, all, true, T::place, "level"},
        {"level place is too low for live", self, L::place, true, all, true, T::live, "level"},
        {"level live is too low for team", self, L::live, true, all, true, T::team, "level"},
        {"contact: place eligible", contact, L::team, true, all, true, T::place, "allowed"},
        {"contact: live is a lane block", contact, L::team, true, all, true, T::live, "lane"},
        {"agent flag, any kind",
         {"self", true, true, true},
         L::team,
         true,
         all,
         true,
         T::place,
         "lane"},
        {"agent kind", {"agent", false, true, true}, L::team, true, all, true, T::place, "lane"},
        {"server-held session",
         {"self", false, false, true},
         L::team,
         true,
         all,
         true,
         T::live,
         "lane"},
        {"cutover off", {"self", false, true, false}, L::team, true, all, true, T::live, "lane"},
        {"no kind", {std::nullopt, false, true, true}, L::team, true, all, true, T::place, "lane"},
        {"maps not offered, before consent", self, L::live, false, {}, false, T::live, "noMap"},
        {"no consent", self, L::live, true, {}, true, T::live, "consent"},
        {"place consent does not allow live", self, L::live, true, consentTo({T::place}), true,
         T::live, "consent"},
        {"no OS grant for live", self, L::live, true, all, false, T::live, "osGrant"},
        {"place never asks the OS", self, L::place, true, all, false, T::place, "allowed"},
        {"live allowed", self, L::live, true, all, true, T::live, "allowed"},
    };
    for (const auto& c : cases) {
        const bool needsGrant = c.tier != T::place;
        EXPECT_EQ(nameOf(evaluateSharingGate(c.consents, c.lane, c.level, c.map, needsGrant,
                                             c.osGranted, c.tier)),
                  c.expected)
            << c.what;
    }
}

TEST(SharingGate, ConsentsAllowOnlyGrantedCurrentCopies) {
    SharingConsents c;
    c = c.withRecord({T::live, false, 1, jsonkit::DateTime::fromUnixMicros(0)});
    EXPECT_FALSE(c.allows(T::live));
    c = c.withRecord({T::live, true, 0, jsonkit::DateTime::fromUnixMicros(0)});
    EXPECT_FALSE(c.allows(T::live));
    c = c.withRecord({T::live, true, 1, jsonkit::DateTime::fromUnixMicros(0)});
    EXPECT_TRUE(c.allows(T::live));
    EXPECT_FALSE(c.allows(T::place));
    EXPECT_EQ(c.size(), 1u);
}

// Signed in, holding its keys as `custody` says.
std::shared_ptr<providers::ChatPairingNotifier> signedIn(std::string custody) {
    models::Session s = providers::testing::signedInSession("alice.example", "http://127.0.0.1:1");
    s.keyCustody = std::move(custody);
    return std::make_shared<providers::testing::SignedInPairing>(std::move(s));
}

struct GateWiring {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    data::testing::StoreFixture files;
    std::shared_ptr<data::AccountRepository> repository =
        std::make_shared<data::AccountRepository>(files.environment());
    L level = L::live;
    std::string custody = "client_held";
    std::optional<bool> mapOffered = true;  // none: the build's own answer
    location::OsLocationLevel os = location::OsLocationLevel::whenInUse;
    std::unique_ptr<state::ProviderContainer> container;

    ~GateWiring() { waitFor(repository->close()); }

    state::ProviderContainer& c() {
        if (container) return *container;
        std::vector<state::Override> o = {
            startup::appClockProvider.overrideWithValue(clock),
            providers::accountRepositoryProvider.overrideWithValue(repository),
            providers::chatPairingProvider.overrideWith(
                [this](state::Ref&) { return signedIn(custody); }),
            map::locationSharingLevelProvider.overrideWith(
                [this](state::Ref&) { return async::Future<L>::ready(level); }),
            providers::mlsV2CutoverProvider.overrideWith(
                [](state::Ref&) { return async::Future<bool>::ready(true); }),
            location::locationOsGrantProvider.overrideWith([this](state::Ref&) {
                return async::Future<location::OsLocationGrant>::ready({os});
            }),
        };
        if (mapOffered)
            o.push_back(map::mapOfferedProvider.overrideWith(
                [v = *mapOffered](state::Ref&) { return async::Future<bool>::ready(v); }));
        container = std::make_unique<state::ProviderContainer>(std::move(o));
        return *container;
    }
    std::string gate(T tier, std::optional<std::string> kind = "self", bool agent = false) {
        return nameOf(waitFor(c().read(sharingGateProvider({tier, kind, agent}).future())));
    }
    int64_t rows(const std::string& where = "") {
        auto db = waitFor(repository->database());
        return db->queryInt64("SELECT COUNT(*) FROM sharing_consents" + where).value_or(-1);
    }
};

TEST(SharingGateEntry, WithMapsAsBuiltEveryTierIsBlockedBeforeConsent) {
    for (auto level : {L::off, L::place, L::live, L::team}) {
        for (const char* kind : {"self", "velmarin", "agent", "group"}) {
            GateWiring w;
            w.mapOffered = std::nullopt;
            w.level = level;
            for (auto tier : {T::place, T::live, T::team}) {
                const std::string answer = w.gate(tier, kind);
                EXPECT_TRUE(answer == "level" || answer == "lane" || answer == "noMap")
                    << answer << " for " << kind;
            }
        }
    }
}

TEST(SharingGateEntry, RecordingAConsentOpensTheGateAndKeepsOneRowPerTier) {
    GateWiring w;
    EXPECT_EQ(w.gate(T::live), "consent");
    EXPECT_EQ(w.gate(T::place), "consent");
    auto notifier = w.c().read(sharingConsentsProvider.notifier());
    waitFor(w.c().read(sharingConsentsProvider.future()));
    waitFor(notifier->record(T::place));
    EXPECT_EQ(w.gate(T::place), "allowed");
    EXPECT_EQ(w.gate(T::live), "consent");
    waitFor(notifier->record(T::live));
    EXPECT_EQ(w.gate(T::live), "allowed");
    EXPECT_EQ(w.rows(), 2);
    w.clock->advance(std::chrono::seconds(60));
    waitFor(notifier->record(T::live));
    EXPECT_EQ(w.rows(), 2);
    const int64_t laterMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(w.clock->now().time_since_epoch())
            .count();
    EXPECT_EQ(w.rows(" WHERE tier = 'live' AND decided_at = " + std::to_string(laterMs)), 1);
    EXPECT_EQ(w.gate(T::place, "velmarin"), "allowed");
    EXPECT_EQ(w.gate(T::live, "velmarin"), "lane");
}

TEST(SharingGateEntry, OsGrantAndCustody) {
    {
        GateWiring w;
        w.os = location::OsLocationLevel::none;
        waitFor(w.repository->saveSharingConsent(1, jsonkit::DateTime::fromUnixMicros(0), true,
                                                 "live"));
        waitFor(w.repository->saveSharingConsent(1, jsonkit::DateTime::fromUnixMicros(0), true,
                                                 "place"));
        EXPECT_EQ(w.gate(T::live), "osGrant");
        EXPECT_EQ(w.gate(T::place), "allowed");
    }
    {
        GateWiring w;
        w.custody = "operator_held";
        EXPECT_EQ(w.gate(T::place), "lane");
    }
}

TEST(SharingConsentStore, BadRowsFailTheLoadUnknownTiersAreSkipped) {
    GateWiring w;
    auto db = waitFor(w.repository->database());
    db->exec("INSERT INTO sharing_consents VALUES ('ferry', 1, 1, 0), ('live', 1, 1, 5000)");
    AccountSharingConsentStore store(w.repository);
    auto loaded = waitFor(store.load());
    EXPECT_EQ(loaded.size(), 1u);
    ASSERT_TRUE(loaded.find(T::live));
    EXPECT_EQ(loaded.find(T::live)->decidedAt.unixMicros(), 5000000);
    db->exec("INSERT INTO sharing_consents VALUES ('place', 'yes', 1, 0)");
    EXPECT_THROW(waitFor(store.load()), std::runtime_error);
    // The gate has no answer, so nothing is offered.
    EXPECT_ANY_THROW(w.gate(T::live));
}

TEST(DisplayTitle, TitleThenKindThenAddress) {
    models::Conversation c;
    c.targetVelmarin = "bob.example";
    EXPECT_EQ(displayTitle(c), "bob.example");
    for (auto [kind, word] :
         std::vector<std::pair<const char*, const char*>>{{"agent", "Operator"},
                                                          {"home", "Home"},
                                                          {"group", "Group"},
                                                          {"self", "bob.example"}}) {
        c.counterpartyKind = kind;
        EXPECT_EQ(displayTitle(c), word);
    }
    c.title = "Ferry crew";
    EXPECT_EQ(displayTitle(c), "Ferry crew");
}

}  // namespace
}  // namespace velmarin::sharing
