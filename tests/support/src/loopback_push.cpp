/*
 * Records each push subscription the client puts, with its endpoint id, path and body, and then
 * answers with the next scripted reply, or with 204 when none is queued.
 */
#include "test_support/loopback_push.h"

#include "loopback_area_kit.h"

namespace velmarin::test {

PushSubscriptionFake& installPushSubscriptions(LoopbackHost& host) {
    PushSubscriptionFake& f = host.area<PushSubscriptionFake>();
    onWithBearer(host, f.token, "PUT", "/v1/endpoints/:id/push-subscription",
                 [&f](const HandlerRequest& r) {
                     f.puts.push_back({r.param("id"), r.request.path, bodyOf(r)});
                     if (f.replies.empty()) return Reply::status(204);
                     Reply next = f.replies.front();
                     f.replies.pop_front();
                     return next;
                 });
    return f;
}

}  // namespace velmarin::test
