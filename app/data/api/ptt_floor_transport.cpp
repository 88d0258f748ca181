/*
 * Asks the operator host for the push-to-talk floor, keeps it alive and gives it back. The three
 * public methods share post to build the request and pass the pending answer to a small coroutine
 * that reads it. The transmission id for renewing and releasing comes from the caller, as this
 * class keeps no floor state.
 */
#include "app/data/api/ptt_floor_transport.h"

#include <stdexcept>

#include "toolkit/json/value.h"

namespace velmarin::data {

using audio::FloorDenied;
using audio::FloorGrant;
using audio::PttFloorLostReason;

namespace {

// Only a 409 means that the floor is busy; any other status but 200, such as 500, is a transport
// error. Exceptions from the send or from reading the body pass through to the caller.
async::Future<FloorGrant> granted(async::Future<net::HttpResponse> sending) {
    net::HttpResponse answer = co_await sending;
    if (answer.status == 200) co_return readFloorGrant(answer.body);
    if (answer.status == 409) co_return FloorDenied{PttFloorLostReason::busy};
    co_return FloorDenied{PttFloorLostReason::transportError};
}

async::Future<bool> renewed(async::Future<net::HttpResponse> sending) {
    net::HttpResponse answer = co_await sending;
    co_return answer.status == 200;
}

// Swallows each failure of the send and ignores the status, so the caller cannot tell whether the
// host released the floor.
async::Future<void> released(async::Future<net::HttpResponse> sending) {
    try {
        co_await sending;
    } catch (...) {
    }
}

}  // namespace

PttHttpFloorTransport::PttHttpFloorTransport(net::Url baseUrl, std::string token,
                                             std::shared_ptr<net::HttpSession> http)
    : baseUrl_(std::move(baseUrl)), token_(std::move(token)), http_(std::move(http)) {}

// Conversation "c1" with operation "key" and priority routine gives POST
// /v1/chat/conversations/c1/ptt/key with the body {"priority": "routine"}.
std::optional<net::HttpRequest> PttHttpFloorTransport::post(const std::string& conversationId,
                                                            const char* operation, const char* key,
                                                            std::string_view value,
                                                            async::Duration limit) const {
    net::Path path("/v1/chat/conversations");
    try {
        // The id is caller data and may be rejected, so it goes through id() inside the try; the
        // segments added afterwards are fixed literals.
        path.id(conversationId);
    } catch (const net::InvalidPathSegment&) {
        return std::nullopt;
    }
    path.add("ptt").add(operation);
    net::HttpRequest r;
    r.method = net::Method::POST;
    r.url = baseUrl_.with(path);
    r.header("Authorization", "Bearer " + token_);
    jsonkit::Value body = jsonkit::Value::object();
    body[key] = std::string(value);
    r.body = net::RequestBody::json(body);
    r.limit = limit;
    return r;
}

async::Future<FloorGrant> PttHttpFloorTransport::requestFloor(std::string conversationId,
                                                              audio::PttPriority priority) {
    auto r = post(conversationId, "key", "priority", audio::priorityName(priority), kKeyLimit);
    if (!r)
        return async::Future<FloorGrant>::ready(FloorDenied{PttFloorLostReason::transportError});
    return granted(http_->send(std::move(*r)));
}

async::Future<bool> PttHttpFloorTransport::keepalive(std::string conversationId,
                                                     std::string transmissionId) {
    auto r = post(conversationId, "renew", "transmission_id", transmissionId, kRenewLimit);
    // Reported as not confirmed instead of thrown, so the caller sees the same result as for a
    // status other than 200.
    if (!r) return async::Future<bool>::ready(false);
    return renewed(http_->send(std::move(*r)));
}

async::Future<void> PttHttpFloorTransport::releaseFloor(std::string conversationId,
                                                        std::string transmissionId) {
    auto r = post(conversationId, "release", "transmission_id", transmissionId, kReleaseLimit);
    // There is nothing to give back: requestFloor denies such an id without sending, so it cannot
    // have been granted the floor here.
    if (!r) return async::Future<void>::ready();
    return released(http_->send(std::move(*r)));
}

}  // namespace velmarin::data
