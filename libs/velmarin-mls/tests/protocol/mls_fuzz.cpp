// libFuzzer target: MLS message and Welcome decoding and processing. Every
// input must decode to a re-encodable message or fail with Error, and
// processing must fail cleanly or leave a consistent group.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "fixed_random.h"
#include "memory_storage.h"
#include "mls/group.h"

namespace {

using namespace velmarin::mls;

// Keys from a fixed seed, so that a crash reproduces from its input.
bool fixedRandom() {
    velmarin::mls::fuzzing::useFixedRandom(1);
    return true;
}

struct World {
    bool seeded = fixedRandom();
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    velmarin::mls::testing::MemoryKeyPackageStorage packages;
    ClientConfig config;
    SignatureKeyPair bobSig = cs.generateSignatureKeyPair();
    std::optional<Group> bob;

    World() {
        config.keyPackages = &packages;
        SignatureKeyPair aliceSig = cs.generateSignatureKeyPair();
        Group alice = Group::create(cs, toBytes("fuzz"), Credential::basic(toBytes("a")), aliceSig,
                                    defaultCapabilities(cs.id()), {}, {}, config);
        KeyPackageBundle kp =
            createKeyPackage(cs, Credential::basic(toBytes("b")), bobSig.priv.bytes(),
                             defaultCapabilities(cs.id()), {}, 1);
        packages.insert(kp.ref, kp.privateData);
        config.now = [] { return uint64_t{2}; };
        alice.setConfig(config);
        CommitBundle c = alice.commit({Proposal{AddProposal{kp.keyPackage}}});
        bob = Group::join(std::get<Welcome>(c.welcome->body), bobSig.priv.bytes(), std::nullopt,
                          config);
        // Keep the key package so that Welcomes naming it can be tried again.
        packages.insert(kp.ref, kp.privateData);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    velmarin::mls::fuzzing::useFixedRandom(2);
    Bytes input(data, data + size);
    MlsMessage m;
    try {
        m = decodeAll(input, decodeMlsMessage);
    } catch (const Error&) {
        return 0;
    }
    if (encodeToBytes(m) != input) std::abort();  // one encoding per value
    try {
        if (const auto* w = std::get_if<Welcome>(&m.body)) {
            Group::join(*w, world.bobSig.priv.bytes(), std::nullopt, world.config);
        } else {
            Group copy = *world.bob;
            Processed p = copy.process(m);
            if (auto* pc = std::get_if<PendingCommit>(&p)) copy.merge(*pc);
            Group::deserialize(copy.serialize(), world.config);
        }
    } catch (const Error&) {
    }
    return 0;
}
