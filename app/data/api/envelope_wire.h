// What the operator host's envelope lane answers, and how it is read: the
// lane's error types, its stream events and pending pages, key packages,
// enrollments, agent assignments and agent sessions. No HTTP here, so the
// readers are fuzzed on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toolkit/json/base64.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

using jsonkit::Bytes;

// A failed answer of the envelope lane.
class EnvelopeApiException : public std::runtime_error {
public:
    EnvelopeApiException(int status, std::string code, std::string message);

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

protected:
    EnvelopeApiException(int status, std::string code, std::string message, std::string text);

private:
    int status_;
    std::string code_;
    std::string message_;
};

// The sequencer already accepted another commit of the group.
class EpochConflict : public EnvelopeApiException {
public:
    EpochConflict(std::string message, int64_t acceptedFromEpoch);
    int64_t acceptedFromEpoch() const { return acceptedFromEpoch_; }

private:
    int64_t acceptedFromEpoch_;
};

// The sequencer of the conversation's commits did not answer.
class SequencerUnavailable : public EnvelopeApiException {
public:
    explicit SequencerUnavailable(std::string message);
};

// The lane's error rule: EpochConflict, SequencerUnavailable or
// EnvelopeApiException from a failed answer.
[[noreturn]] void throwEnvelopeError(int status, std::string_view body);

// The error of an owner stream that did not open.
EnvelopeApiException envelopeStreamOpenFailure(int status, std::string_view body);

struct InboundEnvelope {
    std::string envelopeId;
    std::string conversationId;
    std::string envelopeKind;
    std::optional<std::string> senderAddress;
    Bytes ciphertext;
    jsonkit::DateTime receivedAt = jsonkit::DateTime::fromUnixMicros(0);
    std::optional<int64_t> cursor;
};

struct EnvelopeReceived {
    InboundEnvelope envelope;
};
struct RejoinRequested {
    std::string envelopeId;
    std::string conversationId;
    std::optional<std::string> senderAddress;
    std::optional<std::string> enrollmentId;
    std::optional<std::string> deviceId;
    std::optional<int64_t> cursor;
};
struct KeyPackagePoolLow {
    int64_t remaining = 0;
};
struct RequestStateChanged {
    std::string conversationId;
    std::string requestState;  // "pending", "accepted" or "declined"
};
struct ConversationDeleted {
    std::string conversationId;
};

using EnvelopeStreamEvent = std::variant<EnvelopeReceived, RejoinRequested, KeyPackagePoolLow,
                                         RequestStateChanged, ConversationDeleted>;

struct PendingEnvelopes {
    std::vector<EnvelopeStreamEvent> events;
    bool more = false;
};

// One stream event or pending entry. The kind is the object's `type` (a
// string) or else the event name. None for a kind without an event or
// members that make none; a required member that is missing or ill-typed
// throws (the caller drops that entry).
std::optional<EnvelopeStreamEvent> parseEnvelopeEvent(const std::optional<std::string>& name,
                                                      const jsonkit::Value& object);

// The owner stream's event builder: the data must be a JSON object.
std::optional<EnvelopeStreamEvent> envelopeEventFromSse(const std::optional<std::string>& name,
                                                        std::string_view data);

// A pending page; throws a format error when the answer is not an object.
PendingEnvelopes readPendingEnvelopes(std::string_view body);

// The first 16 bytes of SHA-256 of the MLS group id, in lower-case hex.
std::string commitGroupTag(const Bytes& groupId);

// ---- Key packages -----------------------------------------------------

// A single fetch's `key_package` (standard base64, normalised).
Bytes readPeerKeyPackage(std::string_view body);
// The key-package list rule; undecodable entries are dropped.
std::vector<Bytes> readKeyPackageList(int status, std::string_view body);
// The sibling rule: none unless an object with a string `key_package`,
// which must be standard base64 as it is.
std::optional<Bytes> readSiblingKeyPackage(std::string_view body);

// ---- Enrollments --------------------------------------------------------

struct SiblingDevice {
    std::string id;
    std::optional<std::string> deviceId;
    std::optional<std::string> principalId;
    std::optional<jsonkit::DateTime> lastSeen;
    std::string deviceClass = "human";
};

std::optional<std::string> readDeviceIdOfEnrollment(std::string_view body,
                                                    std::string_view enrollmentId);
std::vector<SiblingDevice> readSiblingDevices(std::string_view body);

// ---- Agent assignments and sessions ---------------------------------------

struct AgentAssignment {
    std::string id;
    std::string conversationId;
    std::string enrollmentId;
    std::optional<std::string> deviceId;
    std::string state;
    bool commitDue = false;

    bool isEnded() const { return state == "ended"; }
    bool isPendingAdd() const { return state == "pending_add"; }
    bool isLive() const { return state != "ended"; }
};

// None unless an object with string `id`, `conversation_id`,
// `enrollment_id` and `state`.
std::optional<AgentAssignment> buildAgentAssignment(const jsonkit::Value& value);
// The assignment list rule: anything unreadable gives the empty list.
std::vector<AgentAssignment> readAssignmentList(std::string_view body);

struct ConversationAgents {
    std::vector<std::string> names;
};
ConversationAgents readConversationAgents(std::string_view body);

struct AgentSessionView {
    std::string name;
    std::optional<std::string> deviceLabel;
    std::optional<std::string> host;
    std::optional<std::string> conversationId;
    friend bool operator==(const AgentSessionView&, const AgentSessionView&) = default;
};
std::vector<AgentSessionView> readAgentSessions(std::string_view body);

// ---- Small answers ---------------------------------------------------------
// Each throws jsonkit::FormatError "<what> is not JSON" for a body that is not
// JSON, and the ones that need an object jsonkit::TypeError when it is not.

// A send's "envelope_id".
std::string readSentEnvelopeId(std::string_view body);
// A key-package upload's "stored" count.
int64_t readStoredKeyPackages(std::string_view body);
// A key-package upload's "pool" count, when the answer names one.
std::optional<int64_t> readKeyPackagePool(std::string_view body);
// A retire's "retired" count; 0 when absent or null.
int64_t readRetiredKeyPackages(std::string_view body);
// False when the host says the rejoin request is a "duplicate".
bool readRejoinIsNew(std::string_view body);
// An agent session's "conversation_id"; none unless an object with a string.
std::optional<std::string> readAgentSessionConversation(std::string_view body);

// A whole number read as int64: integers, and other numbers truncated, as
// long as they fit.
std::optional<int64_t> wholeNumber(const jsonkit::Value& value);

}  // namespace velmarin::data
