// Receiving in runs: envelopes of the owner stream that are already waiting
// when one's turn comes (a backlog after a night offline) are decrypted in
// order, their records kept in one transaction, the engine's state written
// once, their messages stored in one transaction, and then acknowledged, a
// few at a time. Each is still stored before it is acknowledged, and its key
// is spent on disk only once its plaintext is: the engine holds a decrypt's
// state back through the decrypts that follow it, until its next other call.
#include <algorithm>
#include <map>
#include <set>

#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/client_held_internal.h"

namespace velmarin::data {

using clientheld::errorText;
using models::ChatMessage;

namespace {

const InboundEnvelope* envelopeIn(const EnvelopeStreamEvent& event) {
    const auto* received = std::get_if<EnvelopeReceived>(&event);
    return received ? &received->envelope : nullptr;
}

}  // namespace

async::Future<void> ClientHeldChatRepository::handleWaiting(std::shared_ptr<WaitingEvent> entry) {
    auto self = shared_from_this();
    // Links run in the order the events came, so this one is at the front.
    if (auto it = std::find(waiting_.begin(), waiting_.end(), entry); it != waiting_.end())
        waiting_.erase(it);
    if (entry->taken) co_return;
    std::vector<EnvelopeStreamEvent> run{entry->event};
    if (envelopeIn(entry->event)) {
        for (const auto& next : waiting_) {
            if (run.size() >= kRunLimit || !envelopeIn(next->event)) break;
            next->taken = true;
            run.push_back(next->event);
        }
    }
    if (run.size() == 1) {
        auto handling = handleEnvelopeEvent(std::move(run.front()));
        co_await handling;
        co_return;
    }
    auto handling = handleRun(std::move(run));
    co_await handling;
}

async::Future<void> ClientHeldChatRepository::handleRun(std::vector<EnvelopeStreamEvent> events) {
    auto self = shared_from_this();
    auto waiting = mls_();
    Session session = co_await waiting;
    std::vector<RunItem> run;
    for (const auto& event : events) {
        if (closed_) break;
        const InboundEnvelope envelope = *envelopeIn(event);
        if (wasAcked(envelope.envelopeId)) continue;
        std::exception_ptr failure;
        try {
            auto filing = fileBy(session, envelope);
            const std::string conversationId = co_await filing;
            auto preparing = runItemOf(session, conversationId, envelope);
            auto item = co_await preparing;
            if (item) {
                run.push_back(std::move(*item));
                continue;
            }
            // What the run holds came first.
            auto finishing = finishRun(session, std::exchange(run, {}));
            co_await finishing;
            auto processing = processEnvelope(session, conversationId, envelope);
            const auto got = co_await processing;
            announce(got);
            auto advancing = advanceCursor(envelope);
            co_await advancing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log_.warning("envelope event handling failed: " + errorText(failure));
    }
    auto finishing = finishRun(session, std::move(run));
    co_await finishing;
}

async::Future<std::optional<ClientHeldChatRepository::RunItem>> ClientHeldChatRepository::runItemOf(
    Session session, std::string conversationId, InboundEnvelope envelope) {
    auto self = shared_from_this();
    // Only the plain case: an application message of a one-to-one
    // conversation past the cutover, nothing held, nothing kept, its group
    // known. Everything else takes the one-envelope path in its turn.
    const std::string& kind = envelope.envelopeKind;
    if (kind != "mls_application" && kind != "audio_burst") co_return std::nullopt;
    if (!envelope.senderAddress || held_.count(conversationId) || !session->v2Cutover())
        co_return std::nullopt;
    const auto target = targets_.find(conversationId);
    if (target == targets_.end() || target->second == "group.local") co_return std::nullopt;
    auto keptLookup = db_->pending(envelope.envelopeId);
    const auto kept = co_await keptLookup;
    if (kept) co_return std::nullopt;
    auto storedLookup = db_->hasMessage(envelope.envelopeId);
    if (co_await storedLookup) co_return std::nullopt;
    auto finding = groupForEnvelope(session, conversationId, envelope);
    const std::optional<GroupId> group = co_await finding;
    if (!group || foreignGroupOf(*session, envelope, *group)) co_return std::nullopt;
    RunItem item;
    item.conversationId = conversationId;
    item.record = plaintextRecord(conversationId, envelope, *group);
    item.envelope = std::move(envelope);
    item.selfLane = target->second == crypto::MlsSession::kSelfVelmarin || isOwn(target->second);
    co_return item;
}

async::Future<void> ClientHeldChatRepository::advanceCursor(const InboundEnvelope& envelope) {
    if (!envelope.cursor) return async::Future<void>::ready();
    return db_->advanceEnvelopeCursor(ownEnrollmentId_, *envelope.cursor);
}

async::Future<void> ClientHeldChatRepository::processAlone(Session session, RunItem item) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        if (wasAcked(item.envelope.envelopeId)) co_return;
        auto processing = processEnvelope(session, item.conversationId, item.envelope);
        const auto got = co_await processing;
        announce(got);
        auto advancing = advanceCursor(item.envelope);
        co_await advancing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) log_.warning("envelope event handling failed: " + errorText(failure));
}

std::vector<PendingEnvelope> ClientHeldChatRepository::keepRun(crypto::MlsSession& session,
                                                               const std::vector<RunItem>& items) {
    // No other engine call and no turn of the loop between the first
    // decrypt and the state write: the engine holds every decrypt's state
    // back until the records are committed.
    std::vector<PendingEnvelope> kept;
    for (const auto& item : items) {
        PendingEnvelope record = item.record;
        try {
            ffi::MlsDecrypted opened = session.decryptBoundWithSender(
                record.groupId, item.envelope.ciphertext, *record.sender);
            record.body = std::move(opened.plaintext);
            record.senderVelmarin = opened.sender.velmarin;
            record.senderDeviceId = opened.sender.deviceId;
        } catch (const std::exception& e) {
            // It and those after it take their own turns, which hold,
            // count or park it as they would.
            log_.fine("envelope " + record.id + " leaves the run: " + errorText(e));
            break;
        }
        kept.push_back(std::move(record));
    }
    if (kept.empty()) return kept;
    receiveStep("run-decrypted");
    receiveStep("decrypted");
    try {
        db_->putPendingRunNow(kept);
    } catch (const std::exception& e) {
        // Not kept: the engine forgets the decrypts, and each envelope takes
        // its own turn, decrypting again.
        std::set<GroupId> groups;
        for (const auto& record : kept)
            groups.insert(record.groupId);
        for (const auto& group : groups) {
            try {
                (void)session.abortCommit(group);
            } catch (const std::exception& held) {
                log_.warning("group " + shortId(group) + ": the engine kept a run's decrypts (" +
                             errorText(held) + ")");
            }
        }
        log_.warning("a run of " + std::to_string(kept.size()) + " envelopes not kept (" +
                     errorText(e) + "); each takes its own turn");
        return {};
    }
    receiveStep("run-recorded");
    receiveStep("recorded");
    // Any other engine call writes what the decrypts held back, once.
    try {
        (void)session.groupEpoch(kept.front().groupId);
    } catch (const std::exception& e) {
        log_.fine("group epoch after a run: " + errorText(e));
    }
    receiveStep("run-state-written");
    receiveStep("state-written");
    return kept;
}

async::Future<void> ClientHeldChatRepository::finishRun(Session session,
                                                        std::vector<RunItem> items) {
    auto self = shared_from_this();
    std::vector<PendingEnvelope> kept;
    if (items.size() > 1 && !closed_) {
        bool open = false;
        try {
            auto opening = db_->ensureOpen();
            open = co_await opening;
        } catch (const std::exception&) {
        }
        // An unavailable store fails each receive in its own turn.
        if (open && !closed_) kept = keepRun(*session, items);
    }

    // The messages of the kept records, in order; a record whose message
    // cannot be built fails as its own turn would, and stays for a redelivery.
    struct Finishing {
        std::size_t item;
        std::optional<ChatMessage> message;
    };
    std::vector<Finishing> finishing;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        clearReestablishment(items[i].conversationId);
        std::exception_ptr failure;
        try {
            auto building = messageOf(kept[i], items[i].selfLane);
            auto built = co_await building;
            finishing.push_back({i, std::move(built)});
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        auto counting =
            countRunFailure(items[i].envelope, items[i].conversationId, kept[i].id, failure);
        co_await counting;
    }

    // One transaction for the run's messages, numbered in order.
    std::vector<ChatMessage> messages;
    for (const auto& f : finishing)
        if (f.message) messages.push_back(*f.message);
    std::optional<std::vector<ChatMessage>> stored;
    if (!messages.empty()) {
        std::exception_ptr failure;
        try {
            auto storing = withSeqLock([self, messages]() mutable
                                       -> async::Future<std::vector<ChatMessage>> {
                return [](std::shared_ptr<ClientHeldChatRepository> repo,
                          std::vector<ChatMessage> run) -> async::Future<std::vector<ChatMessage>> {
                    std::map<std::string, int64_t> marks;
                    for (auto& message : run) {
                        auto mark = marks.find(message.conversationId);
                        if (mark == marks.end()) {
                            auto marking = repo->db_->highWaterMark(message.conversationId);
                            const auto high = co_await marking;
                            mark = marks.emplace(message.conversationId, high.value_or(0)).first;
                        }
                        message.seq = ++mark->second;
                    }
                    auto delivering = repo->deliver_(run);
                    const auto fresh = co_await delivering;
                    std::set<std::string> freshIds;
                    for (const auto& m : fresh)
                        freshIds.insert(m.id);
                    // Already stored by an earlier start that stopped
                    // before the acknowledgement: not announced again.
                    std::erase_if(run, [&](const ChatMessage& m) { return !freshIds.count(m.id); });
                    co_return run;
                }(self, std::move(messages));
            });
            stored = co_await storing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) log_.warning("a run's messages not stored together: " + errorText(failure));
    }
    if (!messages.empty() && !stored) {
        // Each finishes alone from its record, failing as its own turn would.
        for (const auto& f : finishing) {
            const std::size_t i = f.item;
            std::exception_ptr failure;
            try {
                auto finishingOne = finishPlaintext(kept[i], items[i].selfLane);
                const auto got = co_await finishingOne;
                announce(got);
                auto advancing = advanceCursor(items[i].envelope);
                co_await advancing;
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) continue;
            auto counting =
                countRunFailure(items[i].envelope, items[i].conversationId, kept[i].id, failure);
            co_await counting;
        }
        finishing.clear();
    }
    if (!finishing.empty()) receiveStep("run-stored");

    // From here a stored message stands for its record: offered again, its
    // envelope is only acknowledged. So those records go with the next
    // commit, before the acknowledgements; one without a message (padding,
    // live updates) stays until its own.
    if (stored) {
        for (const auto& f : finishing) {
            if (!f.message) continue;
            auto dropping = db_->deletePending(kept[f.item].id);
            co_await dropping;
            receiveStep("finished");
        }
    }

    // Acknowledged once stored, in order, a few in flight: a remote host's
    // round trips overlap, and at any moment no more than that many past
    // the one the loop waits for are acknowledged. The next is sent after
    // the answer before it is taken.
    const std::size_t count = finishing.size();
    std::vector<async::Future<void>> acks(count);
    const auto send = [&](std::size_t k) {
        if (k < count) acks[k] = acknowledge(items[finishing[k].item].envelope);
    };
    for (std::size_t k = 0; k < kAcksInFlight; ++k)
        send(k);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = finishing[k].item;
        std::exception_ptr failure;
        try {
            auto acking = acks[k];
            co_await acking;
            receiveStep("acknowledged");
            if (!stored || !finishing[k].message) {
                auto dropping = db_->deletePending(kept[i].id);
                co_await dropping;
                receiveStep("finished");
            }
            auto advancing = advanceCursor(items[i].envelope);
            co_await advancing;
        } catch (...) {
            failure = std::current_exception();
        }
        send(k + kAcksInFlight);
        if (!failure) continue;
        auto counting =
            countRunFailure(items[i].envelope, items[i].conversationId, kept[i].id, failure);
        co_await counting;
    }
    if (stored)
        for (const auto& m : *stored)
            announce(m);

    // What the run did not keep takes its own turn, in order.
    for (std::size_t i = kept.size(); i < items.size(); ++i) {
        if (closed_) co_return;
        auto alone = processAlone(session, std::move(items[i]));
        co_await alone;
    }
}

async::Future<void> ClientHeldChatRepository::countRunFailure(InboundEnvelope envelope,
                                                              std::string conversationId,
                                                              std::string id,
                                                              std::exception_ptr failure) {
    auto self = shared_from_this();
    log_.warning("envelope " + id + " failed: " + errorText(failure));
    try {
        auto counting = failedAttemptOrPark(std::move(envelope), std::move(conversationId));
        const auto got = co_await counting;
        announce(got);
    } catch (const std::exception& e) {
        log_.warning("dead-letter bookkeeping for " + id + " failed: " + errorText(e));
    }
}

}  // namespace velmarin::data
