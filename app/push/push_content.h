#pragma once

// The three kinds of push content, their decoder, and the process-wide
// channels for envelope wakes and shell pushes.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

#include "json_core/json.h"
#include "toolkit/async/stream.h"

namespace velmarin::push {

// Push content that does not decode; the message is the whole text.
class PushFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A doorbell: the conversation holds a message newer than `seq`.
struct PushPayload {
    std::string conversationId;
    int64_t seq = 0;
    std::optional<std::string> sealedBody;  // not part of equality

    static PushPayload fromJson(const json::Value& object, std::optional<std::string> sealedBody);
    std::string toString() const;
    friend bool operator==(const PushPayload& a, const PushPayload& b) {
        return a.conversationId == b.conversationId && a.seq == b.seq;
    }
};

// The owner envelope stream of a conversation has envelopes beyond `cursor`.
struct EnvelopeWake {
    std::string conversationId;
    int64_t cursor = 0;
    std::optional<std::string> sealedBody;  // not part of equality

    static EnvelopeWake fromJson(const json::Value& object, std::optional<std::string> sealedBody);
    std::string toString() const;
    friend bool operator==(const EnvelopeWake& a, const EnvelopeWake& b) {
        return a.conversationId == b.conversationId && a.cursor == b.cursor;
    }
};

// A remote shell needs the user, finished, or rang its bell.
struct ShellPush {
    std::string host;
    std::optional<std::string> profileLabel;  // never empty
    std::string state;                        // "needs_you", "done" or "bell"

    static ShellPush fromJson(const json::Value& object);
    friend bool operator==(const ShellPush&, const ShellPush&) = default;
};

// Nothing (monostate) for a kind this client does not know.
using PushContent = std::variant<std::monostate, PushPayload, EnvelopeWake, ShellPush>;

// Throws PushFormatError.
PushContent decodePush(const json::Value& object, std::optional<std::string> sealedBody);
// The strict reader first (duplicate keys refused, UTF-8 checked), then
// decodePush. Throws PushFormatError.
PushContent decodePushBytes(std::span<const uint8_t> plaintext,
                            std::optional<std::string> sealedBody);

std::ostream& operator<<(std::ostream& out, const PushPayload& payload);
std::ostream& operator<<(std::ostream& out, const EnvelopeWake& wake);

// The envelope wakes of this process. Wakes published while nobody listens
// wait (the last eight) and reach the first listener after it subscribed.
async::Stream<EnvelopeWake> envelopeWakes();
void publishEnvelopeWake(EnvelopeWake wake);

// The shell pushes of this process.
async::Stream<ShellPush> shellPushes();
void publishShellPush(ShellPush push);

}  // namespace velmarin::push
