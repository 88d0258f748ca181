/*
 * Sends location events to the operator host and erases stored ones, turning the answer into a
 * count or an exception. Each public method builds its request and passes the pending result to a
 * coroutine in the anonymous namespace, which judges status and body. Posting goes through
 * attempt, whose outcome may hold an error in place of an answer, so a connection failure can be
 * reworded; erasing awaits the send directly.
 */
#include "app/data/api/location_api.h"

#include "app/data/api/location_wire.h"
#include "toolkit/async/combinators.h"

namespace velmarin::data {

using location::LocationTransientException;

namespace {

// The error must not be null. The first matching handler wins, so the specific types stand before
// std::exception.
std::string failureKind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const async::TimeoutError&) {
        return "timed out";
    } catch (const async::CancelledError&) {
        return "cancelled";
    } catch (const net::HttpError& e) {
        return std::string("connection failed: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("request failed: ") + e.what();
    } catch (...) {
        return "request failed";
    }
}

async::Future<long long> posted(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer) throw LocationTransientException(failureKind(sent.error));
    // Success is exactly 200: a 204, for example, ends as the transient failure "HTTP 204".
    if (sent.answer->status != 200)
        std::rethrow_exception(locationErrorFor(sent.answer->status, sent.answer->body));
    co_return readLocationCount(sent.answer->body, "accepted");
}

async::Future<long long> erased(async::Future<net::HttpResponse> answering) {
    const net::HttpResponse answer = co_await answering;
    if (answer.status != 200) std::rethrow_exception(locationErrorFor(answer.status, answer.body));
    co_return readLocationCount(answer.body, "erased");
}

}  // namespace

LocationApi::LocationApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<long long> LocationApi::post(std::vector<location::LocationEvent> events) {
    // The lambda captures events by reference, so it has to run before post returns.
    auto attempting = attempt(http(), [&] {
        jsonkit::Value list = jsonkit::Value::array();
        for (const auto& e : events)
            list.push_back(e.toJson());
        jsonkit::Value body = jsonkit::Value::object();
        body["events"] = std::move(list);
        auto r = request(net::Method::POST, net::Path("/v1/location/events"));
        r.body = net::RequestBody::json(body);
        r.limit = kPostLimit;
        return r;
    });
    return posted(std::move(attempting));
}

async::Future<long long> LocationApi::erase(bool all, std::optional<std::string> trackId) {
    net::Query query;
    // The two filters are independent: with neither set the query is empty, with both set both are
    // sent.
    if (all) query.emplace_back("scope", "all");
    if (trackId) query.emplace_back("track_id", *trackId);
    auto answering =
        http()->send(request(net::Method::DELETE, net::Path("/v1/location/events"), query));
    return erased(std::move(answering));
}

}  // namespace velmarin::data
