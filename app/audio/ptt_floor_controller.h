// The floor of one conversation: taken from the operator host before the
// microphone opens, renewed while talking, given back at key up.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/data/api/ptt_floor.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::audio {

class PttFloorController : public std::enable_shared_from_this<PttFloorController> {
public:
    static constexpr async::Duration kKeepAlive = std::chrono::milliseconds(400);
    static constexpr async::Duration kTransmitTimeout = std::chrono::seconds(120);

    static std::shared_ptr<PttFloorController> create(
        std::shared_ptr<PttFloorTransport> transport, std::string conversationId,
        std::shared_ptr<async::Clock> clock = nullptr);
    ~PttFloorController();

    // True when this client holds the floor as it completes. Fails with
    // std::logic_error "PttFloorController used after dispose()".
    async::Future<bool> key(PttPriority priority);
    // Gives a held floor back; does nothing unless transmitting.
    async::Future<void> unkey();
    // Stops the timers and closes both streams; a held floor is not given
    // back (the host lets it expire).
    async::Future<void> dispose();

    // Broadcast: each refusal or loss once.
    async::Stream<PttFloorLostReason> lost() const { return lost_.stream(); }
    // Broadcast: each new state once.
    async::Stream<PttFloorState> states() const { return states_.stream(); }
    PttFloorState state() const { return state_; }
    const std::string& conversationId() const { return conversationId_; }
    bool disposed() const { return disposed_; }

private:
    PttFloorController(std::shared_ptr<PttFloorTransport> transport, std::string conversationId,
                       std::shared_ptr<async::Clock> clock);
    static async::Future<bool> keying(std::shared_ptr<PttFloorController> self,
                                      PttPriority priority);
    static async::Future<void> renewing(std::shared_ptr<PttFloorController> self,
                                        std::string transmissionId);
    static async::Future<void> releasing(std::shared_ptr<PttFloorController> self);
    void tick();
    void abandon(PttFloorLostReason reason);
    void setState(PttFloorState s);
    void emitLost(PttFloorLostReason r);
    void stopTimers();

    std::shared_ptr<PttFloorTransport> transport_;
    std::string conversationId_;
    std::shared_ptr<async::Clock> clock_;
    async::StreamController<PttFloorState> states_{true};
    async::StreamController<PttFloorLostReason> lost_{true};
    PttFloorState state_ = PttFloorState::idle;
    std::optional<std::string> transmissionId_;
    async::Timer keepAlive_;
    async::Timer transmitTimer_;
    bool disposed_ = false;
};

}  // namespace velmarin::audio
