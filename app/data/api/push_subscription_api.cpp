/*
 * Sends a device's push registration to the operator host and turns the reply into plain
 * completion or an exception. put starts the request and hands the pending attempt to answered,
 * which judges it. The success body is never read; a refusal's body becomes the exception's
 * message.
 */
#include "app/data/api/push_subscription_api.h"

#include "app/data/api/push_subscription_wire.h"
#include "toolkit/net/url.h"

namespace velmarin::data {
namespace {

// Takes the future by value so that the coroutine frame owns it after put has returned. An attempt
// without an answer rethrows its stored error, so callers can tell a failed connection from a
// refusal.
async::Future<void> answered(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) std::rethrow_exception(sent.error);
    const int status = sent.answer->status;
    if (status != 200 && status != 201 && status != 204)
        throw PushSubscriptionException(status, pushRefusalMessage(sent.answer->body));
}

}  // namespace

json::Value PushRegistration::toJson() const {
    json::Value object = json::Value::object();
    object["endpoint"] = endpoint;
    object["p256dh"] = p256dh;
    object["auth"] = auth;
    return object;
}

std::string PushRegistration::endpointHost() const {
    auto url = net::Url::parse(endpoint);
    return url ? url->host() : "<unparseable>";
}

PushSubscriptionApi::PushSubscriptionApi(net::Url baseUrl, std::string token,
                                         std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<void> PushSubscriptionApi::put(const std::string& endpointId,
                                             const PushRegistration& registration) {
    // The builder captures put's parameters by reference, so it must have run before put returns.
    auto attempting = attempt(http(), [&] {
        auto r = request(net::Method::PUT,
                         net::Path("/v1/endpoints").id(endpointId).add("push-subscription"));
        r.body = net::RequestBody::json(registration.toJson());
        return r;
    });
    return answered(std::move(attempting));
}

}  // namespace velmarin::data
