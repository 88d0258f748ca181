// The client of the operator host's envelope lane: sealed MLS messages of
// client-held conversations, their acknowledgements, pending pages and the
// owner stream, key packages, sibling devices, agent assignments and agent
// sessions. Failures by the lane's error rule (envelope_wire.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/envelope_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/net/sse.h"

namespace velmarin::data {

struct EnvelopeSendOptions {
    std::optional<int64_t> commitFromEpoch;
    std::optional<std::string> commitGroup;  // EnvelopeApi::commitGroupTag
    std::optional<std::string> delivery;     // "quiet" for ephemeral live updates
    std::optional<int64_t> durationMs;       // a voice burst's length
    // The key of this logical send, kept by the caller with its pending
    // copy so that a repeat after a lost answer is one envelope. None: a
    // new random UUID (version 4).
    std::optional<std::string> idempotencyKey;
};

class EnvelopeApi : public ServiceClient {
public:
    EnvelopeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    // POST /v1/chat/conversations/<id>/envelopes; 202 gives the envelope id.
    async::Future<std::string> sendConversationEnvelope(
        std::string conversationId, Bytes ciphertext, std::string envelopeKind = "mls_application",
        std::optional<std::string> targetVelmarin = std::nullopt, EnvelopeSendOptions options = {});
    static std::string commitGroupTag(const Bytes& groupId) {
        return data::commitGroupTag(groupId);
    }
    async::Future<void> ack(std::string conversationId, std::string envelopeId);
    // Pages of 50 after `cursor`.
    async::Future<PendingEnvelopes> pending(std::optional<int64_t> cursor);
    // The owner envelope stream. A failure to open is its one error; the end
    // of the body, orderly or not, ends it normally after its last event.
    // Cancelling the subscription closes the connection.
    async::Stream<EnvelopeStreamEvent> subscribeAllEnvelopes();
    static std::optional<EnvelopeStreamEvent> parseEvent(const std::optional<std::string>& name,
                                                         const jsonkit::Value& object) {
        return parseEnvelopeEvent(name, object);
    }
    // The envelope decoder's framing options.
    static net::SseOptions envelopeSseOptions() { return {}; }

    // ---- Key packages
    async::Future<int64_t> publishKeyPackages(
        std::vector<Bytes> keyPackages, std::optional<std::string> poolVelmarin = std::nullopt);
    async::Future<std::optional<int64_t>> publishKeyPackagesReportingPool(
        std::vector<Bytes> keyPackages);
    async::Future<std::optional<int64_t>> retireOwnKeyPackages();
    async::Future<Bytes> fetchPeerKeyPackage(std::string address);
    async::Future<std::vector<Bytes>> fetchPeerKeyPackages(std::string address);
    async::Future<std::optional<Bytes>> fetchPeerDeviceKeyPackage(std::string address,
                                                                  std::string deviceId);
    async::Future<std::optional<Bytes>> fetchSiblingKeyPackage(std::string address,
                                                               std::string enrollmentId);

    // ---- Rejoin and sibling devices
    async::Future<bool> requestRejoin(std::string conversationId);
    async::Future<std::optional<std::string>> deviceIdOfEnrollment(std::string enrollmentId);
    async::Future<std::vector<SiblingDevice>> listSiblingDevices();

    // ---- Agent assignments and sessions
    async::Future<std::vector<AgentAssignment>> listOpenAssignments();
    async::Future<std::vector<AgentAssignment>> listConversationAssignments(
        std::string conversationId);
    async::Future<AgentAssignment> assignToAgent(std::string conversationId,
                                                 std::string enrollmentId);
    async::Future<void> unassign(std::string conversationId, std::string assignmentId);
    async::Future<void> reportAssignmentCommit(std::string conversationId, std::string assignmentId,
                                               bool added, int64_t epoch);
    async::Future<ConversationAgents> listConversationAgents(std::string conversationId);
    async::Future<std::optional<std::vector<AgentSessionView>>> listAgentSessions();
    async::Future<std::string> openAgentSessionConversation(std::string sessionName);
};

}  // namespace velmarin::data
