/*
 * Runs one inbound envelope at a time through the inbox and turns its receipt into published
 * events and a list of ids to acknowledge. While an envelope is handled, handling_ points at it,
 * so that the keeper called from deep inside the inbox can add the conversation and arrival time,
 * which a GroupEnvelope does not carry. The free functions at the end filter who may be added and
 * decide whether groups are offered.
 */
#include "app/services/groups/group_lane.h"

#include <algorithm>

#include "app/services/groups/group_thread_store.h"

namespace velmarin::groups {

// inbox_ is given the member, not the parameter, which has been moved from by then. This relies on
// heldCommits_ being declared before inbox_.
GroupLane::GroupLane(std::shared_ptr<async::Clock> clock, std::shared_ptr<HeldCommits> heldCommits)
    : heldCommits_(heldCommits ? std::move(heldCommits) : std::make_shared<HeldCommits>()),
      inbox_(std::move(clock), heldCommits_) {
    inbox_.setKeeper([this](const GroupEnvelope& envelope, const Bytes& groupId,
                            const Bytes& plaintext) { keep(envelope, groupId, plaintext); });
}

void GroupLane::keep(const GroupEnvelope& envelope, const Bytes& groupId, const Bytes& plaintext) {
    // Without a recorder nothing is written and the decrypt goes on as usual.
    if (!recorder_ || !handling_) return;
    data::PendingEnvelope record;
    record.kind = data::PendingKind::groupMessage;
    record.id = envelope.envelopeId;
    record.conversationId = handling_->conversationId;
    record.announcedConversationId = handling_->conversationId;
    record.envelopeKind = envelope.envelopeKind;
    record.groupId = groupId;
    if (!envelope.sender.empty()) record.sender = envelope.sender;
    record.receivedAt = handling_->receivedAt;
    record.body = plaintext;
    recorder_->store()->keepNow(record);
}

std::vector<std::string> GroupLane::handle(crypto::MlsSession& session,
                                           const data::InboundEnvelope& envelope) {
    SessionGroupEngine engine(session);
    return handleWith(engine, envelope);
}

std::vector<std::string> GroupLane::handleWith(GroupEngine& engine,
                                               const data::InboundEnvelope& envelope) {
    GroupEnvelope in{envelope.envelopeId, envelope.envelopeKind, envelope.ciphertext,
                     envelope.senderAddress.value_or("")};
    // The destructor clears the pointer on a throw too, so handling_ cannot dangle once the
    // caller's envelope is gone.
    struct Handling {
        const data::InboundEnvelope*& slot;
        ~Handling() { slot = nullptr; }
    } handling{handling_};
    handling_ = &envelope;
    GroupReceipt receipt = inbox_.receive(engine, in);
    if (!closed_) {
        for (const auto& event : receipt.events) {
            events_.add(event);
            threadEvents_.add(GroupThreadEvent{envelope.conversationId, event});
        }
    }
    std::vector<std::string> ids;
    // Released ids are answered even when this envelope itself is not acknowledged.
    if (receipt.acknowledge) ids.push_back(envelope.envelopeId);
    for (auto& id : receipt.released)
        ids.push_back(std::move(id));
    return ids;
}

async::Future<void> GroupLane::close() {
    if (!closed_) {
        closed_ = true;
        events_.close();
        threadEvents_.close();
    }
    return async::Future<void>::ready();
}

bool addableToGroup(const models::Conversation& c) {
    return c.isVelmarinContact() && !c.isGroup() && !c.isAgent && !c.isHome() && !c.isSurface() &&
           !c.isRequest();
}

// Keeps the order of first appearance: targets a, b, a with b already in give just a.
std::vector<std::string> addableVelmarins(const std::vector<models::Conversation>& conversations,
                                          const std::set<std::string>& alreadyIn) {
    std::vector<std::string> out;
    for (const auto& c : conversations) {
        if (!addableToGroup(c) || alreadyIn.count(c.targetVelmarin)) continue;
        if (std::find(out.begin(), out.end(), c.targetVelmarin) == out.end())
            out.push_back(c.targetVelmarin);
    }
    return out;
}

bool groupsOffered(const std::string& keyCustody, bool enabled) {
    return keyCustody == "client_held" && enabled;
}

}  // namespace velmarin::groups
