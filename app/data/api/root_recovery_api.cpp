/*
 * Carries the root recovery calls over HTTP, to the account server for minting and to a host URL
 * given per call for the rest. Each public operation starts an attempt and passes it to a small
 * coroutine above, which maps a missing answer or a status and leaves the body to the wire
 * readers. Minting, presenting and deciding report failure by exception, while the two read
 * operations report it as an empty optional. The client holds no token of its own, so callers pass
 * one to the operations that need it.
 */
#include "app/data/api/root_recovery_api.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Path;

namespace {

// Stands in for the base class's request helper, because the token and often the host differ from
// call to call.
net::HttpRequest bearerRequest(net::Method method, const net::Url& base, const Path& path,
                               const std::string& token) {
    net::HttpRequest r;
    r.method = method;
    r.url = base.with(path);
    r.header("Authorization", "Bearer " + token);
    r.header("Accept", "application/json");
    return r;
}

// Like the coroutines below, owns the attempt by value and uses nothing of the client. The
// transport error is dropped: callers see unavailable with no status, which marks that no answer
// came.
async::Future<std::string> minted(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) throw RecoveryMintException(RecoveryMintFailure::unavailable, std::nullopt);
    co_return readMintedAssertion(sent.answer->status, sent.answer->body);
}

async::Future<RecoveryOutcome> presented(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) throw RecoveryException(RecoveryFailure::unavailable, std::nullopt);
    co_return readPresentAnswer(sent.answer->status, sent.answer->body);
}

// Does not throw for a missing answer or a refusal. An empty list means that no readable reset is
// pending, whereas an empty optional means that the state is unknown, so callers must keep the two
// apart.
async::Future<std::optional<std::vector<PendingReset>>> listed(
    async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer || sent.answer->status != 200) co_return std::nullopt;
    co_return readPendingResets(sent.answer->body);
}

// Only 401 counts as rejected; other refusals, 429 among them, become unavailable with their
// status kept. An empty result is not a failure here: the host answered 200, but the body did not
// show a reset still pending with both counts.
async::Future<std::optional<RecoveryApproval>> decided(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) throw RecoveryException(RecoveryFailure::unavailable, std::nullopt);
    const int status = sent.answer->status;
    if (status == 401) throw RecoveryException(RecoveryFailure::rejected, status);
    if (status != 200) throw RecoveryException(RecoveryFailure::unavailable, status);
    co_return readRecoveryDecision(sent.answer->body);
}

// Passes the status along with the body, because a 404 is a meaningful answer here: the host
// publishes no key.
async::Future<std::optional<PublishedRoot>> published(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) co_return std::nullopt;
    // Outside the class this name finds the wire reader taking status and body, not the member
    // function of the same name.
    co_return readPublishedRoot(sent.answer->status, sent.answer->body);
}

}  // namespace

// The base class gets no token, so Authorization is set only where bearerRequest is used.
RootRecoveryApi::RootRecoveryApi(net::Url accountServer, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(accountServer), std::nullopt, std::move(clock)) {}

async::Future<std::string> RootRecoveryApi::mintAssertion(std::string accessToken,
                                                          std::string velmarin) {
    auto attempting = attempt(http(), [&] {
        net::HttpRequest r = bearerRequest(net::Method::POST, baseUrl(),
                                           Path("/v1/root-recovery-tokens"), accessToken);
        Value body = Value::object();
        // The same value goes out under both keys, so a change to one must consider the other.
        body["velmarin"] = velmarin;
        body["operator_fqdn"] = velmarin;
        r.body = net::RequestBody::json(body);
        return r;
    });
    return minted(std::move(attempting));
}

async::Future<RecoveryOutcome> RootRecoveryApi::present(std::string assertion, net::Url hostUrl) {
    // Sends no Authorization header: the assertion in the body is what the host is given to judge.
    // The URL comes from hostUrl, not from the client's base URL, which is the account server's.
    auto attempting = attempt(http(), [&] {
        net::HttpRequest r;
        r.method = net::Method::POST;
        r.url = hostUrl.with(Path("/v1/endpoints/root-recovery"));
        r.header("Accept", "application/json");
        Value body = Value::object();
        body["assertion"] = assertion;
        r.body = net::RequestBody::json(body);
        return r;
    });
    return presented(std::move(attempting));
}

async::Future<std::optional<std::vector<PendingReset>>> RootRecoveryApi::listPending(
    std::string token, net::Url hostUrl) {
    auto attempting = attempt(http(), [&] {
        return bearerRequest(net::Method::GET, hostUrl, Path("/v1/endpoints/root-recovery"), token);
    });
    return listed(std::move(attempting));
}

async::Future<std::optional<RecoveryApproval>> RootRecoveryApi::approve(std::string token,
                                                                        net::Url hostUrl,
                                                                        std::string requestId) {
    return decide(std::move(token), std::move(hostUrl), std::move(requestId), "approve");
}

async::Future<std::optional<RecoveryApproval>> RootRecoveryApi::cancel(std::string token,
                                                                       net::Url hostUrl,
                                                                       std::string requestId) {
    return decide(std::move(token), std::move(hostUrl), std::move(requestId), "cancel");
}

// Shared by approve and cancel, which differ only in the last path segment. For request id "r1"
// and action "approve" the path is /v1/endpoints/root-recovery/r1/approve. The POST has no body.
async::Future<std::optional<RecoveryApproval>> RootRecoveryApi::decide(std::string token,
                                                                       net::Url hostUrl,
                                                                       std::string requestId,
                                                                       const char* action) {
    auto attempting = attempt(http(), [&] {
        return bearerRequest(
            net::Method::POST, hostUrl,
            std::move(Path("/v1/endpoints/root-recovery").id(requestId).add(action)), token);
    });
    return decided(std::move(attempting));
}

async::Future<std::optional<PublishedRoot>> RootRecoveryApi::readPublishedRoot(std::string velmarin,
                                                                               net::Url hostUrl) {
    // Needs no token, so it bypasses bearerRequest and leaves the method at HttpRequest's default.
    auto attempting = attempt(http(), [&] {
        net::HttpRequest r;
        r.url = hostUrl.with(
            std::move(Path("/v1/endpoints/velmarins").component(velmarin).add("root-key")));
        r.header("Accept", "application/json");
        return r;
    });
    return published(std::move(attempting));
}

}  // namespace velmarin::data
