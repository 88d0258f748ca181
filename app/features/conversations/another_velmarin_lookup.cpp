/*
 * Asks an address's host over HTTP whether it knows that address and reduces the result to found,
 * noDevice or unreachable. The check accepts an address only in its normal form, builds the
 * request on the origin function stored at construction, and closes the one session it opens
 * before it answers. The provider at the end supplies a lookup that runs on the app clock.
 */
#include "app/features/conversations/another_velmarin.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/combinators.h"
#include "toolkit/net/http_client.h"

namespace velmarin::conversations {

VelmarinLookup::VelmarinLookup(std::shared_ptr<async::Clock> clock, Origin origin)
    : clock_(std::move(clock)), origin_(std::move(origin)) {}

VelmarinLookup::Origin VelmarinLookup::defaultOrigin() {
    return [](const std::string& address) { return "https://" + address; };
}

async::Future<VelmarinReachability> VelmarinLookup::check(std::string address) const {
    // Only parsed addresses come here, so the address is a plain host name.
    const VelmarinAddressParse parsed = parseVelmarinAddress(address);
    const auto* normal = std::get_if<VelmarinAddress>(&parsed);
    // An address that parses but changes when normalised also ends here, before a request is sent.
    if (normal == nullptr || normal->address != address)
        co_return VelmarinReachability::unreachable;
    auto session = std::make_shared<net::HttpSession>(clock_);
    VelmarinReachability answer = VelmarinReachability::unreachable;
    try {
        net::HttpRequest request;
        request.url = origin_(address) + "/v1/endpoints/velmarins/" + address + "/root-key";
        request.limit = kLimit;
        request.clock = clock_;
        auto sending = session->send(std::move(request));
        auto limited = async::withTimeout(*clock_, std::move(sending), kLimit);
        const net::HttpResponse response = co_await limited;
        if (response.status == 200) answer = VelmarinReachability::found;
        // Other statuses, such as 500, keep the initial unreachable.
        if (response.status == 404) answer = VelmarinReachability::noDevice;
    } catch (...) {
        answer = VelmarinReachability::unreachable;
    }
    // Placed after the try block, so the session is closed after a timeout or failed request too.
    session->close();
    co_return answer;
}

const state::Provider<std::shared_ptr<VelmarinLookup>> velmarinLookupProvider(
    [](state::Ref& ref) {
        return std::make_shared<VelmarinLookup>(ref.watch(startup::appClockProvider));
    },
    {"velmarinLookup"});

}  // namespace velmarin::conversations
