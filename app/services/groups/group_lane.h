// Where group traffic enters: the device-held repository hands every
// envelope of a "group.local" conversation to `handle`, which runs it
// through the inbox, publishes the events and answers the ids to
// acknowledge. Also the gate: who can be added, and whether groups are
// offered at all.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/models/conversation.h"
#include "app/services/chat_repository/group_lane.h"
#include "app/services/groups/group_inbox.h"
#include "toolkit/async/stream.h"

namespace velmarin::groups {

class GroupThreadRecorder;

struct GroupThreadEvent {
    std::string conversationId;
    GroupEvent event;
};

class GroupLane : public data::GroupLane {
public:
    explicit GroupLane(std::shared_ptr<async::Clock> clock = nullptr,
                       std::shared_ptr<HeldCommits> heldCommits = nullptr);

    std::vector<std::string> handle(crypto::MlsSession& session,
                                    const data::InboundEnvelope& envelope) override;
    // The same with another engine (tests, benchmarks).
    std::vector<std::string> handleWith(GroupEngine& engine, const data::InboundEnvelope& envelope);
    async::Future<void> close() override;

    async::Stream<GroupEvent> events() const { return events_.stream(); }
    async::Stream<GroupThreadEvent> threadEvents() const { return threadEvents_.stream(); }

    void setRecorder(std::shared_ptr<GroupThreadRecorder> recorder) {
        recorder_ = std::move(recorder);
    }
    const std::shared_ptr<GroupThreadRecorder>& recorder() const { return recorder_; }
    const std::shared_ptr<HeldCommits>& heldCommits() const { return heldCommits_; }
    GroupInbox& inbox() { return inbox_; }

private:
    void keep(const GroupEnvelope& envelope, const Bytes& groupId, const Bytes& plaintext);

    std::shared_ptr<HeldCommits> heldCommits_;
    GroupInbox inbox_;
    // The envelope being handled, for the records its messages are kept in.
    const data::InboundEnvelope* handling_ = nullptr;
    std::shared_ptr<GroupThreadRecorder> recorder_;
    async::StreamController<GroupEvent> events_ = async::StreamController<GroupEvent>::broadcast();
    async::StreamController<GroupThreadEvent> threadEvents_ =
        async::StreamController<GroupThreadEvent>::broadcast();
    bool closed_ = false;
};

bool addableToGroup(const models::Conversation& conversation);
std::vector<std::string> addableVelmarins(const std::vector<models::Conversation>& conversations,
                                          const std::set<std::string>& alreadyIn = {});
bool groupsOffered(const std::string& keyCustody, bool enabled);

}  // namespace velmarin::groups
