// The passive-client check, run on a scenario recorded from our own groups:
// a member joins by Welcome and follows proposals and commits by others.
#include <gtest/gtest.h>

#include "memory_storage.h"
#include "mls/group.h"
#include "vector_checks.h"

namespace velmarin::mls {
namespace {

using nlohmann::json;

TEST(PassiveClient, FollowsARecordedScenario) {
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    testing::MemoryKeyPackageStorage packages;
    ClientConfig config;
    config.keyPackages = &packages;
    config.now = [] { return uint64_t{1'800'000'000}; };
    auto member = [&](const char* name) {
        SignatureKeyPair sig = cs.generateSignatureKeyPair();
        KeyPackageBundle kp =
            createKeyPackage(cs, Credential::basic(toBytes(name)), sig.priv.bytes(),
                             defaultCapabilities(cs.id()), {}, config.now());
        packages.insert(kp.ref, kp.privateData);
        return std::make_pair(std::move(sig), kp);
    };
    auto [aliceSig, aliceKp] = member("alice");
    auto [passiveSig, passiveKp] = member("passive");
    auto [carolSig, carolKp] = member("carol");
    auto [daveSig, daveKp] = member("dave");

    Group alice = Group::create(cs, toBytes("passive"), Credential::basic(toBytes("alice")),
                                aliceSig, defaultCapabilities(cs.id()), {}, {}, config);
    CommitBundle c0 = alice.commit(
        {Proposal{AddProposal{passiveKp.keyPackage}}, Proposal{AddProposal{carolKp.keyPackage}}});
    alice.merge(c0.pending);
    // Carol's device holds only her own key package.
    testing::MemoryKeyPackageStorage carolPackages;
    carolPackages.insert(carolKp.ref, *packages.get(carolKp.ref));
    ClientConfig carolConfig = config;
    carolConfig.keyPackages = &carolPackages;
    Group carol = Group::join(std::get<Welcome>(c0.welcome->body), carolSig.priv.bytes(),
                              std::nullopt, carolConfig);

    // The passive member's private keys are read back from its stored key package.
    SecretBytes stored = *packages.get(passiveKp.ref);
    Reader r(stored);
    decodeKeyPackage(r);
    Bytes initPriv = r.opaque(), encPriv = r.opaque();

    json v;
    v["cipher_suite"] = cs.id();
    v["external_psks"] = json::array();
    v["key_package"] = toHex(passiveKp.message);
    v["signature_priv"] = toHex(passiveSig.priv.bytes());
    v["encryption_priv"] = toHex(encPriv);
    v["init_priv"] = toHex(initPriv);
    v["welcome"] = toHex(encodeToBytes(*c0.welcome));
    v["ratchet_tree"] = nullptr;
    v["initial_epoch_authenticator"] = toHex(alice.epochAuthenticator());
    json epochs = json::array();
    auto record = [&](std::vector<Bytes> proposals, const MlsMessage& commit, const Group& after) {
        json e;
        e["proposals"] = json::array();
        for (const Bytes& p : proposals)
            e["proposals"].push_back(toHex(p));
        e["commit"] = toHex(encodeToBytes(commit));
        e["epoch_authenticator"] = toHex(after.epochAuthenticator());
        epochs.push_back(e);
    };

    // Carol proposes an update and adding Dave; Alice commits both by reference.
    MlsMessage up = carol.proposeUpdate();
    MlsMessage add = carol.proposeAdd(daveKp.keyPackage);
    alice.process(up);
    alice.process(add);
    CommitBundle c1 = alice.commit({});
    alice.merge(c1.pending);
    carol.merge(std::get<PendingCommit>(carol.process(c1.commit)));
    record({encodeToBytes(up), encodeToBytes(add)}, c1.commit, alice);

    // Carol removes Dave with an empty path-carrying commit of her own.
    CommitBundle c2 = carol.commit({Proposal{RemoveProposal{3}}});
    carol.merge(c2.pending);
    alice.merge(std::get<PendingCommit>(alice.process(c2.commit)));
    record({}, c2.commit, carol);

    CommitBundle c3 = alice.commit({});
    alice.merge(c3.pending);
    record({}, c3.commit, alice);
    v["epochs"] = epochs;

    vectors::Tally t = vectors::checkFile(json::array({v}));
    EXPECT_EQ(t.passed, 1) << t.firstFailure;

    // A wrong authenticator is caught.
    v["epochs"][1]["epoch_authenticator"] = toHex(Bytes(32, 0));
    t = vectors::checkFile(json::array({v}));
    EXPECT_EQ(t.failed, 1);
}

}  // namespace
}  // namespace velmarin::mls
