/*
 * Turns the JSON of a push into one of three typed values, or into nothing for an unknown kind,
 * and carries two of those types to listeners across the process. Bytes are parsed first, then the
 * kind is chosen from the keys present, and then the chosen type checks its own fields; input that
 * does not fit throws PushFormatError. Decoding does not publish: the caller passes the result to
 * the matching publish function. Envelope wakes are held back while nobody listens, shell pushes
 * are not.
 */
#include "app/push/push_content.h"

#include <deque>
#include <vector>

#include "toolkit/async/microtask.h"

namespace velmarin::push {
namespace {

constexpr size_t kUnheardWakes = 8;

// A number written without fraction or exponent that fits 64 bits signed.
std::optional<int64_t> integerOf(const json::Value* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return json::asInt64(*value);
}

// Absent, of another type and empty all give the same nullopt, so each caller needs only one check
// and one error.
std::optional<std::string> nonEmptyText(const json::Value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    auto text = value->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

bool onlyKeys(const json::Value& object, std::initializer_list<std::string_view> allowed) {
    return json::requireOnlyKeys(object, allowed).ok();
}

// The listen callback captures `this`, so an object of this type must stay at one address for as
// long as its controller can call back.
struct WakeChannel {
    async::StreamController<EnvelopeWake> controller =
        async::StreamController<EnvelopeWake>::broadcast();
    std::deque<EnvelopeWake> unheard;

    WakeChannel() {
        controller.setOnListen([this] { flushUnheard(); });
    }

    void publish(EnvelopeWake wake) {
        if (controller.hasListener()) {
            controller.add(std::move(wake));
            return;
        }
        unheard.push_back(std::move(wake));
        // Trimmed after adding, so the oldest wake goes: with wakes 1 to 8 waiting, a ninth leaves
        // 2 to 9.
        if (unheard.size() > kUnheardWakes) unheard.pop_front();
    }

    // Runs whenever somebody subscribes. The queue is emptied before the delivery is scheduled, so
    // a second subscriber arriving in between does not have the same wakes sent twice.
    void flushUnheard() {
        if (unheard.empty() || !controller.hasListener()) return;
        std::vector<EnvelopeWake> copy(unheard.begin(), unheard.end());
        unheard.clear();
        // Delivery waits for a microtask, so the subscribing call can finish first. Each wake goes
        // through publish() again instead of straight to the controller: if the listener has left
        // by then, it returns to the queue and is not lost.
        async::scheduleMicrotask([this, copy = std::move(copy)] {
            for (const auto& wake : copy)
                publish(wake);
        });
    }
};

WakeChannel& wakeChannel() {
    // Created on first use and never deleted, so the `this` held by the callback stays valid even
    // while other static objects are destroyed at exit.
    static WakeChannel* channel = new WakeChannel();
    return *channel;
}

async::StreamController<ShellPush>& shellChannel() {
    static auto* controller =
        new async::StreamController<ShellPush>(async::StreamController<ShellPush>::broadcast());
    return *controller;
}

}  // namespace

PushPayload PushPayload::fromJson(const json::Value& object,
                                  std::optional<std::string> sealedBody) {
    auto conversationId = nonEmptyText(json::find(object, "conversation_id"));
    if (!conversationId) throw PushFormatError("push payload: missing conversation_id");
    // Has to be a JSON integer: 7 is accepted, while 7.5 and "7" are refused. Its sign is not
    // checked. Other keys in the object are tolerated here, unlike in the two types below.
    auto seq = integerOf(json::find(object, "seq"));
    if (!seq) throw PushFormatError("push payload: missing or non-integer seq");
    return {std::move(*conversationId), *seq, std::move(sealedBody)};
}

std::string PushPayload::toString() const {
    // The sealed body is left out, so text made from this value shows only the id and the number.
    return "PushPayload(" + conversationId + ", seq: " + std::to_string(seq) + ")";
}

EnvelopeWake EnvelopeWake::fromJson(const json::Value& object,
                                    std::optional<std::string> sealedBody) {
    // Refuses additional keys only; that both keys are present is established by the checks that
    // follow. The sealed body comes from the caller and is not looked for in the object.
    if (!onlyKeys(object, {"conversation_id", "cursor"}))
        throw PushFormatError("envelope wake: unexpected shape");
    auto conversationId = nonEmptyText(json::find(object, "conversation_id"));
    if (!conversationId) throw PushFormatError("envelope wake: missing conversation_id");
    auto cursor = integerOf(json::find(object, "cursor"));
    if (!cursor) throw PushFormatError("envelope wake: missing or non-integer cursor");
    return {std::move(*conversationId), *cursor, std::move(sealedBody)};
}

std::string EnvelopeWake::toString() const {
    return "EnvelopeWake(" + conversationId + ", cursor: " + std::to_string(cursor) + ")";
}

ShellPush ShellPush::fromJson(const json::Value& object) {
    const json::Value* kind = json::find(object, "kind");
    // decodePush() has already compared the kind, but this function is public and can be called
    // without it. The null test must stay first, since the comparison dereferences the pointer.
    if (kind == nullptr || *kind != "shell" ||
        !onlyKeys(object, {"kind", "host", "profileLabel", "state"}))
        throw PushFormatError("shell push: unexpected shape");
    auto host = nonEmptyText(json::find(object, "host"));
    if (!host) throw PushFormatError("shell push: missing host");
    const json::Value* state = json::find(object, "state");
    if (state == nullptr || !state->is_string() ||
        (*state != "needs_you" && *state != "done" && *state != "bell"))
        throw PushFormatError("shell push: unknown state");
    std::optional<std::string> label;
    // An absent, null or empty label ends as nullopt, which keeps the rule that a label is never
    // empty. A value of another type, such as a number, is an error.
    if (const json::Value* l = json::find(object, "profileLabel"); l != nullptr && !l->is_null()) {
        if (!l->is_string()) throw PushFormatError("shell push: profileLabel");
        if (!l->get_ref<const std::string&>().empty()) label = l->get<std::string>();
    }
    return {std::move(*host), std::move(label), state->get<std::string>()};
}

// Without a kind, the presence of "cursor" decides: an id with "cursor": 5 is an envelope wake, an
// id with "seq": 5 a doorbell. The value of the cursor plays no part in the choice, so a malformed
// one ends in an error and not in an attempt to read a doorbell.
PushContent decodePush(const json::Value& object, std::optional<std::string> sealedBody) {
    if (!object.is_object()) throw PushFormatError("push content is not a JSON object");
    const json::Value* kind = json::find(object, "kind");
    if (kind == nullptr || kind->is_null()) {
        if (json::find(object, "cursor") != nullptr)
            return EnvelopeWake::fromJson(object, std::move(sealedBody));
        return PushPayload::fromJson(object, std::move(sealedBody));
    }
    // A shell push has no place for the sealed body, so it is dropped here. Any other kind gives
    // the empty alternative instead of an exception, which lets callers tell an unknown push from
    // a broken one.
    if (*kind == "shell") return ShellPush::fromJson(object);
    return std::monostate{};
}

PushContent decodePushBytes(std::span<const uint8_t> plaintext,
                            std::optional<std::string> sealedBody) {
    auto parsed = json::parse(plaintext);
    if (!parsed.ok() || !parsed->is_object())
        throw PushFormatError("push content is not a JSON object");
    return decodePush(*parsed, std::move(sealedBody));
}

std::ostream& operator<<(std::ostream& out, const PushPayload& payload) {
    return out << payload.toString();
}

std::ostream& operator<<(std::ostream& out, const EnvelopeWake& wake) {
    return out << wake.toString();
}

async::Stream<EnvelopeWake> envelopeWakes() {
    return wakeChannel().controller.stream();
}

void publishEnvelopeWake(EnvelopeWake wake) {
    wakeChannel().publish(std::move(wake));
}

async::Stream<ShellPush> shellPushes() {
    return shellChannel().stream();
}

void publishShellPush(ShellPush push) {
    // Goes straight to the controller; no queue keeps it for a later listener.
    shellChannel().add(std::move(push));
}

}  // namespace velmarin::push
