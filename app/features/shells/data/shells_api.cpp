/*
 * Turns each operation of the shells service into one HTTP request and a typed result. The public
 * methods build the request at once and pass it to answerOf, which sends it, turns error statuses
 * into exceptions and parses the body. A small coroutine (overviewOf, openedOf, legOf or
 * nothingOf) then awaits that JSON and reads the result from it. Exceptions thrown in answerOf
 * pass through this second future to the caller.
 */
#include "app/features/shells/data/shells_api.h"

#include "crypto_core/encoding.h"

namespace velmarin::shells {

namespace {

// Shared by all requests of this client. It holds the HTTP session and the clock by shared
// pointer, so the answer can arrive after the ShellsApi object is gone.
async::Future<jsonkit::Value> answerOf(std::shared_ptr<net::HttpSession> http,
                                       net::HttpRequest request,
                                       std::shared_ptr<async::Clock> clock, bool overview) {
    async::Future<net::HttpResponse> sending = http->send(std::move(request));
    net::HttpResponse answer = co_await sending;
    // Has to come before the general status test, which would turn this 404 into a
    // ShellsApiException. Only the overview asks for it; for other requests a 404 is an ordinary
    // error.
    if (overview && answer.status == 404 && overviewSurfaceAbsent(answer.body))
        throw ShellsSurfaceAbsent();
    // The clock's time is passed along because a Retry-After date has to be turned into a wait
    // from now.
    if (answer.status < 200 || answer.status > 299)
        throw readShellsError(answer.status, answer.body, answer.header("retry-after"),
                              clock->now());
    co_return readShellsBody(answer.body);
}

async::Future<std::vector<ShellHostView>> overviewOf(async::Future<jsonkit::Value> answer) {
    jsonkit::Value body = co_await answer;
    co_return readOverview(body);
}

async::Future<OpenedSession> openedOf(async::Future<jsonkit::Value> answer) {
    jsonkit::Value body = co_await answer;
    co_return readOpenedSession(body);
}

async::Future<std::string> legOf(async::Future<jsonkit::Value> answer) {
    jsonkit::Value body = co_await answer;
    co_return readLeg(body);
}

// Drops the value but still awaits it, so error statuses are thrown. The body must still be empty
// or a JSON object, as readShellsBody requires.
async::Future<void> nothingOf(async::Future<jsonkit::Value> answer) {
    (void)co_await answer;
}

std::string b64(const Bytes& b) {
    return crypto::base64Encode(b);
}

}  // namespace

// The base class is initialised first and gets copies of token and clock, since both are used
// again for the members. A null clock becomes the system clock here.
ShellsApi::ShellsApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), token, clock),
      authorization_{{"Authorization", "Bearer " + token}},
      clock_(clock ? std::move(clock) : async::Clock::system()) {}

// With "a=1" as the base's query, the path "/v1/shells" is requested as "/v1/shells?a=1".
net::HttpRequest ShellsApi::build(net::Method method, const net::Path& path) const {
    net::HttpRequest r = request(method, path);
    // The base's own query stays on every request.
    if (!baseUrl().query().empty()) r.url = baseUrl().with(path) + "?" + baseUrl().query();
    return r;
}

async::Future<std::vector<ShellHostView>> ShellsApi::overview() {
    return overviewOf(
        answerOf(http(), build(net::Method::GET, net::Path("/v1/shells")), clock_, true));
}

// The parameters do not follow the order of the body's fields. cols and rows are both int, as
// host, profile and session are all strings, so the compiler will not notice swapped arguments.
async::Future<OpenedSession> ShellsApi::open(int cols, std::string host, Bytes message1,
                                             std::string profile, int rows, std::string session) {
    net::HttpRequest r =
        build(net::Method::POST, net::Path("/v1/shells").component(host).add("sessions"));
    jsonkit::Value body = jsonkit::Value::object();
    body["session"] = session;
    body["profile"] = profile;
    body["cols"] = cols;
    body["rows"] = rows;
    body["handshake"] = b64(message1);
    r.body = net::RequestBody::json(body);
    return openedOf(answerOf(http(), std::move(r), clock_, false));
}

async::Future<std::string> ShellsApi::attach(std::string sessionId, Bytes message1) {
    net::HttpRequest r =
        build(net::Method::POST, net::Path("/v1/shells/sessions").component(sessionId).add("legs"));
    jsonkit::Value body = jsonkit::Value::object();
    body["handshake"] = b64(message1);
    r.body = net::RequestBody::json(body);
    return legOf(answerOf(http(), std::move(r), clock_, false));
}

// Posts to the same path as attach. The server can tell them apart by the body: here ticket and
// handshake lie inside a "resume" object, while attach has "handshake" at the top level.
async::Future<std::string> ShellsApi::resume(std::string sessionId, std::string ticket,
                                             Bytes message1) {
    net::HttpRequest r =
        build(net::Method::POST, net::Path("/v1/shells/sessions").component(sessionId).add("legs"));
    jsonkit::Value inner = jsonkit::Value::object();
    inner["ticketId"] = ticket;
    inner["handshake"] = b64(message1);
    jsonkit::Value body = jsonkit::Value::object();
    body["resume"] = std::move(inner);
    r.body = net::RequestBody::json(body);
    return legOf(answerOf(http(), std::move(r), clock_, false));
}

// The session is named in the path and the leg that is to get the input role in the body.
async::Future<void> ShellsApi::takeInput(std::string sessionId, std::string legId) {
    net::HttpRequest r = build(net::Method::POST,
                               net::Path("/v1/shells/sessions").component(sessionId).add("input"));
    jsonkit::Value body = jsonkit::Value::object();
    body["leg"] = legId;
    r.body = net::RequestBody::json(body);
    return nothingOf(answerOf(http(), std::move(r), clock_, false));
}

async::Future<void> ShellsApi::closeSession(std::string sessionId) {
    return nothingOf(answerOf(
        http(), build(net::Method::DELETE, net::Path("/v1/shells/sessions").component(sessionId)),
        clock_, false));
}

// Sends the keys as they are given. The signature has to be made over these same two keys, as
// register_ does through deviceKeysStatement.
async::Future<void> ShellsApi::registerDeviceKeys(Bytes dhPublic, Bytes presencePublic,
                                                  Bytes signature) {
    net::HttpRequest r = build(net::Method::POST, net::Path("/v1/shells/device-keys"));
    jsonkit::Value body = jsonkit::Value::object();
    body["dhPublic"] = b64(dhPublic);
    body["presenceAlg"] = "p256";
    body["presencePublic"] = b64(presencePublic);
    body["sig"] = b64(signature);
    r.body = net::RequestBody::json(body);
    return nothingOf(answerOf(http(), std::move(r), clock_, false));
}

}  // namespace velmarin::shells
