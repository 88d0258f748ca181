/*
 * Supplies the application clock, the HTTP session and two version strings as state providers. The
 * operator version follows the pairing: an authenticated session gives a ping URL, whose answer is
 * fetched and parsed, while a missing session or URL gives an empty string without a request. The
 * package version is cut from the full application version.
 */
#include "app/providers/version_providers.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"

namespace velmarin::startup {

const state::Provider<std::shared_ptr<async::Clock>> appClockProvider(
    [](state::Ref&) { return async::Clock::system(); }, {"appClock"});

const state::Provider<std::shared_ptr<net::HttpSession>> httpSessionProvider(
    [](state::Ref&) { return std::make_shared<net::HttpSession>(); }, {"httpSession"});

namespace {

// The arguments are taken by value because the coroutine is still suspended on the request after
// the provider callback that started it has returned.
async::Future<std::string> fetchOperatorVersion(std::shared_ptr<net::HttpSession> http,
                                                std::shared_ptr<async::Clock> clock,
                                                std::string url) {
    try {
        net::RequestOptions options{std::chrono::seconds(5), clock};
        async::Future<net::HttpResponse> request = http->get(url, std::move(options));
        const net::HttpResponse response = co_await request;
        if (response.status != 200) co_return std::string();
        co_return readOperatorVersion(response.body);
    } catch (...) {
        co_return std::string();
    }
}

}  // namespace

const state::FutureProvider<std::string> operatorVersionProvider(
    [](state::Ref& ref) {
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* state = pairing.valueOrNull();
        // The pointer is null both while the pairing has no value and while it holds a state other
        // than authenticated, so one check covers both.
        const auto* authenticated =
            state ? std::get_if<providers::PairingAuthenticated>(state) : nullptr;
        if (authenticated == nullptr) return async::Future<std::string>::ready(std::string());
        auto url = pingUrlFor(authenticated->session.operatorBaseUrl);
        if (!url) return async::Future<std::string>::ready(std::string());
        return fetchOperatorVersion(ref.watch(httpSessionProvider), ref.watch(appClockProvider),
                                    *url);
    },
    {"operatorVersion"});

namespace {

async::Future<std::string> packageVersion() {
    const std::string full = co_await providers::resolveAppVersion();
    // "2.3.1+45" becomes "2.3.1"; without a plus sign find returns npos and substr keeps the whole
    // string.
    co_return full.substr(0, full.find('+'));
}

}  // namespace

const state::FutureProvider<std::string> packageVersionProvider(
    [](state::Ref&) { return packageVersion(); }, {"packageVersion"});

}  // namespace velmarin::startup
