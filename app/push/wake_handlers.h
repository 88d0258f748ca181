#pragma once

// What the running application does with a push wake: a doorbell fetches
// the conversation's newer messages, an envelope wake drains the pending
// envelopes of the client-held session. Both first compare with what the
// device holds and withdraw the generic notification drawn for the push.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/push/push_content.h"
#include "toolkit/async/future.h"

namespace velmarin::data {
class ChatRepository;
class ClientHeldChatRepository;
class MessageDb;
}  // namespace velmarin::data

namespace velmarin::push {

class MessageDelivery;

enum class WakeStatus { alreadyCurrent, nothingNew, delivered, fetchFailed };

const char* nameOf(WakeStatus status);

struct WakeResult {
    WakeStatus status = WakeStatus::nothingNew;
    int64_t count = 0;         // messages delivered; 0 unless delivered
    std::exception_ptr error;  // only with fetchFailed
};

// Removes the delivered notifications that show a sealed push body.
using WithdrawFloor = std::function<async::Future<void>(std::string sealedBody)>;

class PushWakeHandler {
public:
    PushWakeHandler(std::shared_ptr<data::ChatRepository> repository,
                    std::shared_ptr<data::MessageDb> db, std::shared_ptr<MessageDelivery> delivery,
                    WithdrawFloor withdraw);

    async::Future<WakeResult> handle(PushPayload doorbell) const;

private:
    std::shared_ptr<data::ChatRepository> repository_;
    std::shared_ptr<data::MessageDb> db_;
    std::shared_ptr<MessageDelivery> delivery_;
    WithdrawFloor withdraw_;
};

class EnvelopeWakeHandler {
public:
    // The two calls of the client-held repository the handler makes.
    struct Envelopes {
        std::function<async::Future<std::optional<int64_t>>()> highWaterCursor;
        std::function<async::Future<int64_t>()> drainPending;
    };
    static Envelopes of(std::shared_ptr<data::ClientHeldChatRepository> repository);

    EnvelopeWakeHandler(Envelopes envelopes, WithdrawFloor withdraw);

    // Drains run one after another in the order the wakes arrived.
    async::Future<WakeResult> handle(EnvelopeWake wake);

private:
    struct State {
        Envelopes envelopes;
        WithdrawFloor withdraw;
        async::Future<void> tail = async::Future<void>::ready();
    };
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::push
