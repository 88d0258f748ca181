// The client half of one remote shell session above the shell protocol
// library: message 1 of an open, attach or resume, message 2, the presence
// statement, sealing and opening records, the host's inner messages as
// ShellEvents, rekey answers and output reassembly by byte offset. It knows
// nothing of HTTP or WebSockets; everything here is synchronous.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/features/shells/protocol/host_messages.h"
#include "app/features/shells/protocol/shell_event.h"
#include "app/ffi/shell_proto.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/json/value.h"

namespace velmarin::shells {

// What a session connects to.
struct ShellTarget {
    std::string velmarin;   // the server host
    std::string machineId;  // the shell host's machine
    Bytes hostKey;          // its pinned 32-byte X25519 public key
    std::string profileId;
    std::string device;  // this device's enrollment id
};

enum class FirstRecord { none, unlock };

inline constexpr uint64_t kShellCredit = 262144;
inline constexpr const char* kShellClientVersion = "velmarin-chat";

class ShellSession {
public:
    ShellSession(crypto::SecureBytes deviceSecret, std::shared_ptr<const ffi::ShellProto> proto,
                 std::string sessionId, ShellTarget target);
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Message 1 of "open" or "attach" (std::invalid_argument naming "action"
    // for anything else).
    Bytes begin(const std::string& action, int cols, int rows);
    // (resume ticket, message 1) for a resume of the current channel;
    // ShellProtoException 4 "resume" without a channel and ticket.
    std::pair<std::string, Bytes> beginResume();
    // The same from the channel before the last resume, once per ordinary
    // resume; ShellProtoException 4 "fallback" otherwise.
    std::pair<std::string, Bytes> fallbackResume();

    struct Finished {
        jsonkit::Value hostHello;
        FirstRecord first = FirstRecord::none;
        std::vector<Bytes> records;  // to send now
    };
    Finished finish(crypto::ByteSpan msg2, uint64_t nowMs);

    // The statement the platform presence key signs.
    Bytes presenceMessage();
    // The record carrying the presence statement and the credit.
    Bytes presence(crypto::ByteSpan signature, uint64_t nowMs);
    // One record carrying `messages` (inner messages in their JSON form).
    Bytes seal(const std::vector<jsonkit::Value>& messages, uint64_t nowMs);

    struct Received {
        std::vector<ShellEvent> events;
        std::vector<Bytes> replies;
    };
    // Library failures propagate as ShellProtoException; ill-typed fields as
    // jsonkit::TypeError or jsonkit::FormatError.
    Received receive(crypto::ByteSpan record, uint64_t nowMs);
    std::optional<Bytes> rekeyIfDue(uint64_t nowMs);
    // Drops every native handle and the resume state; offsets stay.
    void forget();

    // A channel, confirmed, no presence owed, no handshake in flight.
    bool ready() const;
    // A channel and a ticket, or a previous pair.
    bool resumable() const;
    bool handshakeInFlight() const { return inFlight_.has_value(); }
    const std::optional<std::string>& unlockAction() const { return unlockAction_; }
    uint64_t deliveredOffset() const { return output_.delivered(); }
    uint64_t ackedOffset() const { return acked_; }
    const std::string& sessionId() const { return sessionId_; }
    const ShellTarget& target() const { return target_; }
    bool hasChannel() const { return current_ != nullptr; }
    // Bytes held ahead of the delivered offset.
    std::size_t earlyChunkCount() const { return output_.waiting(); }

private:
    struct Pair {
        std::shared_ptr<ffi::ShellChannel> channel;
        std::string ticket;
    };
    struct InFlight {
        std::string action;
        std::unique_ptr<ffi::ShellHandshake> handshake;
        std::optional<Pair> resumedFrom;
    };

    jsonkit::Value prologue(const std::string& action) const;
    std::pair<std::string, Bytes> resumeFrom(Pair pair);
    void abandonInFlight();
    void dropPrevious();
    crypto::SecureBytes deviceSecret_;
    std::shared_ptr<const ffi::ShellProto> proto_;
    std::string sessionId_;
    ShellTarget target_;

    std::shared_ptr<ffi::ShellChannel> current_;
    std::optional<InFlight> inFlight_;
    std::optional<std::string> ticket_;
    std::optional<Pair> previous_;
    bool fallbackUsed_ = false;
    bool confirmed_ = false;
    std::optional<std::string> unlockAction_;
    OutputReassembly output_{kShellCredit};
    uint64_t acked_ = 0;
};

}  // namespace velmarin::shells
