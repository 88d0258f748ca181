/*
 * Builds form posts to the issuer's "/token" and "/revoke" paths and sends them through one HTTP
 * session. Refresh and exchange hand the pending answer to a shared coroutine that sorts it into
 * tokens, a refused grant or a plain client error. Sign-out uses a different coroutine that
 * swallows the outcome. The coroutines get the clock and the pending request by value and do not
 * touch the HubAuthApi object.
 */
#include "app/services/identity/hub_auth_api.h"

#include "app/data/api/account_server_client.h"
#include "app/services/identity/oidc.h"

namespace velmarin::identity {

namespace {

// The clock is read after the answer has arrived, so relative expiries count from receipt, not
// from sending.
async::Future<HubTokenResponse> tokenAnswer(std::shared_ptr<async::Clock> clock,
                                            async::Future<net::HttpResponse> sending) {
    const net::HttpResponse answer = co_await sending;
    if (answer.status < 200 || answer.status > 299) {
        // The refused grant is tested first, since a 400 or 401 would otherwise end as the general
        // error below and the caller could not tell that a new sign-in is needed.
        if (isInvalidGrant(answer.status, answer.body)) {
            throw InvalidGrant(grantErrorDetail(answer.body));
        }
        throw data::AccountClientError(
            "the account server answered " + std::to_string(answer.status), answer.status);
    }
    co_return readHubTokenResponse(answer.body, jsonkit::DateTime::fromSystemTime(clock->now()));
}

// The status is not looked at, so a refusal by the server counts as done just like a success. The
// catch covers transport errors and timeouts alike.
async::Future<void> ignoringFailures(async::Future<net::HttpResponse> sending) {
    try {
        co_await sending;
    } catch (...) {
        // Revocation is best effort.
    }
}

net::HttpRequest formPost(const net::Url& issuer, std::string_view path, const net::Query& fields) {
    net::HttpRequest r;
    r.method = net::Method::POST;
    r.url = issuer.with(net::Path(path));
    r.body = net::RequestBody::bytes("application/x-www-form-urlencoded", formBody(fields));
    return r;
}

}  // namespace

// A null clock means the system clock. http_ is built from clock_, not from the parameter that was
// moved from, and so relies on clock_ being declared before it.
HubAuthApi::HubAuthApi(net::Url issuer, std::shared_ptr<async::Clock> clock)
    : issuer_(std::move(issuer)),
      clock_(clock ? std::move(clock) : async::Clock::system()),
      http_(std::make_shared<net::HttpSession>(clock_)) {}

HubAuthApi::~HubAuthApi() {
    close();
}

void HubAuthApi::close() {
    http_->close();
}

async::Future<HubTokenResponse> HubAuthApi::refresh(std::string refreshToken) {
    auto sending = http_->send(formPost(issuer_, "/token",
                                        {{"grant_type", "refresh_token"},
                                         {"refresh_token", refreshToken},
                                         {"client_id", std::string(kClientId)}}));
    return tokenAnswer(clock_, std::move(sending));
}

// Two issuers are involved: the request goes to issuer_, while the `issuer` parameter is named as
// the audience. The ID token is the subject and the device secret the actor, as in OpenID Connect
// Native SSO.
async::Future<HubTokenResponse> HubAuthApi::exchangeDeviceSso(std::string deviceSecret,
                                                              std::string idToken,
                                                              net::Url issuer) {
    std::string scope;
    // Joins the scopes with single spaces and drops device_sso: "openid", "device_sso", "email"
    // would become "openid email".
    for (const auto& s : defaultScopes()) {
        if (s == "device_sso") continue;
        scope += (scope.empty() ? "" : " ") + s;
    }
    net::HttpRequest r =
        formPost(issuer_, "/token",
                 {{"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
                  {"audience", issuerText(issuer)},
                  {"subject_token", idToken},
                  {"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"},
                  {"actor_token", deviceSecret},
                  {"actor_token_type", "urn:openid:params:token-type:device-secret"},
                  {"client_id", std::string(kClientId)},
                  {"scope", scope}});
    // Set on this request alone; refresh and logout leave the limit unset.
    r.limit = kDeviceSsoLimit;
    auto sending = http_->send(std::move(r));
    return tokenAnswer(clock_, std::move(sending));
}

// The future completes without an error even when the token was not revoked, so a caller cannot
// conclude from it that the server took part.
async::Future<void> HubAuthApi::logout(std::string refreshToken) {
    auto sending = http_->send(formPost(issuer_, "/revoke",
                                        {{"token", refreshToken},
                                         {"token_type_hint", "refresh_token"},
                                         {"client_id", std::string(kClientId)}}));
    return ignoringFailures(std::move(sending));
}

}  // namespace velmarin::identity
