/*
 * Adds group chat to a RelayFake: creating, joining and leaving groups, and posting envelopes to
 * them. The handlers find the caller by bearer token in the relay, then work on the GroupsFake in
 * the host's area. A posted envelope is logged, put through scripted failures, the duplicate check
 * and the epoch check, and then handed to the relay for the addressees' devices. The handlers keep
 * references to both fakes, so the relay has to live as long as requests can arrive.
 */
#include "test_support/loopback_groups.h"

#include "loopback_area_kit.h"

#include "toolkit/json/date_time.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

std::string textOr(const Value& o, const char* key) {
    return jsonkit::tolerantString(o, key).value_or("");
}

// rfind from position 0 tests for the prefix only: "Bearer abc" looks up "abc". A missing header
// or another scheme gives null, which the handlers answer with 401.
RelayFake::Device* bearerOf(RelayFake& relay, const HandlerRequest& r) {
    const std::string* auth = r.request.header("Authorization");
    const std::string prefix = "Bearer ";
    return auth && auth->rfind(prefix, 0) == 0 ? relay.byToken(auth->substr(prefix.size()))
                                               : nullptr;
}

// A group has a separate conversation per address, made on first need and reused afterwards.
// Setting members and group through back() relies on addConversation() having put the new one
// last.
std::string conversationFor(RelayFake& relay, GroupsFake::Group& g, const std::string& address) {
    auto it = g.conversations.find(address);
    if (it != g.conversations.end()) return it->second;
    auto& c = relay.addConversation(address, address);
    relay.conversations.back().members = {address};
    relay.conversations.back().group = true;
    g.conversations[address] = c.id;
    return c.id;
}

}  // namespace

// The pointers lead into `sent`, in sending order, and are good only while its elements stay where
// they are.
std::vector<const GroupsFake::Sent*> GroupsFake::ofKind(const std::string& kind) const {
    std::vector<const Sent*> out;
    for (const auto& s : sent)
        if (textOr(s.body, "envelope_kind") == kind) out.push_back(&s);
    return out;
}

// Empty both for an unknown group and for an address without a conversation; find() is used so
// that asking creates neither.
std::string GroupsFake::conversationOf(const std::string& ref, const std::string& address) const {
    auto g = groups.find(ref);
    if (g == groups.end()) return "";
    auto c = g->second.conversations.find(address);
    return c == g->second.conversations.end() ? "" : c->second;
}

GroupsFake& installGroups(LoopbackHost& host, RelayFake& relay) {
    GroupsFake& f = host.area<GroupsFake>();
    relay.config["features"]["group_conversations"] = true;
    // Replaces any group_sequencer set earlier, so a test that wants other values sets them after
    // installation.
    relay.config["features"]["group_sequencer"] = Value::object();
    relay.config["features"]["group_sequencer"]["fqdn"] = "operator.example";
    relay.config["features"]["group_sequencer"]["kid"] = "seq-1";

    host.on("POST", "/v1/chat/groups", [&f, &relay](const HandlerRequest& r) {
        auto* from = bearerOf(relay, r);
        if (!from) return errorReply(401, "unauthorized", "bad bearer token");
        const std::string ref = textOr(bodyOf(r), "group_ref");
        if (ref.empty()) return errorReply(400, "bad_request", "no group_ref");
        // Creates the group on first use. Posting the same group_ref again answers 201 with the
        // caller's existing conversation.
        auto& g = f.groups[ref];
        g.ref = ref;
        Value answer = Value::object();
        answer["conversation_id"] = conversationFor(relay, g, from->velmarin);
        return Reply::json(201, answer);
    });

    host.on("POST", "/v1/chat/groups/:ref/envelopes", [&f, &relay](const HandlerRequest& r) {
        auto* from = bearerOf(relay, r);
        if (!from) return errorReply(401, "unauthorized", "bad bearer token");
        const Value body = bodyOf(r);
        const std::string kind = textOr(body, "envelope_kind");
        // Logged before the checks, so refused posts show up too. Status 0 stays where no branch
        // below sets another, as for an unknown group.
        f.sent.push_back({r.param("ref"), from->velmarin, body, 0});
        auto& sent = f.sent.back();
        auto it = f.groups.find(r.param("ref"));
        if (it == f.groups.end()) return errorReply(404, "not_found", "no such group");
        auto& g = it->second;
        bool closeAfter = false;
        // Only matching envelopes use up failNext; an empty failKind matches any. With failNext 2
        // and failKind "mls_commit", a Welcome passes and the next two commits fail.
        if (f.failNext > 0 && (f.failKind.empty() || f.failKind == kind)) {
            --f.failNext;
            if (f.failStatus != 0) {
                sent.status = f.failStatus;
                const char* code = f.failStatus == 503   ? "sequencer_unavailable"
                                   : f.failStatus == 410 ? "sequencer_moved"
                                   : f.failStatus == 413 ? "too_large"
                                                         : "failed";
                return errorReply(f.failStatus, code, "switched off");
            }
            // With failStatus 0 the envelope is processed but the connection closes unanswered, so
            // the sender cannot tell whether it arrived. Its resend then meets the duplicate
            // check.
            closeAfter = true;
        }
        const std::string ciphertext = textOr(body, "ciphertext");
        // One Welcome goes to each invitee on its own.
        const std::string once = ciphertext + "|" + textOr(body, "to_velmarin");
        Value answer = Value::object();
        // Counts logged posts, refused ones included: the third post gets genv-3, even if it
        // repeats the second.
        answer["envelope_id"] = "genv-" + std::to_string(f.sent.size());
        // Must come before the epoch check: a resent commit would otherwise get 409, because its
        // own first copy already moved acceptedFrom.
        if (g.ciphertexts.count(once)) {
            answer["duplicate"] = true;
            sent.status = 202;
            return Reply::json(202, answer);
        }
        if (kind == "mls_commit") {
            const auto fromEpoch = jsonkit::tolerantInt(body, "commit_from_epoch").value_or(-1);
            // After a commit from epoch 4, one from 4 or 3 is refused and one from 5 accepted. The
            // first commit passes whatever its epoch; a missing one counts as -1.
            if (g.acceptedFrom && fromEpoch <= *g.acceptedFrom) {
                sent.status = 409;
                return errorReply(409, "epoch_conflict", "a commit of this epoch was accepted");
            }
            g.acceptedFrom = fromEpoch;
        }
        // Done only after the epoch check, so a refused commit is not taken for a duplicate when
        // it is sent again.
        g.ciphertexts.insert(once);
        std::vector<std::string> to;
        if (kind == "mls_welcome") {
            to.push_back(textOr(body, "to_velmarin"));
        } else if (const Value* list = jsonkit::find(body, "to_velmarins");
                   list && list->is_array()) {
            for (const auto& a : *list)
                if (a.is_string()) to.push_back(a.get<std::string>());
        }
        const std::string envelopeId = answer["envelope_id"].get<std::string>();
        for (const auto& address : to) {
            const std::string conversation = conversationFor(relay, g, address);
            // The envelope is kept with all that a later delivery needs, and its conversation
            // already exists.
            if (f.withheld.count(address)) {
                f.withheldEnvelopes.push_back(
                    {address, conversation, envelopeId, kind, from->velmarin, ciphertext});
                continue;
            }
            for (const auto& d : relay.devices) {
                // Skips the sending device, not the sender's address: the sender's other devices
                // get a copy if the address is listed.
                if (d.velmarin != address || d.enrollmentId == from->enrollmentId) continue;
                Value entry = Value::object();
                entry["type"] = "envelope";
                entry["envelope_id"] = envelopeId;
                entry["conversation_id"] = conversation;
                entry["envelope_kind"] = kind;
                entry["from_velmarin"] = from->velmarin;
                entry["ciphertext"] = ciphertext;
                entry["received_at"] = jsonkit::DateTime::nowUtc().toIso8601();
                relay.deliverTo(d.enrollmentId, std::move(entry));
            }
        }
        if (closeAfter) return Reply::close();
        sent.status = 202;
        return Reply::json(202, answer);
    });

    host.on("POST", "/v1/chat/groups/:ref/join", [&f, &relay](const HandlerRequest& r) {
        auto* from = bearerOf(relay, r);
        if (!from) return errorReply(401, "unauthorized", "bad bearer token");
        auto it = f.groups.find(r.param("ref"));
        if (it == f.groups.end()) return errorReply(404, "not_found", "no such group");
        it->second.joined.push_back(from->velmarin);
        Value answer = Value::object();
        answer["conversation_id"] = conversationFor(relay, it->second, from->velmarin);
        return Reply::json(200, answer);
    });

    host.on("POST", "/v1/chat/groups/:ref/leave", [&f, &relay](const HandlerRequest& r) {
        auto* from = bearerOf(relay, r);
        if (!from) return errorReply(401, "unauthorized", "bad bearer token");
        auto it = f.groups.find(r.param("ref"));
        if (it == f.groups.end()) return errorReply(404, "not_found", "no such group");
        // Noted per enrollment rather than per address, and only noted: the envelope route does
        // not consult it.
        it->second.left.insert(from->enrollmentId);
        return Reply::status(204);
    });
    return f;
}

}  // namespace velmarin::test
