/*
 * Takes uploads of location events and requests to erase them, with answers a test can script.
 * Each handler checks the bearer first, then uses up one queued reply if there is one, and
 * otherwise gives its normal answer. A scripted upload reply leaves `events` untouched, while
 * `batches` still records its size.
 */
#include "test_support/loopback_location.h"

namespace velmarin::test {

std::vector<jsonkit::Value> LocationFake::ofKind(const std::string& kind) const {
    std::vector<jsonkit::Value> out;
    // is_object() is tested first because value() looks up a key and needs an object.
    for (const auto& e : events)
        if (e.is_object() && e.value("kind", "") == kind) out.push_back(e);
    return out;
}

namespace {

bool authorised(const LocationFake& f, const HandlerRequest& r) {
    // With no token set the routes are open; otherwise the header must equal the whole "Bearer
    // <token>" text.
    if (!f.token) return true;
    const std::string* h = r.request.header("Authorization");
    return h && *h == "Bearer " + *f.token;
}

}  // namespace

LocationFake& installLocation(LoopbackHost& host) {
    LocationFake& f = host.area<LocationFake>();
    host.on("POST", "/v1/location/events", [&f](const HandlerRequest& r) {
        if (!authorised(f, r)) return Reply::status(401);
        jsonkit::Value body;
        try {
            body = r.request.json();
        } catch (...) {
            return Reply::status(400);
        }
        const jsonkit::Value* list = jsonkit::find(body, "events");
        if (!list || !list->is_array()) return Reply::status(400);
        // Counted before the scripted reply, so a test sees attempts that it made fail. Two events
        // answered by a scripted 500 and then sent again give batches 2 and 2, but two stored
        // events.
        f.batches.push_back(list->size());
        if (!f.postReplies.empty()) {
            Reply next = f.postReplies.front();
            f.postReplies.pop_front();
            return next;
        }
        for (const auto& e : *list)
            f.events.push_back(e);
        jsonkit::Value answer = jsonkit::Value::object();
        answer["accepted"] = list->size();
        return Reply::json(200, answer);
    });
    host.on("DELETE", "/v1/location/events", [&f](const HandlerRequest& r) {
        if (!authorised(f, r)) return Reply::status(401);
        if (!f.eraseReplies.empty()) {
            Reply next = f.eraseReplies.front();
            f.eraseReplies.pop_front();
            return next;
        }
        jsonkit::Value answer = jsonkit::Value::object();
        answer["erased"] = f.erasable;
        return Reply::json(200, answer);
    });
    return f;
}

}  // namespace velmarin::test
