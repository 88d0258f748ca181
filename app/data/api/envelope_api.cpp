/*
 * Carries chat envelopes, key packages, device lists and agent assignments to and from the host
 * over HTTP. The single-answer operations share one path: request() builds the call,
 * http()->send() starts it, the status is compared with what that route answers on success, and a
 * reader turns the body into a value. Other statuses go to throwEnvelopeError, though several
 * lookups first turn 404 into an empty result. The subscription differs: it hands its request and
 * callbacks to an event stream that outlasts the call. No operation here stores anything for a
 * later one, so a cursor or key that must carry over is the caller's to keep.
 */
#include "app/data/api/envelope_api.h"

#include "app/data/api/service_errors.h"
#include "app/storage/device_id_store.h"
#include "toolkit/net/event_stream.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Method;
using net::Path;

namespace {

// The `what` text only names the answer in the error, as in "the assignment answer is not JSON".
// Any JSON kind passes, so the caller still has to check the shape.
Value answerJson(const net::HttpResponse& answer, std::string_view what) {
    auto parsed = jsonkit::parse(answer.body);
    if (!parsed) throw jsonkit::FormatError(std::string(what) + " is not JSON");
    return std::move(*parsed);
}

// A 200 or 201 answer as JSON of any kind.
Value createdJson(const net::HttpResponse& answer, std::string_view what) {
    // The status is checked before parsing, so a refusal with a body that is not JSON is reported
    // by its status and not as a FormatError.
    if (answer.status != 200 && answer.status != 201)
        throwEnvelopeError(answer.status, answer.body);
    return answerJson(answer, what);
}

// Keeps the order of the packages. No packages give an empty JSON array, not a missing field.
Value keyPackageList(const std::vector<Bytes>& keyPackages) {
    Value list = Value::array();
    for (const auto& kp : keyPackages)
        list.push_back(jsonkit::base64Encode(kp));
    return list;
}

// Returns the Path by value, because the temporary it is built on ends with this statement and a
// reference to it would dangle. The key-package fetches share this path and differ only in their
// query.
Path keyPackagePath(const std::string& address) {
    return std::move(Path("/v1/chat/key-packages").component(address));
}

// The base that callers extend: conversation "c1" followed by add("envelopes") gives
// /v1/chat/conversations/c1/envelopes.
Path conversationPath(const std::string& conversationId) {
    return std::move(Path("/v1/chat/conversations").id(conversationId));
}

}  // namespace

EnvelopeApi::EnvelopeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

// Success is 202 alone; even a 200 is handled as an error. The result is the envelope id read from
// the answer.
async::Future<std::string> EnvelopeApi::sendConversationEnvelope(std::string conversationId,
                                                                 Bytes ciphertext,
                                                                 std::string envelopeKind,
                                                                 std::optional<std::string> target,
                                                                 EnvelopeSendOptions options) {
    net::HttpRequest r = request(Method::POST, conversationPath(conversationId).add("envelopes"));
    Value body = Value::object();
    body["envelope_kind"] = envelopeKind;
    body["ciphertext"] = jsonkit::base64Encode(ciphertext);
    // A caller that may send the same envelope again has to pass its own key. Without one each
    // call draws a new UUID, so two calls count as two envelopes. The key is fixed in the body
    // before sending, so a repeat of this request by the transport carries the same one.
    body["idempotency_key"] =
        options.idempotencyKey ? *options.idempotencyKey : crypto::randomUuidV4();
    // Options that are not set are left out of the body instead of being sent as null.
    if (target) body["target_velmarin"] = *target;
    if (options.commitFromEpoch) body["commit_from_epoch"] = *options.commitFromEpoch;
    if (options.commitGroup) body["commit_group"] = *options.commitGroup;
    if (options.durationMs) body["duration_ms"] = *options.durationMs;
    if (options.delivery) body["delivery"] = *options.delivery;
    r.body = net::RequestBody::json(body);
    // The host keeps one envelope per idempotency key.
    r.repeatable = true;
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 202) throwEnvelopeError(answer.status, answer.body);
    co_return readSentEnvelopeId(answer.body);
}

async::Future<void> EnvelopeApi::ack(std::string conversationId, std::string envelopeId) {
    net::HttpRequest r = request(
        Method::POST, conversationPath(conversationId).add("envelopes").id(envelopeId).add("ack"));
    // A second acknowledgement of an envelope changes nothing; a drain sends
    // one per envelope, all on one kept connection.
    r.repeatable = true;
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // 204 carries no body, so there is nothing to read after the check.
    if (answer.status != 204) throwEnvelopeError(answer.status, answer.body);
}

// Fetches one page of waiting envelopes. With no cursor "after" is left out, whereas a cursor of 0
// is sent as after=0, so the two are different requests.
async::Future<PendingEnvelopes> EnvelopeApi::pending(std::optional<int64_t> cursor) {
    net::Query query;
    if (cursor) query.emplace_back("after", std::to_string(*cursor));
    // Each call asks for at most 50 entries; a longer backlog takes further calls with a moved
    // cursor.
    query.emplace_back("limit", "50");
    net::HttpRequest r = request(Method::GET, Path("/v1/chat/envelopes/pending"), query);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readPendingEnvelopes(answer.body);
}

// Not a coroutine: it returns the stream at once, and a refused opening is reported through the
// stream by the openFailure callback. The callbacks capture nothing, so they hold no pointer to
// this client.
async::Stream<EnvelopeStreamEvent> EnvelopeApi::subscribeAllEnvelopes() {
    net::HttpRequest r = request(Method::GET, Path("/v1/chat/envelopes/events"));
    r.header("Accept", "text/event-stream");
    net::EventStreamSpec<EnvelopeStreamEvent> spec;
    spec.sse = envelopeSseOptions();
    spec.build = [](const net::SseEvent& e) { return envelopeEventFromSse(e.name, e.data); };
    spec.openFailure = [](int status, const std::string& body) {
        // The callback has to return the error, not throw it, hence the wrapping into an
        // exception_ptr.
        return std::make_exception_ptr(envelopeStreamOpenFailure(status, body));
    };
    // Every end of the body looks like an orderly end, so the owner's
    // reconnect follows the "stream ended" path.
    spec.bodyFailureEndsStream = true;
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

// ---- Key packages -------------------------------------------------------------

async::Future<int64_t> EnvelopeApi::publishKeyPackages(std::vector<Bytes> keyPackages,
                                                       std::optional<std::string> poolVelmarin) {
    net::HttpRequest r = request(Method::POST, Path("/v1/chat/key-packages"));
    Value body = Value::object();
    body["key_packages"] = keyPackageList(keyPackages);
    // Without poolVelmarin the field is absent, and the choice of pool is left to the host.
    if (poolVelmarin) body["velmarin"] = *poolVelmarin;
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Only 201 counts as stored; a 200 would be treated as an error.
    if (answer.status != 201) throwEnvelopeError(answer.status, answer.body);
    co_return readStoredKeyPackages(answer.body);
}

// Sends the same request as publishKeyPackages without a pool name, but reads the pool figure from
// the answer instead of the stored count. That figure is optional, so callers must handle none
// even after a successful publish.
async::Future<std::optional<int64_t>> EnvelopeApi::publishKeyPackagesReportingPool(
    std::vector<Bytes> keyPackages) {
    net::HttpRequest r = request(Method::POST, Path("/v1/chat/key-packages"));
    Value body = Value::object();
    body["key_packages"] = keyPackageList(keyPackages);
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 201) throwEnvelopeError(answer.status, answer.body);
    co_return readKeyPackagePool(answer.body);
}

// None means that retiring was not possible here, which callers must keep apart from a count of 0.
async::Future<std::optional<int64_t>> EnvelopeApi::retireOwnKeyPackages() {
    net::HttpRequest r = request(Method::DELETE, Path("/v1/chat/key-packages"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // A missing route (404) or a route without DELETE (405) is an expected answer, not a failure.
    if (answer.status == 404 || answer.status == 405) co_return std::nullopt;
    if (answer.status == 403) {
        // The status alone does not settle a 403, so the body's code is decoded. Only
        // "sub_user_forbidden" gives none; a 403 with another code falls through to the check
        // below and is reported as an error.
        ErrorBody e = decodeErrorBody(answer.status, answer.body, errorRules::envelope);
        if (e.code == "sub_user_forbidden") co_return std::nullopt;
    }
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readRetiredKeyPackages(answer.body);
}

// Sends no query and reads a single package. A 404 is an error here, unlike in the lookups for one
// device or one enrollment.
async::Future<Bytes> EnvelopeApi::fetchPeerKeyPackage(std::string address) {
    net::HttpRequest r = request(Method::GET, keyPackagePath(address));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readPeerKeyPackage(answer.body);
}

async::Future<std::vector<Bytes>> EnvelopeApi::fetchPeerKeyPackages(std::string address) {
    net::HttpRequest r = request(Method::GET, keyPackagePath(address), {{"devices", "all"}});
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    std::vector<Bytes> packages = readKeyPackageList(answer.status, answer.body);
    // An empty list with status 200 is turned into an error, so a returned vector holds at least
    // one package and callers may use its first element.
    if (packages.empty()) {
        throw EnvelopeApiException(200, "unexpected_body",
                                   "key-package fetch returned no key package");
    }
    co_return packages;
}

// Asks for the packages of one device of the address. A 404 and an empty list both give none, so a
// caller cannot tell them apart.
async::Future<std::optional<Bytes>> EnvelopeApi::fetchPeerDeviceKeyPackage(std::string address,
                                                                           std::string deviceId) {
    net::HttpRequest r = request(Method::GET, keyPackagePath(address), {{"device", deviceId}});
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    std::vector<Bytes> packages = readKeyPackageList(answer.status, answer.body);
    // Has to precede front(), which is undefined on an empty vector. If several packages arrive,
    // the first is returned and the others are dropped.
    if (packages.empty()) co_return std::nullopt;
    co_return std::move(packages.front());
}

// Uses the same path as the other fetches but selects by enrollment id instead of device id; the
// two ids go into different query fields and are not interchangeable.
async::Future<std::optional<Bytes>> EnvelopeApi::fetchSiblingKeyPackage(std::string address,
                                                                        std::string enrollmentId) {
    net::HttpRequest r =
        request(Method::GET, keyPackagePath(address), {{"enrollment", enrollmentId}});
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readSiblingKeyPackage(answer.body);
}

// ---- Rejoin and sibling devices ----------------------------------------------------

async::Future<bool> EnvelopeApi::requestRejoin(std::string conversationId) {
    net::HttpRequest r =
        request(Method::POST, conversationPath(conversationId).add("rejoin-request"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 202) throwEnvelopeError(answer.status, answer.body);
    // The result comes from the body, not the status: 202 covers both true and false.
    co_return readRejoinIsNew(answer.body);
}

// Fetches the whole enrollment list and picks the entry on this side, so each lookup costs a full
// listing. The id is taken by value because it is read after the await, when the caller's string
// may be gone.
async::Future<std::optional<std::string>> EnvelopeApi::deviceIdOfEnrollment(
    std::string enrollmentId) {
    net::HttpRequest r = request(Method::GET, Path("/v1/endpoints/enrollments"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readDeviceIdOfEnrollment(answer.body, enrollmentId);
}

// Same route as deviceIdOfEnrollment, read as a list of devices instead of searched for one id.
async::Future<std::vector<SiblingDevice>> EnvelopeApi::listSiblingDevices() {
    net::HttpRequest r = request(Method::GET, Path("/v1/endpoints/enrollments"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readSiblingDevices(answer.body);
}

// ---- Agent assignments and sessions --------------------------------------------------

namespace {

// The common second half of the two assignment listings: the caller starts the request and this
// awaits it. The future is taken by value, so the coroutine owns it while suspended. A 404 becomes
// an empty list, which callers cannot tell from a host with no assignments.
async::Future<std::vector<AgentAssignment>> assignmentsAt(
    async::Future<net::HttpResponse> sending) {
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404) co_return std::vector<AgentAssignment>{};
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readAssignmentList(answer.body);
}

}  // namespace

// An ordinary function that passes on the future of assignmentsAt, so it has no await of its own.
async::Future<std::vector<AgentAssignment>> EnvelopeApi::listOpenAssignments() {
    net::HttpRequest r = request(Method::GET, Path("/v1/chat/agent-assignments"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    return assignmentsAt(std::move(sending));
}

async::Future<std::vector<AgentAssignment>> EnvelopeApi::listConversationAssignments(
    std::string conversationId) {
    net::HttpRequest r;
    // This function is not a coroutine, so an exception from building the path or the request
    // would leave the call itself. It is caught and put into a failed future, and the caller meets
    // it at the await, as with the coroutine operations.
    try {
        r = request(Method::GET, conversationPath(conversationId).add("agent-assignments"));
    } catch (...) {
        // current_exception() has to be called inside the handler; outside it there is no
        // exception to pick up.
        return async::Future<std::vector<AgentAssignment>>::failed(std::current_exception());
    }
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    return assignmentsAt(std::move(sending));
}

async::Future<AgentAssignment> EnvelopeApi::assignToAgent(std::string conversationId,
                                                          std::string enrollmentId) {
    net::HttpRequest r =
        request(Method::POST, conversationPath(conversationId).add("agent-assignments"));
    Value body = Value::object();
    body["enrollment_id"] = enrollmentId;
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // createdJson makes the status check here, accepting 200 as well as 201, so none follows the
    // await directly.
    const Value parsed = createdJson(answer, "the assignment answer");
    auto assignment = buildAgentAssignment(parsed);
    // Reached when the body is valid JSON but does not describe an assignment. The error keeps the
    // real success status and carries the whole body as its message.
    if (!assignment) throw EnvelopeApiException(answer.status, "bad_response", answer.body);
    co_return std::move(*assignment);
}

// Accepts 200 and 204 alike and reads no body, so callers learn only that the removal was
// accepted.
async::Future<void> EnvelopeApi::unassign(std::string conversationId, std::string assignmentId) {
    net::HttpRequest r = request(
        Method::DELETE, conversationPath(conversationId).add("agent-assignments").id(assignmentId));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200 && answer.status != 204) {
        throwEnvelopeError(answer.status, answer.body);
    }
}

// Reports at which epoch an assignment's change took place. The direction is in the path and the
// epoch in the body: added = false with epoch 7 posts {"epoch": 7} to the assignment's "removed"
// path.
async::Future<void> EnvelopeApi::reportAssignmentCommit(std::string conversationId,
                                                        std::string assignmentId, bool added,
                                                        int64_t epoch) {
    net::HttpRequest r = request(Method::POST, conversationPath(conversationId)
                                                   .add("agent-assignments")
                                                   .id(assignmentId)
                                                   .add(added ? "added" : "removed"));
    Value body = Value::object();
    body["epoch"] = epoch;
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
}

async::Future<ConversationAgents> EnvelopeApi::listConversationAgents(std::string conversationId) {
    net::HttpRequest r = request(Method::GET, conversationPath(conversationId).add("agents"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // A 404 gives a default-constructed value, so callers need no separate case for it.
    if (answer.status == 404) co_return ConversationAgents{};
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readConversationAgents(answer.body);
}

// Keeps a 404 apart from an empty listing: the first gives none, the second a vector without
// entries. The assignment listings fold both into an empty list.
async::Future<std::optional<std::vector<AgentSessionView>>> EnvelopeApi::listAgentSessions() {
    net::HttpRequest r = request(Method::GET, Path("/v1/chat/agent-sessions"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status != 200) throwEnvelopeError(answer.status, answer.body);
    co_return readAgentSessions(answer.body);
}

// Both 200 and 201 are accepted, so the caller does not learn which of the two the host answered.
async::Future<std::string> EnvelopeApi::openAgentSessionConversation(std::string sessionName) {
    net::HttpRequest r = request(
        Method::POST, Path("/v1/chat/agent-sessions").component(sessionName).add("conversation"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200 && answer.status != 201)
        throwEnvelopeError(answer.status, answer.body);
    auto conversation = readAgentSessionConversation(answer.body);
    // A success status is not enough: without a conversation in the body there is nothing to
    // return, so the call fails with "bad_response" and the raw body as message.
    if (!conversation) throw EnvelopeApiException(answer.status, "bad_response", answer.body);
    co_return *conversation;
}

}  // namespace velmarin::data
