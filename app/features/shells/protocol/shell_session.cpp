/*
 * Runs one handshake at a time, then seals and opens records on the channel it yields. begin,
 * beginResume and fallbackResume each put a handshake in flight, and finish turns message 2 into
 * the current channel. After an open or attach, presence has to be sealed before seal works; a
 * resume can seal at once. The channel a resume started from is kept beside the new one until a
 * first record opens on the new one. Output offsets live outside the channels, so they carry over
 * from one to the next.
 */
#include "app/features/shells/protocol/shell_session.h"

#include <stdexcept>
#include <type_traits>

#include "crypto_core/encoding.h"

namespace velmarin::shells {

namespace {

using jsonkit::Value;

Value message(const char* type) {
    Value m = Value::object();
    m["type"] = type;
    return m;
}

Value ackMessage(uint64_t offset) {
    Value m = message("ack");
    m["offset"] = offset;
    return m;
}

Value creditMessage() {
    Value m = message("credit");
    m["bytes"] = kShellCredit;
    return m;
}

// Appends to the ShellOutput that ends `events`, or starts one.
void emitOutput(std::vector<ShellEvent>& events, Bytes&& bytes, bool& lastIsOutput) {
    // Nothing may be deliverable yet, for instance when a chunk lies ahead of the delivered
    // offset; no empty event is made then.
    if (bytes.empty()) return;
    // The flag may be true only while `events` ends in a ShellOutput, or std::get throws.
    if (lastIsOutput) {
        auto& out = std::get<ShellOutput>(events.back()).data;
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        events.emplace_back(ShellOutput{std::move(bytes)});
        lastIsOutput = true;
    }
}

}  // namespace

ShellSession::ShellSession(crypto::SecureBytes deviceSecret,
                           std::shared_ptr<const ffi::ShellProto> proto, std::string sessionId,
                           ShellTarget target)
    : deviceSecret_(std::move(deviceSecret)),
      proto_(std::move(proto)),
      sessionId_(std::move(sessionId)),
      target_(std::move(target)) {}

ShellSession::~ShellSession() {
    forget();
}

jsonkit::Value ShellSession::prologue(const std::string& action) const {
    Value p = Value::object();
    p["velmarin"] = target_.velmarin;
    p["machineId"] = target_.machineId;
    p["sessionId"] = sessionId_;
    p["profileId"] = target_.profileId;
    p["action"] = action;
    return p;
}

void ShellSession::abandonInFlight() {
    if (inFlight_) inFlight_->handshake->abandon();
    inFlight_.reset();
}

void ShellSession::dropPrevious() {
    // The comparison needs current_ as it was, so callers run this before resetting current_.
    if (previous_ && previous_->channel != current_) previous_->channel->close();
    previous_.reset();
}

Bytes ShellSession::begin(const std::string& action, int cols, int rows) {
    if (action != "open" && action != "attach")
        throw std::invalid_argument("action: must be \"open\" or \"attach\", not \"" + action +
                                    "\"");
    abandonInFlight();
    Value hello = Value::object();
    hello["device"] = target_.device;
    hello["cols"] = cols;
    hello["rows"] = rows;
    hello["clientVersion"] = kShellClientVersion;
    // If this throws, the old channel, ticket and previous pair are still in place, because they
    // are dropped only afterwards. A handshake that was in flight is already gone.
    auto [handshake, msg1] =
        proto_->startHandshake(deviceSecret_, hello, target_.hostKey, prologue(action));
    dropPrevious();
    if (current_) current_->close();
    current_.reset();
    ticket_.reset();
    unlockAction_.reset();
    confirmed_ = false;
    inFlight_ = InFlight{action, std::move(handshake), std::nullopt};
    return std::move(msg1);
}

std::pair<std::string, Bytes> ShellSession::beginResume() {
    if (!current_ || !ticket_) throw ffi::ShellProtoException(4, "resume");
    // Each ordinary resume allows one fallback again.
    fallbackUsed_ = false;
    return resumeFrom(Pair{current_, *ticket_});
}

std::pair<std::string, Bytes> ShellSession::fallbackResume() {
    if (fallbackUsed_ || !previous_) throw ffi::ShellProtoException(4, "fallback");
    fallbackUsed_ = true;
    // Passes a copy, so previous_ stays set while the fallback is in flight.
    return resumeFrom(*previous_);
}

// Leaves current_, ticket_ and previous_ alone; only finish replaces them. A resume whose message
// 2 fails can therefore be started again from the same pair.
std::pair<std::string, Bytes> ShellSession::resumeFrom(Pair pair) {
    abandonInFlight();
    Value hello = Value::object();
    hello["device"] = target_.device;
    auto [handshake, msg1] = proto_->startResume(deviceSecret_, hello, target_.hostKey,
                                                 *pair.channel, prologue("resume"));
    // Copied out before `pair` is moved into inFlight_.
    std::string ticket = pair.ticket;
    inFlight_ = InFlight{"resume", std::move(handshake), std::move(pair)};
    return {std::move(ticket), std::move(msg1)};
}

ShellSession::Finished ShellSession::finish(crypto::ByteSpan msg2, uint64_t nowMs) {
    if (!inFlight_) throw std::logic_error("no handshake in flight");
    // Taken out first, so a message 2 that fails leaves no handshake in flight and a new one has
    // to be started.
    InFlight flight = std::move(*inFlight_);
    inFlight_.reset();
    auto [channel, hostHello] = flight.handshake->finish(msg2, nowMs);
    const bool resume = flight.action == "resume";
    if (!resume) {
        if (current_) current_->close();
    } else {
        // Say A was resumed into B: previous_ is A and current_ is B. A fallback from A that
        // yields C keeps A open and closes B. An ordinary resume from B that yields C closes A and
        // keeps B as previous_.
        if (previous_ && previous_->channel != current_ &&
            previous_->channel != flight.resumedFrom->channel)
            previous_->channel->close();
        previous_ = std::move(flight.resumedFrom);
        if (current_ && current_ != previous_->channel) current_->close();
    }
    current_ = std::move(channel);
    // A ticket belongs to one channel. If the host's hello has no string resumeTicket, beginResume
    // throws for this channel.
    ticket_.reset();
    if (const auto* t = hostHello.is_object() ? jsonkit::find(hostHello, "resumeTicket") : nullptr;
        t != nullptr && t->is_string())
        ticket_ = t->get<std::string>();
    confirmed_ = false;

    Finished out;
    out.hostHello = std::move(hostHello);
    if (resume) {
        // Tells the host where output stopped: with 1000 bytes delivered, the record carries an
        // ack with offset 1000, then the credit.
        out.records.push_back(current_->seal(
            proto_->encodeMessages({ackMessage(output_.delivered()), creditMessage()}), nowMs));
        acked_ = output_.delivered();
        // A resume counts as confirmed without waiting for the host, but previous_ stays until
        // receive opens a record, so a fallback is still possible.
        confirmed_ = true;
        out.first = FirstRecord::none;
    } else {
        unlockAction_ = flight.action;
        out.first = FirstRecord::unlock;
    }
    return out;
}

// Call before presence, which clears the pending action this needs.
Bytes ShellSession::presenceMessage() {
    if (!current_ || !unlockAction_) throw std::logic_error("no unlock pending");
    return proto_->presenceMessage(current_->handshakeHash(), *unlockAction_);
}

Bytes ShellSession::presence(crypto::ByteSpan signature, uint64_t nowMs) {
    if (!current_ || !unlockAction_) throw std::logic_error("no unlock pending");
    const std::string action = *unlockAction_;
    // Cleared before sealing, so one handshake gives at most one presence record; a second call
    // throws.
    unlockAction_.reset();
    Value p = message("presence");
    p["action"] = action;
    p["alg"] = "p256";
    p["sig"] = crypto::base64Encode(signature);
    Bytes record = current_->seal(proto_->encodeMessages({p, creditMessage()}), nowMs);
    acked_ = output_.delivered();
    return record;
}

Bytes ShellSession::seal(const std::vector<jsonkit::Value>& messages, uint64_t nowMs) {
    if (!current_ || unlockAction_) throw std::logic_error("not connected");
    Bytes record = current_->seal(proto_->encodeMessages(messages), nowMs);
    for (const auto& m : messages) {
        const Value* type = jsonkit::find(m, "type");
        if (type != nullptr && *type == "ack") {
            // Records the delivered offset, not the one in the message, so callers build their ack
            // from deliveredOffset().
            acked_ = output_.delivered();
            break;
        }
    }
    return record;
}

// Unlike seal, this also works while an unlock is pending.
std::optional<Bytes> ShellSession::rekeyIfDue(uint64_t nowMs) {
    if (!current_ || !current_->rekeyDue(nowMs)) return std::nullopt;
    return current_->sealRekey(nowMs);
}

void ShellSession::forget() {
    abandonInFlight();
    dropPrevious();
    if (current_) current_->close();
    current_.reset();
    ticket_.reset();
    unlockAction_.reset();
}

bool ShellSession::ready() const {
    return current_ != nullptr && confirmed_ && !unlockAction_ && !inFlight_;
}

// True does not promise that beginResume works: with only a previous pair it throws, and
// fallbackResume is the way.
bool ShellSession::resumable() const {
    return (current_ != nullptr && ticket_.has_value()) || previous_.has_value();
}

ShellSession::Received ShellSession::receive(crypto::ByteSpan record, uint64_t nowMs) {
    if (!current_) throw std::logic_error("no channel");
    auto [seq, plaintext] = current_->open(record);
    (void)seq;
    // Reached only if the record opened, which shows that the host uses this channel; the older
    // one is then no longer needed.
    confirmed_ = true;
    dropPrevious();

    Received r;
    bool lastIsOutput = false;
    const std::string text = proto_->decodeMessagesText(plaintext);
    // A text that readOutList accepts skips the general parsing below.
    if (auto outs = readOutList(text)) {
        for (auto& out : *outs) {
            Bytes taken;
            output_.place(out.offset, std::move(out.data), taken);
            emitOutput(r.events, std::move(taken), lastIsOutput);
        }
        return r;
    }
    for (const Value& m : ffi::ShellProto::parseMessageList(text)) {
        std::optional<HostMessage> message = readHostMessage(m);
        // Skipped before lastIsOutput is cleared, so output on both sides of an unread message
        // still merges.
        if (!message) continue;
        if (auto* out = std::get_if<HostOut>(&*message)) {
            Bytes taken;
            output_.place(out->offset, std::move(out->data), taken);
            emitOutput(r.events, std::move(taken), lastIsOutput);
            continue;
        }
        // Output, output, exit, output becomes three events: one merged ShellOutput, the exit, and
        // a new ShellOutput.
        lastIsOutput = false;
        if (auto* snap = std::get_if<HostSnapshot>(&*message)) {
            output_.snapshot(snap->offset);
            r.events.emplace_back(std::move(snap->redraw));
            // Held bytes that follow the snapshot come after the redraw, since the redraw resets
            // the terminal.
            Bytes drained;
            output_.drain(drained);
            emitOutput(r.events, std::move(drained), lastIsOutput);
        } else if (auto* rekey = std::get_if<HostRekey>(&*message)) {
            // The host's switch point is noted before any answering rekey is sealed.
            ffi::ShellProto::check(
                proto_->fn().channelNotePeerRekey(current_->native(), rekey->switchAt),
                "note_peer_rekey");
            if (rekey->request) r.replies.push_back(current_->sealRekey(nowMs));
        } else {
            std::visit(
                [&](auto&& event) {
                    using T = std::decay_t<decltype(event)>;
                    // Message types that are no ShellEvent yield nothing here.
                    if constexpr (std::is_constructible_v<ShellEvent, T>)
                        r.events.emplace_back(std::move(event));
                },
                std::move(*message));
        }
    }
    return r;
}

}  // namespace velmarin::shells
