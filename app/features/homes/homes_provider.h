// The home-automation hubs linked to the velmarin, refreshed every 30 s
// while signed in; the hub of a conversation; and the disconnection of a
// hub (its machine revoked, then its entry removed).
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/api/homes_api_client.h"
#include "app/models/conversation.h"
#include "app/models/home_view.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/providers.h"

namespace velmarin::homes {

struct HomesState {
    std::vector<models::HomeView> homes;  // in the host's order
    bool absent = false;                  // the host has no "Home" kind

    static HomesState emptyAbsent() { return {{}, true}; }
    friend bool operator==(const HomesState&, const HomesState&) = default;
    const models::HomeView* byName(const std::string& name) const;
    const models::HomeView* byConversation(const std::string& conversationId) const;
};

struct HomeOfConversation {
    std::optional<models::HomeView> home;
    bool missing = false;
};
// By the conversation's id, else by its title when that hub is linked to no
// conversation; `missing` only when a list is loaded and neither matched.
HomeOfConversation homeOfConversation(const models::Conversation& conversation,
                                      const HomesState* homes);

inline constexpr auto kHomesRefreshInterval = std::chrono::seconds(30);

class HomesNotifier : public state::AsyncNotifier<HomesState>,
                      public std::enable_shared_from_this<HomesNotifier> {
public:
    HomesNotifier(state::Ref ref, bool signedIn);
    async::Future<HomesState> build() override;
    // A failed load keeps a list already held.
    async::Future<void> refresh();
    bool timerArmed() const { return timer_.isActive(); }
    void dispose() override;

private:
    static async::Future<HomesState> load(std::weak_ptr<HomesNotifier> weak);
    static async::Future<void> reload(std::weak_ptr<HomesNotifier> weak);

    state::Ref ref_;
    bool signedIn_;
    async::Timer timer_;
};

enum class DisconnectOutcome { done, revokedDeleteRefused, revokedDeleteFailed };

// The revocation failed and nothing was changed; `cause` is the host's error.
class DisconnectFailure : public std::runtime_error {
public:
    explicit DisconnectFailure(std::exception_ptr cause = nullptr);
    std::exception_ptr cause() const { return cause_; }
    // The host error's message, or empty.
    std::string causeMessage() const;

private:
    std::exception_ptr cause_;
};

async::Future<DisconnectOutcome> disconnectHome(std::shared_ptr<data::HomesApiClient> client,
                                                models::HomeView home);

extern const state::Provider<std::shared_ptr<data::HomesApiClient>> homesApiClientProvider;
extern const state::AsyncNotifierProvider<HomesNotifier> homesProvider;

}  // namespace velmarin::homes
