/*
 * Asks the host who the signed-in principal is. Both public methods send the same GET through
 * attempt and differ in the coroutine that reads the outcome: one extracts only the id and logs
 * what happened, the other extracts the whole record and logs nothing. A failed send or a status
 * other than 200 gives none in both.
 */
#include "app/data/api/me_api.h"

#include "app/data/api/account_wire.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {

namespace {

const log::Logger kLog("velmarin.me");

async::Future<std::optional<std::string>> resolved(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    // Starts as the send error and is replaced if reading the body throws, so the single warning
    // at the end covers both cases.
    std::exception_ptr failure = sent.error;
    if (sent.answer && sent.answer->status != 200) {
        kLog.warning("/v1/me returned " + std::to_string(sent.answer->status) +
                     "; sender attribution falls back to role");
        co_return std::nullopt;
    }
    if (sent.answer) {
        try {
            auto id = readPrincipalId(sent.answer->body);
            // A 200 without an id is not treated as a failure: it is logged at info level and
            // still returns none.
            kLog.info("principal resolved: " + id.value_or("<no id in response>"));
            co_return id;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    kLog.warning("/v1/me failed: " + async::errorText(failure) +
                 "; sender attribution falls back to role");
    co_return std::nullopt;
}

async::Future<std::optional<MeRecord>> record(async::Future<Attempted> attempting) {
    const Attempted sent = co_await attempting;
    if (!sent.answer || sent.answer->status != 200) co_return std::nullopt;
    co_return readMeRecord(sent.answer->body);
}

}  // namespace

async::Future<std::optional<MeRecord>> MeApi::whoAmI() {
    auto attempting =
        attempt(http(), [&] { return request(net::Method::GET, net::Path("/v1/me")); });
    return record(std::move(attempting));
}

MeApi::MeApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

async::Future<std::optional<std::string>> MeApi::principalId() {
    auto attempting =
        attempt(http(), [&] { return request(net::Method::GET, net::Path("/v1/me")); });
    return resolved(std::move(attempting));
}

}  // namespace velmarin::data
