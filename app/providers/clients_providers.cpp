#include "app/providers/clients_providers.h"

#include <variant>

#include "app/providers/identity_stand_ins.h"
#include "app/startup/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

const log::Logger kLog("velmarin.pairing");

}  // namespace

const state::Provider<std::shared_ptr<data::ClientsApi>> clientsApiProvider(
    [](state::Ref& ref) -> std::shared_ptr<data::ClientsApi> {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        const auto* authenticated = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
        if (authenticated == nullptr) return nullptr;
        auto url = net::Url::parse(authenticated->session.operatorBaseUrl);
        if (!url) {
            kLog.warning("no clients API for " + authenticated->session.velmarin +
                         ": the operator base URL is not an http(s) URL");
            return nullptr;
        }
        auto api = std::make_shared<data::ClientsApi>(*url, authenticated->session.token,
                                                      ref.watch(startup::appClockProvider));
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"clientsApi"});

}  // namespace velmarin::providers
