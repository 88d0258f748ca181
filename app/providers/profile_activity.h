// What the profile switcher shows about each profile: its label, the short
// name of its Velmarin, and, while the window is in the foreground, how many
// conversations of each other profile moved since it was last used.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/multi_session_storage.h"
#include "app/models/session.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/profile_activity_wire.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// The trimmed label, or the short name of the entry's Velmarin.
std::string profileLabel(const profiles::ProfileEntry& entry);
// The address up to its first "."; a leading UUID-like part gives its first
// eight characters.
std::string velmarinShortName(std::string_view address);
enum class ProfileRoleKind { owner, member };
std::optional<ProfileRoleKind> roleKind(const std::optional<std::string>& role);

using ProfileActivityFetch =
    std::function<async::Future<int>(models::Session session, jsonkit::DateTime since)>;
inline constexpr auto kActivityFetchLimit = std::chrono::seconds(10);
inline constexpr auto kActivityPeriod = std::chrono::seconds(60);
// GET "/v1/chat/conversations?limit=50" with the session's token on a client
// of its own: a status other than 200 is 0, a body that is no array fails.
extern const state::Provider<ProfileActivityFetch> profileActivityFetchProvider;

// Profile id -> count, for the profiles that are not active.
using ProfileActivity = std::map<std::string, int>;

class ProfileActivityNotifier : public state::Notifier<ProfileActivity>,
                                public std::enable_shared_from_this<ProfileActivityNotifier> {
public:
    struct Deps {
        ProfileActivityFetch fetch;
        std::shared_ptr<data::MultiSessionStorage> sessions;
        std::shared_ptr<async::Clock> clock;
    };
    explicit ProfileActivityNotifier(Deps deps);

    // A new registry document or foreground state: the timer and the map
    // follow at once.
    void update(profiles::ProfileRegistryDoc doc, startup::AppVisibility visibility);
    void setDoc(profiles::ProfileRegistryDoc doc) { update(std::move(doc), visibility_); }
    void setVisibility(startup::AppVisibility visibility) { update(doc_, visibility); }
    // Single-flight: a call while one runs does nothing.
    async::Future<void> refresh();
    bool busy() const { return busy_; }

protected:
    void dispose() override { timer_.cancel(); }

private:
    static async::Future<void> run(std::shared_ptr<ProfileActivityNotifier> self);
    std::vector<profiles::ProfileEntry> others() const;

    Deps deps_;
    profiles::ProfileRegistryDoc doc_;
    startup::AppVisibility visibility_ = startup::AppVisibility::background;
    async::Timer timer_;
    bool busy_ = false;
};

// Disposed with its last watcher (an interactive chip, an inactive tile).
extern const state::NotifierProvider<ProfileActivityNotifier> profileActivityProvider;

}  // namespace velmarin::providers
