// What the message database keeps of inbound and outbound work that must
// survive the process: the plaintext of an envelope decrypted but not yet
// stored and acknowledged (decrypting consumed its keys, so it cannot be
// decrypted again), and the Welcome of a confirmed commit that the host has
// not accepted yet.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

// A group message: the plaintext of a multi-member group's application
// message, finished by the group thread's recorder (the one-to-one
// plaintexts by the repository).
enum class PendingKind { plaintext, welcome, groupMessage };

struct PendingEnvelope {
    PendingKind kind = PendingKind::plaintext;
    // The envelope id, or the Welcome's idempotency key.
    std::string id;
    // Where the envelope was filed, and where it was announced (its
    // acknowledgement goes there).
    std::string conversationId;
    std::string announcedConversationId;
    std::string envelopeKind;
    std::vector<uint8_t> groupId;
    // The sender the envelope named, and who the engine says sent it.
    std::optional<std::string> sender;
    std::optional<std::string> senderVelmarin;
    std::optional<std::string> senderDeviceId;
    jsonkit::DateTime receivedAt = jsonkit::DateTime::fromUnixMicros(0);
    // A Welcome: the epoch its commit reached.
    std::optional<int64_t> epoch;
    // The plaintext, or the Welcome.
    std::vector<uint8_t> body;
};

// One row of the pending table as column name to value.
using PendingColumns = std::map<std::string, jsonkit::Value>;

// The row of a record; group id and body as standard base64.
PendingColumns columnsOf(const PendingEnvelope& record);
// None for a row that does not read as a record.
std::optional<PendingEnvelope> pendingEnvelopeFromColumns(const PendingColumns& row);

}  // namespace velmarin::data
