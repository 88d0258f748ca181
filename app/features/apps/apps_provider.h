// The velmarin's apps as the operator host reports them, kept fresh by
// polling (2 s while a session is changing, else 15 s), and the start and
// stop of an app's session. Only a signed-in session asks the host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/apps_api_client.h"
#include "app/models/app_view.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/providers.h"

namespace velmarin::apps {

struct AppsState {
    std::vector<models::AppView> apps;  // in the host's order
    bool absent = false;                // the host has no apps surface
    // Equal states notify nobody, so an unchanged poll redraws nothing.
    friend bool operator==(const AppsState&, const AppsState&) = default;
};

// 2 s while any app's raw session phase is "Starting", "Admitted",
// "Pending" or "Draining"; else 15 s.
async::Duration appsPollInterval(const std::vector<models::AppView>& apps);

inline constexpr auto kAppsActionRefreshDelay = std::chrono::seconds(2);

class AppsNotifier : public state::AsyncNotifier<AppsState>,
                     public std::enable_shared_from_this<AppsNotifier> {
public:
    AppsNotifier(state::Ref ref, bool signedIn);
    async::Future<AppsState> build() override;
    // A fresh load, data or error, becomes the value.
    async::Future<void> refresh();
    // The app as the host now reports it; a failure reaches the caller and
    // changes nothing.
    async::Future<models::AppView> start(std::string name);
    async::Future<models::AppView> stop(std::string name);
    bool pollArmed() const { return poll_.isActive(); }
    void dispose() override;

private:
    static async::Future<AppsState> load(std::weak_ptr<AppsNotifier> weak);
    static async::Future<AppsState> firstLoad(std::weak_ptr<AppsNotifier> weak);
    static async::Future<void> poll(std::weak_ptr<AppsNotifier> weak);
    static async::Future<void> reload(std::weak_ptr<AppsNotifier> weak);
    static async::Future<models::AppView> act(std::weak_ptr<AppsNotifier> weak, std::string name,
                                              bool starting);
    void arm(const AppsState& from);
    AppsState current() const;

    state::Ref ref_;
    bool signedIn_;
    std::shared_ptr<async::Clock> clock_;
    async::Timer poll_;
};

// Built on the operator base URL with the session's token while signed in;
// rebuilt with the pairing state, closed when its entry goes.
extern const state::Provider<std::shared_ptr<data::AppsApiClient>> appsApiClientProvider;
extern const state::AsyncNotifierProvider<AppsNotifier> appsProvider;

}  // namespace velmarin::apps
