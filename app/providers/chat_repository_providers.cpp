#include "app/providers/chat_repository_providers.h"

#include <stdexcept>
#include <variant>

#include "app/providers/identity_stand_ins.h"

namespace velmarin::providers {

const state::Provider<net::Url> operatorBaseUrlProvider(
    [](state::Ref& ref) {
        const auto pairing = ref.watch(chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        const auto* authenticated = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
        if (authenticated == nullptr) return *net::Url::parse("http://127.0.0.1:8080");
        auto url = net::Url::parse(authenticated->session.operatorBaseUrl);
        if (!url) {
            throw std::invalid_argument("the session's operator base URL is not an http(s) URL: " +
                                        authenticated->session.operatorBaseUrl);
        }
        return *url;
    },
    {"operatorBaseUrl"});

}  // namespace velmarin::providers
