/*
 * Drives a peer root store over an in-memory key-value store and a fake clock, and checks three
 * things after the calls: the returned outcome, the stored text and the security events logged. A
 * test usually observes a key to pin it, observes a different one to leave a pending change, then
 * resolves that change by going back, acknowledging or pinning out of band. Pins have one entry
 * per subject, while pending changes share one record under kChangesKey, so several tests look at
 * both. Times are exact because they move only when a test advances the clock.
 */
#include "app/storage/peer_root_store.h"

#include <gtest/gtest.h>

#include "app/platform/security_event.h"
#include "crypto_core/encoding.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// The same fill byte gives the same 32 bytes in two shapes: this vector goes into the store's
// calls, and the RootKey below is compared with what comes back.
Bytes key(uint8_t fill) {
    return Bytes(32, fill);
}
RootKey rootKey(uint8_t fill) {
    RootKey k{};
    k.fill(fill);
    return k;
}

// Security events logged while it lives.
struct Events {
    // Name and telemetry of each event in the order logged, so seen[0] is the first event and
    // seen.back() the latest.
    std::vector<std::pair<std::string, services::SecurityTelemetry>> seen;
    std::uint64_t id;
    // The callback captures this, so the destructor has to unsubscribe before seen is destroyed;
    // otherwise a later log record would write into a dead vector.
    Events() {
        id = log::subscribe([this](const log::LogRecord& r) {
            if (const auto* e = services::securityEventOf(r))
                seen.push_back({e->name(), e->telemetry()});
        });
    }
    ~Events() { log::unsubscribe(id); }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& [event, _] : seen)
            n += event == name;
        return n;
    }
};

// Member order matters here: store is built from mem, active and clock, so those three must be
// declared before it. The lambda reads active each time it is called, not once at construction.
class PeerRoots : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::optional<std::string> active = "me.test";
    PeerRootStore store{PeerRootStore::Options{mem, [this] { return active; }, clock}};
    Events events;

    RootPinOutcome observe(const std::string& subject, uint8_t fill) {
        return async::waitFor(store.observe(subject, key(fill)));
    }
};

// The second sighting of the same key comes 90 s later, so last_seen becomes 00:01:30 while
// first_seen stays at 00:00:00. Neither sighting logs a security event.
TEST_F(PeerRoots, FirstUseThenSameKeyMovesOnlyLastSeen) {
    auto first = observe("peer.test", 1);
    ASSERT_TRUE(std::holds_alternative<RootPinAccepted>(first));
    // Compares the whole stored text, which also fixes the member order and the millisecond form
    // of the times.
    const std::string stored = mem->entries().at("root_pin.peer.test");
    EXPECT_EQ(
        stored,
        R"({"v":1,"k":")" + base64UrlEncode(key(1)) +
            R"(","first_seen":"2026-01-01T00:00:00.000Z","last_seen":"2026-01-01T00:00:00.000Z","source":"first_use"})");
    clock->advance(90s);
    ASSERT_TRUE(std::holds_alternative<RootPinAccepted>(observe("peer.test", 1)));
    auto pin = async::waitFor(store.load("peer.test"));
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->firstSeen.toIso8601(), "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(pin->lastSeen.toIso8601(), "2026-01-01T00:01:30.000Z");
    EXPECT_EQ(events.seen.size(), 0u);
}

// A rejection leaves the pin alone and records one pending change per subject. Offering the same
// rejected key again logs nothing new; offering a third key replaces the pending change and does
// log.
TEST_F(PeerRoots, ChangedKeyIsRejectedOnceAndReplacedByAThirdKey) {
    observe("peer.test", 1);
    // 200 days is past the 180-day limit, hence the gte_180d bucket expected in the telemetry
    // below.
    clock->advance(std::chrono::hours(24 * 200));
    auto rejected = observe("peer.test", 2);
    ASSERT_TRUE(std::holds_alternative<RootPinRejected>(rejected));
    const RootPinChange& change = std::get<RootPinRejected>(rejected).change;
    EXPECT_EQ(change.pinned, rootKey(1));
    EXPECT_EQ(change.offered, rootKey(2));
    EXPECT_EQ(change.detectedBy, "me.test");
    EXPECT_EQ(async::waitFor(store.load("peer.test"))->key, rootKey(1)) << "the pin stays";

    clock->advance(1h);
    // The repeated offer comes one hour later, so the returned time is 3600 * 1000000 microseconds
    // further on, while the stored change still holds the time of the first offer.
    auto again = observe("peer.test", 2);
    EXPECT_EQ(std::get<RootPinRejected>(again).change.detected.unixMicros(),
              change.detected.unixMicros() + 3600LL * 1000000)
        << "the returned change carries the new time";
    auto pending = async::waitFor(store.pendingChange("peer.test"));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->detected.unixMicros(), change.detected.unixMicros())
        << "the stored one keeps the first";
    ASSERT_EQ(events.count("velmarin.root_pin.changed"), 1);
    const auto& telemetry = events.seen[0].second;
    EXPECT_EQ(telemetry, (services::SecurityTelemetry{{"pinned_source", "first_use"},
                                                      {"pin_age", "gte_180d"},
                                                      {"pending_count", "1"},
                                                      {"subject", "owner"}}));

    // Three events by now: key 2 and then key 3 for peer.test, and key 6 for other.test. Only two
    // subjects have a change pending.
    observe("other.test", 5);
    observe("other.test", 6);
    observe("peer.test", 3);
    EXPECT_EQ(events.count("velmarin.root_pin.changed"), 3);
    // Index 2 is pending_count, in the telemetry order compared above.
    EXPECT_EQ(events.seen.back().second[2].second, "2") << "the replaced change counts once";
    auto all = async::waitFor(store.pendingChanges());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].subject, "peer.test") << "newest first";
    EXPECT_EQ(all[0].offered, rootKey(3));
}

// Seeing the pinned key again withdraws the pending change. Once no change is left, the shared
// record is removed rather than kept as an empty object.
TEST_F(PeerRoots, GoingBackClearsAndTheLastClearDeletesTheRecord) {
    std::vector<size_t> heard;
    auto sub = store.watchChanges().listen([&](const auto& list) { heard.push_back(list.size()); });
    observe("peer.test", 1);
    observe("peer.test", 2);
    EXPECT_TRUE(mem->contains(PeerRootStore::kChangesKey));
    observe("peer.test", 1);
    // Lets queued notifications reach the listener before heard is compared. It expects a list of
    // one change, then an empty list, and no extra call for the first pin.
    async::runUntilIdle();
    EXPECT_EQ(heard, (std::vector<size_t>{1, 0}));
    EXPECT_FALSE(mem->contains(PeerRootStore::kChangesKey));
}

// With nothing pending, acknowledge returns false and writes no entry. With a change pending, the
// offered key becomes the pin and is accepted from then on.
TEST_F(PeerRoots, AcknowledgeAcceptsThePendingKey) {
    EXPECT_FALSE(async::waitFor(store.acknowledge("peer.test")));
    EXPECT_EQ(mem->entries().size(), 0u);
    observe("peer.test", 1);
    clock->advance(10s);
    observe("peer.test", 2);
    clock->advance(10s);
    EXPECT_TRUE(async::waitFor(store.acknowledge("peer.test")));
    auto pin = async::waitFor(store.load("peer.test"));
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->key, rootKey(2));
    EXPECT_EQ(pin->source, RootPinSource::acknowledged);
    // Key 2 was offered at 10 s and acknowledged at 20 s; firstSeen keeps the time of the offer.
    EXPECT_EQ(pin->firstSeen.toIso8601(), "2026-01-01T00:00:10.000Z");
    ASSERT_TRUE(pin->acknowledged);
    EXPECT_EQ(*pin->acknowledged, pin->lastSeen);
    EXPECT_EQ(events.count("velmarin.root_pin.acknowledged"), 1);
    EXPECT_TRUE(std::holds_alternative<RootPinAccepted>(observe("peer.test", 2)));
}

// Unlike observe, reconcileLocal and pinOutOfBand replace a differing pin. They differ in the
// pending change: reconcileLocal leaves it in place, pinOutOfBand clears it.
TEST_F(PeerRoots, LocalRootAndOutOfBandPins) {
    async::waitFor(store.reconcileLocal("me.test", key(1)));
    EXPECT_EQ(async::waitFor(store.load("me.test"))->source, RootPinSource::firstUse);
    async::waitFor(store.reconcileLocal("me.test", key(1)));
    EXPECT_EQ(events.count("velmarin.root_pin.local_divergence"), 0);

    observe("me.test", 7);  // a pending change of the own subject stays put
    // The pin holds key 1, so key 2 counts as a divergence: one event, and the source turns from
    // firstUse to local. The earlier call with the same key logged none.
    async::waitFor(store.reconcileLocal("me.test", key(2)));
    EXPECT_EQ(events.count("velmarin.root_pin.local_divergence"), 1);
    auto pin = async::waitFor(store.load("me.test"));
    EXPECT_EQ(pin->key, rootKey(2));
    EXPECT_EQ(pin->source, RootPinSource::local);
    EXPECT_TRUE(async::waitFor(store.pendingChange("me.test")));

    observe("peer.test", 1);
    observe("peer.test", 2);
    async::waitFor(store.pinOutOfBand("peer.test", key(4)));
    EXPECT_EQ(async::waitFor(store.load("peer.test"))->source, RootPinSource::pairingUri);
    EXPECT_FALSE(async::waitFor(store.pendingChange("peer.test")));
}

// Lengths at zero and on both sides of 32. The read count of 0 at the end shows that the length
// check comes before storage access in all three calls.
TEST_F(PeerRoots, KeysOfAnotherLengthAreRefusedBeforeAnythingIsRead) {
    for (size_t n : {0, 31, 33}) {
        EXPECT_THROW(async::waitFor(store.observe("peer.test", Bytes(n, 1))),
                     std::invalid_argument);
        EXPECT_THROW(async::waitFor(store.reconcileLocal("peer.test", Bytes(n, 1))),
                     std::invalid_argument);
        EXPECT_THROW(async::waitFor(store.pinOutOfBand("peer.test", Bytes(n, 1))),
                     std::invalid_argument);
    }
    EXPECT_EQ(mem->calls(MemoryKeyValueStore::Op::read, "root_pin.peer.test"), 0);
}

// A person subject joins account and person id with the byte 0x1F. The pin's storage name writes
// "#person:" in its place, whereas the shared changes record uses the subject unchanged.
TEST_F(PeerRoots, PersonSubjectsAndStoredForms) {
    const std::string person = std::string("alice.test\x1F") + "p1";
    observe(person, 1);
    observe(person, 2);
    EXPECT_TRUE(mem->contains("root_pin.alice.test#person:p1"));
    auto changes = jsonkit::parse(mem->entries().at(PeerRootStore::kChangesKey));
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->contains(person)) << "keyed by the subject itself";
    EXPECT_EQ(events.seen.back().second.back(),
              (std::pair<std::string, std::string>{"subject", "person"}));

    // The name labels a failure through SCOPED_TRACE and also selects the extra checks for the
    // legacy form, so renaming that case means changing the comparison below.
    struct Case {
        const char* name;
        std::string stored;
        bool loads;
    };
    // The "bad times" entry has no "v" and still loads, so a missing version alone does not make a
    // record unreadable. A wrong key length or a member of the wrong type does.
    const Case cases[] = {
        {"legacy bare key", base64Encode(key(9)), true},
        {"31-byte k", R"({"v":1,"k":")" + base64UrlEncode(Bytes(31, 1)) + R"("})", false},
        {"k not text", R"({"v":1,"k":5})", false},
        {"source not text", R"({"k":")" + base64UrlEncode(key(1)) + R"(","source":1})", false},
        {"bad times", R"({"k":")" + base64UrlEncode(key(1)) + R"(","first_seen":"soon"})", true},
        {"garbage", "{not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mem->put("root_pin.x.test", c.stored);
        auto pin = async::waitFor(store.load("x.test"));
        EXPECT_EQ(pin.has_value(), c.loads);
        if (pin && std::string(c.name) == "legacy bare key") {
            EXPECT_EQ(pin->source, RootPinSource::pairingUri);
            EXPECT_EQ(pin->firstSeen.toIso8601(), "1970-01-01T00:00:00.000Z");
        }
        // Both loading forms lack a usable first_seen, and the pin then falls back to the Unix
        // epoch.
        if (pin) {
            EXPECT_EQ(pin->firstSeen.unixMicros(), 0);
        }
    }
    // This overwrites the changes left by the person subject above, so the single change counted
    // at the end is the one of y.test.
    mem->put(PeerRootStore::kChangesKey, R"({"a.test":{"pinned":5}})");
    EXPECT_TRUE(async::waitFor(store.pendingChanges()).empty());
    // An undecodable record is replaced whole by the next change.
    observe("y.test", 1);
    observe("y.test", 2);
    EXPECT_EQ(async::waitFor(store.pendingChanges()).size(), 1u);
}

// Pending changes live in one shared record, so each new change has to read it, add to it and
// write it back. Two writers starting from the same old text would lose a change and leave fewer
// than four.
TEST_F(PeerRoots, OverlappingChangesFromTwoStoreInstancesAreAllKept) {
    PeerRootStore second(PeerRootStore::Options{mem, {}, clock});
    // Pins key 1 for each subject first, so that the overlapping calls below are all changes and
    // not first uses.
    for (const char* s : {"a.test", "b.test", "c.test", "d.test"})
        observe(s, 1);
    std::vector<async::Future<RootPinOutcome>> running;
    // All four calls start before one is waited for, and they alternate between the two instances,
    // so ordering the writes within a single instance would not be enough.
    running.push_back(store.observe("a.test", key(2)));
    running.push_back(second.observe("b.test", key(2)));
    running.push_back(store.observe("c.test", key(2)));
    running.push_back(second.observe("d.test", key(2)));
    for (auto& f : running)
        async::waitFor(f);
    EXPECT_EQ(async::waitFor(store.pendingChanges()).size(), 4u);
}

// A change detected by another profile is dropped; one with no detecting profile stays visible.
// The input order is kept.
TEST(PeerRootStoreVisibility, ChangesOfOtherProfilesAreHidden) {
    RootPinChange mine{"a.test",
                       {},
                       {},
                       DateTime::fromUnixMicros(0),
                       DateTime::fromUnixMicros(0),
                       RootPinSource::firstUse,
                       "me.test"};
    RootPinChange theirs = mine;
    theirs.detectedBy = "other.test";
    RootPinChange nobodys = mine;
    nobodys.detectedBy.reset();
    auto visible = PeerRootStore::visibleTo({mine, theirs, nobodys}, "me.test");
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(visible[0].detectedBy, "me.test");
    EXPECT_FALSE(visible[1].detectedBy);
}

TEST(PinAge, BucketsAtTheirEdges) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    auto clock = std::make_shared<async::FakeClock>();
    PeerRootStore store(PeerRootStore::Options{mem, {}, clock});
    Events events;
    // A new subject per round starts a new pin, so the second pin is 180 days old when its key
    // changes, not 179 + 180. Exactly 180 days already falls in the upper bucket.
    for (int days : {179, 180}) {
        const std::string subject = "p" + std::to_string(days) + ".test";
        async::waitFor(store.observe(subject, key(1)));
        clock->advance(std::chrono::hours(24 * days));
        async::waitFor(store.observe(subject, key(2)));
    }
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[0].second[1].second, "lt_180d");
    EXPECT_EQ(events.seen[1].second[1].second, "gte_180d");
}

}  // namespace
}  // namespace velmarin::crypto
