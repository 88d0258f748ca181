/*
 * Carries out the device-join calls over HTTP and turns each answer into a record, a flag or a
 * DeviceJoinException. A method hands attempt a lambda that builds the request, then passes the
 * future it gets to a free coroutine such as created or decided, which judges the status and
 * leaves the body to the readers of device_join_wire. Approve, approveByDelegation and decline
 * share decide and differ in path ending and body. The coroutines hold no pointer to the client,
 * which is what lets it go away while a call is running.
 */
#include "app/data/api/device_join_api.h"

#include "toolkit/json/base64.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Path;

namespace {

// The path of one request. The withdraw, approve and decline calls add their action as a further
// segment.
Path requestPath(const std::string& requestId) {
    return std::move(Path("/v1/endpoints/device-join-requests").id(requestId));
}

net::HttpRequest joinRequest(net::Method method, const net::Url& base, const Path& path,
                             const std::optional<std::string>& token,
                             const std::optional<Value>& body) {
    net::HttpRequest r;
    r.method = method;
    r.url = base.with(path);
    if (token) r.header("Authorization", "Bearer " + *token);
    r.header("Accept", "application/json");
    if (body) r.body = net::RequestBody::json(*body);
    return r;
}

// Without an answer the exception carries no status, which sets an unreachable host apart from one
// that refused. The result refers to the argument, so callers keep the Attempted in a local of
// their own.
const Attempted& answered(const Attempted& sent) {
    if (!sent.answer) throw DeviceJoinException(DeviceJoinFailure::unavailable, std::nullopt);
    return sent;
}

async::Future<DeviceJoinCreated> created(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    const net::HttpResponse& answer = *answered(sent).answer;
    co_return readJoinCreated(answer.status, answer.body);
}

// Both a 404 and a 200 whose body does not read give none, while 429 keeps its own failure so that
// a polling caller can slow down.
async::Future<std::optional<DeviceJoinStatus>> status(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    const net::HttpResponse& answer = *answered(sent).answer;
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status == 429) throw DeviceJoinException(DeviceJoinFailure::rateLimited, 429);
    if (answer.status != 200) {
        throw DeviceJoinException(DeviceJoinFailure::unavailable, answer.status);
    }
    co_return readJoinStatus(answer.body);
}

// A 404 or 409 is a normal outcome here and gives false; other statuses, 429 included, throw
// unavailable with their number.
async::Future<bool> withdrawn(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    const net::HttpResponse& answer = *answered(sent).answer;
    if (answer.status == 200) co_return true;
    if (answer.status == 404 || answer.status == 409) co_return false;
    throw DeviceJoinException(DeviceJoinFailure::unavailable, answer.status);
}

// This one does without answered, because a missing answer must give none and not an exception. An
// empty list is a different result: the host answered and nothing is pending.
async::Future<std::optional<std::vector<PendingDeviceJoinRequest>>> listed(
    async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer || sent.answer->status != 200) co_return std::nullopt;
    co_return readPendingJoinRequests(sent.answer->body);
}

// Success is exactly 200. A status without a case of its own, such as 500, stays unavailable and
// keeps its number in the exception.
async::Future<void> decided(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    const int code = answered(sent).answer->status;
    if (code == 200) co_return;
    DeviceJoinFailure failure = DeviceJoinFailure::unavailable;
    if (code == 401) {
        failure = DeviceJoinFailure::rejected;
    } else if (code == 404 || code == 409) {
        failure = DeviceJoinFailure::notPending;
    } else if (code == 422) {
        failure = DeviceJoinFailure::invalid;
    }
    throw DeviceJoinException(failure, code);
}

}  // namespace

DeviceJoinApi::DeviceJoinApi(net::Url baseUrl, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::nullopt, std::move(clock)) {}

async::Future<DeviceJoinCreated> DeviceJoinApi::create(std::string deviceLabel,
                                                       std::string hubToken, Key32 publicKey) {
    // The lambda refers to the parameters, so it has to run before this function returns; the
    // coroutine below gets just the future.
    auto attempting = attempt(http(), [&] {
        Value body = Value::object();
        body["hub_token"] = hubToken;
        body["public_key"] =
            jsonkit::base64UrlEncode(jsonkit::Bytes(publicKey.begin(), publicKey.end()));
        body["device_label"] = deviceLabel;
        // No bearer token goes out, since the asking device has none yet; hub_token in the body is
        // its credential.
        return joinRequest(net::Method::POST, baseUrl(), Path("/v1/endpoints/device-join-requests"),
                           std::nullopt, body);
    });
    return created(std::move(attempting));
}

async::Future<std::optional<DeviceJoinStatus>> DeviceJoinApi::read(std::string requestId) {
    auto attempting = attempt(http(), [&] {
        return joinRequest(net::Method::GET, baseUrl(), requestPath(requestId), std::nullopt,
                           std::nullopt);
    });
    return status(std::move(attempting));
}

async::Future<bool> DeviceJoinApi::withdraw(std::string requestId) {
    auto attempting = attempt(http(), [&] {
        return joinRequest(net::Method::POST, baseUrl(), requestPath(requestId).add("withdraw"),
                           std::nullopt, std::nullopt);
    });
    return withdrawn(std::move(attempting));
}

async::Future<std::optional<std::vector<PendingDeviceJoinRequest>>> DeviceJoinApi::listPending(
    std::string token) {
    auto attempting = attempt(http(), [&] {
        return joinRequest(net::Method::GET, baseUrl(), Path("/v1/endpoints/device-join-requests"),
                           token, std::nullopt);
    });
    return listed(std::move(attempting));
}

async::Future<void> DeviceJoinApi::approve(std::string token, std::string requestId,
                                           Key32 senderPublicKey, std::string slotId) {
    // The status answer that readJoinStatus reads has members of these same two names, slot_id and
    // sender_public_key.
    Value body = Value::object();
    body["slot_id"] = slotId;
    body["sender_public_key"] =
        jsonkit::base64UrlEncode(jsonkit::Bytes(senderPublicKey.begin(), senderPublicKey.end()));
    return decide(token, requestId, "approve", std::move(body));
}

async::Future<void> DeviceJoinApi::approveByDelegation(Value delegation, std::string token,
                                                       std::string requestId) {
    // The "approval" member marks this form of approval, which carries a signed-over delegation
    // value in place of a slot and a sender key.
    Value body = Value::object();
    body["approval"] = "delegation";
    body["delegation"] = std::move(delegation);
    return decide(token, requestId, "approve", std::move(body));
}

async::Future<void> DeviceJoinApi::decline(std::string token, std::string requestId) {
    return decide(token, requestId, "decline", std::nullopt);
}

// The references need to hold just until this function returns, as the request is complete by
// then. The action becomes the last path segment.
async::Future<void> DeviceJoinApi::decide(const std::string& token, const std::string& requestId,
                                          const char* action, std::optional<Value> body) {
    auto attempting = attempt(http(), [&] {
        return joinRequest(net::Method::POST, baseUrl(), requestPath(requestId).add(action), token,
                           body);
    });
    return decided(std::move(attempting));
}

}  // namespace velmarin::data
