// One press of the talk key as one voice message: the floor first, then
// the microphone; at key up the floor goes back before the burst is sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/audio/ptt_floor_controller.h"
#include "app/audio/ptt_recorder.h"

namespace velmarin::audio {

struct PttTransmitted {
    bool operator==(const PttTransmitted&) const = default;
};
struct PttCutOff {
    PttFloorLostReason reason;
    bool operator==(const PttCutOff&) const = default;
};
struct PttRefused {
    PttFloorLostReason reason;
    bool operator==(const PttRefused&) const = default;
};
struct PttNothingCaptured {
    bool operator==(const PttNothingCaptured&) const = default;
};
using PttTransmission = std::variant<PttTransmitted, PttCutOff, PttRefused, PttNothingCaptured>;

// Where a finished burst leaves the transmitter.
class PttBurstSink {
public:
    virtual ~PttBurstSink() = default;
    // The id of the message that carries it. `envelope` is base64 text.
    virtual async::Future<std::string> send(PttBurst burst, int64_t durationMs,
                                            std::optional<std::string> envelope) = 0;
};

struct PendingResend {
    PttBurst burst;
    int64_t durationMs = 0;
};

class PttTransmitter : public std::enable_shared_from_this<PttTransmitter> {
public:
    static std::shared_ptr<PttTransmitter> create(std::shared_ptr<PttFloorController> floor,
                                                  std::shared_ptr<PttRecorder> recorder,
                                                  std::shared_ptr<PttBurstSink> sink);

    // True when the floor is held and the microphone records. May throw the
    // recorder's error (the floor is given back first).
    async::Future<bool> keyDown(PttPriority priority);
    // `interrupted`: the press ended by an interruption, not by letting go.
    // May throw the recorder's stop error or the sink's error.
    async::Future<PttTransmission> keyUp(bool interrupted);
    async::Future<std::string> resend(PttBurst burst, int64_t durationMs);
    // An interrupted or failed burst the talk key may offer to send anyway.
    const std::optional<PendingResend>& pendingResend() const { return pending_; }
    bool keyed() const { return keyed_; }
    async::Future<void> dispose();

private:
    PttTransmitter(std::shared_ptr<PttFloorController> floor, std::shared_ptr<PttRecorder> recorder,
                   std::shared_ptr<PttBurstSink> sink);
    static async::Future<bool> keyingDown(std::shared_ptr<PttTransmitter> self,
                                          PttPriority priority);
    static async::Future<PttTransmission> keyingUp(std::shared_ptr<PttTransmitter> self,
                                                   bool interrupted);
    static async::Future<std::string> resending(std::shared_ptr<PttTransmitter> self,
                                                PttBurst burst, int64_t durationMs);
    void onLost(PttFloorLostReason reason);

    std::shared_ptr<PttFloorController> floor_;
    std::shared_ptr<PttRecorder> recorder_;
    std::shared_ptr<PttBurstSink> sink_;
    std::optional<async::Subscription> lostSubscription_;
    std::optional<PttFloorLostReason> lostReason_;
    bool keyed_ = false;
    std::optional<PendingResend> pending_;
};

}  // namespace velmarin::audio
