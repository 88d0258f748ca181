// Sessions over the build's real engine library (and the stub library for
// the shapes the engine never returns), in temporary support directories
// over in-memory keyring stores.
#include "app/services/mls/mls_session.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "app/services/mls/mls_group_directory.h"
#include "app/services/mls/mls_records.h"
#include "app/services/mls/velmarin_host.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/encoding.h"
#include "lock_holder.h"
#include "log_lines.h"
#include "mls_stub.h"
#include "mls_test_support.h"
#include "test_support/loopback_mls.h"
#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

namespace fs = std::filesystem;
using keyring::MemoryKeyValueStore;
using test::LoopbackHost;
using testing::LogLines;
using namespace std::chrono_literals;

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Names and sizes of everything under a directory.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        out.push_back(fs::relative(e.path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// One device of one account: its keyring, its support directory, its root.
struct Device {
    std::string velmarin;
    test::TempDir support;
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<async::FakeClock> clock;
    LoopbackHost* host;
    Ed25519KeyPair root;

    Device(std::string v, std::shared_ptr<async::FakeClock> c, LoopbackHost* h)
        : velmarin(std::move(v)), clock(std::move(c)), host(h), root(*ed25519Generate()) {
        async::waitFor(RootKeyStore(mem, clock).persistSeed(velmarin, root.seed));
    }
    fs::path stateDir() const { return support.path() / "mls" / velmarin; }
    MlsSession::OpenOptions options() {
        MlsSession::OpenOptions o;
        o.store = mem;
        o.supportDir = support.path();
        o.clock = clock;
        // Every root is published on the loopback host.
        o.rootKeyUrlFor = [base = host->baseUrl()](const std::string& s) {
            return rootKeyUrlOn(base, s);
        };
        return o;
    }
    async::Future<std::shared_ptr<MlsSession>> opening(bool cutover = false,
                                                       MlsSession::OpenOptions o = {}) {
        if (!o.store) o = options();
        return MlsSession::open(velmarin, "Laptop", nullptr, cutover, std::move(o));
    }
    std::shared_ptr<MlsSession> open(bool cutover = false, MlsSession::OpenOptions o = {}) {
        return async::waitFor(opening(cutover, std::move(o)));
    }
    std::optional<MlsIdentityRecord> identity(const std::string& name = "") const {
        const auto& entries = mem->entries();
        auto it = entries.find(MlsSession::identityStoreKey(name.empty() ? velmarin : name));
        if (it == entries.end()) return std::nullopt;
        return decodeIdentityRecord(it->second);
    }
    // Where other devices find this one's published root.
    void publish() {
        host->area<test::MlsFake>().roots[velmarin] = base64UrlEncode(root.publicKey);
    }
};

bool opensslVerifies(ByteSpan publicKey, const std::string& message, ByteSpan signature) {
    EVP_PKEY* key =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok =
        key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, signature.data(), signature.size(),
                         reinterpret_cast<const uint8_t*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

template <class F>
MlsUnavailable unavailable(F f) {
    try {
        f();
    } catch (const MlsUnavailable& e) {
        return e;
    }
    ADD_FAILURE() << "no MlsUnavailable";
    return MlsUnavailable("none", MlsUnavailableKind::other);
}

class Sessions : public ::testing::Test {
protected:
    // The engine checks delegations against the real time.
    std::shared_ptr<async::FakeClock> clock =
        std::make_shared<async::FakeClock>(std::chrono::system_clock::now());
    LoopbackHost host{{false, clock}};
    test::MlsFake& fake = test::installMls(host);
    Device alice{"alice.test", clock, &host};
    LogLines log{"velmarin.mls"};
};

TEST_F(Sessions, FirstOpeningMintsAnIdentityThatOpenSslVerifies) {
    auto session = alice.open();
    EXPECT_FALSE(session->delegationReminted());
    EXPECT_EQ(log.count("mls identity established for alice.test"), 1);
    auto id = alice.identity();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->rootPublicKey, alice.root.publicKey);
    auto d = *jsonkit::parse(id->delegation);
    const auto issued = *jsonkit::DateTime::parse(d["issued_at"].get<std::string>());
    const auto expires = *jsonkit::DateTime::parse(d["expires_at"].get<std::string>());
    EXPECT_EQ(expires.unixMicros() - issued.unixMicros(), 15552000LL * 1000000);
    auto signature = *base64UrlDecode(d["signature"].get<std::string>());
    EXPECT_TRUE(opensslVerifies(alice.root.publicKey, RootKeyStore::canonicalText(d), signature));
    EXPECT_TRUE(alice.mem->contains("mls_state_key.alice.test"));

    // What the engine publishes reads back as this device.
    auto packages = session->generateKeyPackages(1);
    ASSERT_EQ(packages.size(), 1u);
    auto kp = KeyPackageIdentity::parse(packages[0]);
    ASSERT_TRUE(kp);
    EXPECT_EQ(kp->velmarin, "alice.test");
    EXPECT_EQ(kp->deviceId, alice.mem->entries().at("mls_device_id.alice.test"));
    EXPECT_EQ(kp->rootPublicKey, Bytes(alice.root.publicKey.begin(), alice.root.publicKey.end()));
    EXPECT_FALSE(session->v2Cutover());
    session->dispose();
}

TEST_F(Sessions, TheStateFoldersAreThisUsersOnly) {
    auto modeOf = [](const fs::path& p) {
        return static_cast<unsigned>(fs::status(p).permissions()) & 0777u;
    };
    fs::permissions(alice.support.path(), static_cast<fs::perms>(0755));
    alice.open()->dispose();
    for (const fs::path& p : {alice.support.path(), alice.support.path() / "mls", alice.stateDir()})
        EXPECT_EQ(modeOf(p), 0700u) << p;
}

TEST_F(Sessions, ADelegationWith29DaysLeftIsReMintedWithTheSameSeed) {
    alice.open()->dispose();
    const auto first = *alice.identity();
    clock->advance(std::chrono::hours(24 * 151));
    auto session = alice.open();
    EXPECT_TRUE(session->delegationReminted());
    const auto second = *alice.identity();
    EXPECT_EQ(second.seed, first.seed);
    EXPECT_NE(second.delegation, first.delegation);
    EXPECT_EQ(log.count("mls delegation re-minted for alice.test"), 1);
    session->dispose();

    // Without a root the old chain is kept.
    alice.mem->put("root_key.alice.test", "");
    clock->advance(std::chrono::hours(24 * 151));
    session = alice.open();
    EXPECT_FALSE(session->delegationReminted());
    EXPECT_EQ(alice.identity()->delegation, second.delegation);
    EXPECT_EQ(
        log.count("is due for re-mint but no root key is persisted — keeping the existing chain"),
        1);
}

TEST(DelegationNeedsRemint, OnlyMoreThan30DaysAheadIsKept) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
    struct Case {
        std::string delegation;
        bool remint;
    };
    const Case cases[] = {
        {R"({"expires_at":"2026-01-31T00:00:00Z"})", true},       // exactly 30 days
        {R"({"expires_at":"2026-01-31T00:00:00.001Z"})", false},  // a little more
        {R"({"expires_at":"2026-01-30T00:00:00+02:00"})", true},
        {R"({"expires_at":"someday"})", true},
        {R"({"expires_at":12})", true},
        {R"({})", true},
        {R"([])", true},
        {"not json", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MlsSession::delegationNeedsRemint(c.delegation, now), c.remint) << c.delegation;
}

TEST_F(Sessions, AnIdentityOfAForeignRootIsAbandonedAndReMintedInOneOpening) {
    alice.open()->dispose();
    const auto old = *alice.identity();
    async::waitFor(MlsGroupDirectory(alice.mem).record("alice.test", "conv:c1", Bytes(32, 1)));
    test::writeFile(alice.stateDir() / "stale", "x");
    alice.root = *ed25519Generate();
    async::waitFor(RootKeyStore(alice.mem, clock).persistSeed("alice.test", alice.root.seed));

    auto session = alice.open();
    EXPECT_EQ(log.count("was minted under a root this device no longer holds"), 1);
    EXPECT_EQ(log.count("MLS state for alice.test forgotten"), 1);
    EXPECT_FALSE(fs::exists(alice.stateDir() / "stale"));
    EXPECT_FALSE(alice.mem->contains("mls_group.v1.alice.test|conv:c1"));
    const auto fresh = *alice.identity();
    EXPECT_EQ(fresh.rootPublicKey, alice.root.publicKey);
    EXPECT_NE(fresh.seed, old.seed);
}

TEST_F(Sessions, APersonScopedDeviceWithoutTheAccountRootKeepsItsIdentity) {
    Device bob("bob.test", clock, &host);
    bob.mem->put("root_key.bob.test", "");
    async::waitFor(
        RootKeyStore(bob.mem, clock).persistPerson("bob.test", "p1", *ed25519Generate()));
    bob.open()->dispose();
    const auto first = *bob.identity();
    EXPECT_NE(jsonkit::parse(first.delegation)->value("person_id", ""), "");
    bob.open()->dispose();
    EXPECT_EQ(bob.identity()->seed, first.seed);
    EXPECT_EQ(log.count("no longer holds"), 0);
}

TEST_F(Sessions, TheCutoverAbandonsThePreCutoverStateOnce) {
    alice.open()->dispose();
    const auto identity = *alice.identity();
    test::writeFile(alice.stateDir() / "before-cutover", "x");
    auto session = alice.open(true);
    EXPECT_TRUE(session->v2Cutover());
    EXPECT_FALSE(fs::exists(alice.stateDir() / "before-cutover"));
    EXPECT_EQ(alice.mem->entries().at("mls_v2_abandoned.v1.alice.test"), "1");
    EXPECT_EQ(alice.identity()->seed, identity.seed) << "the identity stays";
    EXPECT_EQ(log.count("MLS v2 cutover: abandoned pre-cutover MLS state for alice.test"), 1);
    session->dispose();

    test::writeFile(alice.stateDir() / "after-cutover", "x");
    alice.open(true)->dispose();
    EXPECT_TRUE(fs::exists(alice.stateDir() / "after-cutover"));
    EXPECT_EQ(log.count("abandoned pre-cutover"), 1);
}

TEST_F(Sessions, ALegacyStateKeyIsAdoptedForAStateThatExists) {
    auto session = alice.open();
    auto group = session->startGroupSolo(bytesOf("hello"), "alice.test").groupId;
    session->dispose();
    const std::string key = alice.mem->entries().at("mls_state_key.alice.test");
    alice.mem->put("mls_state_key", key);
    async::waitFor(alice.mem->remove("mls_state_key.alice.test"));

    session = alice.open();
    EXPECT_EQ(alice.mem->entries().at("mls_state_key.alice.test"), key);
    EXPECT_GE(session->groupEpoch(group), 0) << "the sealed state still opens";
}

TEST_F(Sessions, AnUnreadableIdentityRecordIsKeptAsideAndReplaced) {
    alice.mem->put("mls_identity.alice.test", R"({"v":1,"seed":5})");
    alice.open()->dispose();
    EXPECT_EQ(alice.mem->entries().at("mls_identity.alice.test.unreadable"), R"({"v":1,"seed":5})");
    EXPECT_TRUE(alice.identity());
}

TEST_F(Sessions, WithoutARootThereIsNoIdentity) {
    Device carol("carol.test", clock, &host);
    async::waitFor(carol.mem->remove("root_key.carol.test"));
    FlockMlsStateLock lock(clock);
    auto o = carol.options();
    o.stateLock = std::make_shared<FlockMlsStateLock>(clock);
    o.stateLockAbandoned = [] { return false; };
    try {
        carol.open(false, o);
        FAIL();
    } catch (const MlsIdentityMissing& e) {
        EXPECT_EQ(std::string(e.what()), "MlsIdentityMissing: no root key for carol.test");
        EXPECT_EQ(e.velmarin(), "carol.test");
    }
    // The lease went back.
    auto lease = async::waitFor(lock.acquire(
        carol.stateDir(), [] { return false; }, 0s));
    EXPECT_TRUE(lease);
}

TEST_F(Sessions, AddressesThatAreNotHostNamesTouchNothing) {
    for (const char* address : {"a/b", "..", "x/../../y", "", "self.local#x"}) {
        SCOPED_TRACE(address);
        Device bad(address, clock, &host);
        const auto before = bad.mem->entries();
        auto e = unavailable([&] { bad.open(); });
        EXPECT_EQ(e.kind(), MlsUnavailableKind::engineInit);
        EXPECT_NE(e.message().find("\"" + std::string(address) + "\""), std::string::npos);
        EXPECT_TRUE(listing(bad.support.path()).empty());
        EXPECT_EQ(bad.mem->entries(), before);
    }
    const fs::path victim = alice.support.path() / "victim";
    fs::create_directories(victim);
    test::writeFile(victim / "keep", "x");
    for (const char* address : {"..", "x/../../y", "a/b"}) {
        EXPECT_THROW(async::waitFor(forgetMlsStateFor(address, victim, alice.mem)),
                     std::invalid_argument);
        EXPECT_THROW(MlsSession::stateDirUnder(alice.support.path(), address),
                     std::invalid_argument);
    }
    EXPECT_TRUE(fs::exists(victim / "keep"));
}

TEST_F(Sessions, ForgettingWipesOnlyThatState) {
    auto session = alice.open();
    session->startGroupSolo(bytesOf("hello"), "alice.test");
    session->dispose();
    async::waitFor(MlsGroupDirectory(alice.mem).record("alice.test", "conv:c1", Bytes(32, 1)));
    test::writeFile(fs::path(alice.stateDir().string() + ".owner"), "");
    async::waitFor(forgetMlsStateFor("alice.test", alice.stateDir(), alice.mem));
    EXPECT_TRUE(fs::exists(alice.stateDir()));
    EXPECT_TRUE(listing(alice.stateDir()).empty());
    EXPECT_TRUE(fs::exists(alice.stateDir().string() + ".owner"));
    EXPECT_FALSE(alice.mem->contains("mls_identity.alice.test"));
    EXPECT_TRUE(alice.mem->contains("mls_state_key.alice.test"));
    EXPECT_FALSE(alice.mem->contains("mls_group.v1.alice.test|conv:c1"));
}

// ---- The self engine, one per account ---------------------------------------------------

TEST_F(Sessions, EachAccountHasItsOwnSelfStateAndKeepsAnOlderSharedOne) {
    // Two accounts on one device: one keyring, one support directory.
    auto bobRoot = *ed25519Generate();
    async::waitFor(RootKeyStore(alice.mem, clock).persistSeed("bob.test", bobRoot.seed));
    auto selfOf = [&](const std::string& account) {
        auto o = alice.options();
        o.rootVelmarin = account;
        return async::waitFor(MlsSession::open("self.local", "Laptop", nullptr, false, o));
    };

    // The shared self state of an older installation, made for alice.
    {
        auto seed = *ed25519Generate();
        RootKey pub = seed.publicKey;
        auto d = async::waitFor(RootKeyStore(alice.mem, clock)
                                    .signDelegation("self.local", "Laptop", "alice.test", pub));
        std::string record = encodeIdentityRecord({seed.seed, d->rootPublicKey, d->delegation});
        alice.mem->put("mls_identity.self.local", record);
    }
    auto aliceSelf = selfOf("alice.test");
    EXPECT_EQ(aliceSelf->stateName(), "self.local");
    EXPECT_EQ(aliceSelf->stateDir(), alice.support.path() / "mls" / "self.local");
    const Bytes group = aliceSelf->startGroupSolo(bytesOf("note"), "alice.test").groupId;
    aliceSelf->dispose();
    const auto aliceFiles = listing(alice.support.path() / "mls" / "self.local");
    const std::string aliceRecord = alice.mem->entries().at("mls_identity.self.local");

    auto bobSelf = selfOf("bob.test");
    EXPECT_EQ(bobSelf->stateName(), "self.local#bob.test");
    EXPECT_EQ(bobSelf->velmarin(), "self.local");
    EXPECT_NE(alice.mem->entries().at("mls_identity.self.local#bob.test"), aliceRecord);
    bobSelf->dispose();
    async::waitFor(forgetMlsStateFor(bobSelf->stateName(), bobSelf->stateDir(), alice.mem));

    EXPECT_EQ(alice.mem->entries().at("mls_identity.self.local"), aliceRecord);
    EXPECT_EQ(listing(alice.support.path() / "mls" / "self.local"), aliceFiles);
    aliceSelf = selfOf("alice.test");
    EXPECT_EQ(aliceSelf->stateName(), "self.local");
    EXPECT_GE(aliceSelf->groupEpoch(group), 0);
    aliceSelf->dispose();

    // A device without an older shared state gives every account its own.
    Device fresh("carol.test", clock, &host);
    auto o = fresh.options();
    o.rootVelmarin = "carol.test";
    auto carolSelf = async::waitFor(MlsSession::open("self.local", "Laptop", nullptr, false, o));
    EXPECT_EQ(carolSelf->stateName(), "self.local#carol.test");
}

// ---- The state lock ----------------------------------------------------------------------

using Holder = testing::LockHolder;

MlsSession::OpenOptions locked(Device& d, async::Duration timeout) {
    auto o = d.options();
    o.stateLock = std::make_shared<FlockMlsStateLock>(d.clock);
    o.stateLockAbandoned = [] { return false; };
    o.stateLockTimeout = timeout;
    return o;
}

template <class T>
T settle(async::FakeClock& clock, async::Future<T> f) {
    async::runUntilIdle();
    for (int i = 0; i < 1000 && !f.isReady(); ++i)
        clock.advance(100ms);
    return async::waitFor(f);
}

TEST_F(Sessions, ALockHeldByAnotherProcessFailsTheOpeningAndTouchesNothing) {
    alice.open()->dispose();
    Holder holder(alice.stateDir().string() + ".owner");
    const auto entries = alice.mem->entries();
    const auto files = listing(alice.support.path());
    auto opening = alice.opening(false, locked(alice, 3s));
    auto e = unavailable([&] { settle(*clock, opening); });
    EXPECT_EQ(e.kind(), MlsUnavailableKind::stateBusy);
    EXPECT_EQ(e.message(), "another engine on this device holds the MLS state");
    EXPECT_EQ(alice.mem->entries(), entries);
    EXPECT_EQ(listing(alice.support.path()), files);
}

TEST_F(Sessions, ASilentOwnerInThisProcessIsReclaimedAndItsSessionIsLost) {
    auto silent = alice.open(false, locked(alice, 45s));
    const Bytes group = silent->startGroupSolo(bytesOf("hi"), "alice.test").groupId;
    bool heard = false;
    silent->onLost([&] { heard = true; });
    const fs::path owner = alice.stateDir().string() + ".owner";
    const auto t =
        std::chrono::duration_cast<std::chrono::seconds>((clock->now() - 21s).time_since_epoch());
    const timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, owner.c_str(), times, 0), 0);

    auto taker = settle(*clock, alice.opening(false, locked(alice, 45s)));
    clock->advance(2s);
    async::runUntilIdle();
    EXPECT_TRUE(silent->lost());
    EXPECT_TRUE(heard);
    auto e = unavailable([&] { silent->encrypt(group, bytesOf("late")); });
    EXPECT_EQ(e.kind(), MlsUnavailableKind::stateBusy);
    EXPECT_EQ(e.message(), "the MLS state lock was taken over");
    EXPECT_GE(taker->groupEpoch(group), 0);
    silent->dispose();
    EXPECT_FALSE(taker->encrypt(group, bytesOf("still fine")).empty());
}

// ---- Shapes of the stub library -----------------------------------------------------------

class StubSessions : public Sessions {
protected:
    void SetUp() override { ASSERT_NE(script, nullptr); }
    MlsStubScript* script = openStubScript(MLS_STUB_LIBRARY);
    MlsSession::OpenOptions stubbed(MlsSession::OpenOptions o = {}) {
        if (!o.store) o = alice.options();
        o.loadBindings = [] { return std::make_unique<ffi::MlsBindings>(MLS_STUB_LIBRARY); };
        return o;
    }
};

TEST_F(StubSessions, DisposingTwiceDestroysTheEngineOnce) {
    auto session = alice.open(false, stubbed());
    session->dispose();
    session->dispose();
    session.reset();
    EXPECT_EQ(script->destroy_calls, 1);
}

TEST_F(StubSessions, OpeningFailuresSayWhatFailed) {
    auto o = alice.options();
    o.loadBindings = [] { return std::make_unique<ffi::MlsBindings>("libvelmarin_nothing.so"); };
    auto missing = unavailable([&] { alice.open(false, o); });
    EXPECT_EQ(missing.kind(), MlsUnavailableKind::libraryMissing);
    EXPECT_EQ(missing.message().rfind("native library not found: ", 0), 0u);

    std::snprintf(script->error_text, sizeof script->error_text, "delegation is not valid JSON");
    script->error_code = 1;
    auto init = unavailable([&] { alice.open(false, stubbed(locked(alice, 1s))); });
    EXPECT_EQ(init.kind(), MlsUnavailableKind::engineInit);
    EXPECT_EQ(init.message(), "engine init failed: delegation is not valid JSON");
    script->error_text[0] = 0;

    script->status = -3;
    auto cutover = unavailable([&] { alice.open(true, stubbed(locked(alice, 1s))); });
    EXPECT_EQ(cutover.kind(), MlsUnavailableKind::cutover);
    EXPECT_EQ(cutover.message(),
              "v2 cutover failed: setV2Cutover failed: the library caught a panic");
    EXPECT_EQ(script->destroy_calls, 1);
    script->status = 0;
    // Every failure gave the lease back.
    alice.open(false, stubbed(locked(alice, 0s)))->dispose();
}

TEST_F(StubSessions, VerifyingRunsAgainOnlyWhileASettleBringsNews) {
    auto session = alice.open(false, stubbed());
    for (int i = 0; i < 20; ++i)
        fake.roots["p" + std::to_string(i) + ".test"] = base64UrlEncode(Bytes(32, 9));
    std::snprintf(script->error_text, sizeof script->error_text, "root key unavailable");
    script->error_code = 1;
    int runs = 0;
    auto keepsFailing = [&] {
        std::snprintf(script->ask_subject, sizeof script->ask_subject, "p%d.test", runs++);
        return session->encrypt(bytesOf("g"), bytesOf("p"));
    };
    EXPECT_THROW(async::waitFor(session->verifying(keepsFailing)), MlsFfiException);
    EXPECT_EQ(runs, 8);
    EXPECT_THROW(async::waitFor(session->verifying(keepsFailing, 3)), MlsFfiException);
    EXPECT_EQ(runs, 11);

    async::waitFor(session->settleLookups());  // the last run's miss
    int asked = 0;
    auto unreachable = [&] {
        ++asked;
        std::snprintf(script->ask_subject, sizeof script->ask_subject, "gone.test");
        return session->encrypt(bytesOf("g"), bytesOf("p"));
    };
    EXPECT_THROW(async::waitFor(session->verifying(unreachable)), MlsFfiException);
    EXPECT_EQ(asked, 1) << "nothing new after the first settle";

    int other = 0;
    auto notMls = [&]() -> int {
        ++other;
        throw std::runtime_error("not the engine");
    };
    EXPECT_THROW(async::waitFor(session->verifying(notMls)), std::runtime_error);
    EXPECT_EQ(other, 1);

    script->error_text[0] = 0;
    EXPECT_EQ(text(async::waitFor(session->verifying(
                  [&] { return session->encrypt(bytesOf("g"), bytesOf("p")); }))),
              "cipher");
}

TEST_F(StubSessions, KeyPackagesAreVettedOnlyPastTheCutover) {
    const Bytes peerRoot(32, 7);
    fake.roots["peer.test"] = base64UrlEncode(peerRoot);
    fake.devices["da"] = {"device", false};
    fake.devices["dr"] = {"device", true};
    auto package = [&](const std::string& velmarin, const Bytes& root,
                       std::optional<std::string> device) {
        std::string id = R"({"root_public_key":")" + base64UrlEncode(root) + R"(","velmarin":")" +
                         velmarin + "\"";
        if (device) id += R"(,"delegation":{"device_id":")" + *device + "\"}";
        return testing::keyPackageBytes(id + "}");
    };
    const std::vector<Bytes> packages = {
        bytesOf("garbage"),
        package("nohost.test", peerRoot, "d1"),
        package("peer.test", Bytes(32, 8), "da"),
        package("peer.test", peerRoot, "dr"),
        package("peer.test", peerRoot, "du"),
        package("peer.test", peerRoot, "da"),
        package("peer.test", peerRoot, std::nullopt),
    };

    auto before = alice.open(false, stubbed());
    auto admitted = async::waitFor(before->learnPackages(packages));
    ASSERT_EQ(admitted.size(), packages.size());
    for (const auto& v : admitted)
        EXPECT_FALSE(v.refusal);
    EXPECT_TRUE(host.requests().empty());
    before->dispose();

    auto o = stubbed();
    o.revocationCache = std::make_shared<MlsRevocationCache>(
        std::set<std::string>{"alice.test"}, MlsRevocationCache::routeOn(host.baseUrl()), "tok",
        httpLookupClient(clock),
        MlsRevocationCache::Options{
            [base = host.baseUrl()](const std::string& v,
                                    const std::string& d) -> std::optional<std::string> {
                if (!isVelmarinHost(v)) return std::nullopt;
                return MlsRevocationCache::routeOn(base)(d);
            },
            clock});
    auto after = alice.open(true, o);
    auto verdicts = async::waitFor(after->learnPackages(packages));
    std::vector<std::optional<PackageRefusal>> refusals;
    for (const auto& v : verdicts)
        refusals.push_back(v.refusal);
    EXPECT_EQ(refusals, (std::vector<std::optional<PackageRefusal>>{
                            PackageRefusal::unreadable, PackageRefusal::rootUnavailable,
                            PackageRefusal::rootMismatch, PackageRefusal::revoked,
                            PackageRefusal::revocationUnavailable, std::nullopt, std::nullopt}));
    EXPECT_EQ(verdicts[5].identity->deviceId, "da");
    EXPECT_EQ(reasonOf(PackageRefusal::revoked), "its device is revoked");
}

// ---- Two real engines ---------------------------------------------------------------------

TEST_F(Sessions, TwoAccountsFoundAGroupTakeTheWelcomeAndTalk) {
    Device bob("bob.test", clock, &host);
    alice.publish();
    bob.publish();
    auto a = alice.open();
    auto b = bob.open();
    const Bytes bobPackage = b->generateKeyPackages(1).at(0);

    auto founding = a->verifying(
        [&] { return a->startGroupBound(bobPackage, bytesOf("hello bob"), "alice.test"); });
    const MlsStartedGroup group = async::waitFor(founding);
    EXPECT_FALSE(group.welcome.empty());
    EXPECT_EQ(host.requests("GET", "/v1/endpoints/velmarins/bob.test/root-key").size(), 1u);

    auto joining = b->verifying([&] { return b->processWelcome(group.welcome); });
    EXPECT_EQ(async::waitFor(joining), group.groupId);
    auto first = b->verifying(
        [&] { return b->decryptBoundWithSender(group.groupId, group.ciphertext, "alice.test"); });
    const MlsDecrypted opened = async::waitFor(first);
    EXPECT_EQ(text(opened.plaintext), "hello bob");
    EXPECT_EQ(opened.sender.velmarin, "alice.test");
    EXPECT_EQ(opened.sender.deviceId, alice.mem->entries().at("mls_device_id.alice.test"));

    const Bytes reply = b->encryptBound(group.groupId, bytesOf("hi alice"), "bob.test");
    auto reading =
        a->verifying([&] { return a->decryptBoundWithSender(group.groupId, reply, "bob.test"); });
    EXPECT_EQ(text(async::waitFor(reading).plaintext), "hi alice");
    EXPECT_EQ(a->groupMembers(group.groupId).size(), 2u);
    EXPECT_EQ(a->messageGroupId(reply), group.groupId);
    a->dispose();
    b->dispose();
}

TEST_F(Sessions, PastTheCutoverLeavesAreLearntBeforeTheyAreNeeded) {
    auto o = alice.options();
    const std::string device = [&] {
        alice.open()->dispose();
        return alice.mem->entries().at("mls_device_id.alice.test");
    }();
    fake.token = "tok";
    fake.ownDevices = {device};
    fake.devices[device] = {"device", false};
    o.revocationCache = std::make_shared<MlsRevocationCache>(
        std::set<std::string>{"alice.test"}, MlsRevocationCache::routeOn(host.baseUrl()), "tok",
        httpLookupClient(clock), MlsRevocationCache::Options{{}, clock});
    auto session = alice.open(true, o);
    auto solo = session->verifying(
        [&] { return session->startGroupSolo(bytesOf("note to self"), "alice.test"); });
    const Bytes group = async::waitFor(solo).groupId;
    host.clearRequests();
    clock->advance(61s);
    async::waitFor(session->learnLeaves(group));
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.last().path, "/v1/mls/members/" + device + "/revocation");
    ASSERT_NE(host.last().header("Authorization"), nullptr);
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");
    EXPECT_EQ(session->revocations()->lookupSync("alice.test", device), true);
}

}  // namespace
}  // namespace velmarin::crypto
