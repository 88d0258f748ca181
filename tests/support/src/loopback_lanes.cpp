/*
 * Plays the chat side of the service for a client with a single owner: an inbound envelope lane,
 * key packages, rejoin requests, agent assignments and groups, all held in one LanesFake. The test
 * acts as the remote party, putting entries on the lane with deliver() or deliverEvent(), which
 * also push them to attached owner streams. The client reads the same entries by stream or by the
 * pending route and acknowledges them by conversation and envelope id. Envelopes the client posts
 * are recorded in `sent` or in their group and are not looped back onto the lane.
 */
#include "test_support/loopback_lanes.h"

#include "loopback_area_kit.h"

#include <algorithm>
#include <stdexcept>

namespace velmarin::test {

using jsonkit::Value;

namespace {

// Dereferences the parse result without a check, so the text must be valid JSON; the callers pass
// literals.
Value parsed(const char* text) {
    return *jsonkit::parse(text);
}

std::string stringOr(const Value& o, const char* key, std::string fallback) {
    return jsonkit::tolerantString(o, key).value_or(std::move(fallback));
}

}  // namespace

// Appends the entry to the lane before it is streamed, so a client that misses the event still
// finds it through the pending route. Streams that are not attached are passed over.
const LanesFake::Entry& LanesFake::deliverEvent(Value entry) {
    Entry e;
    e.cursor = nextCursor++;
    // A cursor given by the test stays in the JSON the client sees, while paging goes by e.cursor.
    // The two differ only when the test chose its own value.
    if (!entry.contains("cursor")) entry["cursor"] = e.cursor;
    e.conversationId = stringOr(entry, "conversation_id", "");
    e.envelopeId = stringOr(entry, "envelope_id", "");
    // The ids are read out above because the entry is moved from here; everything after this line
    // uses e.json.
    e.json = std::move(entry);
    lane.push_back(e);
    const std::string type = stringOr(e.json, "type", "");
    for (auto& stream : ownerStreams)
        if (stream->attached()) stream->send(type, e.json);
    return lane.back();
}

const LanesFake::Entry& LanesFake::deliver(std::string conversationId, std::string ciphertextBase64,
                                           std::string kind, std::optional<std::string> from) {
    Value entry = Value::object();
    entry["type"] = "envelope";
    // Uses nextCursor before deliverEvent advances it, so id and cursor carry the same number:
    // with nextCursor at 7 the envelope is env-7 and its cursor is 7.
    entry["envelope_id"] = "env-" + std::to_string(nextCursor);
    entry["conversation_id"] = std::move(conversationId);
    entry["envelope_kind"] = std::move(kind);
    // Without a sender the field is left out altogether, which lets a test show the client an
    // envelope that names nobody.
    if (from) entry["from_velmarin"] = *from;
    entry["ciphertext"] = std::move(ciphertextBase64);
    // A fixed time keeps the delivered JSON the same from run to run.
    entry["received_at"] = "2026-01-01T00:00:00.000Z";
    return deliverEvent(std::move(entry));
}

// Gives the stream opened last, which after a reconnect is the new one. With none opened it
// throws, as back() on an empty container would be undefined.
EventChannel& LanesFake::ownerStream() const {
    if (ownerStreams.empty()) throw std::logic_error("no owner stream was opened");
    return *ownerStreams.back();
}

namespace {

void route(LoopbackHost& host, LanesFake& f, std::string method, std::string pattern,
           LoopbackHost::Handler handler) {
    onWithBearer(host, f.token, std::move(method), std::move(pattern), std::move(handler));
}

void installEnvelopeLane(LoopbackHost& host, LanesFake& f) {
    route(host, f, "POST", "/v1/chat/conversations/:conversation/envelopes",
          [&f](const HandlerRequest& r) {
              const Value body = bodyOf(r);
              const std::string key = stringOr(body, "idempotency_key", "");
              std::string id;
              // A repeated key answers with the first envelope's id and records nothing, even if
              // the body differs. An empty key never counts as a repeat, so sends without a key
              // each get a new id: sent-1, sent-2 and so on.
              if (auto known = f.idempotencyKeys.find(key);
                  !key.empty() && known != f.idempotencyKeys.end()) {
                  id = known->second;  // a repeat of one send is one envelope
              } else {
                  id = "sent-" + std::to_string(f.sent.size() + 1);
                  f.sent.push_back({id, r.param("conversation"), body});
                  if (!key.empty()) f.idempotencyKeys[key] = id;
              }
              Value answer = Value::object();
              answer["envelope_id"] = id;
              return Reply::json(202, answer);
          });
    route(host, f, "POST", "/v1/chat/conversations/:conversation/envelopes/:envelope/ack",
          [&f](const HandlerRequest& r) {
              for (auto& e : f.lane) {
                  if (e.conversationId == r.param("conversation") &&
                      e.envelopeId == r.param("envelope")) {
                      // The entry is marked and stays in the lane, so a second acknowledgement
                      // also finds it and answers 204.
                      e.acked = true;
                      return Reply::status(204);
                  }
              }
              return errorReply(404, "not_found", "no such envelope");
          });
    route(host, f, "GET", "/v1/chat/envelopes/pending", [&f](const HandlerRequest& r) {
        int64_t after = 0;
        std::size_t limit = 50;
        if (const auto* a = r.request.param("after")) after = std::stoll(*a);
        if (const auto* l = r.request.param("limit")) limit = std::stoul(*l);
        Value envelopes = Value::array();
        bool more = false;
        for (const auto& e : f.lane) {
            if (e.acked || e.cursor <= after) continue;
            // Reached with one more deliverable entry in hand, so `more` is true only if something
            // is left. With limit 2, three open entries give two and true, while two open entries
            // give two and false.
            if (envelopes.size() == limit) {
                more = true;
                break;
            }
            envelopes.push_back(e.json);
        }
        Value answer = Value::object();
        answer["envelopes"] = std::move(envelopes);
        answer["more"] = more;
        return Reply::json(200, answer);
    });
    route(host, f, "GET", "/v1/chat/envelopes/events", [&f](const HandlerRequest&) {
        // A new stream starts empty. Entries delivered before it was opened are not replayed and
        // have to be fetched through the pending route.
        auto channel = std::make_shared<EventChannel>();
        f.ownerStreams.push_back(channel);
        return Reply::events(channel);
    });
}

void installKeyPackages(LoopbackHost& host, LanesFake& f) {
    route(host, f, "POST", "/v1/chat/key-packages", [&f](const HandlerRequest& r) {
        const Value body = bodyOf(r);
        // The body may name the address the packages are for; otherwise they go to the fake's own.
        // Device and enrollment come from the fake, since there is one client and no lookup by
        // token.
        const std::string pool = stringOr(body, "velmarin", f.velmarin);
        int64_t stored = 0;
        if (const Value* list = jsonkit::find(body, "key_packages"); list && list->is_array()) {
            for (const Value& kp : *list) {
                if (!kp.is_string()) continue;
                f.keyPackages.push_back({pool, f.deviceId, f.enrollmentId, kp.get<std::string>()});
                ++stored;
            }
        }
        Value answer = Value::object();
        answer["stored"] = stored;
        // Counts the packages under this address after the insert, whichever device they belong
        // to. Three seeded and two uploaded give stored 2 and pool 5.
        answer["pool"] = static_cast<int64_t>(
            std::count_if(f.keyPackages.begin(), f.keyPackages.end(),
                          [&](const auto& kp) { return kp.velmarin == pool; }));
        return Reply::json(201, answer);
    });
    route(host, f, "DELETE", "/v1/chat/key-packages", [&f](const HandlerRequest&) {
        const auto before = f.keyPackages.size();
        // Retires the packages of the fake's own device under whatever address they were stored,
        // and leaves those seeded for other devices.
        std::erase_if(f.keyPackages, [&](const auto& kp) { return kp.deviceId == f.deviceId; });
        Value answer = Value::object();
        answer["retired"] = static_cast<int64_t>(before - f.keyPackages.size());
        return Reply::json(200, answer);
    });
    route(host, f, "GET", "/v1/chat/key-packages/:address", [&f](const HandlerRequest& r) {
        const std::string address = r.param("address");
        // The pointers refer into f.keyPackages and are used up within this request. Reading takes
        // nothing away, so the same package is handed out again on the next call.
        std::vector<const LanesFake::KeyPackage*> found;
        for (const auto& kp : f.keyPackages) {
            if (kp.velmarin != address) continue;
            // The device and enrollment filters are optional and add up: with both given, a
            // package has to match both.
            if (const auto* d = r.request.param("device"); d && kp.deviceId != *d) continue;
            if (const auto* e = r.request.param("enrollment"); e && kp.enrollmentId != *e) continue;
            found.push_back(&kp);
        }
        if (found.empty()) return errorReply(404, "not_found", "no key package");
        Value answer = Value::object();
        const auto* devices = r.request.param("devices");
        if (devices && *devices == "all") {
            answer["key_packages"] = Value::array();
            for (const auto* kp : found)
                answer["key_packages"].push_back(kp->base64);
        } else {
            answer["key_package"] = found.front()->base64;
        }
        return Reply::json(200, answer);
    });
}

void installDevices(LoopbackHost& host, LanesFake& f) {
    route(host, f, "POST", "/v1/chat/conversations/:conversation/rejoin-request",
          [&f](const HandlerRequest& r) {
              Value answer = Value::object();
              // insert() reports whether the conversation was new, so the first request answers
              // duplicate false and a later one for the same conversation answers true.
              answer["duplicate"] = !f.rejoinRequests.insert(r.param("conversation")).second;
              return Reply::json(202, answer);
          });
    route(host, f, "GET", "/v1/endpoints/enrollments", [&f](const HandlerRequest&) {
        Value answer = Value::object();
        answer["enrollments"] = f.enrollments;
        return Reply::json(200, answer);
    });
}

void installAgents(LoopbackHost& host, LanesFake& f) {
    // Serves both listings. With a conversation it returns all of that conversation's assignments,
    // ended ones included; with nullptr it covers all conversations and leaves out the ended ones.
    // The handlers copy this lambda, as the local one is gone when installAgents returns.
    const auto listed = [](const std::vector<Value>& all, const std::string* conversation) {
        Value list = Value::array();
        for (const auto& a : all) {
            if (conversation && stringOr(a, "conversation_id", "") != *conversation) continue;
            if (!conversation && stringOr(a, "state", "") == "ended") continue;
            list.push_back(a);
        }
        Value answer = Value::object();
        answer["assignments"] = std::move(list);
        return Reply::json(200, answer);
    };
    route(host, f, "GET", "/v1/chat/agent-assignments",
          [&f, listed](const HandlerRequest&) { return listed(f.assignments, nullptr); });
    route(host, f, "GET", "/v1/chat/conversations/:conversation/agent-assignments",
          [&f, listed](const HandlerRequest& r) {
              const std::string conversation = r.param("conversation");
              return listed(f.assignments, &conversation);
          });
    route(host, f, "POST", "/v1/chat/conversations/:conversation/agent-assignments",
          [&f](const HandlerRequest& r) {
              Value a = Value::object();
              a["id"] = "asg-" + std::to_string(f.assignments.size() + 1);
              a["conversation_id"] = r.param("conversation");
              a["enrollment_id"] = stringOr(bodyOf(r), "enrollment_id", "");
              // A new assignment waits for the client's commit. Reporting "added" makes it active
              // and "removed" makes it ended, and either report clears commit_due.
              a["state"] = "pending_add";
              a["commit_due"] = true;
              f.assignments.push_back(a);
              return Reply::json(201, a);
          });
    // Both ids must match, so an assignment asked for under the wrong conversation is not found.
    // The pointer leads into f.assignments, and writing through it changes what the listings
    // return.
    const auto findAssignment = [&f](const HandlerRequest& r) -> Value* {
        for (auto& a : f.assignments) {
            if (stringOr(a, "id", "") == r.param("assignment") &&
                stringOr(a, "conversation_id", "") == r.param("conversation")) {
                return &a;
            }
        }
        return nullptr;
    };
    route(host, f, "DELETE", "/v1/chat/conversations/:conversation/agent-assignments/:assignment",
          [findAssignment](const HandlerRequest& r) {
              Value* a = findAssignment(r);
              if (a == nullptr) return errorReply(404, "not_found", "no such assignment");
              (*a)["state"] = "ended";
              return Reply::status(204);
          });
    for (const char* change : {"added", "removed"}) {
        // Worked out per pass and copied into the handler, which runs long after this loop has
        // ended.
        const std::string state = std::string(change) == "added" ? "active" : "ended";
        route(host, f, "POST",
              std::string("/v1/chat/conversations/:conversation/agent-assignments/:assignment/") +
                  change,
              [findAssignment, state](const HandlerRequest& r) {
                  Value* a = findAssignment(r);
                  if (a == nullptr) return errorReply(404, "not_found", "no such assignment");
                  (*a)["state"] = state;
                  (*a)["commit_due"] = false;
                  // The epoch is stored when the report has one; without it an earlier value
                  // stays.
                  if (auto epoch = jsonkit::tolerantInt(bodyOf(r), "epoch")) (*a)["epoch"] = *epoch;
                  return Reply::json(200, Value::object());
              });
    }
    route(host, f, "GET", "/v1/chat/conversations/:conversation/agents",
          [&f](const HandlerRequest& r) {
              auto it = f.agents.find(r.param("conversation"));
              // A conversation without seeded agents is answered with empty lists and 200, not as
              // an error.
              if (it == f.agents.end())
                  return Reply::json(200, parsed(R"({"names":[],"agents":[]})"));
              return Reply::json(200, it->second);
          });
    route(host, f, "GET", "/v1/chat/agent-sessions", [&f](const HandlerRequest&) {
        Value answer = Value::object();
        answer["sessions"] = f.agentSessions;
        return Reply::json(200, answer);
    });
    route(host, f, "POST", "/v1/chat/agent-sessions/:name/conversation",
          [&f](const HandlerRequest& r) {
              const std::string name = r.param("name");
              auto& conversation = f.sessionConversations[name];
              // The id is made on the first call and kept, so later calls for the same name return
              // the same conversation. A value the test put there beforehand is kept too.
              if (conversation.empty()) conversation = "conv-session-" + name;
              Value answer = Value::object();
              answer["conversation_id"] = conversation;
              return Reply::json(201, answer);
          });
}

void installGroups(LoopbackHost& host, LanesFake& f) {
    const auto registered = [&f](const std::string& ref) {
        // operator[] inserts a missing group before its size is read, so the first group becomes
        // conv-group-1. Groups are not erased by the routes, so the numbers do not come round
        // again. A conversation id seeded by the test is left alone.
        auto& g = f.groups[ref];
        if (g.conversationId.empty())
            g.conversationId = "conv-group-" + std::to_string(f.groups.size());
        return &g;
    };
    route(host, f, "POST", "/v1/chat/groups", [registered](const HandlerRequest& r) {
        auto* g = registered(stringOr(bodyOf(r), "group_ref", ""));
        Value answer = parsed(R"({"sequencer":{"fqdn":"seq.example","kid":"k1"}})");
        answer["conversation_id"] = g->conversationId;
        return Reply::json(200, answer);
    });
    route(host, f, "POST", "/v1/chat/groups/:ref/envelopes", [&f](const HandlerRequest& r) {
        auto it = f.groups.find(r.param("ref"));
        // Sending does not register a group: it must be known and not left. The envelope ids count
        // within the group, so the first one in each is genv-1.
        if (it == f.groups.end() || it->second.left) {
            return errorReply(404, "not_found", "no such group");
        }
        it->second.envelopes.push_back(bodyOf(r));
        Value answer = Value::object();
        answer["envelope_id"] = "genv-" + std::to_string(it->second.envelopes.size());
        answer["duplicate"] = false;
        return Reply::json(200, answer);
    });
    route(host, f, "POST", "/v1/chat/groups/:ref/join", [registered](const HandlerRequest& r) {
        auto* g = registered(r.param("ref"));
        // Joining a group that was left opens it again for envelopes, with the conversation id and
        // the envelopes it had before.
        g->left = false;
        Value answer = Value::object();
        answer["conversation_id"] = g->conversationId;
        return Reply::json(200, answer);
    });
    route(host, f, "POST", "/v1/chat/groups/:ref/leave", [&f](const HandlerRequest& r) {
        auto it = f.groups.find(r.param("ref"));
        if (it == f.groups.end()) return errorReply(404, "not_found", "no such group");
        // Marked instead of erased, so that a later join finds the same group. Leaving twice
        // answers 204 both times.
        it->second.left = true;
        return Reply::status(204);
    });
}

}  // namespace

LanesFake& installLanes(LoopbackHost& host) {
    LanesFake& f = host.area<LanesFake>();
    installEnvelopeLane(host, f);
    installKeyPackages(host, f);
    installDevices(host, f);
    installAgents(host, f);
    installGroups(host, f);
    return f;
}

}  // namespace velmarin::test
