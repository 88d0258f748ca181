/*
 * Lists the inference pool, streams a chat with one of its members and cancels a chat. The pool
 * and cancel calls each await one whole answer, while chat returns a stream built on the chat
 * repository's event spec. Errors split the same way: fromAnswer serves the whole answers,
 * fromStreamAnswer a stream that is refused.
 */
#include "app/data/api/inference_api_client.h"

#include "app/data/api/api_chat_repository.h"
#include "toolkit/net/event_stream.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Method;
using net::Path;

InferenceApiClient::InferenceApiClient(net::Url baseUrl, std::optional<std::string> token,
                                       std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<std::vector<models::InferencePoolMember>> InferenceApiClient::fetchPool() {
    const Path path("/v1/inference/pool");
    net::HttpRequest r = request(Method::GET, path);
    // Overwrites the URL that request() set. Without this the base URL's query would be dropped,
    // as it is for HomesApiClient.
    r.url = baseUrl().replacingPath(path);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) throw InferenceApiException::fromAnswer(answer.status, answer.body);
    co_return readInferencePool(answer.body);
}

Value inferenceChatBody(const std::string& member, const std::string& model,
                        const std::vector<models::InferenceMessage>& messages,
                        const std::optional<std::string>& system) {
    Value body = Value::object();
    body["member"] = member;
    body["model"] = model;
    // Set to an array before the loop, so an empty message list is sent as [] and the key is not
    // missing.
    body["messages"] = Value::array();
    for (const auto& m : messages)
        body["messages"].push_back(m.toJson());
    body["max_tokens"] = InferenceApiClient::kMaxTokens;
    if (system) body["system"] = *system;
    return body;
}

// Not a coroutine: the request body is built during the call, so the arguments are no longer
// needed once the stream is returned.
async::Stream<models::StreamEvent> InferenceApiClient::chat(
    std::string member, std::string model, std::vector<models::InferenceMessage> messages,
    std::optional<std::string> system) {
    const Path path("/v1/inference/chat");
    net::HttpRequest r = request(Method::POST, path);
    r.url = baseUrl().replacingPath(path);
    r.body = net::RequestBody::json(inferenceChatBody(member, model, messages, system));
    // Content type (from the body), then Accept, then the bearer.
    r.headers.insert(r.headers.begin(), {"Accept", "text/event-stream"});
    net::EventStreamSpec<models::StreamEvent> spec = ApiChatRepository::chatEventSpec();
    // This setting is what defers sending until the stream has a listener.
    spec.cold = true;
    spec.openFailure = [](int status, const std::string& body) {
        return std::make_exception_ptr(InferenceApiException::fromStreamAnswer(status, body));
    };
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

async::Future<void> InferenceApiClient::cancelChat(std::string chatId) {
    Path path("/v1/inference/chat");
    // An id such as ".." throws here, before anything is sent; "c1" gives /v1/inference/chat/c1.
    path.id(chatId);
    net::HttpRequest r = request(Method::DELETE, path);
    r.url = baseUrl().replacingPath(path);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // 404 is accepted so that cancelling a chat the host does not know is no error.
    if (answer.status != 200 && answer.status != 204 && answer.status != 404) {
        throw InferenceApiException::fromAnswer(answer.status, answer.body);
    }
}

}  // namespace velmarin::data
