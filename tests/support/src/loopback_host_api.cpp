/*
 * Answers a host's chat, management and ingest HTTP routes from memory, so that a test can seed
 * data, let a client make requests and then look at what was asked. The lambdas registered here
 * work on one HostApiFake that belongs to the loopback host: they read its lists and settings,
 * change them on writes and append to its logs. Most routes go through a bearer check first; a few
 * are registered directly on the host. Event routes store their channel in that same state, and
 * the stream accessors at the end hand the newest one back, so a client must have connected before
 * a test asks for it.
 */
#include "test_support/loopback_host_api.h"

#include "loopback_area_kit.h"

#include <algorithm>
#include <stdexcept>

namespace velmarin::test {

using jsonkit::Value;

namespace {

// One fixed time for created and updated stamps keeps answers identical from run to run, so tests
// can compare them exactly.
constexpr const char* kTime = "2026-01-01T00:00:00.000Z";

std::string textOr(const Value& o, const char* key, std::string fallback = "") {
    return jsonkit::tolerantString(o, key).value_or(std::move(fallback));
}

// Reads a numeric query parameter. A missing one, text that does not start as a number and a
// number too large for the type all give the fallback; the last two arrive as exceptions from
// std::stoul.
std::size_t numberParam(const HandlerRequest& r, const char* name, std::size_t fallback) {
    const std::string* v = r.request.param(name);
    if (v == nullptr) return fallback;
    try {
        return std::stoul(*v);
    } catch (const std::exception&) {
        return fallback;
    }
}

Value listOf(const std::vector<Value>& entries) {
    Value list = Value::array();
    for (const auto& e : entries)
        list.push_back(e);
    return list;
}

// Gives a pointer into the conversation vector, or null when no id matches. Use it before anything
// is added or removed, since either can move the elements.
Value* conversationById(HostApiFake& f, const std::string& id) {
    for (auto& c : f.conversations)
        if (textOr(c, "id") == id) return &c;
    return nullptr;
}

// Finds the first conversation whose text field has this value. The "open or reuse" routes rely on
// it to answer 200 with the existing entry instead of adding a second one.
Value* conversationBy(HostApiFake& f, const char* key, const std::string& value) {
    for (auto& c : f.conversations)
        if (textOr(c, key) == value) return &c;
    return nullptr;
}

// A new conversation at the end of the list.
Value& created(HostApiFake& f, const std::string& target) {
    // The id comes from the list size before the push: with two conversations present, the new one
    // is "c3". The returned reference points into the vector, so callers finish their edits before
    // the next push.
    f.conversations.push_back(
        HostApiFake::conversation("c" + std::to_string(f.conversations.size() + 1), target));
    return f.conversations.back();
}

// Builds the full block list in wire form. The three block routes all answer with it, so a client
// sees the resulting state after a change as well as on a plain read.
Value blockedList(const HostApiFake& f) {
    Value list = Value::array();
    for (const auto& address : f.blocked) {
        Value b = Value::object();
        b["velmarin"] = address;
        b["created_at"] = kTime;
        list.push_back(b);
    }
    return list;
}

// Registers a handler behind the bearer check for the token in the shared state. Routes that must
// answer without a session, or that do their own check, call host.on directly instead.
void route(LoopbackHost& host, HostApiFake& f, std::string method, std::string pattern,
           LoopbackHost::Handler handler) {
    onWithBearer(host, f.token, std::move(method), std::move(pattern), std::move(handler));
}

void installConversations(LoopbackHost& host, HostApiFake& f) {
    route(host, f, "GET", "/v1/chat/conversations", [&f](const HandlerRequest& r) {
        const std::size_t limit = numberParam(r, "limit", 50);
        // With ignoreOffset set, every request gets the first page again, which lets a test see
        // how a client copes with a host that does not page.
        const std::size_t offset = f.ignoreOffset ? 0 : numberParam(r, "offset", 0);
        Value page = Value::array();
        // An offset past the end gives an empty page, not an error. With 120 conversations, limit
        // 50 and offset 100, the loop returns the last 20.
        for (std::size_t i = offset; i < f.conversations.size() && page.size() < limit; ++i)
            page.push_back(f.conversations[i]);
        return Reply::json(200, page);
    });
    route(host, f, "GET", "/v1/chat/conversations/:id", [&f](const HandlerRequest& r) {
        const Value* c = conversationById(f, r.param("id"));
        return c ? Reply::json(200, *c) : errorReply(404, "not_found", "no such conversation");
    });
    route(host, f, "POST", "/v1/chat/conversations", [&f](const HandlerRequest& r) {
        return Reply::json(201, created(f, textOr(bodyOf(r), "target_velmarin")));
    });
    route(
        host, f, "POST", "/v1/chat/conversations/velmarin/:address",
        [&f](const HandlerRequest& r) { return Reply::json(201, created(f, r.param("address"))); });
    route(host, f, "POST", "/v1/chat/conversations/agent/:name", [&f](const HandlerRequest& r) {
        const std::string target = r.param("name") + ".agents.example";
        // Asking for the same agent twice gives one conversation: 200 with the stored entry the
        // second time, 201 only when it is created. The target is built from the name first
        // because it is the key for the lookup.
        if (const Value* c = conversationBy(f, "target_velmarin", target)) {
            return Reply::json(200, *c);
        }
        Value& c = created(f, target);
        c["counterparty_kind"] = "agent";
        return Reply::json(201, c);
    });
    route(host, f, "POST", "/v1/chat/conversations/self", [&f](const HandlerRequest&) {
        // The lookup goes by kind, not by target, so a seeded conversation marked "self" is reused
        // whatever its address is.
        if (const Value* c = conversationBy(f, "counterparty_kind", "self")) {
            return Reply::json(200, *c);
        }
        Value& c = created(f, "self.humans.example");
        c["counterparty_kind"] = "self";
        return Reply::json(201, c);
    });
    route(host, f, "POST", "/v1/chat/conversations/counterparty", [&f](const HandlerRequest& r) {
        const std::string id = textOr(bodyOf(r), "id");
        if (const Value* c = conversationBy(f, "counterparty_id", id)) return Reply::json(200, *c);
        Value& c = created(f, "surfaces.example");
        c["counterparty_kind"] = textOr(bodyOf(r), "kind");
        c["counterparty_id"] = id;
        return Reply::json(201, c);
    });
    route(host, f, "PATCH", "/v1/chat/conversations/:id", [&f](const HandlerRequest& r) {
        Value* c = conversationById(f, r.param("id"));
        if (c == nullptr) return errorReply(404, "not_found", "no such conversation");
        // Only an explicit true hides the conversation. False, or a body without the field,
        // removes the stamp and so shows it again.
        if (jsonkit::tolerantBool(bodyOf(r), "hidden") == std::optional<bool>(true)) {
            (*c)["hidden_at"] = kTime;
        } else {
            c->erase("hidden_at");
        }
        return Reply::json(200, *c);
    });
    route(host, f, "DELETE", "/v1/chat/conversations/:id", [&f](const HandlerRequest& r) {
        const std::string id = r.param("id");
        // Comparing sizes before and after the erase tells whether the id existed, and so picks
        // 204 or 404. Only the list entry goes; messages stored under that id stay in the state.
        const auto before = f.conversations.size();
        std::erase_if(f.conversations, [&](const Value& c) { return textOr(c, "id") == id; });
        return f.conversations.size() < before
                   ? Reply::status(204)
                   : errorReply(404, "not_found", "no such conversation");
    });
    route(host, f, "POST", "/v1/chat/conversations/:id/commands", [&f](const HandlerRequest& r) {
        f.commands.push_back({r.param("id"), bodyOf(r)});
        return Reply::status(201);
    });
    // Both answers share one handler body. The lambda copies the pointer, which stays valid
    // because it refers to a string literal.
    for (const char* answer : {"accept", "decline"}) {
        route(host, f, "POST", std::string("/v1/chat/conversations/:id/") + answer,
              [&f, answer](const HandlerRequest& r) {
                  const std::string id = r.param("id");
                  // The answer is logged even for an id that is not in the list, and the reply is
                  // 202 either way.
                  f.requestAnswers.emplace_back(id, answer);
                  // The next list carries the answer, as the host's does.
                  for (auto& c : f.conversations)
                      if (textOr(c, "id") == id)
                          c["request_state"] =
                              std::string(answer) == "accept" ? "accepted" : "declined";
                  return Reply::status(202);
              });
    }
}

void installMessages(LoopbackHost& host, HostApiFake& f) {
    route(host, f, "GET", "/v1/chat/conversations/:id/messages", [&f](const HandlerRequest& r) {
        const std::size_t limit = numberParam(r, "limit", 50);
        const std::string* after = r.request.param("after_seq");
        // Without after_seq the bound is -1, so a message with seq 0, or with no seq at all, is
        // still included.
        const int64_t afterSeq = after ? std::stoll(*after) : -1;
        Value list = Value::array();
        // Messages are taken in stored order, and the limit counts only those that pass the
        // filter. With seqs 1 to 5, after_seq 2 and limit 2, the answer holds 3 and 4. A
        // conversation without messages gives an empty list, not a 404.
        for (const auto& m : f.messages[r.param("id")]) {
            if (jsonkit::tolerantInt(m, "seq").value_or(0) <= afterSeq) continue;
            if (list.size() == limit) break;
            list.push_back(m);
        }
        return Reply::json(200, list);
    });
    route(host, f, "POST", "/v1/chat/conversations/:id/messages", [&f](const HandlerRequest& r) {
        const std::string conversation = r.param("id");
        auto& stored = f.messages[conversation];
        // A repeated send with a known key gets 409 with the stored message as its body, and
        // nothing is added. Without the header, each send stores a new message.
        const std::string* key = r.request.header("Idempotency-Key");
        if (key != nullptr) {
            if (auto known = f.idempotencyKeys.find(*key); known != f.idempotencyKeys.end()) {
                for (const auto& m : stored)
                    if (textOr(m, "id") == known->second) return Reply::json(409, m);
            }
        }
        const Value body = bodyOf(r);
        Value m = Value::object();
        // Id and seq both come from the size before the push, so the first message of a
        // conversation is "m1" with seq 1. The push must stay after these lines or the numbering
        // shifts by one.
        m["id"] = "m" + std::to_string(stored.size() + 1);
        m["conversation_id"] = conversation;
        m["seq"] = static_cast<int64_t>(stored.size() + 1);
        m["role"] = textOr(body, "role", "user");
        m["blocks"] = body.contains("blocks") ? body["blocks"] : Value::array();
        if (key != nullptr) m["idempotency_key"] = *key;
        m["created_at"] = kTime;
        if (key != nullptr) f.idempotencyKeys[*key] = textOr(m, "id");
        stored.push_back(m);
        return Reply::json(201, m);
    });
    route(host, f, "GET", "/v1/chat/conversations/:id/events", [&f](const HandlerRequest& r) {
        // The channel is shared between the reply and the state. Keeping it here is what lets a
        // test reach the open stream later through conversationStream.
        auto channel = std::make_shared<EventChannel>();
        f.conversationStreams[r.param("id")].push_back(channel);
        return Reply::events(channel);
    });
}

void installAgentsReportsBlocks(LoopbackHost& host, HostApiFake& f) {
    route(host, f, "GET", "/v1/chat/agents/:name", [&f](const HandlerRequest& r) {
        const std::string name = r.param("name");
        if (auto it = f.agents.find(name); it != f.agents.end())
            return Reply::json(200, it->second);
        // An agent that was not seeded still gets a 200 with a minimal object holding just its id,
        // so tests need to seed only the agents whose details matter.
        Value d = Value::object();
        d["id"] = name;
        return Reply::json(200, d);
    });
    route(host, f, "POST", "/v1/chat/reports", [&f](const HandlerRequest& r) {
        f.reports.push_back(bodyOf(r));
        Value answer = Value::object();
        // The report is already in the list here, so the size itself is the number: the first
        // report gets "r1".
        answer["id"] = "r" + std::to_string(f.reports.size());
        answer["escalated"] = false;
        return Reply::json(201, answer);
    });
    route(host, f, "GET", "/v1/chat/blocks",
          [&f](const HandlerRequest&) { return Reply::json(200, blockedList(f)); });
    route(host, f, "POST", "/v1/chat/blocks", [&f](const HandlerRequest& r) {
        const std::string address = textOr(bodyOf(r), "velmarin");
        // Blocking an address twice keeps one entry, and the answer is the same list both times.
        if (std::find(f.blocked.begin(), f.blocked.end(), address) == f.blocked.end())
            f.blocked.push_back(address);
        return Reply::json(200, blockedList(f));
    });
    route(host, f, "DELETE", "/v1/chat/blocks/:address", [&f](const HandlerRequest& r) {
        // Unblocking an address that is not on the list changes nothing and still answers 200 with
        // the list.
        std::erase(f.blocked, r.param("address"));
        return Reply::json(200, blockedList(f));
    });
}

void installManagement(LoopbackHost& host, HostApiFake& f) {
    // The client configuration is read before any session exists.
    host.on("GET", "/v1/chat/clients/config",
            [&f](const HandlerRequest&) { return Reply::json(200, f.config); });
    route(host, f, "GET", "/v1/chat/clients/me",
          [&f](const HandlerRequest&) { return Reply::json(200, f.me); });
    route(host, f, "GET", "/v1/me/account-binding",
          [&f](const HandlerRequest&) { return Reply::json(200, f.accountBinding); });
    route(host, f, "POST", "/v1/me/account-binding/sign-in", [&f](const HandlerRequest&) {
        Value answer = Value::object();
        answer["sign_in_url"] = f.signInUrl;
        return Reply::json(200, answer);
    });
    route(host, f, "GET", "/v1/endpoints/enrollments", [&f](const HandlerRequest&) {
        Value answer = Value::object();
        answer["enrollments"] = f.enrollments;
        return Reply::json(200, answer);
    });
    // Revocations are logged before the bearer is checked: the log shows
    // what the host was asked.
    host.on("DELETE", "/v1/endpoints/enrollments/:id", [&f](const HandlerRequest& r) {
        const std::string id = r.param("id");
        std::optional<std::string> bearer;
        if (const std::string* auth = r.request.header("Authorization")) bearer = *auth;
        f.revocations.push_back({id, bearer});
        // The check applies only when a token is set. A request with no Authorization header
        // leaves bearer empty, which compares unequal to any string, so it is refused too.
        if (f.token && bearer != "Bearer " + *f.token) {
            return errorReply(401, "unauthorized", "bad bearer token");
        }
        // The enrollments are a JSON array, so removal rebuilds it from the entries with another
        // id. The found flag then separates 204 from 404.
        Value kept = Value::array();
        bool found = false;
        for (const auto& e : f.enrollments) {
            if (textOr(e, "id") == id) {
                found = true;
            } else {
                kept.push_back(e);
            }
        }
        f.enrollments = std::move(kept);
        return found ? Reply::status(204) : errorReply(404, "not_found", "no such enrollment");
    });
    route(host, f, "POST", "/v1/endpoints/pairing-codes", [&f](const HandlerRequest& r) {
        // Logged before the refusal below, so a test can see the body of a refused request as
        // well.
        f.mintRequests.push_back(bodyOf(r));
        if (f.refuseNamedMint) {
            return errorReply(403, "pairing_code_escalation", "not for somebody else yet");
        }
        Value answer = Value::object();
        // The trailing number is the count of mint requests so far, refused ones included, so each
        // link differs. After one refusal, the next successful mint ends in c=2.
        answer["pair_uri"] =
            "velmarin-chat://pair?a=ann.humans.example&c=" + std::to_string(f.mintRequests.size());
        answer["code"] = "K7Q2M9";
        answer["expires_at"] = "2026-01-01T00:05:00.000Z";
        return Reply::json(201, answer);
    });
    route(host, f, "GET", "/v1/me/publication", [&f](const HandlerRequest&) {
        return f.publication ? Reply::json(200, *f.publication)
                             : errorReply(404, "not_found", "no publication");
    });
    // PUT and DELETE differ only in the flag they set. DELETE does not drop the object: it leaves
    // it with published false, so a later GET answers 200, not 404.
    for (auto [method, published] : {std::pair{"PUT", true}, std::pair{"DELETE", false}}) {
        route(host, f, method, "/v1/me/publication", [&f, published](const HandlerRequest&) {
            if (!f.publication) f.publication = Value::object();
            (*f.publication)["published"] = published;
            return Reply::status(204);
        });
    }
    route(host, f, "PATCH", "/v1/me", [&f](const HandlerRequest& r) {
        // The optional is logged as it is, so a test can tell a cleared name from an empty one.
        // With no name, display_name becomes a JSON null; without a publication, only the log
        // changes.
        auto name = jsonkit::tolerantString(bodyOf(r), "published_name");
        f.publishedNames.push_back(name);
        if (f.publication) (*f.publication)["display_name"] = name ? Value(*name) : Value();
        return Reply::json(200, Value::object());
    });
    // The operator's version, asked without a bearer.
    host.on("GET", "/v1/ping", [&f](const HandlerRequest&) {
        Value body = Value::object();
        // With no version set, the answer is an empty object, so the field is absent rather than
        // null.
        if (f.operatorVersion) body["operator_version"] = *f.operatorVersion;
        return Reply::json(200, body);
    });
    route(host, f, "PUT", "/v1/me/avatar", [&f](const HandlerRequest& r) {
        const std::string* type = r.request.header("Content-Type");
        // Keeps the raw body together with its content type, or an empty type if the header is
        // missing. A second upload replaces the first.
        f.avatar = HostApiFake::Avatar{type ? *type : "", r.request.body};
        return Reply::json(200, Value::object());
    });
    route(host, f, "DELETE", "/v1/me/avatar", [&f](const HandlerRequest&) {
        f.avatar.reset();
        return Reply::status(204);
    });
    route(host, f, "GET", "/v1/admin/sub-users",
          [&f](const HandlerRequest&) { return Reply::json(200, listOf(f.subUsers)); });
    route(host, f, "POST", "/v1/admin/sub-users", [&f](const HandlerRequest& r) {
        const Value body = bodyOf(r);
        // The whole request body is logged, while the stored sub-user keeps only the display name.
        // The answer carries just the new id; the full entry appears in the list route.
        f.memberRequests.push_back(body);
        Value u = Value::object();
        u["id"] = "u" + std::to_string(f.subUsers.size() + 1);
        u["display_name"] = textOr(body, "display_name");
        u["created_at"] = kTime;
        f.subUsers.push_back(u);
        Value answer = Value::object();
        answer["id"] = u["id"];
        return Reply::json(201, answer);
    });
    route(host, f, "POST", "/v1/admin/sub-users/:id/account-binding",
          [&f](const HandlerRequest& r) {
              f.bindingOffers.push_back(r.param("id"));
              return Reply::status(201);
          });
}

void installStreams(LoopbackHost& host, HostApiFake& f) {
    route(host, f, "GET", "/v1/chat/clients/events", [&f](const HandlerRequest&) {
        // Each connection adds a channel and earlier ones stay in the list, so a reconnect shows
        // up as one more entry, and the newest is last.
        auto channel = std::make_shared<EventChannel>();
        f.clientEventStreams.push_back(channel);
        return Reply::events(channel);
    });
    route(host, f, "GET", "/ingest/v1/events", [&f](const HandlerRequest&) {
        auto channel = std::make_shared<EventChannel>();
        f.ingressStreams.push_back(channel);
        return Reply::events(channel);
    });
    route(host, f, "GET", "/ingest/v1/events/:id", [&f](const HandlerRequest& r) {
        for (const auto& e : f.ingressEvents)
            if (textOr(e, "id") == r.param("id")) return Reply::json(200, e);
        return errorReply(404, "not_found", "no such event");
    });
    // After the detail route: the latest match wins.
    route(host, f, "GET", "/ingest/v1/events/list", [&f](const HandlerRequest& r) {
        const std::size_t limit = numberParam(r, "limit", 50);
        Value list = Value::array();
        for (const auto& e : f.ingressEvents) {
            if (list.size() == limit) break;
            list.push_back(e);
        }
        return Reply::json(200, list);
    });
}

// Returns the last opened channel of a list. Throwing with the stream's name when there is none
// makes a test that asks too early fail with a readable message instead of dereferencing an empty
// list.
template <class Channels>
EventChannel& latest(const Channels& channels, const char* what) {
    if (channels.empty()) throw std::logic_error(std::string("no ") + what + " was opened");
    return *channels.back();
}

}  // namespace

Value HostApiFake::conversation(const std::string& id, const std::string& target) {
    Value c = Value::object();
    c["id"] = id;
    c["target_velmarin"] = target;
    c["created_at"] = kTime;
    c["updated_at"] = kTime;
    return c;
}

// Builds a seeded message with a single text block. Its role is "assistant", unlike a posted
// message, which defaults to "user", so it reads as coming from the other side.
Value HostApiFake::message(const std::string& id, const std::string& conversationId, int64_t seq,
                           const std::string& text) {
    Value block = Value::object();
    block["type"] = "text";
    block["text"] = text;
    Value m = Value::object();
    m["id"] = id;
    m["conversation_id"] = conversationId;
    m["seq"] = seq;
    m["role"] = "assistant";
    m["blocks"] = Value::array();
    m["blocks"].push_back(block);
    m["created_at"] = kTime;
    return m;
}

// Appends n conversations numbered from first: n 3 and first 5 give c5, c6 and c7, with targets
// such as c5.humans.example. Zero or a negative n adds nothing.
void HostApiFake::addConversations(int n, int first) {
    for (int i = 0; i < n; ++i) {
        const std::string id = "c" + std::to_string(first + i);
        conversations.push_back(conversation(id, id + ".humans.example"));
    }
}

EventChannel& HostApiFake::conversationStream(const std::string& conversationId) const {
    // Uses find rather than the index operator, which would add an empty entry and cannot be
    // called on a const map.
    auto it = conversationStreams.find(conversationId);
    if (it == conversationStreams.end())
        throw std::logic_error("no conversation stream was opened");
    return latest(it->second, "conversation stream");
}

EventChannel& HostApiFake::clientEventStream() const {
    return latest(clientEventStreams, "client-event stream");
}

EventChannel& HostApiFake::ingressStream() const {
    return latest(ingressStreams, "ingress stream");
}

// Takes the state from the host and registers every route group on it. The handlers hold a
// reference to that state, so it must stay in place for as long as the host can serve requests.
// The returned reference is the same object, so changes a test makes through it show in later
// answers.
HostApiFake& installHostApi(LoopbackHost& host) {
    HostApiFake& f = host.area<HostApiFake>();
    installConversations(host, f);
    installMessages(host, f);
    installAgentsReportsBlocks(host, f);
    installManagement(host, f);
    installStreams(host, f);
    return f;
}

}  // namespace velmarin::test
