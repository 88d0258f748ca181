#include "app/providers/identity_stand_ins.h"

#include "app/data/api/service_client.h"
#include "app/startup/version_providers.h"
#include "toolkit/json/value.h"

namespace velmarin::providers {

async::Future<ChatPairingState> ChatPairingNotifier::build() {
    return async::Future<ChatPairingState>::ready(PairingUnpaired{});
}

async::Future<void> ChatPairingNotifier::signOut() {
    setAside_.reset();
    setState(state::AsyncValue<ChatPairingState>::data(PairingUnpaired{}));
    return async::Future<void>::ready();
}

void ChatPairingNotifier::setForTest(state::AsyncValue<ChatPairingState> value,
                                     std::optional<models::Session> setAside) {
    setAside_ = std::move(setAside);
    setState(std::move(value));
}

const state::AsyncNotifierProvider<ChatPairingNotifier> chatPairingProvider(
    [](state::Ref&) { return std::make_shared<ChatPairingNotifier>(); }, {"chatPairing"});

const state::FutureProvider<bool> chatOnlyModeProvider(
    [](state::Ref&) { return async::Future<bool>::ready(false); }, {"chatOnlyMode"});

const state::FutureProvider<bool> onboardingSeenProvider(
    [](state::Ref&) { return async::Future<bool>::ready(true); }, {"onboardingSeen"});

namespace {

class MeRecordClient : public data::ServiceClient {
public:
    using ServiceClient::ServiceClient;
    async::Future<data::Attempted> fetch() {
        return data::attempt(http(),
                             [&] { return request(net::Method::GET, net::Path("/v1/me")); });
    }
};

async::Future<std::optional<MeRecord>> meRecordOf(std::shared_ptr<MeRecordClient> client) {
    auto fetching = client->fetch();
    const data::Attempted sent = co_await fetching;
    client->close();
    if (!sent.answer || sent.answer->status != 200) co_return std::nullopt;
    auto json = jsonkit::parse(sent.answer->body);
    if (!json || !json->is_object()) co_return std::nullopt;
    auto id = jsonkit::tolerantString(*json, "id");
    auto role = jsonkit::tolerantString(*json, "role");
    if (!id || !role) co_return std::nullopt;
    co_return MeRecord{*id, *role};
}

}  // namespace

const state::FutureProvider<std::optional<MeRecord>> meProvider(
    [](state::Ref& ref) -> async::Future<std::optional<MeRecord>> {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        const auto* authenticated = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
        if (!authenticated) return async::Future<std::optional<MeRecord>>::ready(std::nullopt);
        auto url = net::Url::parse(authenticated->session.operatorBaseUrl);
        if (!url) return async::Future<std::optional<MeRecord>>::ready(std::nullopt);
        return meRecordOf(std::make_shared<MeRecordClient>(*url, authenticated->session.token,
                                                           ref.watch(startup::appClockProvider)));
    },
    {"me"});

}  // namespace velmarin::providers
