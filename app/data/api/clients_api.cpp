/*
 * Maps each operation to one HTTP request: build it, send it, check the status, and hand the body
 * to a reader from the wire code. Operations where every unexpected status is handled alike go
 * through chatApiAnswer with their list of success statuses; the two that give one status a
 * meaning of its own call send and judge the answer themselves. The two subscriptions only
 * describe their stream in a spec, and openEventStream does the rest. Calls on the client, such as
 * http() and request(), belong ahead of the first co_await.
 */
#include "app/data/api/clients_api.h"

#include "app/data/api/service_errors.h"
#include "toolkit/net/event_stream.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Method;
using net::Path;

namespace {

// Gives 200 to 299, with 300 left out. chatApiAnswer is handed the accepted statuses one by one,
// so a range has to be spelled out.
std::vector<int> successes() {
    std::vector<int> ok;
    for (int s = 200; s < 300; ++s)
        ok.push_back(s);
    return ok;
}

}  // namespace

ClientsApi::ClientsApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<Value> ClientsApi::getConfig() {
    // Put together by hand from baseUrl(), where every other operation starts from request(),
    // because the configuration is fetched without the "Authorization" header.
    net::HttpRequest r;
    r.method = Method::GET;
    r.url = baseUrl().with(Path("/v1/chat/clients/config"));
    // The call and its co_await are separate statements on purpose worth keeping: temporaries made
    // for the call end here, while in one expression they would stay in the coroutine frame until
    // the answer arrives.
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readJsonObject(answer.body, "the client configuration");
}

async::Future<Value> ClientsApi::getMe() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, Path("/v1/chat/clients/me")), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readJsonObject(answer.body, "the client record");
}

async::Future<AccountBindingState> ClientsApi::getAccountBinding() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, Path("/v1/me/account-binding")), {200});
    const net::HttpResponse answer = co_await answering;
    co_return AccountBindingState::fromJson(readJsonObject(answer.body, "the account binding"));
}

async::Future<models::LinkUri> ClientsApi::startAccountBindingSignIn() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::POST, Path("/v1/me/account-binding/sign-in")), {200});
    const net::HttpResponse answer = co_await answering;
    // Only this one member is used. An answer that lacks it, or holds text that is no URI there,
    // fails with a format error even though the status was 200.
    co_return readUriMember(answer.body, "sign_in_url", "the sign-in answer");
}

async::Future<std::vector<Enrollment>> ClientsApi::listEnrollments() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, Path("/v1/endpoints/enrollments")), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readEnrollments(answer.body);
}

async::Future<void> ClientsApi::revokeEnrollment(std::string enrollmentId) {
    // The temporary path lives to the end of this full expression, so its chained result is moved
    // into request() while it still exists.
    net::HttpRequest r =
        request(Method::DELETE, std::move(Path("/v1/endpoints/enrollments").id(enrollmentId)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {204});
    // Nothing is read from the answer. The await is still needed, since through it a failed call
    // reaches the caller's future.
    co_await answering;
}

async::Future<MintedPairingCode> ClientsApi::mintPairingCodeFor(std::string principalId,
                                                                bool clientHeld) {
    net::HttpRequest r = request(Method::POST, Path("/v1/endpoints/pairing-codes"));
    r.body = net::RequestBody::json(namedPairingCodeRequest(principalId, clientHeld));
    // Uses send because a 403 has to be told apart by its body before the general rule applies.
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Must stay ahead of the 201 check, which would turn this refusal into an ordinary
    // ChatApiException. A 403 with another code, or with a body errorCodeOf cannot read, falls
    // through to that check.
    if (answer.status == 403 && errorCodeOf(answer.body) == "pairing_code_escalation") {
        throw PairingCodeEscalationException();
    }
    if (answer.status != 201) throw ChatApiException::fromAnswer(answer.status, answer.body);
    co_return MintedPairingCode::fromJson(readJsonObject(answer.body, "the minted code"));
}

async::Future<std::optional<OwnPublication>> ClientsApi::getPublication() {
    net::HttpRequest r = request(Method::GET, Path("/v1/me/publication"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Here 404 is an answer and not a failure, so it is tested before the check that throws for
    // everything but 200.
    if (answer.status == 404) co_return std::nullopt;
    if (answer.status != 200) throw ChatApiException::fromAnswer(answer.status, answer.body);
    co_return OwnPublication::fromJson(readJsonObject(answer.body, "the publication"));
}

async::Future<void> ClientsApi::publishSelf() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::PUT, Path("/v1/me/publication")), {204});
    co_await answering;
}

async::Future<void> ClientsApi::unpublishSelf() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::DELETE, Path("/v1/me/publication")), {204});
    co_await answering;
}

async::Future<void> ClientsApi::setPublishedName(std::optional<std::string> name) {
    net::HttpRequest r = request(Method::PATCH, Path("/v1/me"));
    Value body = Value::object();
    // The key is present either way: none gives {"published_name": null}, while leaving the key
    // out would send an empty object that says nothing about the name.
    body["published_name"] = name ? Value(*name) : Value(nullptr);
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    co_await answering;
}

async::Future<void> ClientsApi::putAvatar(std::string imageBytes, std::string contentType) {
    net::HttpRequest r = request(Method::PUT, Path("/v1/me/avatar"));
    // The content type comes first here but second in putAvatar's own parameters. Both are
    // strings, so a swap would compile.
    r.body = net::RequestBody::bytes(std::move(contentType), std::move(imageBytes));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    co_await answering;
}

async::Future<void> ClientsApi::deleteAvatar() {
    // Either status will do, as the answer's body is not read.
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::DELETE, Path("/v1/me/avatar")), {200, 204});
    co_await answering;
}

async::Future<std::vector<SubUser>> ClientsApi::listSubUsers() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, Path("/v1/admin/sub-users")), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readSubUsers(answer.body);
}

async::Future<std::string> ClientsApi::createMember(std::string displayName,
                                                    CreateMemberOptions options) {
    net::HttpRequest r = request(Method::POST, Path("/v1/admin/sub-users"));
    Value body = Value::object();
    body["display_name"] = displayName;
    // A flag is sent only when set, so the default options send the display name alone. The two
    // are independent: if both are set, both are sent.
    if (options.accountOffer) body["account_offer"] = true;
    if (options.withoutAccount) body["without_account"] = true;
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201});
    const net::HttpResponse answer = co_await answering;
    // The host has already answered 201 by now. A body without a text id still fails the call, so
    // a format error from here does not mean that no sub-user was created.
    co_return readTextMember(answer.body, "id", "the new sub-user");
}

async::Future<void> ClientsApi::offerAccountBinding(std::string subUserId) {
    net::HttpRequest r = request(
        Method::POST, std::move(Path("/v1/admin/sub-users").id(subUserId).add("account-binding")));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201});
    co_await answering;
}

// Not a coroutine itself: it passes on the future of requestAnswer, which owns the id because it
// takes it by value.
async::Future<void> ClientsApi::acceptConversation(std::string conversationId) {
    return requestAnswer(std::move(conversationId), "accept");
}

async::Future<void> ClientsApi::declineConversation(std::string conversationId) {
    return requestAnswer(std::move(conversationId), "decline");
}

// The shared half of accepting and declining. `answer` becomes the last path segment, after the
// conversation's id, and any 2xx status counts as done.
async::Future<void> ClientsApi::requestAnswer(std::string conversationId, std::string answer) {
    net::HttpRequest r = request(
        Method::POST, std::move(Path("/v1/chat/conversations").id(conversationId).add(answer)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), successes());
    co_await answering;
}

async::Future<std::vector<Value>> ClientsApi::getIngressEventList() {
    // One request with a fixed limit and no paging; the list that comes back is returned whole.
    net::HttpRequest r = request(Method::GET, Path("/ingest/v1/events/list"), {{"limit", "50"}});
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readObjectList(answer.body, "the ingress event list");
}

async::Future<Value> ClientsApi::getIngressEventDetail(std::string eventId) {
    net::HttpRequest r = request(Method::GET, std::move(Path("/ingest/v1/events").id(eventId)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readJsonObject(answer.body, "the ingress event");
}

// An ordinary function, not a coroutine: the request and the spec are complete when it returns,
// though nothing has been sent. The hooks own what they need and none captures the client.
async::Stream<ClientEvent> ClientsApi::subscribeToEvents(std::optional<int64_t> cursor,
                                                         std::function<void()> accepted,
                                                         std::function<void(int64_t)> onCursor) {
    net::HttpRequest r = request(Method::GET, Path("/v1/chat/clients/events"));
    r.header("Accept", "text/event-stream");
    // Without a cursor the header is left out, not sent as 0. A cursor of 41 is sent as the text
    // "41".
    if (cursor) r.header("Last-Event-ID", std::to_string(*cursor));
    net::EventStreamSpec<ClientEvent> spec;
    spec.sse = clientEventSseOptions();
    spec.cold = true;
    spec.build = [](const net::SseEvent& e) { return clientEventFromSse(e); };
    // A comment has no event data for build to read, so this hook puts a KeepAliveEvent into the
    // same stream, where isKeepAlive tells it from the domain events.
    spec.comment = [] { return std::optional<ClientEvent>(KeepAliveEvent{}); };
    if (onCursor) {
        // The callback is moved into the hook because it must outlive this call. An id that is not
        // a valid cursor is passed over: "abc" after "41" reports nothing, and the caller keeps
        // 41.
        spec.id = [onCursor = std::move(onCursor)](const std::string& id) {
            if (auto value = parseEventCursor(id)) onCursor(*value);
        };
    }
    spec.accepted = std::move(accepted);
    // Only the status varies between refusals; the body is ignored. The exception is returned as a
    // pointer, not thrown, so that it can be delivered through the stream.
    spec.openFailure = [](int status, const std::string&) {
        return std::make_exception_ptr(
            ChatApiException(status, "sse_failed", "failed to open consent SSE stream"));
    };
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

async::Stream<IngressFrame> ClientsApi::subscribeToIngressFrames() {
    net::HttpRequest r = request(Method::GET, Path("/ingest/v1/events"));
    r.header("Accept", "text/event-stream");
    // No id hook and no "Last-Event-ID" here, unlike subscribeToEvents: a new subscription cannot
    // say where an earlier one stopped.
    net::EventStreamSpec<IngressFrame> spec;
    spec.sse = ingressSseOptions();
    spec.cold = true;
    spec.build = [](const net::SseEvent& e) { return ingressFrameFromSse(e); };
    spec.openFailure = [](int status, const std::string&) {
        return std::make_exception_ptr(
            ChatApiException(status, "sse_failed", "failed to open ingress SSE stream"));
    };
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

}  // namespace velmarin::data
