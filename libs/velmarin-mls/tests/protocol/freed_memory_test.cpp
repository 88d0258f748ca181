// Serialising, storing and loading group state, and the refusals on the way,
// release no memory that still holds a copy of the state's secrets.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine.h"
#include "freed_memory.h"
#include "memory_storage.h"
#include "mls/codec.h"
#include "mls/group.h"
#include "test_identities.h"
#include "test_support/test_support.h"

namespace velmarin::mls {
namespace {

using testing::FreedMemoryWatch;
using testing::MemoryGroupStorage;
using testing::MemoryKeyPackageStorage;

MlsMessage unwire(const Bytes& b) {
    return decodeAll(b, decodeMlsMessage);
}

// Group storage that can be told to hand out a damaged state or to fail writes.
class FlakyStorage : public MemoryGroupStorage {
public:
    bool cutState = false;
    bool failWrites = false;
    std::optional<SecretBytes> state(const Bytes& groupId) override {
        auto s = MemoryGroupStorage::state(groupId);
        // Shortens the returned copy by one byte; the stored state stays whole.
        if (s && cutState) s->pop_back();
        return s;
    }
    void write(const Bytes& groupId, const SecretBytes& state,
               const std::vector<EpochRecord>& inserts,
               const std::vector<EpochRecord>& updates) override {
        // Thrown before the base class is called, so a failed write leaves the earlier state in
        // place.
        if (failWrites) throw Error("disk full");
        MemoryGroupStorage::write(groupId, state, inserts, updates);
    }
};

struct Member {
    explicit Member(const char* name) {
        signature = cs.generateSignatureKeyPair();
        credential = Credential::basic(toBytes(name));
        // The config points into this object, so a Member has to stay at its address once it is
        // built.
        config.groupStorage = &groups;
        config.keyPackages = &packages;
        // A constant clock, so key package lifetimes are judged at the same instant in every run.
        config.now = [] { return uint64_t{1'800'000'000}; };
    }
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    SignatureKeyPair signature;
    Credential credential;
    FlakyStorage groups;
    MemoryKeyPackageStorage packages;
    ClientConfig config;
    std::optional<Group> group;
};

// Alice and Bob at epoch 2 after Bob's path update: Alice holds parent keys,
// skipped message keys, an update key of her own and past-epoch records.
struct World {
    Member alice{"alice"}, bob{"bob"};
    Bytes gid = toBytes("freed-memory");
    Bytes tamperedPast;

    World() {
        alice.group = Group::create(alice.cs, gid, alice.credential, alice.signature,
                                    defaultCapabilities(kSuiteChaCha20), {}, {}, alice.config);
        KeyPackageBundle kp =
            createKeyPackage(bob.cs, bob.credential, bob.signature.priv.bytes(),
                             defaultCapabilities(kSuiteChaCha20), {}, bob.config.now());
        // Bob needs the private part in his store before he joins, because the Welcome is
        // encrypted to this key package.
        bob.packages.insert(kp.ref, kp.privateData);
        CommitBundle add = alice.group->commit({Proposal{AddProposal{kp.keyPackage}}});
        alice.group->merge(add.pending);
        alice.group->store();
        bob.group = Group::join(std::get<Welcome>(add.welcome->body), bob.signature.priv.bytes(),
                                std::nullopt, bob.config);
        bob.group->store();
        // Encrypted in epoch 1, before the update below, so it belongs to a past epoch once Alice
        // has merged that commit.
        Bytes past = encodeToBytes(bob.group->encrypt(toBytes("late")));
        CommitBundle up = bob.group->commit({}, true);
        bob.group->merge(up.pending);
        alice.group->merge(std::get<PendingCommit>(alice.group->process(up.commit)));
        // Never delivered. When Alice reads the next message she has to pass over this one, which
        // leaves her with a skipped key.
        bob.group->encrypt(toBytes("lost"));
        alice.group->process(bob.group->encrypt(toBytes("read")));
        alice.group->encrypt(toBytes("sent"));
        alice.group->proposeUpdate();
        // The load cases read this stored state, so it is written after the steps that fill it.
        alice.group->store();
        // Opening the past-epoch record succeeds, the content does not.
        MlsMessage m = unwire(past);
        // The last byte belongs to the authentication tag of the content. The sender data is keyed
        // from the start of the ciphertext and still opens.
        std::get<PrivateMessage>(m.body).ciphertext.back() ^= 1;
        tamperedPast = encodeToBytes(m);
    }

    std::vector<SecretBytes> secrets() {
        // Serialising happens here, before a watch is armed, so blocks released on the way are not
        // counted.
        std::vector<SecretBytes> out{
            testing::stateSecrets(alice.group->serialize(), alice.signature.priv.bytes())};
        // The group is at epoch 2, so 0 and 1 are its past epochs; one without a stored record is
        // left out.
        for (uint64_t e : {0, 1})
            if (auto r = alice.groups.epoch(gid, e)) out.push_back(testing::epochRecordSecrets(*r));
        return out;
    }
};

TEST(FreedMemory, StateSecretsAreWipedOnEveryPath) {
    struct Case {
        const char* name;
        std::function<void(World&)> run;
    };
    const Case cases[] = {
        {"serialise", [](World& w) { w.alice.group->serialize(); }},
        {"store", [](World& w) { w.alice.group->store(); }},
        {"load", [](World& w) { Group::load(w.gid, w.alice.config); }},
        {"load of a damaged state",
         [](World& w) {
             // The flag stays set, which is harmless because the World is used for this case
             // alone.
             w.alice.groups.cutState = true;
             EXPECT_THROW(Group::load(w.gid, w.alice.config), Error);
         }},
        {"failed store",
         [](World& w) {
             w.alice.groups.failWrites = true;
             EXPECT_THROW(w.alice.group->store(), Error);
         }},
        {"refused past-epoch message",
         [](World& w) { EXPECT_THROW(w.alice.group->process(unwire(w.tamperedPast)), Error); }},
        {"commit, merge and store",
         [](World& w) {
             CommitBundle c = w.alice.group->commit({});
             w.alice.group->merge(c.pending);
             w.alice.group->store();
         }},
    };
    for (const Case& c : cases) {
        // Cases set storage flags and move the group on, so each gets a new World, and a watch
        // built from that World's own secrets.
        World w;
        FreedMemoryWatch watch(w.secrets());
        // Without this check a watch with no runs would report zero leaks and the case would pass
        // without testing anything.
        ASSERT_GT(watch.watchedRuns(), 500u) << c.name;
        watch.arm();
        c.run(w);
        // Disarmed before the result is checked, so neither the report nor the World's destruction
        // is searched.
        watch.disarm();
        EXPECT_EQ(watch.leakedBlocks(), 0u)
            << c.name << ": a released block of " << watch.firstLeakSize() << " bytes";
    }
}

// The watch itself sees a copy released unwiped.
TEST(FreedMemory, TheWatchSeesAnUnwipedCopy) {
    World w;
    FreedMemoryWatch watch(w.secrets());
    watch.arm();
    {
        SecretBytes state = w.alice.group->serialize();
        // Both buffers are released at the end of this block, while the watch is armed. `state` is
        // wiped by its allocator and `copy` is not, so exactly one block is counted.
        Bytes copy(state.begin(), state.end());
    }
    watch.disarm();
    EXPECT_EQ(watch.leakedBlocks(), 1u);
}

// The engine's round through the sealed store: load, store, and a refused message.
TEST(FreedMemory, EngineMessagesThroughTheSealedStore) {
    namespace t = service::testing;
    velmarin::test::TempDir tmp;
    std::array<uint8_t, 32> key{};
    key.fill(0x33);
    auto engine = [&](const std::string& name, uint8_t seed) {
        t::Account acc = t::account(name, seed);
        // The device seed is one above the account's: 0x10 and 0x11 for Alice, 0x20 and 0x21 for
        // Bob, so the four keys differ.
        t::Device dev = t::device_key(seed + 1);
        std::string d = t::signed_delegation(acc, dev,
                                             service::Json{{"device_id", name + "-d"},
                                                           {"expires_at", "2999-01-01T00:00:00Z"}})
                            .dump();
        auto e = MlsEngine::from_seed(name, dev.seed, acc.root_public_key, d,
                                      (tmp.path() / name).string(), key);
        // The lambda returns a value, and gtest's ASSERT macros work only in functions returning
        // void, so a failure is thrown.
        if (!e) throw std::runtime_error(e.error());
        return std::make_pair(std::move(e.value()), dev);
    };
    auto [alice, aliceDev] = engine("alice", 0x10);
    auto [bob, bobDev] = engine("bob", 0x20);
    auto kps = bob->stored_key_packages();
    ASSERT_TRUE(kps.ok() && !kps->empty());
    auto started = alice->start_group(kps->front(), toBytes("first"), "");
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(bob->process_welcome(started->welcome).ok());
    ASSERT_TRUE(bob->decrypt(started->group_id, started->ciphertext, "").ok());

    auto secretsOf = [&](const std::string& name, const t::Device& dev) {
        // Opens the engine's own directory with the same key and reads the group record as stored.
        // The device seed is the signature key in that state, which is where stateSecrets() begins
        // to cut.
        auto store = service::SealedStore::open(tmp.path() / name, key);
        EXPECT_TRUE(store.ok());
        auto record = service::SealedGroupStore(*store, 3).load(started->group_id);
        EXPECT_TRUE(record.ok() && record->has_value());
        return testing::stateSecrets((*record)->state, Bytes(dev.seed.begin(), dev.seed.end()));
    };
    // Taken after the first message was exchanged, so the watched bytes are those the engines load
    // for the calls below.
    FreedMemoryWatch watch({secretsOf("alice", aliceDev), secretsOf("bob", bobDev)});
    ASSERT_GT(watch.watchedRuns(), 500u) << watch.watchedRuns();
    watch.arm();
    auto sent = alice->encrypt(started->group_id, toBytes("hello"), "");
    ASSERT_TRUE(sent.ok());
    Bytes bad = *sent;
    bad.back() ^= 1;
    // The damaged copy goes first: its refusal is watched too, and it must not use up the key that
    // the intact message needs next.
    EXPECT_FALSE(bob->decrypt(started->group_id, bad, "").ok());
    EXPECT_TRUE(bob->decrypt(started->group_id, *sent, "").ok());
    watch.disarm();
    EXPECT_EQ(watch.leakedBlocks(), 0u) << "a released block of " << watch.firstLeakSize();
}

}  // namespace
}  // namespace velmarin::mls
