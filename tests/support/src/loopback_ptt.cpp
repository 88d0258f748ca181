/*
 * Keeps one push-to-talk floor per conversation: key takes it, renew extends it and release gives
 * it up, with the host's clock deciding when a silent holder has lost it. Each route first uses up
 * a scripted reply if one is queued, and such a reply leaves the holders as they were.
 */
#include "test_support/loopback_ptt.h"

#include "loopback_area_kit.h"

namespace velmarin::test {

// Expiry is applied on lookup: a holder past its time is erased here and reported as nullptr, so
// callers need no check of their own. The limit itself still counts as held: with an expiry of 5
// seconds, 5 is held and anything above is not.
const PttFloorFake::Holder* PttFloorFake::holder(const std::string& conversationId,
                                                 async::WallTime now) {
    auto it = holders.find(conversationId);
    if (it == holders.end()) return nullptr;
    if (now - it->second.lastSeen > expiry) {
        holders.erase(it);
        return nullptr;
    }
    return &it->second;
}

namespace {

// Returns the whole header value, with its "Bearer " prefix, or an empty string when there is
// none.
std::string bearerOf(const HandlerRequest& r) {
    const std::string* h = r.request.header("Authorization");
    return h ? *h : "";
}

std::string textOf(const jsonkit::Value& body, const char* key) {
    const jsonkit::Value* v = jsonkit::find(body, key);
    return v && v->is_string() ? v->get<std::string>() : "";
}

// Takes the front reply off the queue, so each one is used once and in order; an empty queue means
// the normal handling goes on.
std::optional<Reply> scripted(std::deque<Reply>& replies) {
    if (replies.empty()) return std::nullopt;
    Reply next = replies.front();
    replies.pop_front();
    return next;
}

}  // namespace

PttFloorFake& installPttFloor(LoopbackHost& host) {
    PttFloorFake& f = host.area<PttFloorFake>();
    async::Clock& clock = host.clock();
    onWithBearer(host, f.token, "POST", "/v1/chat/conversations/:id/ptt/key",
                 [&f, &clock](const HandlerRequest& r) {
                     if (auto s = scripted(f.keyReplies)) return *s;
                     std::string priority = textOf(bodyOf(r), "priority");
                     if (priority.empty()) return errorReply(400, "bad_request", "no priority");
                     std::string id = r.param("id");
                     // The lookup also refuses the current holder: keying again before release or
                     // expiry gives 409, whoever asks.
                     if (f.holder(id, clock.now()))
                         return errorReply(409, "floor_busy", "the floor is taken");
                     std::string tx = "tx-" + std::to_string(++f.granted);
                     f.holders[id] = {tx, bearerOf(r), priority, clock.now()};
                     jsonkit::Value answer = jsonkit::Value::object();
                     answer["transmission_id"] = tx;
                     return Reply::json(200, answer);
                 });
    onWithBearer(host, f.token, "POST", "/v1/chat/conversations/:id/ptt/renew",
                 [&f, &clock](const HandlerRequest& r) {
                     // Counted before the scripted reply and the holder check, so refused renewals
                     // are included.
                     ++f.renewals;
                     if (auto s = scripted(f.renewReplies)) return *s;
                     std::string tx = textOf(bodyOf(r), "transmission_id");
                     auto* h = f.holder(r.param("id"), clock.now());
                     if (!h || h->transmissionId != tx)
                         return errorReply(409, "not_holder", "the floor is not yours");
                     // holder() returns a pointer to const, so the time is written through the
                     // map. The entry exists, as the lookup above has just found it.
                     f.holders[r.param("id")].lastSeen = clock.now();
                     return Reply::json(200, jsonkit::Value::object());
                 });
    onWithBearer(host, f.token, "POST", "/v1/chat/conversations/:id/ptt/release",
                 [&f, &clock](const HandlerRequest& r) {
                     ++f.releases;
                     if (auto s = scripted(f.releaseReplies)) return *s;
                     std::string tx = textOf(bodyOf(r), "transmission_id");
                     // A holder whose time ran out is already gone after this call, so a late
                     // release gets 404 and not 204.
                     auto* h = f.holder(r.param("id"), clock.now());
                     if (!h || h->transmissionId != tx)
                         return errorReply(404, "not_holder", "no such transmission");
                     f.holders.erase(r.param("id"));
                     return Reply::status(204);
                 });
    return f;
}

}  // namespace velmarin::test
