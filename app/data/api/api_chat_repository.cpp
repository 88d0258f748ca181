/*
 * Turns each chat operation into an HTTP request to the operator host and its answer into a model.
 * An operation builds its path and JSON body, hands the request to chatApiAnswer with the statuses
 * it accepts, waits, and gives the body to the matching reader of chat_wire.h. getConversations
 * repeats that cycle page by page, while subscribeToEvents opens a lasting stream decoded through
 * chatEventSpec. No operation changes a member of the repository, so calls share only the session,
 * base URL and token of ServiceClient.
 */
#include "app/data/api/api_chat_repository.h"

#include <set>

#include "app/data/api/service_errors.h"
#include "app/models/text.h"
#include "app/storage/device_id_store.h"
#include "toolkit/log/logger.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the repository may be closed and gone by
// then.

namespace velmarin::data {

using jsonkit::Value;
using models::Conversation;
using net::Method;
using net::Path;

namespace {

const log::Logger kLog("velmarin.chat.api");

Path conversations() {
    return Path("/v1/chat/conversations");
}

// Base of the message, command and event paths, which append their own last segment to it. The
// move hands the finished path out of the temporary it was built in.
Path conversationPath(const std::string& id) {
    return std::move(conversations().id(id));
}

// Copies each value, since the elements of an initializer list are const. For a member that may be
// absent, build the object by hand as fileReport does: every pair given here ends up in the body.
Value jsonObject(std::initializer_list<std::pair<const char*, Value>> members) {
    Value out = Value::object();
    for (const auto& [key, value] : members)
        out[key] = value;
    return out;
}

}  // namespace

ApiChatRepository::ApiChatRepository(net::Url baseUrl, std::optional<std::string> token,
                                     std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

// Static and free of repository state, so a stream opened elsewhere decodes the same way.
// openFailure stays unset here because only the opener knows how a refusal should look.
net::EventStreamSpec<models::StreamEvent> ApiChatRepository::chatEventSpec() {
    net::EventStreamSpec<models::StreamEvent> spec;
    spec.sse = chatSseOptions();
    spec.build = [](const net::SseEvent& e) { return chatEventFromSse(e); };
    return spec;
}

// Takes a body that is already open, so there is no refusal left to map and the spec is used
// without an openFailure.
async::Stream<models::StreamEvent> ApiChatRepository::parseSseStream(
    std::shared_ptr<net::ResponseBody> body) {
    return net::eventStreamOf(std::move(body), chatEventSpec());
}

// ---- Conversations -----------------------------------------------------------

async::Future<ConversationList> ApiChatRepository::getConversations() {
    // One page after another: each offset counts what the pages before it
    // held, repeats included.
    const std::shared_ptr<net::HttpSession> http = this->http();
    // Built once, before the first await, as the template for every page. Together with the copies
    // of the session and the base URL it lets the loop go on without touching the repository.
    const net::HttpRequest blank = request(Method::GET, conversations());
    const net::Url base = baseUrl();
    ConversationList result;
    // Ids already listed. Offset paging can show a conversation twice when the host's order shifts
    // between two requests; the first copy is the one kept.
    std::set<std::string> seen;
    std::size_t received = 0;
    int requests = 0;
    // A list of 120 takes three requests, at offsets 0, 50 and 100, the last giving 20. A list of
    // exactly 100 also takes three, the last page being empty.
    while (result.conversations.size() < kMaxConversations) {
        // Checked before sending, so the hundredth page is still used. With pages of 50 this is
        // reached only if repeats were dropped: 100 pages without a repeat make 5000 conversations
        // and end the loop by its own condition. Without this limit, a host that repeats the same
        // full page would keep the loop running forever.
        if (requests == kMaxPageRequests) {
            kLog.warning("conversation list stopped after " + std::to_string(kMaxPageRequests) +
                         " full pages — the host keeps answering full pages; the list is "
                         "treated as incomplete");
            result.complete = false;
            co_return result;
        }
        net::HttpRequest r = blank;
        r.url = base.with(conversations(), {{"limit", std::to_string(kPageSize)},
                                            {"offset", std::to_string(received)}});
        ++requests;
        async::Future<net::HttpResponse> answering = chatApiAnswer(http, std::move(r), {200});
        const net::HttpResponse answer = co_await answering;
        // A single entry the reader rejects fails the whole listing, including the pages already
        // gathered; no partial list is returned in that case.
        std::vector<Conversation> page = readConversationPage(answer.body);
        for (auto& c : page) {
            // Matters when a page holds more entries than the limit asked for; it keeps the result
            // from passing 5000.
            if (result.conversations.size() == kMaxConversations) break;
            // The insert copies the id before the conversation is moved away, so the order of
            // these two steps must stay.
            if (seen.insert(c.id).second) result.conversations.push_back(std::move(c));
        }
        // The moves above empty entries but leave the page's size alone. After a first full page
        // with 3 repeats the list holds 47, yet the next offset is 50; using 47 would fetch three
        // entries again.
        received += page.size();
        // A page shorter than 50 is taken as the last one, and `complete` keeps its default of
        // true.
        if (page.size() < kPageSize) co_return result;
    }
    // Also reached when the host holds exactly 5000: the last page was full, so nothing tells
    // whether more follow, and the list counts as incomplete.
    kLog.warning(
        "conversation list hit the 5000 ceiling — the list is truncated and the cache must not "
        "be treated as complete");
    result.complete = false;
    co_return result;
}

async::Future<Conversation> ApiChatRepository::getConversation(std::string conversationId) {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, conversationPath(conversationId)), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

// Accepts 201 alone, so a 200 fails here, unlike in the agent, self and counterparty calls, which
// take both.
async::Future<Conversation> ApiChatRepository::createConversation(std::string targetAddress) {
    net::HttpRequest r = request(Method::POST, conversations());
    r.body = net::RequestBody::json(jsonObject({{"target_velmarin", targetAddress}}));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

async::Future<Conversation> ApiChatRepository::createNewVelmarinConversation(std::string address) {
    net::HttpRequest r =
        request(Method::POST, std::move(conversations().add("velmarin").component(address)));
    // The address travels in the path, so the body is an empty JSON object.
    r.body = net::RequestBody::json(Value::object());
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

async::Future<Conversation> ApiChatRepository::createNewAgentConversation(std::string agentName) {
    net::HttpRequest r =
        request(Method::POST, std::move(conversations().add("agent").component(agentName)));
    r.body = net::RequestBody::json(Value::object());
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200, 201});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

// Sends a JSON content type but no body. Either status carries the conversation, so the caller
// cannot tell whether it was just made.
async::Future<Conversation> ApiChatRepository::ensureSelfConversation() {
    net::HttpRequest r = request(Method::POST, std::move(conversations().add("self")));
    r.header("content-type", "application/json");
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200, 201});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

async::Future<Conversation> ApiChatRepository::ensureCounterpartyConversation(
    std::string surfaceId) {
    net::HttpRequest r = request(Method::POST, std::move(conversations().add("counterparty")));
    // The kind is fixed to "surface"; the id alone selects the conversation.
    r.body = net::RequestBody::json(jsonObject({{"kind", "surface"}, {"id", surfaceId}}));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200, 201});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

async::Future<Conversation> ApiChatRepository::setConversationHidden(std::string conversationId,
                                                                     bool hidden) {
    net::HttpRequest r =
        request(Method::PATCH, std::move(conversations().component(conversationId)));
    r.body = net::RequestBody::json(jsonObject({{"hidden", hidden}}));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readConversation(answer.body);
}

// Deleting the same conversation twice succeeds both times. The answer's body is not read, and
// awaiting it serves only to pass on failures.
async::Future<void> ApiChatRepository::deleteConversation(std::string conversationId) {
    net::HttpRequest r =
        request(Method::DELETE, std::move(conversations().component(conversationId)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {204, 404});
    co_await answering;
}

// ---- Messages --------------------------------------------------------------

async::Future<std::vector<models::ChatMessage>> ApiChatRepository::getMessages(
    std::string conversationId, std::optional<int64_t> afterSeq) {
    // One request of at most 50 messages, with no loop as in getConversations. With `afterSeq` 120
    // the query is after_seq=120 and limit=50; without it after_seq is left out instead of being
    // sent as 0.
    net::Query query;
    if (afterSeq) query.emplace_back("after_seq", std::to_string(*afterSeq));
    query.emplace_back("limit", std::to_string(kPageSize));
    net::HttpRequest r =
        request(Method::GET, std::move(conversationPath(conversationId).add("messages")), query);
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readChatMessages(answer.body);
}

async::Future<models::ChatMessage> ApiChatRepository::sendMessage(std::string conversationId,
                                                                  std::vector<models::Block> blocks,
                                                                  SendMessageOptions options) {
    net::HttpRequest r =
        request(Method::POST, std::move(conversationPath(conversationId).add("messages")));
    // A key made here is not given back to the caller. To repeat a send after a lost answer, the
    // caller must pass its own key both times; two calls without one carry different keys and
    // count as separate sends.
    r.header("Idempotency-Key",
             options.idempotencyKey ? *options.idempotencyKey : crypto::randomUuidV4());
    Value body = Value::object();
    body["role"] = std::string(models::nameOf(options.role));
    // Made an array up front, so that a message without blocks sends an empty list.
    Value list = Value::array();
    for (const auto& block : blocks)
        list.push_back(block.toJson());
    body["blocks"] = std::move(list);
    r.body = net::RequestBody::json(body);
    // 409 is accepted so that its body reaches the same reader as that of a 201. A 409 whose body
    // is not a message therefore fails with a format error, not as a refusal.
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201, 409});
    const net::HttpResponse answer = co_await answering;
    co_return readChatMessage(answer.body);
}

// Success means only that the host accepted the request; the answer's body is dropped.
async::Future<void> ApiChatRepository::runCommand(std::string conversationId, std::string name,
                                                  std::string args) {
    net::HttpRequest r =
        request(Method::POST, std::move(conversationPath(conversationId).add("commands")));
    r.body = net::RequestBody::json(jsonObject({{"name", name}, {"args", args}}));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200, 201});
    co_await answering;
}

async::Stream<models::StreamEvent> ApiChatRepository::subscribeToEvents(
    std::string conversationId, std::optional<int64_t> afterSeq) {
    net::HttpRequest r;
    // This method is not a coroutine, so an exception from building the request would be thrown
    // straight at the caller. It is turned into a stream that fails and closes, which leaves
    // subscribers one place to handle errors.
    try {
        r = request(Method::GET, std::move(conversationPath(conversationId).add("events")));
    } catch (...) {
        async::StreamController<models::StreamEvent> refused;
        refused.addError(std::current_exception());
        refused.close();
        return refused.stream();
    }
    r.header("Accept", "text/event-stream");
    // The header with which an event stream resumes: 42 asks for what follows event 42. Without
    // `afterSeq` the header is absent.
    if (afterSeq) r.header("Last-Event-ID", std::to_string(*afterSeq));
    net::EventStreamSpec<models::StreamEvent> spec = chatEventSpec();
    // Ignores the refusal's body, so the code is the same for each status: a 403 gives
    // ChatApiException(403, "sse_failed", ...).
    spec.openFailure = [](int status, const std::string&) {
        return std::make_exception_ptr(
            ChatApiException(status, "sse_failed", "failed to open SSE stream"));
    };
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

// ---- Agents, reports and blocks ----------------------------------------------

async::Future<models::AgentDescriptor> ApiChatRepository::getAgent(std::string agentName) {
    net::HttpRequest r =
        request(Method::GET, std::move(Path("/v1/chat/agents").component(agentName)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readAgentDescriptor(answer.body);
}

async::Future<models::ReportOutcome> ApiChatRepository::fileReport(
    std::string address, std::optional<std::string> messageId, std::string note,
    std::string reason) {
    net::HttpRequest r = request(Method::POST, Path("/v1/chat/reports"));
    Value body = Value::object();
    body["velmarin"] = address;
    body["reason"] = reason;
    if (messageId) body["message_id"] = *messageId;
    // A view into `note`, copied into the body below. A note of "  spam  " is sent as "spam", and
    // one of blanks alone leaves the member out, as a missing message id does.
    const std::string_view trimmed = models::trimWhiteSpace(note);
    if (!trimmed.empty()) body["note"] = std::string(trimmed);
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {201});
    const net::HttpResponse answer = co_await answering;
    co_return readReportOutcome(answer.body);
}

async::Future<std::vector<models::BlockedSender>> ApiChatRepository::blockSender(
    std::string address) {
    net::HttpRequest r = request(Method::POST, Path("/v1/chat/blocks"));
    r.body = net::RequestBody::json(jsonObject({{"velmarin", address}}));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readBlockedSenders(answer.body);
}

async::Future<std::vector<models::BlockedSender>> ApiChatRepository::unblockSender(
    std::string address) {
    // The address goes into the path here, whereas blockSender puts it in the body. Both need a
    // 200 with the list, so a 204 would fail.
    net::HttpRequest r =
        request(Method::DELETE, std::move(Path("/v1/chat/blocks").component(address)));
    async::Future<net::HttpResponse> answering = chatApiAnswer(http(), std::move(r), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readBlockedSenders(answer.body);
}

async::Future<std::vector<models::BlockedSender>> ApiChatRepository::getBlockedSenders() {
    async::Future<net::HttpResponse> answering =
        chatApiAnswer(http(), request(Method::GET, Path("/v1/chat/blocks")), {200});
    const net::HttpResponse answer = co_await answering;
    co_return readBlockedSenders(answer.body);
}

}  // namespace velmarin::data
