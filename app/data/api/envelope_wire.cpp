/*
 * Turns the envelope lane's JSON answers and stream events into typed values, and its failed
 * answers into exceptions. Live stream events and the entries of a pending page both go through
 * parseEnvelopeEvent, so one set of rules decides what counts as an event. Readers of a single
 * result throw when a member they need is missing, while the list readers drop a bad entry and
 * keep the rest. The functions share no state and can be called in any order; what joins them is
 * the small set of helpers for whole numbers, non-empty strings and lists.
 */
#include "app/data/api/envelope_wire.h"

#include <glib.h>

#include <cmath>
#include <set>

#include "app/data/api/service_errors.h"
#include "crypto_core/encoding.h"
#include "crypto_core/hash.h"

namespace velmarin::data {

using jsonkit::Value;

// ---- Errors -----------------------------------------------------------------

EnvelopeApiException::EnvelopeApiException(int status, std::string code, std::string message)
    : EnvelopeApiException(
          status, code, message,
          "EnvelopeApiException(" + std::to_string(status) + ", " + code + "): " + message) {}

// The text becomes what(), while message_ keeps the bare message. The constructors that delegate
// here pass message as a copy: they also build text from it in the same argument list, whose
// evaluation order is unspecified, so a move could empty it first.
EnvelopeApiException::EnvelopeApiException(int status, std::string code, std::string message,
                                           std::string text)
    : std::runtime_error(text),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

// With message "stale" and epoch 7, what() reads "EpochConflict(accepted_from_epoch: 7): stale",
// while the code and status stay those of the base class, so a handler for EnvelopeApiException
// still sees 409 and "epoch_conflict".
EpochConflict::EpochConflict(std::string message, int64_t acceptedFromEpoch)
    : EnvelopeApiException(409, "epoch_conflict", message,
                           "EpochConflict(accepted_from_epoch: " +
                               std::to_string(acceptedFromEpoch) + "): " + message),
      acceptedFromEpoch_(acceptedFromEpoch) {}

SequencerUnavailable::SequencerUnavailable(std::string message)
    : EnvelopeApiException(503, "sequencer_unavailable", message,
                           "SequencerUnavailable: " + message) {}

// A float goes through truncateToInt, so 12.0 passes where a whole number is expected. Strings,
// booleans and null give nullopt, and the callers decide whether that is an error.
std::optional<int64_t> wholeNumber(const Value& value) {
    if (!value.is_number()) return std::nullopt;
    if (auto i = jsonkit::asInt(value)) return i;
    if (value.is_number_float()) return jsonkit::truncateToInt(value.get<double>());
    return std::nullopt;  // an unsigned integer beyond int64
}

// Never returns: the two specific types are tried first and the general exception takes whatever
// is left.
void throwEnvelopeError(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::envelope);
    std::optional<int64_t> epoch;
    if (e.error) {
        if (const Value* v = jsonkit::find(*e.error, "accepted_from_epoch"))
            epoch = wholeNumber(*v);
    }
    // The epoch is part of the condition, so whoever catches EpochConflict can rely on its value.
    // A 409 "epoch_conflict" with accepted_from_epoch 7 throws EpochConflict; the same answer with
    // the string "7", or without the member, falls through to the general exception with the same
    // status and code.
    if (status == 409 && e.code == "epoch_conflict" && epoch) {
        throw EpochConflict(std::move(e.message), *epoch);
    }
    // Status and code must both match; a 503 with another code stays a general exception.
    if (status == 503 && e.code == "sequencer_unavailable") {
        throw SequencerUnavailable(std::move(e.message));
    }
    throw EnvelopeApiException(status, std::move(e.code), std::move(e.message));
}

// Returns the exception instead of throwing it, leaving the caller to deliver it. Code and message
// are replaced separately, so a body of {"error":{"code":"busy"}} gives "busy" with the default
// message, and a body that is not JSON keeps both defaults.
EnvelopeApiException envelopeStreamOpenFailure(int status, std::string_view body) {
    std::string code = "sse_failed";
    std::string message = "failed to open envelope stream";
    const auto parsed = jsonkit::parse(body);
    if (parsed && parsed->is_object()) {
        if (const Value* error = jsonkit::find(*parsed, "error"); error && error->is_object()) {
            code = jsonkit::tolerantString(*error, "code").value_or(code);
            message = jsonkit::tolerantString(*error, "message").value_or(message);
        }
    }
    return EnvelopeApiException(status, std::move(code), std::move(message));
}

// ---- Readers ------------------------------------------------------------------

namespace {

// Accepts JSON of any shape, an array or a bare number included; callers that need an object check
// for it themselves.
Value requireJson(std::string_view body, std::string_view what) {
    auto parsed = jsonkit::parse(body);
    if (!parsed) throw jsonkit::FormatError(std::string(what) + " is not JSON");
    return std::move(*parsed);
}

int64_t requireWhole(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    if (v == nullptr) throw jsonkit::TypeError("missing key \"" + std::string(key) + "\"");
    auto n = wholeNumber(*v);
    if (!n) throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a whole number");
    return *n;
}

// Missing and null both mean none, but a value of the wrong type throws, so a malformed cursor is
// not mistaken for an absent one.
std::optional<int64_t> optWhole(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto n = wholeNumber(*v);
    if (!n) throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a whole number");
    return n;
}

void requireNumberIfPresent(const Value& object, std::string_view key) {
    (void)jsonkit::optNumber(object, key);
}

// Folds an empty string into nullopt, so that "device_id": "" and no device_id at all look the
// same to callers.
std::optional<std::string> nonEmptyString(const Value& object, std::string_view key) {
    auto s = jsonkit::tolerantString(object, key);
    if (s && s->empty()) return std::nullopt;
    return s;
}

// Received binary values: the URL-safe alphabet and missing padding pass.
Bytes decodeNormalised(std::string_view text, std::string_view what) {
    auto bytes = jsonkit::base64DecodeAnyAlphabet(text);
    if (!bytes) throw jsonkit::FormatError(std::string(what) + " is not base64");
    return std::move(*bytes);
}

// Always gives a value when it returns; bad input leaves by exception. The optional only matches
// the return type of parseEnvelopeEvent.
std::optional<EnvelopeStreamEvent> parseEnvelope(const Value& o) {
    InboundEnvelope e;
    e.envelopeId = jsonkit::requireString(o, "envelope_id");
    e.conversationId = jsonkit::requireString(o, "conversation_id");
    e.envelopeKind = jsonkit::requireString(o, "envelope_kind");
    e.senderAddress = jsonkit::optString(o, "from_velmarin");
    e.ciphertext = decodeNormalised(jsonkit::requireString(o, "ciphertext"), "ciphertext");
    e.receivedAt =
        jsonkit::DateTime::parseOrThrow(jsonkit::requireString(o, "received_at"), "received_at");
    e.cursor = optWhole(o, "cursor");
    // Neither number is kept in the event; they are read only for the type check in optNumber.
    requireNumberIfPresent(o, "commit_from_epoch");
    requireNumberIfPresent(o, "duration_ms");
    return EnvelopeReceived{std::move(e)};
}

std::optional<EnvelopeStreamEvent> parseRejoin(const Value& o) {
    RejoinRequested r;
    r.envelopeId = jsonkit::requireString(o, "envelope_id");
    r.conversationId = jsonkit::requireString(o, "conversation_id");
    r.senderAddress = jsonkit::optString(o, "from_velmarin");
    r.enrollmentId = jsonkit::optString(o, "enrollment_id");
    r.deviceId = nonEmptyString(o, "device_id");
    // The time is checked and then dropped, since RejoinRequested does not carry it; a request
    // without a readable received_at is still refused.
    jsonkit::DateTime::parseOrThrow(jsonkit::requireString(o, "received_at"), "received_at");
    r.cursor = optWhole(o, "cursor");
    return r;
}

}  // namespace

// Has two ways to refuse: an unknown kind, or no kind, gives nullopt, while a malformed envelope,
// rejoin request or pool notice throws. Callers must handle both.
std::optional<EnvelopeStreamEvent> parseEnvelopeEvent(const std::optional<std::string>& name,
                                                      const Value& object) {
    jsonkit::requireObject(object, "envelope event");
    std::optional<std::string> kind = name;
    // The object's own "type" wins over the SSE event name. Entries of a pending page come with no
    // name, so "type" is all they have.
    if (auto type = jsonkit::optString(object, "type")) kind = std::move(type);
    if (!kind) return std::nullopt;
    if (*kind == "envelope") return parseEnvelope(object);
    if (*kind == "rejoin_request") return parseRejoin(object);
    if (*kind == "key_package_pool_low") {
        return KeyPackagePoolLow{requireWhole(object, "remaining")};
    }
    if (*kind == "request_state_changed") {
        auto conversation = jsonkit::tolerantString(object, "conversation_id");
        auto state = jsonkit::tolerantString(object, "request_state");
        if (!conversation || !state) return std::nullopt;
        // Holds RequestStateChanged to these three states; another value drops the event instead
        // of reaching the caller.
        if (*state != "pending" && *state != "accepted" && *state != "declined")
            return std::nullopt;
        (void)jsonkit::optString(object, "from_velmarin");
        return RequestStateChanged{*conversation, *state};
    }
    if (*kind == "conversation_deleted") {
        auto conversation = jsonkit::tolerantString(object, "conversation_id");
        if (!conversation) return std::nullopt;
        return ConversationDeleted{*conversation};
    }
    return std::nullopt;
}

// Data that is not a JSON object gives nullopt, but exceptions from parseEnvelopeEvent pass
// through, so a caller that wants to outlive one malformed event must catch them.
std::optional<EnvelopeStreamEvent> envelopeEventFromSse(const std::optional<std::string>& name,
                                                        std::string_view data) {
    auto object = jsonkit::parse(data);
    if (!object || !object->is_object()) return std::nullopt;
    return parseEnvelopeEvent(name, *object);
}

PendingEnvelopes readPendingEnvelopes(std::string_view body) {
    const Value answer = requireJson(body, "the pending envelopes answer");
    jsonkit::requireObject(answer, "the pending envelopes answer");
    PendingEnvelopes page;
    // A missing or null list is an empty page. The null test has to come before requireArrayAt,
    // which is there to insist on an array.
    if (const Value* list = jsonkit::find(answer, "envelopes"); list && !list->is_null()) {
        for (const Value& entry : jsonkit::requireArrayAt(answer, "envelopes")) {
            if (!entry.is_object()) continue;
            try {
                if (auto event = parseEnvelopeEvent(std::nullopt, entry)) {
                    page.events.push_back(std::move(*event));
                }
            } catch (const std::exception&) {
                // A malformed entry is skipped alone.
            }
        }
    }
    // Taken from the answer and not from the number of events: if every entry of a page was
    // skipped, events is empty while more can still be true, so an empty page does not mean the
    // end.
    page.more = jsonkit::tolerantBool(answer, "more").value_or(false);
    return page;
}

// Hashes the group id and writes the first 16 of the 32 digest bytes as hex, so the tag has 32
// characters whatever the id's length, and the same id gives the same tag each time.
std::string commitGroupTag(const Bytes& groupId) {
    const crypto::Digest32 digest =
        crypto::sha256(crypto::ByteSpan(groupId.data(), groupId.size()));
    return crypto::hexEncode(crypto::ByteSpan(digest.data(), 16));
}

// ---- Key packages ---------------------------------------------------------------

Bytes readPeerKeyPackage(std::string_view body) {
    const auto parsed = jsonkit::parse(body);
    // JSON that is not an object is refused here as well. The status is fixed at 200 because this
    // reader is not given one, unlike readKeyPackageList.
    if (!parsed || !parsed->is_object()) {
        throw EnvelopeApiException(200, "unexpected_body",
                                   "key-package fetch returned a non-JSON body");
    }
    return decodeNormalised(jsonkit::requireString(*parsed, "key_package"), "key_package");
}

std::vector<Bytes> readKeyPackageList(int status, std::string_view body) {
    const auto parsed = jsonkit::parse(body);
    if (!parsed) {
        throw EnvelopeApiException(status, "unexpected_body",
                                   "key-package fetch returned a non-JSON body");
    }
    std::vector<Bytes> out;
    if (!parsed->is_object()) return out;
    const Value* list = jsonkit::find(*parsed, "key_packages");
    // A non-empty list settles the result, even if none of its entries decode. Only a missing,
    // empty or non-array list falls through to the single "key_package":
    // {"key_packages":[],"key_package":"AAEC"} gives one package of the bytes 0, 1, 2.
    if (list && list->is_array() && !list->empty()) {
        for (const Value& entry : *list) {
            if (!entry.is_string()) continue;
            if (auto bytes = jsonkit::base64DecodeAnyAlphabet(entry.get<std::string>())) {
                out.push_back(std::move(*bytes));
            }
        }
        return out;
    }
    if (auto single = jsonkit::tolerantString(*parsed, "key_package")) {
        // Undecodable text throws here, whereas in the list above it costs only its own entry.
        out.push_back(decodeNormalised(*single, "key_package"));
    }
    return out;
}

std::optional<Bytes> readSiblingKeyPackage(std::string_view body) {
    const auto parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto text = jsonkit::tolerantString(*parsed, "key_package");
    if (!text) return std::nullopt;
    // Uses crypto::base64Decode and not the any-alphabet decoder of the other key-package readers.
    // Text it refuses throws, so nullopt is left to mean that the answer held no package.
    auto bytes = crypto::base64Decode(*text);
    if (!bytes) throw jsonkit::FormatError("key_package is not standard base64");
    return Bytes(bytes->begin(), bytes->end());
}

// ---- Enrollments ------------------------------------------------------------------

namespace {

// The `key` list of an answer object; an empty list when the body is not
// JSON, not an object, or the member is not a list.
Value listIn(std::string_view body, std::string_view key) {
    const auto answer = jsonkit::parse(body);
    if (!answer || !answer->is_object()) return Value::array();
    const Value* list = jsonkit::find(*answer, key);
    // Returns a copy because the list lives inside answer, which is destroyed on return. Callers
    // loop over the returned temporary directly, and the range-for keeps it alive.
    return list && list->is_array() ? *list : Value::array();
}

}  // namespace

std::optional<std::string> readDeviceIdOfEnrollment(std::string_view body,
                                                    std::string_view enrollmentId) {
    for (const Value& entry : listIn(body, "enrollments")) {
        if (!entry.is_object()) continue;
        // An entry without an id yields an empty optional, which equals no enrollmentId, not even
        // an empty one.
        if (jsonkit::tolerantString(entry, "id") != enrollmentId) continue;
        // The first match decides: if its device_id is missing or empty, the result is nullopt and
        // later entries are not looked at.
        return nonEmptyString(entry, "device_id");
    }
    return std::nullopt;
}

std::vector<SiblingDevice> readSiblingDevices(std::string_view body) {
    std::vector<SiblingDevice> out;
    for (const Value& entry : listIn(body, "enrollments")) {
        if (!entry.is_object()) continue;
        auto id = jsonkit::tolerantString(entry, "id");
        if (!id) continue;
        SiblingDevice d;
        d.id = *id;
        d.deviceId = nonEmptyString(entry, "device_id");
        d.principalId = jsonkit::tolerantString(entry, "principal_id");
        const Value* seen = jsonkit::find(entry, "last_seen_at");
        // Falls back to the creation time only when last_seen_at is missing or null; a value of
        // another type, such as a number, leaves lastSeen as it was.
        if (seen == nullptr || seen->is_null()) seen = jsonkit::find(entry, "created_at");
        if (seen != nullptr && seen->is_string()) {
            d.lastSeen = jsonkit::DateTime::parse(seen->get<std::string>());
        }
        d.deviceClass = nonEmptyString(entry, "device_class").value_or("human");
        out.push_back(std::move(d));
    }
    return out;
}

// ---- Agent assignments and sessions -------------------------------------------------

std::optional<AgentAssignment> buildAgentAssignment(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = jsonkit::tolerantString(value, "id");
    auto conversation = jsonkit::tolerantString(value, "conversation_id");
    auto enrollment = jsonkit::tolerantString(value, "enrollment_id");
    auto state = jsonkit::tolerantString(value, "state");
    // These four are required, and lacking one gives nullopt instead of an exception, which lets
    // readAssignmentList drop that entry alone.
    if (!id || !conversation || !enrollment || !state) return std::nullopt;
    AgentAssignment a;
    a.id = *id;
    a.conversationId = *conversation;
    a.enrollmentId = *enrollment;
    a.deviceId = nonEmptyString(value, "device_id");
    a.state = *state;
    a.commitDue = jsonkit::tolerantBool(value, "commit_due").value_or(false);
    return a;
}

std::vector<AgentAssignment> readAssignmentList(std::string_view body) {
    std::vector<AgentAssignment> out;
    for (const Value& entry : listIn(body, "assignments")) {
        if (auto a = buildAgentAssignment(entry)) out.push_back(std::move(*a));
    }
    return out;
}

// Removes duplicates by lower-cased name, keeping the first spelling and the order of arrival:
// "Ada", "ada", "Bob" gives "Ada", "Bob".
ConversationAgents readConversationAgents(std::string_view body) {
    ConversationAgents out;
    std::set<std::string> seen;
    for (const Value& entry : listIn(body, "names")) {
        if (!entry.is_string()) continue;
        auto name = entry.get<std::string>();
        if (name.empty()) continue;
        gchar* lower = g_utf8_strdown(name.c_str(), static_cast<gssize>(name.size()));
        // The set makes its own std::string from lower, so the GLib buffer can be freed right
        // after.
        const bool fresh = seen.insert(lower).second;
        g_free(lower);
        if (fresh) out.names.push_back(std::move(name));
    }
    return out;
}

std::vector<AgentSessionView> readAgentSessions(std::string_view body) {
    std::vector<AgentSessionView> out;
    for (const Value& entry : listIn(body, "sessions")) {
        if (!entry.is_object()) continue;
        auto name = nonEmptyString(entry, "name");
        // A session must have an enrollment_id to be listed, though the view does not carry it.
        if (!name || !jsonkit::tolerantString(entry, "enrollment_id")) continue;
        // Filled by position, and the last three values share one type, so a changed field order
        // in AgentSessionView would still compile and mix them up.
        out.push_back({*name, nonEmptyString(entry, "device_label"), nonEmptyString(entry, "host"),
                       nonEmptyString(entry, "conversation_id")});
    }
    return out;
}

// ---- Small answers ---------------------------------------------------------

namespace {

Value requireObjectBody(std::string_view body, std::string_view what) {
    Value parsed = requireJson(body, what);
    jsonkit::requireObject(parsed, what);
    return parsed;
}

}  // namespace

std::string readSentEnvelopeId(std::string_view body) {
    return jsonkit::requireString(requireObjectBody(body, "the send answer"), "envelope_id");
}

int64_t readStoredKeyPackages(std::string_view body) {
    const Value object = requireObjectBody(body, "the key-package upload answer");
    const Value* stored = jsonkit::find(object, "stored");
    auto n = stored ? wholeNumber(*stored) : std::nullopt;
    if (!n) throw jsonkit::TypeError("key \"stored\" is missing or not a whole number");
    return *n;
}

// Reads the same upload answer as readStoredKeyPackages but does not insist on its member:
// {"stored":20} gives nullopt, not 0, so an unreported pool is distinct from an empty one. A body
// that is not JSON still throws.
std::optional<int64_t> readKeyPackagePool(std::string_view body) {
    const Value parsed = requireJson(body, "the key-package upload answer");
    const Value* pool = parsed.is_object() ? jsonkit::find(parsed, "pool") : nullptr;
    return pool ? wholeNumber(*pool) : std::nullopt;
}

int64_t readRetiredKeyPackages(std::string_view body) {
    const Value object = requireObjectBody(body, "the retire answer");
    const Value* retired = jsonkit::find(object, "retired");
    // A missing or null count means nothing was retired; only a value of the wrong type is an
    // error.
    if (retired == nullptr || retired->is_null()) return 0;
    auto n = wholeNumber(*retired);
    if (!n) throw jsonkit::TypeError("key \"retired\" is not a whole number");
    return *n;
}

bool readRejoinIsNew(std::string_view body) {
    const Value object = requireObjectBody(body, "the rejoin answer");
    // Only an explicit true marks a repeat: {"duplicate":true} gives false, while {} gives true.
    return jsonkit::tolerantBool(object, "duplicate") != std::optional<bool>(true);
}

// A body that is not JSON throws, but JSON without a conversation id gives nullopt, so the caller
// has to handle both.
std::optional<std::string> readAgentSessionConversation(std::string_view body) {
    const Value parsed = requireJson(body, "the agent-session answer");
    return parsed.is_object() ? jsonkit::tolerantString(parsed, "conversation_id") : std::nullopt;
}

}  // namespace velmarin::data
