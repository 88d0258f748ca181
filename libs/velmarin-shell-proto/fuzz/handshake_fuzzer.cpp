// The device's reading of the host's handshake reply. Arbitrary bytes go in
// as message 2 (the Noise reader), and arbitrary host hello payloads are
// sealed into a genuine message 2 by a host end with fixed keys, so the host
// hello reader behind Noise's tag is reached. First byte: bit 0 seals the
// rest as the payload, bit 1 picks the resume pattern (IKpsk2).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "error.h"
#include "handshake.h"
#include "noise/noise.h"

using namespace velmarin::shell;

namespace {

struct Keys {
    uint8_t device[32];
    uint8_t host[32];
    std::array<uint8_t, 32> hostPublic;
    Key32 psk;
};

const Keys& keys() {
    static const Keys k = [] {
        Keys out;
        std::memset(out.device, 0x21, 32);
        std::memset(out.host, 0x42, 32);
        out.hostPublic = noise::KeyPair::fromSecret(out.host).pub;
        out.psk.b.fill(0x63);
        return out;
    }();
    return k;
}

Prologue prologue(bool resume) {
    return Prologue{"ana", "machine", "session", "profile",
                    resume ? PrologueAction::Resume : PrologueAction::Open};
}

// The host end's ephemeral key comes from here; the same on every run.
class FixedRandom : public noise::RandomSource {
public:
    bool fill(uint8_t* out, size_t n) override {
        std::memset(out, 0x5c, n);
        return true;
    }
};

Bytes sealedReply(const Bytes& msg1, const uint8_t* payload, size_t n, bool resume) {
    FixedRandom rng;
    noise::HandshakeConfig c;
    c.protocolName = resume ? kPatternIKpsk2 : kPatternIK;
    c.initiator = false;
    c.prologue = prologueBytes(prologue(resume));
    c.s = noise::KeyPair::fromSecret(keys().host);
    if (resume) c.psks.push_back(keys().psk);
    c.rng = &rng;
    noise::HandshakeState hs(std::move(c));
    hs.readMessage(msg1.data(), msg1.size());
    return hs.writeMessage(payload, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool seal = data[0] & 1;
    const bool resume = data[0] & 2;
    Key32 seed;
    seed.b.fill(0x17);
    Started s = startInitiator(keys().device, keys().hostPublic.data(), prologue(resume),
                               DeviceHello{"laptop", 80, 24, "1.0"}, resume ? &keys().psk : nullptr,
                               HandshakeResolver(seed));
    Bytes msg2;
    try {
        msg2 =
            seal ? sealedReply(s.msg1, data + 1, size - 1, resume) : Bytes(data + 1, data + size);
    } catch (const noise::NoiseError&) {
        return 0;  // too large a payload for one Noise message
    }
    try {
        Finished f = finishHandshake(*s.initiator, msg2.data(), msg2.size(), 0);
        if (!f.channel) std::abort();
        writeHostHelloJson(f.hello);
    } catch (const ShellError&) {
    }
    return 0;
}
