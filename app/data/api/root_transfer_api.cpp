/*
 * Moves a sealed root envelope between devices through a slot on the operator host, and mints
 * pairing codes. One side mints a slot and collects from it, the other deposits into it, and the
 * slot id ties the calls together. Requests go straight to send, so transport errors are not
 * translated. Except in collect, expected compares the status before a body is used.
 */
#include "app/data/api/root_transfer_api.h"

#include "toolkit/json/base64.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Path;

namespace {

Path slotPath(const std::string& slotId) {
    return std::move(Path("/v1/endpoints/root-transfers").id(slotId));
}

// The body of an answer with the expected status.
async::Future<std::string> expected(async::Future<net::HttpResponse> sending, int status,
                                    std::string operation) {
    // The match is exact: a deposit answered with 200 instead of 204 throws, and the exception
    // names the operation and the status.
    const net::HttpResponse answer = co_await sending;
    if (answer.status != status)
        throw RootTransferApiException(std::move(operation), answer.status);
    co_return answer.body;
}

}  // namespace

RootTransferApi::RootTransferApi(net::Url baseUrl, std::string token,
                                 std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<RootTransferSlot> RootTransferApi::mintSlot() {
    auto sending = http()->send(request(net::Method::POST, Path("/v1/endpoints/root-transfers")));
    auto accepted = expected(std::move(sending), 201, "mint slot");
    const std::string body = co_await accepted;
    co_return readTransferSlot(body);
}

// The parameters are taken by value because this is a coroutine: references could dangle once the
// caller moves on.
async::Future<void> RootTransferApi::deposit(std::string slotId, std::vector<uint8_t> envelope) {
    net::HttpRequest r = request(net::Method::POST, slotPath(slotId));
    Value body = Value::object();
    // The envelope travels as URL-safe base64 text, since JSON cannot hold raw bytes;
    // readSealedBlob reverses this on collecting.
    body["sealed_blob"] = jsonkit::base64UrlEncode(envelope);
    r.body = net::RequestBody::json(body);
    auto sending = http()->send(std::move(r));
    auto accepted = expected(std::move(sending), 204, "deposit");
    co_await accepted;
}

async::Future<std::optional<std::vector<uint8_t>>> RootTransferApi::collect(std::string slotId) {
    // The slot id is the only credential.
    net::HttpRequest r;
    // Built from the base URL instead of request, which would add the Authorization header.
    r.url = baseUrl().with(slotPath(slotId));
    auto sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Tested before the general status check, so that a receiver can poll: 404 is an ordinary
    // "nothing yet", not an exception.
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status != 200) throw RootTransferApiException("collect", answer.status);
    co_return readSealedBlob(answer.body);
}

async::Future<std::string> RootTransferApi::mintPairingCode() {
    net::HttpRequest r = request(net::Method::POST, Path("/v1/endpoints/pairing-codes"));
    Value body = Value::object();
    body["role"] = "human_held";
    body["key_custody"] = "client_held";
    body["transport_profile"] = "qr";
    // The requested lifetime is 300 seconds, or five minutes.
    body["ttl_seconds"] = 300;
    r.body = net::RequestBody::json(body);
    auto sending = http()->send(std::move(r));
    auto accepted = expected(std::move(sending), 201, "mint pairing code");
    const std::string answer = co_await accepted;
    co_return readPairingCode(answer);
}

}  // namespace velmarin::data
