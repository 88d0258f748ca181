// The handshake records, the per-handshake random source and the device
// (initiator) side of the Noise handshake, with the host side used by tests
// and vectors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bytes.h"
#include "json_core/json.h"
#include "messages.h"
#include "noise/noise.h"
#include "record.h"

namespace velmarin::shell {

struct Prologue {
    std::string velmarin;
    std::string machineId;
    std::string sessionId;
    std::string profileId;
    PrologueAction action = PrologueAction::Open;
};

struct DeviceHello {
    std::string device;
    std::optional<uint16_t> cols;
    std::optional<uint16_t> rows;
    std::optional<std::string> clientVersion;
};

struct HostHello {
    std::optional<std::string> hostVersion;
    std::optional<std::string> profileHash;
    std::string resumeTicket;
};

inline constexpr const char* kPatternIK = "Noise_IK_25519_ChaChaPoly_BLAKE2s";
inline constexpr const char* kPatternIKpsk2 = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
inline constexpr size_t kMaxHandshakePayload = 4096;

// Readers of caller text (strict JSON, repeated names refused); they throw
// ShellError kind 11 on any failure.
Prologue readPrologueJson(std::string_view text);
DeviceHello readDeviceHelloJson(std::string_view text);
// Readers of parsed values; they throw Refused.
Prologue readPrologueValue(const Json& v);
DeviceHello readDeviceHelloValue(const Json& v);
HostHello readHostHelloValue(const Json& v);

Bytes prologueBytes(const Prologue& p);
Bytes writeDeviceHelloPayload(const DeviceHello& h);
std::string writeHostHelloJson(const HostHello& h);
// Compact {"hostVersion","profileHash","resumeTicket"} as the host sends it.
Bytes writeHostHelloPayload(const HostHello& h);

// Serves exactly one request of exactly 32 bytes; then it is empty.
class SeededRandom : public noise::RandomSource {
public:
    explicit SeededRandom(std::optional<Key32> seed) : seed_(std::move(seed)) {}
    bool fill(uint8_t* out, size_t n) override;

private:
    std::optional<Key32> seed_;
};

// Holds one 32-byte seed until the handshake asks for its random source.
class HandshakeResolver {
public:
    explicit HandshakeResolver(const Key32& seed) : seed_(seed) {}
    std::unique_ptr<SeededRandom> takeHandshakeSeed();

private:
    std::optional<Key32> seed_;
};

// A resolver seeded from the operating system; a failure there is internal.
HandshakeResolver makeHandshakeResolver();

struct Initiator {
    std::unique_ptr<SeededRandom> rng;
    std::unique_ptr<noise::HandshakeState> hs;
};

struct Started {
    std::unique_ptr<Initiator> initiator;
    Bytes msg1;
};

// Builds the initiator and writes message 1. `psk` selects IKpsk2.
Started startInitiator(const uint8_t deviceSecret[32], const uint8_t hostPublic[32],
                       const Prologue& prologue, const DeviceHello& hello, const Key32* psk,
                       HandshakeResolver resolver);

struct Finished {
    std::unique_ptr<Channel> channel;
    HostHello hello;
};

// Reads message 2 and builds the channel; the handshake state is released.
Finished finishHandshake(Initiator& initiator, const uint8_t* msg2, size_t n, uint64_t nowMs);

enum class Role { Initiator, Responder };
std::unique_ptr<Channel> buildChannel(const noise::HandshakeState& hs, Role role, uint64_t nowMs);

// The host end: reads message 1, answers with message 2 carrying `hello`.
struct Responded {
    std::unique_ptr<Channel> channel;
    DeviceHello deviceHello;
    std::array<uint8_t, 32> deviceStatic{};
    Bytes msg2;
};
Responded respondToInitiator(const uint8_t hostSecret[32], const Bytes& prologue, const Bytes& msg1,
                             const HostHello& hello, const Key32* psk, noise::RandomSource& rng,
                             uint64_t nowMs);

}  // namespace velmarin::shell
