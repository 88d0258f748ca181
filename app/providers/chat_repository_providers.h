// The entries the chat repository is built from, and the repository seam:
// which conversation store the signed-in session gets.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/chat_repository.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/group_lane.h"
#include "app/services/commands.h"
#include "toolkit/net/url.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The operator base URL of the session in the Authenticated pairing state;
// without one, plain HTTP to 127.0.0.1 at port 8080. Rebuilt whenever the
// pairing state changes, so every client built from it is rebuilt too. A
// session URL that does not parse fails the entry.
extern const state::Provider<net::Url> operatorBaseUrlProvider;

// The signed-in address; "" without a session.
extern const state::Provider<std::string> ownerVelmarinProvider;

// The device-held repository (around the server-held one) for a session
// whose keys stay on this device, the server-held one for any other. The
// previous repository is closed before the next is built.
extern const state::Provider<std::shared_ptr<data::ChatRepository>> chatRepositoryProvider;

// The server-held repository of the session, for what only it can do.
extern const state::Provider<std::shared_ptr<data::ApiChatRepository>> plainChatRepositoryProvider;

// The lane of multi-member groups (a groups::GroupLane with its thread
// recorder), rebuilt with the pairing state, the database and the owner;
// defined with the group entries.
extern const state::Provider<std::shared_ptr<data::GroupLane>> groupLaneProvider;

// The device-held repository with its envelope pump started; none for any
// other repository.
extern const state::Provider<std::shared_ptr<data::ClientHeldChatRepository>> envelopePumpProvider;

// The user's principal id on the host (the "id" of GET /v1/me), asked once
// per session and base URL; none without a session or when the host does
// not answer it. The thread tells the own messages by it; without it, by role.
extern const state::FutureProvider<std::optional<std::string>> myPrincipalIdProvider;

// The host's agent, asked of the current repository.
extern const state::FutureProvider<models::AgentDescriptor> operatorAgentProvider;

// The slash commands: the built-in echo.
extern const state::Provider<std::shared_ptr<commands::CommandRegistry>> commandRegistryProvider;
extern const state::StateProvider<bool> commandPaletteVisibleProvider;

// Conversations whose group must be re-established here, and those this
// device asked to rejoin; one empty set for the server-held repository.
extern const state::StreamProvider<std::set<std::string>> reestablishmentNeededProvider;
extern const state::StreamProvider<std::set<std::string>> rejoinRequestedProvider;

}  // namespace velmarin::providers
