// The chat repository of a session whose keys stay on this device: every
// conversation is an MLS group whose state lives here, and the operator host
// only relays sealed envelopes. Conversation management goes to the
// server-held repository it wraps; conversations with a principal, a surface
// or a home are not end to end encrypted and go there whole.
//
// All of it runs on the one event loop. Inbound work is ordered by one
// serial chain; "read the highest sequence number, then store a message"
// pairs by another; commits of one group by a chain per group. Foundings,
// sibling passes and assignment passes are single flights.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/chat_repository.h"
#include "app/data/api/envelope_api.h"
#include "app/data/local/message_db.h"
#include "app/data/reconnect_policy.h"
#include "app/models/app_visibility.h"
#include "app/models/place_blocks.h"
#include "app/services/chat_repository/group_lane.h"
#include "app/services/mls/mls_group_directory.h"
#include "app/services/mls/mls_session.h"
#include "app/services/mls/pcs_cadence.h"
#include "app/services/mls/revoked_device_store.h"
#include "app/services/mls/roster_readers.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {

// A place or live share would go over a lane that is not end to end
// encrypted.
class ShareNotEndToEnd : public std::runtime_error {
public:
    ShareNotEndToEnd() : std::runtime_error("ShareNotEndToEnd") {}
};

// A message to the own address before the v2 cutover.
class SelfConversationUnsupported : public std::runtime_error {
public:
    SelfConversationUnsupported()
        : std::runtime_error(
              "SelfConversationUnsupported: self-conversations are not yet available on "
              "end-to-end (client-held) sessions") {}
};

// A live-share block as it arrived.
struct LiveShareReceived {
    std::string conversationId;
    models::LiveShareBlock block;
    // None when the envelope named no sender.
    std::optional<std::string> senderAddress;
    models::DateTime receivedAt;
};

class ClientHeldChatRepository : public ChatRepository,
                                 public std::enable_shared_from_this<ClientHeldChatRepository> {
public:
    using Session = std::shared_ptr<crypto::MlsSession>;
    using SessionAccessor = std::function<async::Future<Session>()>;
    // Stores the messages and answers those that were new to the store;
    // fails when they could not be stored.
    using Deliver = std::function<async::Future<std::vector<models::ChatMessage>>(
        std::vector<models::ChatMessage>)>;
    using GroupId = std::vector<uint8_t>;

    struct Inputs {
        std::shared_ptr<MessageDb> db;
        Deliver deliver;
        std::string ownEnrollmentId;
        std::shared_ptr<EnvelopeApi> envelopes;
        std::shared_ptr<GroupLane> groupLane;  // none: no multi-member lane
        std::shared_ptr<crypto::MlsGroupDirectory> directory;
        std::shared_ptr<ApiChatRepository> plainRepository;
        SessionAccessor mls;
        SessionAccessor selfMls;
        std::string ownVelmarin;
        std::function<startup::AppVisibility()> visibility;
        // The keyring the cadence and revoked-device stores live in.
        std::shared_ptr<KeyValueStore> store;
        std::shared_ptr<async::Clock> clock;
        ReconnectPolicy::Random reconnectRandom;
        // Told each step of a received message: "decrypted", "recorded",
        // "state-written", "acknowledged" (tests stop the process there).
        std::function<void(std::string_view step)> receiveStep;
    };

    static constexpr const char* kLogger = "velmarin.chat.clientHeld";
    static constexpr int kFreshPool = 16;
    static constexpr int kLowPool = 8;
    static constexpr std::size_t kAckedKept = 1024;
    static constexpr std::size_t kHeldBehind = 256;
    // The most envelopes one run decrypts, keeps and stores together.
    static constexpr std::size_t kRunLimit = 256;
    // A run's acknowledgements in flight at once.
    static constexpr std::size_t kAcksInFlight = 4;
    static constexpr int kPendingPages = 20;

    explicit ClientHeldChatRepository(Inputs inputs);
    ~ClientHeldChatRepository() override;
    ClientHeldChatRepository(const ClientHeldChatRepository&) = delete;
    ClientHeldChatRepository& operator=(const ClientHeldChatRepository&) = delete;

    // ---- ChatRepository
    async::Stream<models::StreamEvent> subscribeToEvents(std::string conversationId,
                                                         std::optional<int64_t> afterSeq) override;
    async::Future<models::Conversation> createNewVelmarinConversation(std::string address) override;
    // Any name asks for the agent "operator".
    async::Future<models::Conversation> createNewAgentConversation(std::string agentName) override;
    async::Future<models::AgentDescriptor> getAgent(std::string agentName) override;
    async::Future<models::ReportOutcome> fileReport(std::string address,
                                                    std::optional<std::string> messageId,
                                                    std::string note, std::string reason) override;
    async::Future<std::vector<models::BlockedSender>> unblockSender(std::string address) override;
    async::Future<std::vector<models::BlockedSender>> blockSender(std::string address) override;
    async::Future<std::vector<models::BlockedSender>> getBlockedSenders() override;
    async::Future<void> deleteConversation(std::string conversationId) override;
    async::Future<models::Conversation> ensureSelfConversation() override;
    async::Future<models::Conversation> createConversation(std::string targetAddress) override;
    async::Future<ConversationList> getConversations() override;
    // The stored message with status sent. A failure once the local copy
    // exists leaves it `failed` and is rethrown; nothing sends it again.
    async::Future<models::ChatMessage> sendMessage(std::string conversationId,
                                                   std::vector<models::Block> blocks,
                                                   SendMessageOptions options = {}) override;
    async::Future<std::vector<models::ChatMessage>> getMessages(
        std::string conversationId, std::optional<int64_t> afterSeq = std::nullopt) override;
    async::Future<models::Conversation> setConversationHidden(std::string conversationId,
                                                              bool hidden) override;
    void close() override;

    // ---- Beyond the interface
    async::Future<bool> holdsGroupOf(std::string conversationId);
    async::Future<ConversationAgents> agentsOf(std::string conversationId);
    async::Future<std::optional<std::vector<AgentSessionView>>> agentSessions();
    async::Future<std::string> openAgentSession(std::string sessionName);
    // An ephemeral position update of a live share; false when the
    // conversation has no group yet. Throws std::invalid_argument "only
    // updates are ephemeral" for any other phase.
    async::Future<bool> sendLiveUpdate(std::string conversationId, models::LiveShareBlock block,
                                       bool quiet);

    // Membership changes through the group's commit chain: the new epoch,
    // or none when the commit lost its epoch or the sequencer did not
    // answer.
    using ProposalBuilder = std::function<async::Future<void>(Session)>;
    async::Future<std::optional<int64_t>> publishCommit(Session session, std::string conversationId,
                                                        GroupId groupId, ProposalBuilder builder);

    // Siblings (other devices of this person).
    async::Future<int64_t> addMissingSiblings(bool force = false);
    async::Future<int64_t> welcomeNewSibling();
    async::Future<std::set<std::string>> noteSiblingRevoked(std::string deviceId);
    static std::vector<std::string> siblingsMissingFromGroup(
        const std::vector<ffi::MlsMemberIdentity>& members, const std::string& ownVelmarin,
        const std::string& ownEnrollmentId, const std::vector<SiblingDevice>& candidates);

    // Agent assignments.
    async::Future<std::vector<AgentAssignment>> assignmentsOf(std::string conversationId);
    async::Future<AgentAssignment> assignToAgent(std::string conversationId,
                                                 std::string enrollmentId);
    async::Future<void> takeBackFromAgent(std::string conversationId, std::string assignmentId);
    async::Future<void> scheduleAssignmentPass();
    // The assignment pass running now, if any.
    std::optional<async::Future<void>> runningAssignmentPass() const { return assignmentPass_; }
    async::Future<int64_t> runAssignmentPass();

    // Rejoins and revoked leaves.
    async::Future<void> requestRejoin(std::string conversationId);
    using RosterEntry = crypto::RosterLeaf;
    static std::vector<RosterEntry> parseRoster(const std::string& json);
    static std::vector<uint32_t> staleLeavesForRejoin(const std::vector<RosterEntry>& entries,
                                                      const std::string& address,
                                                      const std::optional<std::string>& deviceId);
    async::Future<std::vector<uint32_t>> revokedLeavesIn(Session session, GroupId groupId);
    // The scopes whose removal is still pending.
    async::Future<std::set<std::string>> sweepRevokedLeaves();

    // Key packages.
    async::Future<void> checkKeyPackagePool();
    async::Future<void> probeKeyPackagePool();

    // The receiving side.
    void startEnvelopePump();
    void resubscribeNow();
    async::Future<void> handleEnvelopeEvent(EnvelopeStreamEvent event);
    // The number of messages this drain delivered.
    async::Future<int64_t> drainPending();
    async::Future<std::optional<int64_t>> highWaterCursor();
    async::Future<void> maybeSelfCommit(Session session, std::string conversationId,
                                        std::string scope, bool membershipChanged);

    async::Stream<LiveShareReceived> liveShareEvents() const { return liveShares_.stream(); }
    async::Stream<std::string> conversationDeletions() const { return deletions_.stream(); }
    async::Stream<RequestStateChanged> requestStateChanges() const {
        return requestStates_.stream();
    }
    // The set as it is, then every change.
    async::Stream<std::set<std::string>> reestablishmentNeeded() const;
    async::Stream<std::set<std::string>> rejoinRequested() const;

    static int compareGroupIds(const GroupId& a, const GroupId& b);
    // The first four bytes in lower-case hex.
    static std::string shortId(const GroupId& groupId);
    static bool isWelcomeNotForThisDevice(const std::exception& error);
    static bool isRevokedLeafRefusal(const std::exception& error);

    bool closed() const { return closed_; }
    bool pumpStarted() const { return pumpStarted_; }

private:
    struct HeldEnvelopes;
    struct ConvergeAsk {
        async::WallTime askedAt;
        GroupId target;
    };
    struct Decoded {
        std::optional<std::string> origin;
        std::vector<models::Block> blocks;
        std::optional<models::ReplyRef> replyTo;
        std::optional<std::string> ref;
    };
    // An envelope of the owner stream not yet handled; `taken` once a run
    // took it ahead of its own turn.
    struct WaitingEvent {
        EnvelopeStreamEvent event;
        bool taken = false;
    };
    // An application envelope of a run, ready to decrypt.
    struct RunItem {
        std::string conversationId;
        InboundEnvelope envelope;
        PendingEnvelope record;
        bool selfLane = false;
    };

    // ---- Shared
    async::WallTime now() const { return clock_->now(); }
    models::DateTime nowUtc() const;
    bool isOwn(const std::string& address) const;
    std::string groupScope(crypto::MlsSession& session, const std::string& conversationId,
                           const std::string& target) const;
    async::Future<std::string> targetVelmarin(std::string conversationId);
    void cacheConversation(const models::Conversation& c);
    async::Future<std::string> fileBy(Session session, InboundEnvelope envelope);
    async::Future<void> forgetConversation(std::string conversationId);
    async::Future<bool> isUnassignedAgent(RejoinRequested event);
    template <class F>
    auto withSeqLock(F action) -> async::Future<async::detail::JobResult<F>> {
        return seqChain_.run(std::move(action));
    }

    // ---- Sending
    async::Future<bool> isPrincipalLane(std::string conversationId);
    async::Future<Session> mlsForSend();
    async::Future<void> sendApplication(Session session, std::string conversationId,
                                        GroupId groupId, std::vector<uint8_t> plaintext,
                                        std::string kind, std::optional<int64_t> durationMs,
                                        std::optional<std::string> delivery);
    async::Future<models::ChatMessage> sendEncrypted(std::string conversationId,
                                                     std::vector<models::Block> blocks,
                                                     SendMessageOptions options);
    async::Future<void> deliverInGroup(Session session, std::string conversationId,
                                       std::string target, std::string scope,
                                       std::vector<uint8_t> payload, std::string kind,
                                       std::optional<int64_t> durationMs);
    void checkAssignmentsAfterSend(std::string conversationId);
    async::Future<bool> agentWaitsToJoin(std::string conversationId);
    async::Future<GroupId> establishGroup(Session session, std::string conversationId,
                                          std::string target, std::vector<uint8_t> plaintext,
                                          std::optional<int64_t> durationMs, std::string kind);
    async::Future<std::optional<std::vector<uint8_t>>> fetchSiblingKeyPackage();
    async::Future<ffi::MlsStartedGroup> foundWithEveryDevice(Session session,
                                                             std::string conversationId,
                                                             std::vector<std::vector<uint8_t>> kps,
                                                             std::vector<uint8_t> plaintext);
    async::Future<ffi::MlsStartedGroup> foundInOneCommit(Session session,
                                                         std::string conversationId,
                                                         std::vector<std::vector<uint8_t>> kps,
                                                         std::vector<uint8_t> plaintext);

    // ---- Commits
    async::Future<std::optional<int64_t>> publishCommitNow(Session session,
                                                           std::string conversationId,
                                                           GroupId groupId,
                                                           ProposalBuilder builder);
    async::Future<ffi::MlsCommitOutcome> buildCommit(Session session, GroupId groupId,
                                                     ProposalBuilder builder);
    static void abortQuietly(crypto::MlsSession& session, const GroupId& groupId);
    void flagReestablishment(const std::string& conversationId);
    void clearReestablishment(const std::string& conversationId);
    void flagRejoinRequested(const std::string& conversationId);
    // Posts the Welcomes the host has not accepted yet (of one group, or all).
    async::Future<void> postPendingWelcomes(std::optional<GroupId> groupId);

    // ---- Siblings, assignments, rejoins
    async::Future<int64_t> addMissingSiblingsOnce(bool force);
    async::Future<int64_t> addSiblingsInOneCommit(Session session, std::string conversationId,
                                                  GroupId groupId,
                                                  std::vector<std::string> enrollmentIds);
    std::vector<SiblingDevice> leafCandidates(const std::vector<SiblingDevice>& listing,
                                              async::WallTime at);
    void noteSingleRowListing(const std::vector<SiblingDevice>& listing);
    async::Future<void> loopAssignmentPass();
    async::Future<std::optional<uint32_t>> agentLeaf(Session session, GroupId groupId,
                                                     std::optional<std::string> deviceId);
    async::Future<void> report(AgentAssignment assignment, bool added, int64_t epoch);
    async::Future<void> rejoinAfterReEnrollment(Session session);
    async::Future<void> answerRejoinRequest(RejoinRequested event);
    async::Future<void> answerPeerRejoin(RejoinRequested event, std::string sender,
                                         std::string deviceId);
    async::Future<std::optional<std::vector<uint8_t>>> fetchRequesterKeyPackage(
        RejoinRequested event);

    // ---- Key packages
    async::Future<void> refillKeyPackages(Session session, int64_t remaining);
    async::Future<void> ensureKeyPackagesPublished(Session session);
    async::Future<void> publishKeyPackagesOnce(Session session);
    async::Future<void> ensureSelfKeyPackagesPublished();
    async::Future<bool> retireOwnKeyPackages();
    async::Future<void> ensureEngineAnchor(Session session);
    std::string selfPublishScope() const { return ownVelmarin_ + "#self.local"; }

    // ---- Receiving
    void connectOwnerStream();
    async::Stream<EnvelopeStreamEvent> ownerEnvelopeStream();
    static async::Future<void> prepareOwnerStream(std::weak_ptr<ClientHeldChatRepository> weak,
                                                  async::StreamController<EnvelopeStreamEvent> out);
    void scheduleOwnerReconnect(std::exception_ptr error);
    void appendEvent(EnvelopeStreamEvent event, std::string failureLine);
    async::Future<bool> handleEvent(EnvelopeStreamEvent event);
    // Resumes decrypted envelopes and posts unaccepted Welcomes.
    async::Future<void> resumePendingWork();
    async::Future<std::optional<models::ChatMessage>> processEnvelope(Session session,
                                                                      std::string conversationId,
                                                                      InboundEnvelope envelope);
    async::Future<std::optional<models::ChatMessage>> processEnvelopeOnce(
        Session session, std::string conversationId, InboundEnvelope envelope);
    async::Future<std::optional<models::ChatMessage>> applyCommit(
        Session session, std::string conversationId, InboundEnvelope envelope,
        std::optional<std::string> target);
    async::Future<std::optional<models::ChatMessage>> applyApplication(Session session,
                                                                       std::string conversationId,
                                                                       InboundEnvelope envelope,
                                                                       bool selfLane,
                                                                       bool legacySelfLane);
    // Commits a decrypted envelope before anything else runs, then has the
    // engine write the state its decrypt kept back; throws when not kept.
    void keepDecrypted(crypto::MlsSession& session, const PendingEnvelope& record);
    void receiveStep(std::string_view step) const;
    async::Future<std::optional<models::ChatMessage>> finishPlaintext(PendingEnvelope record,
                                                                      bool selfLane);
    // The message a decrypted envelope stores; none when it stores nothing
    // (padding only, live updates only), which is acknowledged as it is.
    async::Future<std::optional<models::ChatMessage>> messageOf(PendingEnvelope record,
                                                                bool selfLane);
    static PendingEnvelope plaintextRecord(const std::string& conversationId,
                                           const InboundEnvelope& envelope, const GroupId& group);

    // ---- Receiving in runs (envelopes already waiting when one's turn comes)
    async::Future<void> handleWaiting(std::shared_ptr<WaitingEvent> entry);
    async::Future<void> handleRun(std::vector<EnvelopeStreamEvent> events);
    // The run's item for an envelope, none when it takes the one-envelope path.
    async::Future<std::optional<RunItem>> runItemOf(Session session, std::string conversationId,
                                                    InboundEnvelope envelope);
    // Decrypts the run in order up to the first that fails, commits their
    // records in one transaction and has the engine write its state once;
    // the kept records (none when they could not be committed).
    std::vector<PendingEnvelope> keepRun(crypto::MlsSession& session,
                                         const std::vector<RunItem>& items);
    // Decrypts, keeps, stores and acknowledges a run; never fails.
    async::Future<void> finishRun(Session session, std::vector<RunItem> items);
    async::Future<void> processAlone(Session session, RunItem item);
    async::Future<void> advanceCursor(const InboundEnvelope& envelope);
    async::Future<Decoded> decodeLanePayload(PendingEnvelope record);
    async::Future<std::optional<models::ChatMessage>> takeWelcome(Session session,
                                                                  std::string conversationId,
                                                                  InboundEnvelope envelope,
                                                                  std::optional<std::string> target,
                                                                  bool legacySelfLane);
    async::Future<std::optional<GroupId>> groupForEnvelope(Session session,
                                                           std::string conversationId,
                                                           InboundEnvelope envelope);
    async::Future<std::optional<GroupId>> readoptHeldGroup(Session session,
                                                           std::string conversationId,
                                                           InboundEnvelope envelope);
    std::optional<GroupId> foreignGroupOf(crypto::MlsSession& session,
                                          const InboundEnvelope& envelope, const GroupId& group);
    async::Future<bool> convergeOn(std::string conversationId, GroupId mine, GroupId theirs);
    async::Future<void> afterGroupTraffic(Session session, std::string conversationId,
                                          std::string scope, bool membershipChanged = false);
    bool isPeerWelcome(crypto::MlsSession& session, const std::optional<std::string>& sender,
                       const std::optional<std::string>& target) const;
    async::Future<bool> takesPeerGroup(Session session, GroupId held, GroupId welcomed,
                                       std::string peer);
    async::Future<bool> setAsideUnusableWelcome(std::string conversationId,
                                                InboundEnvelope envelope, std::string message,
                                                bool hadGroup);
    async::Future<void> forgetGroupNoPeerCanRead(Session session, std::string conversationId,
                                                 std::string scope, GroupId groupId,
                                                 std::string peer);

    // ---- Holds and acknowledgements
    async::Future<bool> holdRetryable(std::string conversationId, InboundEnvelope envelope,
                                      int code);
    void armRetry(const std::string& conversationId, HeldEnvelopes& held);
    async::Future<void> retryHeld(std::string conversationId);
    async::Future<void> releaseHeld(Session session, std::string conversationId,
                                    std::shared_ptr<HeldEnvelopes> held);
    async::Future<std::optional<models::ChatMessage>> failedAttemptOrPark(
        InboundEnvelope envelope, std::string conversationId);
    // A run's envelope that failed at some step: logged, counted or parked,
    // and what that yields announced; a failure of the count is only logged.
    async::Future<void> countRunFailure(InboundEnvelope envelope, std::string conversationId,
                                        std::string id, std::exception_ptr failure);
    async::Future<void> ack(std::string conversationId, std::string envelopeId);
    async::Future<void> ackEnvelope(InboundEnvelope envelope);
    // The acknowledgement pair: ack, then forget the failure count.
    async::Future<void> acknowledge(InboundEnvelope envelope);
    bool wasAcked(const std::string& envelopeId) const { return ackedIds_.count(envelopeId) > 0; }
    void announce(const std::optional<models::ChatMessage>& message);

    std::shared_ptr<ApiChatRepository> plainRepository_;
    std::shared_ptr<EnvelopeApi> envelopes_;
    SessionAccessor mls_;
    SessionAccessor selfMls_;
    std::shared_ptr<MessageDb> db_;
    std::shared_ptr<crypto::MlsGroupDirectory> directory_;
    std::shared_ptr<GroupLane> groupLane_;
    std::shared_ptr<crypto::PcsCadenceStore> cadenceStore_;
    crypto::PcsCadence cadence_;
    std::shared_ptr<crypto::RevokedDeviceStore> revokedDevices_;
    Deliver deliver_;
    std::function<void(std::string_view)> receiveStep_;
    std::string ownVelmarin_;
    std::string ownEnrollmentId_;
    std::map<std::string, std::string> targets_;
    std::map<std::string, std::optional<std::string>> kinds_;
    bool keyPackagesPublished_ = false;
    std::optional<async::Future<void>> publishing_;
    async::KeyedSingleFlight<std::string, GroupId> foundings_;
    bool engineAnchorChecked_ = false;
    async::StreamController<models::ChatMessage> messages_ =
        async::StreamController<models::ChatMessage>::broadcast();
    async::StreamController<LiveShareReceived> liveShares_ =
        async::StreamController<LiveShareReceived>::broadcast();
    async::StreamController<RequestStateChanged> requestStates_ =
        async::StreamController<RequestStateChanged>::broadcast();
    async::StreamController<std::string> deletions_ =
        async::StreamController<std::string>::broadcast();
    std::set<std::string> reestablish_;
    async::StreamController<std::set<std::string>> reestablishChanges_ =
        async::StreamController<std::set<std::string>>::broadcast();
    std::set<std::string> rejoinRequested_;
    async::StreamController<std::set<std::string>> rejoinChanges_ =
        async::StreamController<std::set<std::string>>::broadcast();
    std::map<std::string, ConvergeAsk> convergeAsks_;
    std::function<startup::AppVisibility()> visibility_;
    std::optional<async::Subscription> ownerSubscription_;
    async::Timer reconnectTimer_;
    async::Timer upkeepTimer_;
    int64_t reconnectAttempts_ = 0;
    bool pumpStarted_ = false;
    bool closed_ = false;
    async::SerialChain eventChain_;
    std::deque<std::shared_ptr<WaitingEvent>> waiting_;
    async::SerialChain seqChain_;
    std::deque<std::string> ackedOrder_;
    std::unordered_set<std::string> ackedIds_;
    async::Duration mlsTimeout_ = std::chrono::seconds(10);
    std::map<std::string, std::shared_ptr<async::SerialChain>> commitChains_;
    std::optional<async::WallTime> lastSiblingCheck_;
    bool welcomingSibling_ = false;
    bool singleRowNoted_ = false;
    std::set<std::string> siblingsWithoutDeviceId_;
    async::SingleFlight<int64_t> siblingAdd_;
    std::map<std::string, async::WallTime> assignmentChecks_;
    std::optional<async::Future<void>> assignmentPass_;
    bool assignmentPassWanted_ = false;
    std::map<std::string, std::shared_ptr<HeldEnvelopes>> held_;
    std::map<std::string, async::WallTime> revokedWelcomeAsks_;
    bool reEnrollmentChecked_ = false;
    bool selfKeyPackagesPublished_ = false;
    std::optional<async::WallTime> lastPoolProbe_;

    std::shared_ptr<async::Clock> clock_;
    ReconnectPolicy reconnectPolicy_;
    log::Logger log_{kLogger};
};

}  // namespace velmarin::data
