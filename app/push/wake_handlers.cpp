/*
 * Turns a push wake into a catch-up and reports the outcome as a WakeResult. Both handlers compare
 * the wake's position with what the device holds and fetch or drain only when it is behind. The
 * generic notification is withdrawn on success and when already current, but stays after a failed
 * catch-up. Doorbells run independently of each other, while envelope drains queue on the shared
 * tail in EnvelopeWakeHandler's State.
 */
#include "app/push/wake_handlers.h"

#include "app/data/api/chat_repository.h"
#include "app/data/local/message_db.h"
#include "app/push/conversation_notifier.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

// Does nothing without a sealed body or a withdraw function. Exceptions are logged and swallowed,
// so a notification that cannot be removed does not change the result of the wake.
async::Future<void> withdrawFloor(WithdrawFloor withdraw, std::optional<std::string> sealedBody) {
    if (!sealedBody || !withdraw) co_return;
    try {
        co_await withdraw(*sealedBody);
    } catch (...) {
        kLog.info("could not withdraw the generic notification: " +
                  log::describeException(std::current_exception()));
    }
}

// Keeps status and count in step: 3 gives delivered with 3, while 0 or less gives nothingNew with
// 0.
WakeResult counted(int64_t count) {
    if (count <= 0) return {WakeStatus::nothingNew, 0, nullptr};
    return {WakeStatus::delivered, count, nullptr};
}

// Takes everything by value because it continues after PushWakeHandler::handle has returned. Only
// the fetch has its errors turned into fetchFailed; an exception from the mark lookup or the
// delivery reaches the caller.
async::Future<WakeResult> handleDoorbell(std::shared_ptr<data::ChatRepository> repository,
                                         std::shared_ptr<data::MessageDb> db,
                                         std::shared_ptr<MessageDelivery> delivery,
                                         WithdrawFloor withdraw, PushPayload doorbell) {
    const std::optional<int64_t> mark = co_await db->highWaterMark(doorbell.conversationId);
    // With a mark of 42, a doorbell for 42 or lower is current, and one for 43 leads to a fetch.
    // Without a mark it always fetches and passes the empty mark on.
    if (mark && *mark >= doorbell.seq) {
        co_await withdrawFloor(withdraw, doorbell.sealedBody);
        co_return WakeResult{WakeStatus::alreadyCurrent, 0, nullptr};
    }
    std::vector<models::ChatMessage> fetched;
    try {
        fetched = co_await repository->getMessages(doorbell.conversationId, mark);
    } catch (...) {
        kLog.warning("catch-up fetch failed: " + log::describeException(std::current_exception()));
        // Returns without withdrawing, so the generic notification stays as the user's sign of the
        // message.
        co_return WakeResult{WakeStatus::fetchFailed, 0, std::current_exception()};
    }
    const auto delivered = co_await delivery->deliver(std::move(fetched));
    // Withdrawn after delivery, so the generic notification is not gone before the messages are
    // handled. The count is what deliver returned, not what was fetched: 5 fetched and 3 delivered
    // gives 3.
    co_await withdrawFloor(withdraw, doorbell.sealedBody);
    co_return counted(static_cast<int64_t>(delivered.size()));
}

// Starts its drain once `previous` has ended. That future comes from settled and does not throw,
// so one failed drain cannot stop the next.
async::Future<int64_t> drainAfter(async::Future<void> previous,
                                  std::function<async::Future<int64_t>()> drainPending) {
    co_await previous;
    co_return co_await drainPending();
}

// Gives a future that ends when the drain does, whether or not it failed. The error is not lost,
// because awaitDrain awaits the same drain and reports it.
async::Future<void> settled(async::Future<int64_t> drain) {
    try {
        co_await drain;
    } catch (...) {
    }
}

async::Future<WakeResult> awaitDrain(async::Future<int64_t> drain, WithdrawFloor withdraw,
                                     EnvelopeWake wake) {
    WakeResult result;
    try {
        const auto drained = co_await drain;
        result = counted(drained);
    } catch (...) {
        kLog.warning("envelope catch-up failed: " +
                     log::describeException(std::current_exception()));
        result = {WakeStatus::fetchFailed, 0, std::current_exception()};
    }
    // As with doorbells, a failure leaves the generic notification in place.
    if (result.status != WakeStatus::fetchFailed) co_await withdrawFloor(withdraw, wake.sealedBody);
    co_return result;
}

// Gives, for example, "envelope wake for c1 at 7: delivered, 2 new"; the last part is left out
// when the count is 0.
void logWake(const EnvelopeWake& wake, const WakeResult& result) {
    std::string line = "envelope wake for " + wake.conversationId + " at " +
                       std::to_string(wake.cursor) + ": " + nameOf(result.status);
    if (result.count >= 1) line += ", " + std::to_string(result.count) + " new";
    kLog.info(std::move(line));
}

async::Future<WakeResult> handleEnvelopeWake(
    std::function<async::Future<std::optional<int64_t>>()> highWaterCursor,
    std::function<async::Future<WakeResult>(EnvelopeWake)> chain, WithdrawFloor withdraw,
    EnvelopeWake wake) {
    const std::optional<int64_t> cursor = co_await highWaterCursor();
    WakeResult result;
    // Holding cursor 7 makes a wake at 7 current, whereas holding 6 or no cursor queues a drain.
    // The cursor is not compared again after the wait in the queue, so a wake whose envelopes an
    // earlier drain took can end as nothingNew.
    if (cursor && *cursor >= wake.cursor) {
        co_await withdrawFloor(withdraw, wake.sealedBody);
        result = {WakeStatus::alreadyCurrent, 0, nullptr};
    } else {
        result = co_await chain(wake);
    }
    logWake(wake, result);
    co_return result;
}

}  // namespace

const char* nameOf(WakeStatus status) {
    switch (status) {
        case WakeStatus::alreadyCurrent:
            return "alreadyCurrent";
        case WakeStatus::nothingNew:
            return "nothingNew";
        case WakeStatus::delivered:
            return "delivered";
        case WakeStatus::fetchFailed:
            return "fetchFailed";
    }
    // Reached only by a value outside the enumerators.
    return "fetchFailed";
}

PushWakeHandler::PushWakeHandler(std::shared_ptr<data::ChatRepository> repository,
                                 std::shared_ptr<data::MessageDb> db,
                                 std::shared_ptr<MessageDelivery> delivery, WithdrawFloor withdraw)
    : repository_(std::move(repository)),
      db_(std::move(db)),
      delivery_(std::move(delivery)),
      withdraw_(std::move(withdraw)) {}

async::Future<WakeResult> PushWakeHandler::handle(PushPayload doorbell) const {
    return handleDoorbell(repository_, db_, delivery_, withdraw_, std::move(doorbell));
}

EnvelopeWakeHandler::Envelopes EnvelopeWakeHandler::of(
    std::shared_ptr<data::ClientHeldChatRepository> repository) {
    // Both functions hold the repository, so it lives at least as long as the handler's state.
    return {[repository] { return repository->highWaterCursor(); },
            [repository] { return repository->drainPending(); }};
}

EnvelopeWakeHandler::EnvelopeWakeHandler(Envelopes envelopes, WithdrawFloor withdraw)
    : state_(std::make_shared<State>(State{std::move(envelopes), std::move(withdraw)})) {}

async::Future<WakeResult> EnvelopeWakeHandler::handle(EnvelopeWake wake) {
    auto state = state_;
    // The comparison happens first; the drain joins the chain only after it.
    auto chain = [state](EnvelopeWake w) {
        // The tail is read and replaced with no await in between, so on one thread no other wake
        // can slip in. Wakes therefore queue in the order in which their cursor comparisons
        // finish.
        auto drain = drainAfter(state->tail, state->envelopes.drainPending);
        state->tail = settled(drain);
        return awaitDrain(drain, state->withdraw, std::move(w));
    };
    return handleEnvelopeWake(state_->envelopes.highWaterCursor, chain, state_->withdraw,
                              std::move(wake));
}

}  // namespace velmarin::push
