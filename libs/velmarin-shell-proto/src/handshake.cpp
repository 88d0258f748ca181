/*
 * Runs both sides of a two-message Noise handshake and turns the finished state into a Channel.
 * The initiator side is split in two: startInitiator keeps its state in an Initiator while the
 * first message travels, and finishHandshake uses that state up when the reply arrives.
 * respondToInitiator does the other side in a single call. Both sides must feed in identical
 * prologue bytes, and both end in buildChannel, which assigns the keys by role. Bad JSON from the
 * local caller is reported as InvalidInput, and a bad payload from the peer as Handshake.
 */
#include "handshake.h"

#include <cstring>

#include "crypto.h"
#include "error.h"
#include "json_core/strict.h"
#include "json_text.h"

namespace velmarin::shell {
namespace {

// Like gatherFields, but members of other names are skipped.
std::vector<const Json*> gatherKnown(const Json& v, std::initializer_list<std::string_view> names,
                                     size_t minCount) {
    // One slot per name, in the order of names, null where a member is absent. The pointers refer
    // into v, so v must outlive the result.
    std::vector<const Json*> out(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            size_t i = 0;
            for (auto n : names) {
                if (n == it.key()) {
                    out[i] = &it.value();
                    break;
                }
                ++i;
            }
        }
        // minCount is not applied to objects. A missing member stays null and is caught later by
        // required(), or read as absent.
        return out;
    }
    if (v.is_array()) {
        // An array is read by position. With the four device hello names and a minimum of 1, ["d",
        // 80] fills device and cols and leaves the rest null, while five values are refused.
        if (v.size() < minCount || v.size() > names.size()) {
            refuse("wrong number of values");
        }
        for (size_t i = 0; i < v.size(); ++i) {
            out[i] = &v[i];
        }
        return out;
    }
    refuse("not an object or array");
}

std::optional<std::string> optionalString(const Json* v) {
    if (!present(v)) {
        return std::nullopt;
    }
    return readString(*v);
}

std::optional<uint16_t> optionalU16(const Json* v) {
    if (!present(v)) {
        return std::nullopt;
    }
    // The limit passed along is 65535, the largest value a uint16_t holds, so the cast loses
    // nothing.
    return static_cast<uint16_t>(readUnsigned(*v, 0xFFFF));
}

template <typename T, typename F>
T readCallerJson(std::string_view text, F read) {
    auto v = json::parseStrict(text);
    if (!v) {
        fail(Kind::InvalidInput, "unreadable JSON");
    }
    try {
        return read(*v);
    } catch (const Refused&) {
        fail(Kind::InvalidInput, "record fields");
    }
}

[[noreturn]] void noiseFailed(const noise::NoiseError& e) {
    // fail() never returns, so the cases do not fall through. A failed random source keeps its own
    // kind and status 8, and the other failures all become Handshake, status 2.
    switch (e.failure) {
        case noise::Failure::Rng:
            fail(Kind::Rng, "noise");
        case noise::Failure::Decrypt:
            fail(Kind::Handshake, "decrypt");
        case noise::Failure::Pattern:
            fail(Kind::Handshake, "pattern");
        case noise::Failure::Other:
            break;
    }
    fail(Kind::Handshake, "noise");
}

void checkPrologueField(const std::string& s) {
    if (s.empty()) {
        fail(Kind::InvalidInput, "empty prologue field");
    }
}

// The fields are joined with 0x1F. If one could contain that byte, "a\x1Fb" followed by "c" would
// encode the same as "a" followed by "b\x1Fc", and two different sessions would share a prologue.
void checkPrologueSeparators(const std::string& s) {
    if (s.find('\0') != std::string::npos || s.find('\x1F') != std::string::npos) {
        fail(Kind::InvalidInput, "separator byte in a prologue field");
    }
}

}  // namespace

Prologue readPrologueValue(const Json& v) {
    auto f = gatherKnown(v, {"velmarin", "machineId", "sessionId", "profileId", "action"}, 5);
    Prologue p;
    p.velmarin = readString(required(f[0]));
    p.machineId = readString(required(f[1]));
    p.sessionId = readString(required(f[2]));
    p.profileId = readString(required(f[3]));
    // The position in this list is cast to PrologueAction, so its order must match the enum.
    p.action = static_cast<PrologueAction>(readEnum(required(f[4]), {"open", "attach", "resume"}));
    return p;
}

DeviceHello readDeviceHelloValue(const Json& v) {
    auto f = gatherKnown(v, {"device", "cols", "rows", "clientVersion"}, 1);
    DeviceHello h;
    h.device = readString(required(f[0]));
    h.cols = optionalU16(f[1]);
    h.rows = optionalU16(f[2]);
    h.clientVersion = optionalString(f[3]);
    return h;
}

HostHello readHostHelloValue(const Json& v) {
    auto f = gatherKnown(v, {"hostVersion", "profileHash", "resumeTicket"}, 0);
    HostHello h;
    h.hostVersion = optionalString(f[0]);
    h.profileHash = optionalString(f[1]);
    // Tested only for absence, so a member that is there must read as a string. If it is missing,
    // the default of HostHello stays.
    if (f[2] != nullptr) {
        h.resumeTicket = readString(*f[2]);
    }
    return h;
}

Prologue readPrologueJson(std::string_view text) {
    return readCallerJson<Prologue>(text, readPrologueValue);
}

DeviceHello readDeviceHelloJson(std::string_view text) {
    return readCallerJson<DeviceHello>(text, readDeviceHelloValue);
}

// Layout: the label, 0x00, the four fields each followed by 0x1F, then the action name with no
// terminator. All fields are checked before the first byte is written. A change in this layout
// makes the handshake fail against a peer that uses the old one.
Bytes prologueBytes(const Prologue& p) {
    for (const auto* s : {&p.velmarin, &p.machineId, &p.sessionId, &p.profileId}) {
        checkPrologueField(*s);
        checkPrologueSeparators(*s);
    }
    Bytes out;
    append(out, "velmarin.shell.e2e.v1");
    out.push_back(0x00);
    for (const auto* s : {&p.velmarin, &p.machineId, &p.sessionId, &p.profileId}) {
        append(out, *s);
        out.push_back(0x1F);
    }
    append(out, nameOf(p.action));
    return out;
}

Bytes writeDeviceHelloPayload(const DeviceHello& h) {
    std::string out = "{\"device\":";
    writeJsonString(out, h.device);
    if (h.cols) {
        out += ",\"cols\":" + std::to_string(*h.cols);
    }
    if (h.rows) {
        out += ",\"rows\":" + std::to_string(*h.rows);
    }
    if (h.clientVersion) {
        out += ",\"clientVersion\":";
        writeJsonString(out, *h.clientVersion);
    }
    out += "}";
    // Measured on the finished JSON, so escapes and member names count towards the limit.
    if (out.size() > kMaxHandshakePayload) {
        fail(Kind::InvalidInput, "handshake payload too large");
    }
    return Bytes(out.begin(), out.end());
}

std::string writeHostHelloJson(const HostHello& h) {
    std::string out = "{";
    if (h.hostVersion) {
        out += "\"hostVersion\":";
        writeJsonString(out, *h.hostVersion);
        out += ",";
    }
    if (h.profileHash) {
        out += "\"profileHash\":";
        writeJsonString(out, *h.profileHash);
        out += ",";
    }
    // This member is always written and always last, which is why the optional ones before it can
    // end in a comma unconditionally.
    out += "\"resumeTicket\":";
    writeJsonString(out, h.resumeTicket);
    out += "}";
    return out;
}

Bytes writeHostHelloPayload(const HostHello& h) {
    std::string s = writeHostHelloJson(h);
    return Bytes(s.begin(), s.end());
}

bool SeededRandom::fill(uint8_t* out, size_t n) {
    // The seed is taken out before the checks, so the source works at most once. A request for 16
    // bytes fails and also uses up the seed, and a later request for 32 fails too. The reset is
    // needed because a moved-from optional still counts as filled.
    std::optional<Key32> seed = std::move(seed_);
    seed_.reset();
    if (!seed || n != 32) {
        return false;
    }
    std::memcpy(out, seed->data(), 32);
    return true;
}

// The seed can be taken once. A second call returns a source without one, whose fill() reports
// failure and never repeats bytes.
std::unique_ptr<SeededRandom> HandshakeResolver::takeHandshakeSeed() {
    auto r = std::make_unique<SeededRandom>(std::move(seed_));
    seed_.reset();
    return r;
}

HandshakeResolver makeHandshakeResolver() {
    Key32 seed;
    crypto::osRandom(seed.data(), 32);
    return HandshakeResolver(seed);
}

Started startInitiator(const uint8_t deviceSecret[32], const uint8_t hostPublic[32],
                       const Prologue& prologue, const DeviceHello& hello, const Key32* psk,
                       HandshakeResolver resolver) {
    Bytes pro = prologueBytes(prologue);
    auto init = std::make_unique<Initiator>();
    init->rng = resolver.takeHandshakeSeed();
    noise::HandshakeConfig c;
    // A pre-shared key selects the psk2 variant of the pattern, and the same test adds the key to
    // psks below. The two must stay in step, as the pattern name fixes how many keys are expected.
    c.protocolName = psk ? kPatternIKpsk2 : kPatternIK;
    c.initiator = true;
    c.prologue = std::move(pro);
    c.s = noise::KeyPair::fromSecret(deviceSecret);
    std::array<uint8_t, 32> rs{};
    std::memcpy(rs.data(), hostPublic, 32);
    c.rs = rs;
    if (psk) {
        c.psks.push_back(*psk);
    }
    // The config gets a bare pointer. The source is owned by init, which carries it together with
    // the handshake state that uses it.
    c.rng = init->rng.get();
    Started out;
    try {
        init->hs = std::make_unique<noise::HandshakeState>(std::move(c));
        Bytes payload = writeDeviceHelloPayload(hello);
        out.msg1 = init->hs->writeMessage(payload.data(), payload.size());
    } catch (const noise::NoiseError& e) {
        noiseFailed(e);
    }
    out.initiator = std::move(init);
    return out;
}

std::unique_ptr<Channel> buildChannel(const noise::HandshakeState& hs, Role role, uint64_t nowMs) {
    if (!hs.finished()) {
        fail(Kind::Handshake, "handshake not finished");
    }
    auto ch = std::make_unique<Channel>();
    std::memcpy(ch->handshakeHash.data(), hs.handshakeHash().data(), 32);
    Key32 k1, k2;
    hs.splitKeys(k1, k2);
    // k1 protects traffic from initiator to responder and k2 the way back. The initiator therefore
    // sends with k1 and receives with k2, and the responder the reverse.
    ch->sendKey = role == Role::Initiator ? k1 : k2;
    ch->generations.push_back(ReceiveGeneration{role == Role::Initiator ? k2 : k1, 0, true});
    ch->keyTime = nowMs;
    // HKDF-SHA-256(salt h, ikm k1 || k2, info "velmarin.shell.resume.v1").
    static constexpr std::string_view info = "velmarin.shell.resume.v1";
    Key32 prk;
    crypto::hmacSha256(ch->handshakeHash.data(), 32, {{k1.data(), 32}, {k2.data(), 32}},
                       prk.data());
    const uint8_t one = 1;
    // The expand step of HKDF. The 32 bytes wanted are exactly one SHA-256 block, so a single HMAC
    // over info and the counter byte 1 is enough. The keys went in as k1 then k2 whatever the
    // role, so both ends derive the same secret.
    crypto::hmacSha256(prk.data(), 32,
                       {{reinterpret_cast<const uint8_t*>(info.data()), info.size()}, {&one, 1}},
                       ch->resumeSecret.data());
    return ch;
}

Finished finishHandshake(Initiator& initiator, const uint8_t* msg2, size_t n, uint64_t nowMs) {
    // Moving the state out makes the initiator single-use. The state is destroyed on every way out
    // of this function, and a second call ends in the InternalFault below.
    std::unique_ptr<noise::HandshakeState> hs = std::move(initiator.hs);
    initiator.rng.reset();
    if (!hs) {
        throw InternalFault("initiator without a handshake");
    }
    if (n > noise::kMaxMessage) {
        fail(Kind::Handshake, "message too large");
    }
    Bytes payload;
    try {
        payload = hs->readMessage(msg2, n);
    } catch (const noise::NoiseError& e) {
        noiseFailed(e);
    }
    if (payload.size() > kMaxHandshakePayload) {
        fail(Kind::Handshake, "payload too large");
    }
    Finished out;
    auto v = json::parseStrict(asText(payload));
    // readHostHelloValue would also take a positional array, so the object form is enforced here.
    if (!v || !v->is_object()) {
        fail(Kind::Handshake, "host payload");
    }
    try {
        out.hello = readHostHelloValue(*v);
    } catch (const Refused&) {
        fail(Kind::Handshake, "host payload");
    }
    out.channel = buildChannel(*hs, Role::Initiator, nowMs);
    return out;
}

Responded respondToInitiator(const uint8_t hostSecret[32], const Bytes& prologue, const Bytes& msg1,
                             const HostHello& hello, const Key32* psk, noise::RandomSource& rng,
                             uint64_t nowMs) {
    noise::HandshakeConfig c;
    c.protocolName = psk ? kPatternIKpsk2 : kPatternIK;
    c.initiator = false;
    c.prologue = prologue;
    c.s = noise::KeyPair::fromSecret(hostSecret);
    if (psk) {
        c.psks.push_back(*psk);
    }
    c.rng = &rng;
    Responded out;
    try {
        noise::HandshakeState hs(std::move(c));
        Bytes payload = hs.readMessage(msg1.data(), msg1.size());
        if (!hs.remoteStatic()) {
            fail(Kind::Handshake, "no remote static");
        }
        out.deviceStatic = *hs.remoteStatic();
        // Parsed only after readMessage has authenticated and decrypted it. Unlike the host
        // payload, this one may also be a positional array.
        auto v = json::parseStrict(asText(payload));
        if (!v) {
            fail(Kind::Handshake, "device payload");
        }
        try {
            out.deviceHello = readDeviceHelloValue(*v);
        } catch (const Refused&) {
            fail(Kind::Handshake, "device payload");
        }
        Bytes reply = writeHostHelloPayload(hello);
        out.msg2 = hs.writeMessage(reply.data(), reply.size());
        // Has to follow writeMessage, because the second message completes the handshake and
        // buildChannel refuses an unfinished one.
        out.channel = buildChannel(hs, Role::Responder, nowMs);
    } catch (const noise::NoiseError& e) {
        noiseFailed(e);
    }
    return out;
}

}  // namespace velmarin::shell
