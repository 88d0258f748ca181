/*
 * Starts the account requests and hands their futures to coroutines that take everything by value,
 * so turning the answers into a profile or an error never touches the AccountApi object again.
 */
#include "app/data/api/account_api.h"

namespace velmarin::data {

namespace {

async::Future<models::AccountProfile> profileOf(async::Future<net::HttpResponse> userInfo,
                                                async::Future<net::HttpResponse> owned,
                                                std::shared_ptr<async::Clock> clock) {
    // Awaited first, so when both requests fail the user info error is the one the caller sees.
    const net::HttpResponse info = co_await userInfo;
    const net::HttpResponse velmarins = co_await owned;
    co_return readAccountProfile(info.body, velmarins.body,
                                 jsonkit::DateTime::fromSystemTime(clock->now()));
}

async::Future<void> deleted(async::Future<net::HttpResponse> sending) {
    // The outer optional says whether the request failed, the inner one holds the status: a 403
    // sets both, a request without an answer sets only the outer. Exceptions of other types pass
    // through unchanged.
    std::optional<std::optional<int>> refused;
    try {
        co_await sending;
    } catch (const AccountClientError& e) {
        refused = e.status();
    }
    if (refused) throw DeleteAccountException(*refused);
}

}  // namespace

DeleteAccountException::DeleteAccountException(std::optional<int> status)
    : std::runtime_error("DeleteAccountException(" +
                         (status ? std::to_string(*status) : std::string("null")) + ")"),
      status_(status) {}

// Without a clock the system clock stamps fetchedAt.
AccountApi::AccountApi(std::shared_ptr<AccountServerClient> client,
                       std::shared_ptr<async::Clock> clock)
    : client_(std::move(client)), clock_(clock ? std::move(clock) : async::Clock::system()) {}

async::Future<models::AccountProfile> AccountApi::getMe() {
    auto userInfo = client_->send(net::Method::GET, net::Path("/userinfo"));
    auto owned = client_->send(net::Method::GET, net::Path("/me/velmarins"));
    return profileOf(std::move(userInfo), std::move(owned), clock_);
}

async::Future<void> AccountApi::deleteAccount() {
    auto sending = client_->send(net::Method::DELETE, net::Path("/me/account"));
    return deleted(std::move(sending));
}

}  // namespace velmarin::data
