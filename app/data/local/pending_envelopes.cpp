/*
 * Turns a pending record into a row of named column values and back again. columnsOf writes all
 * twelve columns, with null for an absent optional and base64 text for the byte fields.
 * pendingEnvelopeFromColumns undoes this and gives up on the whole row when a required column is
 * missing or does not decode. The two must change together, since a column name or kind spelling
 * altered on one side alone makes stored rows unreadable.
 */
#include "app/data/local/pending_envelopes.h"

#include "crypto_core/encoding.h"

namespace velmarin::data {

namespace {

using jsonkit::Value;

// A missing column, a null and a value of another type all come back as none, and the caller
// decides whether that rejects the row.
std::optional<std::string> textAt(const PendingColumns& row, const char* name) {
    auto it = row.find(name);
    if (it == row.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

Value textOrNull(const std::optional<std::string>& v) {
    return v ? Value(*v) : Value(nullptr);
}

}  // namespace

PendingColumns columnsOf(const PendingEnvelope& r) {
    PendingColumns row;
    row["id"] = r.id;
    row["kind"] = r.kind == PendingKind::welcome        ? "welcome"
                  : r.kind == PendingKind::groupMessage ? "group_message"
                                                        : "plaintext";
    row["conversation_id"] = r.conversationId;
    row["announced_conversation_id"] = r.announcedConversationId;
    row["envelope_kind"] = r.envelopeKind;
    row["group_id"] = crypto::base64Encode(r.groupId);
    row["sender"] = textOrNull(r.sender);
    row["sender_velmarin"] = textOrNull(r.senderVelmarin);
    row["sender_device"] = textOrNull(r.senderDeviceId);
    row["received_at"] = r.receivedAt.toIso8601();
    row["epoch"] = r.epoch ? Value(*r.epoch) : Value(nullptr);
    row["body"] = crypto::base64Encode(r.body);
    return row;
}

std::optional<PendingEnvelope> pendingEnvelopeFromColumns(const PendingColumns& row) {
    PendingEnvelope r;
    // A missing kind is none, which equals no literal, so it ends in the last branch and rejects
    // the row. "plaintext" passes through and keeps the struct's default kind.
    const auto kind = textAt(row, "kind");
    if (kind == "welcome") {
        r.kind = PendingKind::welcome;
    } else if (kind == "group_message") {
        r.kind = PendingKind::groupMessage;
    } else if (kind != "plaintext") {
        return std::nullopt;
    }
    auto id = textAt(row, "id");
    auto conversation = textAt(row, "conversation_id");
    auto announced = textAt(row, "announced_conversation_id");
    auto envelopeKind = textAt(row, "envelope_kind");
    auto group = textAt(row, "group_id");
    auto received = textAt(row, "received_at");
    auto body = textAt(row, "body");
    // Only the id must also be non-empty; the other columns need just be text here.
    if (!id || id->empty() || !conversation || !announced || !envelopeKind || !group || !received ||
        !body)
        return std::nullopt;
    auto groupBytes = crypto::base64Decode(*group);
    auto bodyBytes = crypto::base64Decode(*body);
    auto at = jsonkit::DateTime::parse(*received);
    if (!groupBytes || !bodyBytes || !at) return std::nullopt;
    r.id = std::move(*id);
    r.conversationId = std::move(*conversation);
    r.announcedConversationId = std::move(*announced);
    r.envelopeKind = std::move(*envelopeKind);
    r.groupId.assign(groupBytes->begin(), groupBytes->end());
    r.body.assign(bodyBytes->begin(), bodyBytes->end());
    r.receivedAt = *at;
    // The senders may be none without rejecting the row, so the null written by textOrNull reads
    // back as an absent value.
    r.sender = textAt(row, "sender");
    r.senderVelmarin = textAt(row, "sender_velmarin");
    r.senderDeviceId = textAt(row, "sender_device");
    // A null or non-integer epoch leaves the field empty and the record is still returned.
    if (auto it = row.find("epoch"); it != row.end() && it->second.is_number_integer())
        r.epoch = jsonkit::asInt(it->second);
    return r;
}

}  // namespace velmarin::data
