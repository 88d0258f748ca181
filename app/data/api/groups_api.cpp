/*
 * Sends the group lane's requests and reads their answers. An operation fills a JSON body where it
 * needs one and gives it to the shared post helper, which starts the request. The resulting future
 * passes through a check that turns a refused status into an exception, and only an accepted body
 * is read further. The key package callback is just stored and handed out; no operation here calls
 * it.
 */
#include "app/data/api/groups_api.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Path;

namespace {

Path groupPath(const std::string& groupRef) {
    return std::move(Path("/v1/chat/groups").id(groupRef));
}

// A status above 299 is a refusal; the answer otherwise.
async::Future<std::string> acceptedBody(async::Future<net::HttpResponse> sending) {
    const net::HttpResponse answer = co_await sending;
    // 299 still passes, while 302 or 404 throws. The exception surfaces where the operation awaits
    // the accepted body.
    if (answer.status > 299) throw groupRefusalOf(answer.status, answer.body);
    co_return answer.body;
}

}  // namespace

GroupsApi::GroupsApi(net::Url baseUrl, std::string token, KeyPackageFetch fetchKeyPackage,
                     std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)),
      fetchKeyPackage_(std::move(fetchKeyPackage)) {}

// This is a plain function, not a coroutine: the request is built and handed over before it
// returns. Callers may therefore pass a temporary path, which would dangle if this body ran on
// after a suspension.
async::Future<net::HttpResponse> GroupsApi::post(const Path& path,
                                                 std::optional<jsonkit::Value> body) {
    net::HttpRequest r = request(net::Method::POST, path);
    if (body) {
        r.body = net::RequestBody::json(*body);
    } else {
        // The lane sends it on every request, also without a body.
        r.header("Content-Type", "application/json");
    }
    return http()->send(std::move(r));
}

// Parameters are taken by value so that they live in the coroutine's frame and outlast the
// caller's own strings.
async::Future<GroupRegistration> GroupsApi::registerGroup(std::string groupRef) {
    Value body = Value::object();
    body["group_ref"] = groupRef;
    async::Future<net::HttpResponse> sending = post(Path("/v1/chat/groups"), body);
    async::Future<std::string> accepted = acceptedBody(std::move(sending));
    const std::string answer = co_await accepted;
    co_return readGroupRegistration(answer);
}

async::Future<GroupSendResult> GroupsApi::send(std::string groupRef, jsonkit::Bytes ciphertext,
                                               std::string envelopeKind, GroupSendOptions options) {
    Value body = Value::object();
    body["envelope_kind"] = envelopeKind;
    body["ciphertext"] = jsonkit::base64Encode(ciphertext);
    // Unset options are left out of the body, not sent as null. The epoch is tested for presence,
    // not value, so a commit from epoch 0 is still sent.
    if (!options.toVelmarins.empty()) body["to_velmarins"] = options.toVelmarins;
    if (options.toVelmarin) body["to_velmarin"] = *options.toVelmarin;
    if (options.commitFromEpoch) body["commit_from_epoch"] = *options.commitFromEpoch;
    async::Future<net::HttpResponse> sending = post(groupPath(groupRef).add("envelopes"), body);
    async::Future<std::string> accepted = acceptedBody(std::move(sending));
    const std::string answer = co_await accepted;
    // The reader runs for its check alone: an exception from it reaches the caller, but nothing it
    // reads goes into the result.
    readGroupSendAnswer(answer);
    co_return GroupSendResult{};
}

async::Future<std::string> GroupsApi::join(std::string groupRef, GroupSequencer sequencer) {
    Value seq = Value::object();
    seq["fqdn"] = sequencer.fqdn;
    seq["kid"] = sequencer.kid;
    Value body = Value::object();
    body["sequencer"] = std::move(seq);
    async::Future<net::HttpResponse> sending = post(groupPath(groupRef).add("join"), body);
    async::Future<std::string> accepted = acceptedBody(std::move(sending));
    const std::string answer = co_await accepted;
    co_return readGroupJoinAnswer(answer);
}

async::Future<void> GroupsApi::leave(std::string groupRef) {
    async::Future<net::HttpResponse> sending = post(groupPath(groupRef).add("leave"), std::nullopt);
    async::Future<std::string> accepted = acceptedBody(std::move(sending));
    // The body is discarded, but the await is still needed for a refusal to reach the caller.
    co_await accepted;
}

}  // namespace velmarin::data
