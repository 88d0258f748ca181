// The handshake family: whole handshakes with both ends played here, every
// random byte taken from the file, and first messages the host must refuse.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "handshake.h"
#include "json_core/strict.h"
#include "json_text.h"
#include "noise/noise.h"
#include "record.h"
#include "vectors.h"

namespace velmarin::shell::vectors {

namespace {

struct RecordCase {
    std::string from;
    std::string plaintext;
    std::string record;
};

struct HandshakeCase {
    std::string pattern;
    Prologue prologue;
    std::string prologueBytes;
    std::string deviceStaticSecret, hostStaticSecret, deviceEphemeralSecret, hostEphemeralSecret;
    std::string ticketId;
    std::optional<std::string> psk;
    DeviceHello deviceHello;
    HostHello hostHello;
    std::string msg1, msg2, handshakeHash, resumeSecret;
    std::vector<RecordCase> records;
};

struct Refusal {
    Prologue prologue;
    std::string hostStaticSecret, expectedDeviceStatic, hostEphemeralSecret;
    std::optional<std::string> psk;
    std::string msg1;
    std::string code;
};

// The randomness of one end, handed out in order and never twice.
struct VectorRng {
    Bytes bytes;
    size_t position = 0;
    void draw(uint8_t* out, size_t n) {
        if (n > bytes.size() - position) {
            throw InternalFault("vector RNG exhausted");
        }
        std::memcpy(out, bytes.data() + position, n);
        position += n;
    }
    ~VectorRng() { wipe(bytes.data(), bytes.size()); }
};

// The bytes of a VectorRng: one or two byte strings, joined in order.
Bytes concatBytes(Bytes a, const Bytes& b = {}) {
    append(a, b.data(), b.size());
    return a;
}

HandshakeResolver vectorRngFill(VectorRng& rng) {
    Key32 seed;
    rng.draw(seed.data(), 32);
    return HandshakeResolver(seed);
}

Key32 key32(const std::string& hex) {
    SecretBytes b(decodeHex(hex));
    if (b.v.size() != 32) {
        fail(Kind::InvalidInput, "expected 32 bytes");
    }
    return Key32(b.v.data());
}

std::array<uint8_t, 32> publicOf(const Key32& secret) {
    std::array<uint8_t, 32> pub{};
    crypto::x25519Public(secret.data(), pub.data());
    return pub;
}

[[noreturn]] void noiseFailed(const noise::NoiseError& e) {
    switch (e.failure) {
        case noise::Failure::Rng:
            fail(Kind::Rng, "noise");
        case noise::Failure::Decrypt:
            fail(Kind::Handshake, "decrypt");
        default:
            fail(Kind::Handshake, "noise");
    }
}

struct VectorResponder {
    std::unique_ptr<SeededRandom> rng;
    std::unique_ptr<noise::HandshakeState> hs;
    std::array<uint8_t, 32> deviceStatic{};
    DeviceHello hello;
};

VectorResponder buildResponder(VectorRng& rng, const Key32& hostSecret, const Prologue& prologue,
                               const std::array<uint8_t, 32>& expectedDevice, const Key32* psk,
                               const Bytes& msg1) {
    Bytes pro = prologueBytes(prologue);
    const bool resume = prologue.action == PrologueAction::Resume;
    if (resume && psk == nullptr) {
        fail(Kind::ResumeExpired);
    }
    if (!resume && psk != nullptr) {
        fail(Kind::InvalidInput, "only a resume carries a secret");
    }
    VectorResponder r;
    r.rng = vectorRngFill(rng).takeHandshakeSeed();
    noise::HandshakeConfig c;
    c.protocolName = resume ? kPatternIKpsk2 : kPatternIK;
    c.initiator = false;
    c.prologue = std::move(pro);
    c.s = noise::KeyPair::fromSecret(hostSecret.data());
    if (psk != nullptr) {
        c.psks.push_back(*psk);
    }
    c.rng = r.rng.get();
    if (msg1.size() > noise::kMaxMessage) {
        fail(Kind::Handshake, "message too large");
    }
    Bytes payload;
    try {
        r.hs = std::make_unique<noise::HandshakeState>(std::move(c));
        payload = r.hs->readMessage(msg1.data(), msg1.size());
    } catch (const noise::NoiseError& e) {
        noiseFailed(e);
    }
    if (payload.size() > kMaxHandshakePayload) {
        fail(Kind::Handshake, "payload too large");
    }
    if (!r.hs->remoteStatic()) {
        fail(Kind::Handshake, "no remote static");
    }
    r.deviceStatic = *r.hs->remoteStatic();
    if (r.deviceStatic != expectedDevice) {
        fail(Kind::WrongDeviceKey);
    }
    try {
        r.hello = readDeviceHelloJson(asText(payload));
    } catch (const ShellError&) {
        fail(Kind::Handshake, "device payload");
    }
    return r;
}

struct HostReply {
    std::unique_ptr<Channel> channel;
    Bytes msg2;
    Bytes ticketId;
};

HostReply writeHostReply(VectorResponder r, VectorRng& rng, HostHello hello) {
    HostReply out;
    out.ticketId.resize(16);
    rng.draw(out.ticketId.data(), 16);
    hello.resumeTicket = crypto::base64Encode(out.ticketId);
    std::string payload = writeHostHelloJson(hello);
    if (payload.size() > kMaxHandshakePayload) {
        fail(Kind::InvalidInput, "handshake payload too large");
    }
    try {
        out.msg2 =
            r.hs->writeMessage(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    } catch (const noise::NoiseError& e) {
        noiseFailed(e);
    }
    out.channel = buildChannel(*r.hs, Role::Responder, 0);
    return out;
}

bool sameHello(const DeviceHello& a, const DeviceHello& b) {
    return a.device == b.device && a.cols == b.cols && a.rows == b.rows &&
           a.clientVersion == b.clientVersion;
}

Bytes decodeTicketId(const std::string& text) {
    auto b = crypto::base64Decode(text);
    if (!b) {
        fail(Kind::Handshake, "ticket id");
    }
    if (b->size() != 16) {
        fail(Kind::Handshake, "ticket id length");
    }
    return std::move(*b);
}

template <typename T, typename F>
T shaped(const Json* v, F read) {
    if (v == nullptr) {
        throw Shape{};
    }
    try {
        return read(*v);
    } catch (const Refused&) {
        throw Shape{};
    }
}

std::optional<std::string> optionalKey(const Json* v) {
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    return shapeString(v);
}

HandshakeCase readCase(const Json& v) {
    auto f = recordFields(
        v,
        {"name", "pattern", "prologue", "prologueBytes", "deviceStaticSecret", "hostStaticSecret",
         "deviceEphemeralSecret", "hostEphemeralSecret", "ticketId", "psk", "deviceHello",
         "hostHello", "msg1", "msg2", "handshakeHash", "resumeSecret", "records"},
        false, {"psk"});
    HandshakeCase c;
    shapeString(f[0]);
    c.pattern = shapeString(f[1]);
    if (!f[2]->is_object() || !f[10]->is_object() || !f[11]->is_object()) {
        throw Shape{};
    }
    c.prologue = shaped<Prologue>(f[2], readPrologueValue);
    c.prologueBytes = shapeString(f[3]);
    c.deviceStaticSecret = shapeString(f[4]);
    c.hostStaticSecret = shapeString(f[5]);
    c.deviceEphemeralSecret = shapeString(f[6]);
    c.hostEphemeralSecret = shapeString(f[7]);
    c.ticketId = shapeString(f[8]);
    c.psk = optionalKey(f[9]);
    c.deviceHello = shaped<DeviceHello>(f[10], readDeviceHelloValue);
    c.hostHello = shaped<HostHello>(f[11], readHostHelloValue);
    c.msg1 = shapeString(f[12]);
    c.msg2 = shapeString(f[13]);
    c.handshakeHash = shapeString(f[14]);
    c.resumeSecret = shapeString(f[15]);
    for (const auto& r : shapeArray(f[16])) {
        auto m = recordFields(r, {"from", "plaintext", "record"}, true);
        c.records.push_back({shapeString(m[0]), shapeString(m[1]), shapeString(m[2])});
    }
    return c;
}

Refusal readRefusal(const Json& v) {
    auto f = recordFields(v,
                          {"name", "prologue", "hostStaticSecret", "expectedDeviceStatic",
                           "hostEphemeralSecret", "psk", "msg1", "code"},
                          true, {"psk"});
    Refusal r;
    shapeString(f[0]);
    if (!f[1]->is_object()) {
        throw Shape{};
    }
    r.prologue = shaped<Prologue>(f[1], readPrologueValue);
    r.hostStaticSecret = shapeString(f[2]);
    r.expectedDeviceStatic = shapeString(f[3]);
    r.hostEphemeralSecret = shapeString(f[4]);
    r.psk = optionalKey(f[5]);
    r.msg1 = shapeString(f[6]);
    r.code = shapeString(f[7]);
    return r;
}

void runCase(const HandshakeCase& c) {
    if (encodeHex(prologueBytes(c.prologue)) != c.prologueBytes) {
        checkFailed("prologue bytes");
    }
    Key32 deviceSecret = key32(c.deviceStaticSecret);
    const auto devicePublic = publicOf(deviceSecret);
    Key32 hostSecret = key32(c.hostStaticSecret);
    const auto hostPublic = publicOf(hostSecret);
    key32(c.deviceEphemeralSecret);  // length checks, in member order
    key32(c.hostEphemeralSecret);
    Bytes ticket = decodeHex(c.ticketId);
    std::optional<Key32> psk;
    if (c.psk) {
        psk = key32(*c.psk);
    }

    VectorRng deviceRng{concatBytes(decodeHex(c.deviceEphemeralSecret))};
    if (psk ? c.pattern != "IKpsk2" : c.pattern != "IK") {
        checkFailed("pattern");
    }
    const bool resume = c.prologue.action == PrologueAction::Resume;
    if (psk && !resume) {
        fail(Kind::InvalidInput, "start_resume needs the resume action");
    }
    if (!psk && resume) {
        fail(Kind::InvalidInput, "a resume uses start_resume");
    }
    HandshakeResolver deviceResolver = vectorRngFill(deviceRng);
    Started started =
        startInitiator(deviceSecret.data(), hostPublic.data(), c.prologue, c.deviceHello,
                       psk ? &*psk : nullptr, std::move(deviceResolver));
    if (encodeHex(started.msg1) != c.msg1) {
        checkFailed("msg1");
    }

    VectorRng hostRng{concatBytes(decodeHex(c.hostEphemeralSecret), ticket)};
    VectorResponder responder = buildResponder(hostRng, hostSecret, c.prologue, devicePublic,
                                               psk ? &*psk : nullptr, started.msg1);
    if (!sameHello(responder.hello, c.deviceHello)) {
        checkFailed("device hello");
    }
    HostReply reply = writeHostReply(std::move(responder), hostRng, HostHello(c.hostHello));
    if (hostRng.position != hostRng.bytes.size() || encodeHex(reply.ticketId) != c.ticketId) {
        checkFailed("ticket id");
    }
    if (encodeHex(reply.msg2) != c.msg2) {
        checkFailed("msg2");
    }
    Finished finished =
        finishHandshake(*started.initiator, reply.msg2.data(), reply.msg2.size(), 0);
    if (decodeTicketId(finished.hello.resumeTicket) != reply.ticketId) {
        checkFailed("ticket in hello");
    }
    Channel& device = *finished.channel;
    Channel& host = *reply.channel;
    if (encodeHex(device.handshakeHash.data(), 32) != c.handshakeHash) {
        checkFailed("device handshake hash");
    }
    if (encodeHex(device.resumeSecret.data(), 32) != c.resumeSecret) {
        checkFailed("resume secret");
    }
    if (encodeHex(host.handshakeHash.data(), 32) != c.handshakeHash) {
        checkFailed("host handshake hash");
    }
    if (encodeHex(host.resumeSecret.data(), 32) != c.resumeSecret) {
        checkFailed("resume secret");
    }
    for (const auto& r : c.records) {
        Bytes pt = decodeHex(r.plaintext);
        Channel* from = nullptr;
        Channel* to = nullptr;
        if (r.from == "device") {
            from = &device;
            to = &host;
        } else if (r.from == "host") {
            from = &host;
            to = &device;
        } else {
            checkFailed("record sender");
        }
        Bytes rec = sealRecord(*from, pt.data(), pt.size(), 0);
        if (encodeHex(rec) != r.record) {
            checkFailed("record bytes");
        }
        Opened o = openRecord(*to, rec.data(), rec.size());
        if (o.plaintext != pt) {
            checkFailed("record plaintext");
        }
    }
}

void runRefusal(const Refusal& r) {
    Key32 hostSecret = key32(r.hostStaticSecret);
    key32(r.hostEphemeralSecret);
    std::optional<Key32> psk;
    if (r.psk) {
        psk = key32(*r.psk);
    }
    Key32 expected = key32(r.expectedDeviceStatic);
    std::array<uint8_t, 32> expectedDevice{};
    std::memcpy(expectedDevice.data(), expected.data(), 32);
    Bytes msg1 = decodeHex(r.msg1);
    VectorRng hostRng{concatBytes(decodeHex(r.hostEphemeralSecret))};
    bool accepted = true;
    Kind kind = Kind::InvalidInput;
    try {
        buildResponder(hostRng, hostSecret, r.prologue, expectedDevice, psk ? &*psk : nullptr,
                       msg1);
    } catch (const ShellError& e) {
        accepted = false;
        kind = e.kind;
    }
    if (accepted) {
        checkFailed("a refusal vector was accepted");
    }
    if (statusName(kind) != r.code) {
        checkFailed("refused with another code");
    }
}

}  // namespace

uint64_t runHandshake(const Json& top) {
    std::vector<HandshakeCase> cases;
    std::vector<Refusal> refusals;
    try {
        auto f = recordFields(top, {"description", "cases", "refusals"}, false);
        shapeString(f[0]);
        for (const auto& c : shapeArray(f[1])) {
            cases.push_back(readCase(c));
        }
        for (const auto& r : shapeArray(f[2])) {
            refusals.push_back(readRefusal(r));
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }
    for (const auto& c : cases) {
        runCase(c);
    }
    for (const auto& r : refusals) {
        runRefusal(r);
    }
    return cases.size() + refusals.size();
}

}  // namespace velmarin::shell::vectors
