// The signed-in session the hosted-resource entries are built for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/models/session.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/state/container.h"

namespace velmarin::hosted {

// The session while the pairing state is Authenticated; watching it
// rebuilds the caller with every change of that state.
std::optional<models::Session> watchSignedInSession(state::Ref& ref);

// The session's token for a client, none when signed out.
std::optional<std::string> watchClientToken(state::Ref& ref);

// A client of the operator host with the session's token (none signed out),
// rebuilt with the pairing state and the base URL, closed with its entry.
template <class Client>
std::shared_ptr<Client> watchHostClient(state::Ref& ref) {
    auto token = watchClientToken(ref);
    const net::Url base = ref.watch(providers::operatorBaseUrlProvider);
    auto client =
        std::make_shared<Client>(base, std::move(token), ref.read(startup::appClockProvider));
    ref.onDispose([client] { client->close(); });
    return client;
}

}  // namespace velmarin::hosted
